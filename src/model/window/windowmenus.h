#pragma once
// The menus of a browser window's menu bar as data: File, Edit, View, Go,
// Tools, File actions and Help, each item with its title, the command
// identifier whose first configured chord it shows, whether it applies now,
// its check mark and what it runs. The views turn a menu into a QMenu each
// time it opens, so titles, chords and enablement are those of that moment.
//
// Items call the window model directly; items of commands this program
// does not have yet are disabled. Titles are English source texts or
// string-table keys, localized by the views.
//
// Thread: main thread. build() reads the active pane's selection once per
// menu (cost linear in the selection); the items hold the window weakly.

#include "shared/keychord.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick::model {

class MainPageViewModel;

struct MenuItem {
    enum class Kind {
        action,
        separator,
        submenu
    };

    Kind kind = Kind::action;
    QString title;
    // The shortcut catalog identifier; empty: no key equivalent.
    QString command;
    // A key equivalent the shortcut table cannot change.
    std::optional<shared::KeyChord> fixedChord;
    bool enabled = true;
    std::optional<bool> checked;
    std::function<void()> run;
    std::vector<MenuItem> items;

    static MenuItem separator() { return {Kind::separator}; }
};

struct Menu {
    QString title;
    std::vector<MenuItem> items;
};

// What the menus ask of the program around the window.
struct MenuBarHooks {
    std::function<void()> newWindow;
    std::function<void()> quit;
    std::function<void()> reportBug;
    std::function<void()> checkForUpdates;
    // An update check runs: its item is disabled meanwhile.
    std::function<bool()> checkingForUpdates;
};

namespace WindowMenus {

enum class Which {
    file,
    edit,
    view,
    go,
    tools,
    fileActions,
    help
};

// The menus in menu-bar order.
const std::vector<Which>& all();
Menu build(Which which, MainPageViewModel& window, const MenuBarHooks& hooks);

// The item with this title, searched depth first; null when none.
const MenuItem* find(const std::vector<MenuItem>& items, const QString& title);

} // namespace WindowMenus

} // namespace tarnwick::model
