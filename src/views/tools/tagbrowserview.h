#pragma once
// The tag browser: the tag field with "Search" (and "Stop" while a search
// runs), a note on where results come from, the table of tagged items (name,
// tags, path) and the row with "Open all", "Open" and the count. It draws
// from a TagBrowser and acts only through it; a search starts when the view
// first shows, on Return and on "Search".
//
// Main thread. The window model must outlive the view.

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace tarnwick::model {
class MainPageViewModel;
class TagBrowser;
}

namespace tarnwick::views {

class TagBrowserView : public QWidget {
    Q_OBJECT
public:
    TagBrowserView(model::MainPageViewModel& window, const QString& tag, QWidget* parent = nullptr);

    model::TagBrowser& browser() const { return *m_browser; }
    QLineEdit* tagField() const { return m_tag; }
    QPushButton* searchButton() const { return m_search; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* openAllButton() const { return m_openAll; }
    QPushButton* openButton() const { return m_open; }
    QTreeWidget* table() const { return m_table; }
    QLabel* footer() const { return m_footer; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void update();

    model::TagBrowser* m_browser;
    bool m_started = false;
    bool m_focusField = false;
    QLineEdit* m_tag = nullptr;
    QPushButton* m_search = nullptr;
    QProgressBar* m_busy = nullptr;
    QPushButton* m_stop = nullptr;
    QTreeWidget* m_table = nullptr;
    QPushButton* m_openAll = nullptr;
    QPushButton* m_open = nullptr;
    QLabel* m_footer = nullptr;
    quint64 m_shownRevision = quint64(-1);
};

} // namespace tarnwick::views
