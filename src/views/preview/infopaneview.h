#pragma once
// The information pane beside the panes: a header with "Details" and its
// close button, then the picture, name and details of what the model's
// InfoPane describes, with "Calculate folder size", "Properties…" and
// "Copy path".
//
// What it shows follows the model a moment after it changes, once the
// change has been drawn in the list: building the rows and the preview must
// not hold back the list's next frame, nor run for every row passed while
// a key repeats.
//
// Main thread. The window model and the pane must outlive the view.

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QVBoxLayout;

namespace tarnwick::model {
class InfoPane;
class MainPageViewModel;
class PaneViewModel;
}

namespace tarnwick::views {

class InfoPaneView : public QWidget {
    Q_OBJECT
public:
    InfoPaneView(model::MainPageViewModel& window, model::PaneViewModel& pane, QWidget* parent = nullptr);
    ~InfoPaneView() override;

    model::InfoPane& info() const { return *m_info; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    model::MainPageViewModel& m_window;
    model::PaneViewModel& m_pane;
    model::InfoPane* m_info;
    QVBoxLayout* m_content = nullptr;
    QString m_shown;
    QTimer m_later;
    QElapsedTimer m_waiting;
};

} // namespace tarnwick::views
