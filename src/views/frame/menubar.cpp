/*
 * Fills the window's menus from model data and fills each again whenever it is about to show. The
 * constructor does a first fill so that titles, entries and fixed chords exist before a menu is
 * opened. A refill empties the menu and passes the new items to a helper that calls itself for
 * submenus, and a chosen action runs from the event loop.
 */
#include "views/frame/menubar.h"

#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "shared/nativelocalization.h"

#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace tarnwick::views {

namespace {

using shared::NativeLocalization;

// A fixed chord goes before the shortcut table. An item without a command, or whose command has no
// chord, gets an empty sequence and so no shortcut.
QKeySequence chordOf(const model::MenuItem& item, const model::SettingsService& settings)
{
    if (item.fixedChord)
        return item.fixedChord->keySequence();
    if (item.command.isEmpty())
        return {};
    const auto chords = settings.shortcuts().chords(item.command);
    return chords.empty() ? QKeySequence() : chords.front().keySequence();
}

// Disabled items are dimmed, not embossed.
void flatten(QMenu& menu)
{
    QPalette palette = menu.palette();
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    menu.setPalette(palette);
}

void fillItems(QMenu& menu, const std::vector<model::MenuItem>& items, const model::SettingsService& settings)
{
    for (const model::MenuItem& item : items) {
        switch (item.kind) {
        case model::MenuItem::Kind::separator:
            menu.addSeparator();
            break;
        case model::MenuItem::Kind::submenu: {
            QMenu* sub = menu.addMenu(NativeLocalization::text(item.title));
            flatten(*sub);
            sub->menuAction()->setEnabled(item.enabled);
            fillItems(*sub, item.items, settings);
            break;
        }
        case model::MenuItem::Kind::action: {
            QAction* action = menu.addAction(NativeLocalization::text(item.title));
            action->setEnabled(item.enabled);
            // Without a value the item has no check mark at all; a false value makes it checkable
            // but unchecked.
            if (item.checked) {
                action->setCheckable(true);
                action->setChecked(*item.checked);
            }
            action->setShortcut(chordOf(item, settings));
            // The keyboard monitor runs chords outside menus.
            action->setShortcutContext(item.fixedChord ? Qt::WindowShortcut : Qt::WidgetShortcut);
            // The function is copied because the menu data is gone by the time of the click. The
            // application is the context, not the action, so that a refill which deletes the
            // action cannot cancel the pending run.
            if (item.run)
                QObject::connect(action, &QAction::triggered, QCoreApplication::instance(),
                    [run = item.run] { QTimer::singleShot(0, QCoreApplication::instance(), run); });
            break;
        }
        }
    }
}

} // namespace

WindowMenuBar::WindowMenuBar(
    QMenuBar& bar, model::MainPageViewModel& window, model::SettingsService& settings, model::MenuBarHooks hooks)
    : QObject(&bar)
    , m_window(window)
    , m_settings(settings)
    , m_hooks(std::move(hooks))
{
    for (const auto which : model::WindowMenus::all()) {
        const model::Menu data = model::WindowMenus::build(which, m_window, m_hooks);
        QMenu* menu = bar.addMenu(NativeLocalization::text(data.title));
        flatten(*menu);
        fill(*menu, data, m_settings);
        connect(menu, &QMenu::aboutToShow, this, [this, menu, which] {
            fill(*menu, model::WindowMenus::build(which, m_window, m_hooks), m_settings);
        });
    }
}

void WindowMenuBar::fill(QMenu& menu, const model::Menu& data, const model::SettingsService& settings)
{
    // The old actions and submenus go with the menu's own children.
    for (QAction* action : menu.actions()) {
        // The loop walks a copy of the action list, so removing entries is possible here. A
        // submenu's own action belongs to the submenu and goes with it, which is why the parent is
        // compared below.
        menu.removeAction(action);
        if (QMenu* sub = action->menu())
            sub->deleteLater();
        if (action->parent() == &menu)
            action->deleteLater();
    }
    menu.setTitle(NativeLocalization::text(data.title));
    fillItems(menu, data.items, settings);
}

QString titleWithChord(const QString& title, const QString& command, const model::SettingsService& settings)
{
    const QString text = NativeLocalization::text(title);
    const auto chords = settings.shortcuts().chords(command);
    if (chords.empty())
        return text;
    return text + QStringLiteral(" · ") + chords.front().label();
}

} // namespace tarnwick::views
