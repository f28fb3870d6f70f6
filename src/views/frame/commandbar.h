#pragma once
// The command bar above a pane: a horizontally scrolling row of the actions
// the stored command-bar configuration gives for the pane's selection
// (its context, plus the cloud list when a selected item lies in a cloud
// folder), and at its right end the More actions menu with every action and,
// in an archive or server pane, that location's own commands. A right click
// on the bar offers "Customize toolbar…".
//
// Thread: main thread. It keeps no state of its own: the row is rebuilt when
// the resolved entries change, enablement and titles are re-read after any
// change of the window, the pane, its sessions or the settings, and the
// menus are filled each time they open. Every action first makes the bar's
// pane the window's active pane.

#include "shared/toolbarconfiguration.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QMenu;
class QScrollArea;
class QToolButton;

namespace tarnwick::model {
class MainPageViewModel;
class PaneViewModel;
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

class CommandBar : public QWidget {
    Q_OBJECT
public:
    CommandBar(model::MainPageViewModel& window, model::PaneViewModel& pane, model::SettingsService& settings,
        QWidget* parent = nullptr);

    // The selection context of the pane now.
    static shared::ToolbarContext context(const model::PaneViewModel& pane);
    // What the row shows for the pane now.
    static std::vector<shared::ToolbarEntry> entries(
        const model::PaneViewModel& pane, const model::SettingsService& settings);

    // The control of each shown entry, in order (property "action": the
    // action's raw value); the More actions button.
    QList<QWidget*> controls() const;
    QToolButton* moreButton() const { return m_more; }

    // The menus as they are when opened (filled afresh).
    void fillMore(QMenu& menu);
    void fillNew(QMenu& menu);
    void fillSort(QMenu& menu);
    void fillLayout(QMenu& menu);
    // The bar's context menu.
    void fillContext(QMenu& menu);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRefresh();
    void refresh();
    void rebuild(const std::vector<shared::ToolbarEntry>& shown);
    void updateStates();
    QWidget* control(const shared::ToolbarEntry& entry);
    QToolButton* menuButton(const shared::ToolbarEntry& entry, void (CommandBar::*fill)(QMenu&));
    void activatePane();
    void run(shared::ExplorerAction action);
    void send(const QString& word);
    void toggleColumn(const QString& key, bool on);

    QPointer<model::MainPageViewModel> m_window;
    QPointer<model::PaneViewModel> m_pane;
    model::SettingsService& m_settings;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_row = nullptr;
    QHBoxLayout* m_rowLayout = nullptr;
    QToolButton* m_more = nullptr;
    std::vector<shared::ToolbarEntry> m_shown;
    bool m_refreshQueued = false;
};

} // namespace tarnwick::views
