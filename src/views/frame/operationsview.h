#pragma once
// The operations panel of a window: its operation history, newest first,
// with a progress bar and "Cancel" on the running row, "Cancel queued
// operation" on each waiting row, each row's outcome text selectable for
// copying, and "Clear finished" to drop the ended rows. It keeps no state of
// its own: it redraws from the queue on every change.
//
// Main thread. The queue must outlive the view.

#include <QWidget>

#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tarnwick::model {
class OperationQueue;
}

namespace tarnwick::views {

class OperationsView : public QWidget {
    Q_OBJECT
public:
    explicit OperationsView(model::OperationQueue& queue, QWidget* parent = nullptr);

private:
    void rebuild();
    void updateProgress();

    model::OperationQueue& m_queue;
    QVBoxLayout* m_rows = nullptr;
    QProgressBar* m_progress = nullptr;
    // What the rows show, to rebuild them only when a row changed.
    QString m_shown;
};

} // namespace tarnwick::views
