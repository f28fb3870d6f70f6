#pragma once
// The "Diagnostics" tool: the operation log's path with "Refresh", and the
// log's text below it. The text is read when the view is shown and on every
// "Refresh"; the view does not follow the file by itself.
//
// Main thread; a read takes up to about 1 MB of the disk.

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tarnwick::views {

class DiagnosticsView : public QWidget {
public:
    explicit DiagnosticsView(QWidget* parent = nullptr);

    QPlainTextEdit* text() const { return m_text; }
    QPushButton* refreshButton() const { return m_refresh; }
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_path;
    QPushButton* m_refresh;
    QPlainTextEdit* m_text;
};

} // namespace tarnwick::views
