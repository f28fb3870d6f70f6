#pragma once
// The strip above a window's panes: back, forward, up and refresh, then a
// capsule with the Home button, the active pane's location as breadcrumbs
// (or the address field, or the search field) and the search button; the
// filter row below when the settings show it.
//
// Thread: main thread. It reads and changes the pane only through the
// pane's model; its own state is the capsule's mode and the address text.
// Ownership: a child of the window; the pane is the window's and is set
// again whenever the active pane changes.

#include "views/frame/windowactions.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace tarnwick::model {
class SettingsService;
}

namespace tarnwick::views {

class NavigationBar : public QWidget {
    Q_OBJECT
public:
    NavigationBar(model::SettingsService& settings, WindowActions actions, QWidget* parent = nullptr);
    ~NavigationBar() override;

    // The window's active pane; none shows an empty bar.
    void setPane(model::PaneViewModel* pane);
    model::PaneViewModel* pane() const { return m_pane; }

    // The window's address and search commands: each call is one change of
    // the window's focus counter for the active pane.
    void focusAddress();
    void focusSearch();

    enum class Mode { breadcrumbs, editing, search };
    Mode mode() const;

signals:
    // The address field closed by Enter or Escape: the keyboard goes back to
    // the items.
    void addressClosed();

public:

    // The breadcrumb locations of a folder, outermost first: the folder and
    // its ancestors, at most `limit` of them, ending at the folder.
    static std::vector<QUrl> breadcrumbs(const QUrl& folder, int limit = 30);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    // Tooltips name the first chord of their command.
    void showChords();
    void beginEditing();
    void beginSearch();
    void endSearch();
    void submitAddress();
    void submitSearch();
    // One segment: a local folder, or a folder inside the pane's archive or
    // server location.
    struct Crumb {
        QUrl url;
        bool local = true;
    };
    void crumbClicked(const Crumb& crumb, bool last);
    void paneMoved();
    void refresh();
    void rebuildCrumbs();
    // An archive's segments follow those of the folders that hold it.
    std::vector<Crumb> crumbList() const;
    void alertLocation(const QString& text);

    model::SettingsService& m_settings;
    WindowActions m_actions;
    QPointer<model::PaneViewModel> m_pane;
    std::vector<QMetaObject::Connection> m_paneConnections;

    bool m_editing = false;
    bool m_searching = false;
    QString m_path;
    // What the pane showed when last seen, to tell a move from a redraw.
    std::optional<QUrl> m_seenCurrent;
    QString m_seenPath;
    bool m_seenVirtual = false;

    QToolButton* m_back = nullptr;
    QToolButton* m_forward = nullptr;
    QToolButton* m_up = nullptr;
    QToolButton* m_refresh = nullptr;
    QWidget* m_capsule = nullptr;
    QToolButton* m_home = nullptr;
    QStackedWidget* m_middle = nullptr;
    QScrollArea* m_crumbScroll = nullptr;
    QWidget* m_crumbRow = nullptr;
    QHBoxLayout* m_crumbLayout = nullptr;
    QToolButton* m_edit = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_clear = nullptr;
    QWidget* m_searchSeparator = nullptr;
    QToolButton* m_searchButton = nullptr;
    QLineEdit* m_filter = nullptr;
};

} // namespace tarnwick::views
