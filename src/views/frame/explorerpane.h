#pragma once
// One pane of a tab: the command bar, a rounded content box and the status
// bar, top to bottom. The content box shows what the pane's model says: the
// archive browser, the server browser, the Home page, the "Couldn't open
// folder" page, or the items with the search banner, the loading card or
// the empty notice over them. A click anywhere in the pane makes it the
// window's active pane; in a two-pane tab the active pane has an accent
// border.
//
// Thread: main thread. No state of its own beyond what it draws: every
// decision reads the pane model and the settings, every action goes
// through them. The command bar, status bar, browsers, Home page and file
// layout are other views placed into its slots.

#include "views/frame/windowactions.h"

#include <memory>

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace tarnwick::model {
class MainPageViewModel;
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

class ExplorerPane : public QWidget {
    Q_OBJECT
public:
    ExplorerPane(model::SettingsService& settings, model::PaneViewModel& pane, WindowActions actions,
        QWidget* parent = nullptr);
    // A pane of a window: its file layout is the layout host over the pane.
    ExplorerPane(model::SettingsService& settings, model::MainPageViewModel& window,
        std::shared_ptr<model::PaneViewModel> pane, WindowActions actions, QWidget* parent = nullptr);
    ~ExplorerPane() override;

    model::PaneViewModel& pane() const { return *m_pane; }

    // Slots for the views of other parts; the pane takes ownership. Until a
    // file layout is set the pane lists the visible items' names.
    void setCommandBar(QWidget* bar);
    QWidget* commandBar() const { return m_commandBar; }
    void setStatusBar(QWidget* bar);
    void setArchiveBrowser(QWidget* view);
    void setServerBrowser(QWidget* view);
    void setHomePage(QWidget* view);
    void setFileLayout(QWidget* view);

    // Gives the keyboard to the shown content's item view (or its first
    // control that takes focus).
    void focusItems();

    // Whether the selected tab shows two panes and this one is active.
    void setTabState(bool twoPanes, bool active);
    bool accentBorder() const { return m_twoPanes && m_active; }

    enum class Content { archive, server, home, error, files };
    Content content() const;
    enum class Overlay { none, loading, empty };
    Overlay overlay() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void redraw();
    void fillPlaceholder();
    void setSlot(QWidget* slot, QWidget* view);
    // Shows the archive browser while the pane shows an archive.
    void updateArchiveBrowser();
    // Shows the server browser while the pane shows a server.
    void updateServerBrowser();
    // The file area back in the pane's own stack.
    void reclaimFiles();

    model::SettingsService& m_settings;
    QPointer<model::PaneViewModel> m_pane;
    // Set for a pane of a window, which can browse archives.
    QPointer<model::MainPageViewModel> m_window;
    std::shared_ptr<model::PaneViewModel> m_sharedPane;
    WindowActions m_actions;
    bool m_twoPanes = false;
    bool m_active = false;

    QWidget* m_commandBar = nullptr;
    QWidget* m_box = nullptr;
    QWidget* m_libraryHeader = nullptr;
    QLabel* m_libraryName = nullptr;
    QLabel* m_libraryCount = nullptr;
    QStackedWidget* m_main = nullptr;
    QWidget* m_archiveSlot = nullptr;
    QWidget* m_serverSlot = nullptr;
    QWidget* m_homeSlot = nullptr;
    QWidget* m_errorPage = nullptr;
    QLabel* m_errorText = nullptr;
    QWidget* m_fileArea = nullptr;
    QWidget* m_banner = nullptr;
    QWidget* m_layoutSlot = nullptr;
    QListWidget* m_placeholder = nullptr;
    bool m_hasFileLayout = false;
    QWidget* m_loadingCard = nullptr;
    // The card shows only for a listing that takes a while: most folders
    // list before it would have been seen, and showing and hiding it cost
    // the first frame of their rows.
    QTimer m_loadingDelay;
    QLabel* m_loadingText = nullptr;
    QPushButton* m_stop = nullptr;
    QWidget* m_emptyNotice = nullptr;
    QLabel* m_emptyIcon = nullptr;
    QLabel* m_bannerIcon = nullptr;
    QLabel* m_errorIcon = nullptr;
    QLabel* m_emptyText = nullptr;
    QPushButton* m_searchSubfolders = nullptr;
    QWidget* m_statusBar = nullptr;
};

} // namespace tarnwick::views
