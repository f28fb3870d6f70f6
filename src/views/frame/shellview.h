#pragma once
// The root view of one browser window: the tab bar, the navigation bar of
// the active pane, the sidebar, the one or two panes of the selected tab
// (each with its status bar), the information pane, the operations strip
// and the tool overlay, over the window's background colour and picture.
// It fixes the window's minimum size by the tab's panes, and passes changes
// of the shared settings on to the panes (re-list, re-order, reload icons,
// restore presentations).
//
// Thread: main thread. It keeps no state of its own beyond the widgets it
// shows: every choice reads the window model and the settings, every change
// goes through them. Views of other parts (settings page, information pane,
// tool views, a pane's file layout) come in through the hooks.

#include "views/dialogs/dialogs.h"
#include "views/frame/windowactions.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStackedWidget;

namespace tarnwick::model {
class MainPageViewModel;
class SettingsService;
struct ToolRequest;
} // namespace tarnwick::model

namespace tarnwick::views {

class ExplorerBackground;
class ExplorerPane;
class NavigationBar;
class SidebarView;
class TabBar;

struct ShellHooks {
    // Opens a new window showing a folder.
    std::function<void(const QUrl&)> openWindow;
    // The settings page; `close` closes it. None: the appearance section.
    std::function<QWidget*(std::function<void()> close)> settingsPage;
    // The information pane for a pane; none leaves it out.
    std::function<QWidget*(model::PaneViewModel& pane)> infoPane;
    // The view of a tool inside the overlay's card; none: the tool's frame
    // with its close controls (the operations tool shows the operations
    // panel).
    std::function<QWidget*(const model::ToolRequest& request)> toolView;
    // Called for every pane view made (to place its file layout).
    std::function<void(ExplorerPane& pane)> paneCreated;
};

class ShellView : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 224;

    ShellView(model::MainPageViewModel& window, model::SettingsService& settings, ShellHooks hooks = {},
        QWidget* parent = nullptr);
    ~ShellView() override;

    model::MainPageViewModel& windowModel() const { return m_window; }

    // The minimum window size by the mode and the current tab's panes.
    QSize minimumWindowSize() const;

    TabBar* tabBar() const { return m_tabBar; }
    NavigationBar* navigationBar() const { return m_navigation; }
    SidebarView* sidebar() const { return m_sidebar; }
    std::vector<ExplorerPane*> panes() const;
    QWidget* infoPane() const { return m_info; }
    QWidget* operationsStrip() const { return m_strip; }
    QPushButton* queuedButton() const { return m_queued; }
    QPushButton* cancelButton() const { return m_cancel; }
    DialogOverlay* overlay() const { return m_overlay; }
    QWidget* settingsPage() const { return m_settingsPage; }
    QWidget* content() const { return m_content; }

    // The window's actions for the pane views, over the window model.
    WindowActions actions();
    // Gives the keyboard to the active pane's items.
    void focusActivePane();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void arrange();
    void arrangePanes();
    // The controls Tab visits, in that order.
    std::vector<QWidget*> tabOrder() const;
    void arrangePanesOnce();
    void showTool();
    void updateStrip();
    void updateLook();
    void activePaneChanged();
    void flagsChanged();
    // The window floats small over the others in the compact overlay and
    // gets its frame and level back when it leaves it.
    void applyCompactWindow();
    void restoreAllPresentations();

    model::MainPageViewModel& m_window;
    model::SettingsService& m_settings;
    ShellHooks m_hooks;

    ExplorerBackground* m_background = nullptr;
    QWidget* m_content = nullptr;
    TabBar* m_tabBar = nullptr;
    QWidget* m_navigationRow = nullptr;
    NavigationBar* m_navigation = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_settingsHolder = nullptr;
    QPointer<QWidget> m_settingsPage;
    QSplitter* m_main = nullptr;
    SidebarView* m_sidebar = nullptr;
    QSplitter* m_panesArea = nullptr;
    std::vector<QPointer<ExplorerPane>> m_panes;
    QPointer<QWidget> m_info;
    QString m_arrangement;
    bool m_arranging = false;
    bool m_arrangeAgain = false;
    QWidget* m_strip = nullptr;
    QLabel* m_stripTitle = nullptr;
    QProgressBar* m_stripProgress = nullptr;
    QPushButton* m_queued = nullptr;
    QPushButton* m_cancel = nullptr;
    QPointer<DialogOverlay> m_overlay;
    QUuid m_overlayId;
    // What had the keys before a tool sheet took them; they go back there
    // when the sheet closes.
    QPointer<QWidget> m_focusBeforeTool;

    // Last seen values, so that reactions run only on a change.
    QUuid m_seenTab;
    bool m_focusedOnce = false;
    int m_seenAddress = 0;
    int m_seenSearch = 0;
    bool m_seenSyncFolders = false;
    bool m_seenCompact = false;
    std::optional<QRect> m_normalFrame;
    bool m_normalOnTop = false;
};

} // namespace tarnwick::views
