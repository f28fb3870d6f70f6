#pragma once
// The context menus of the file views, first as data, then as a QMenu.
//
// build() makes the plain menu of a pane for a clicked item (the item menu),
// for no item (the background menu) or for an archive or server pane (the
// virtual-pane menu); prepare() then arranges it: the quick-action row and
// the "Show more options" submenu of an item menu, the "New", "View",
// "Sort by" and "Group by" submenus of a background menu, symbols, and no
// stray separators. Entries the user hid (hiddenContextActions) are left
// out; entries that do not apply now are disabled. Titles are the English
// texts or localization keys; text is what is shown.
//
// Every action runs a window command or a pane setting; none touches a file
// itself. Item entries act on the pane's selection, so the caller makes the
// clicked item selected and its pane active before it asks for the menu.
//
// Thread: main thread. The actions hold the window model and the pane; the
// menu must not outlive the window.

#include "shared/listeditem.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QWidget;

namespace tarnwick::model {
class MainPageViewModel;
class PaneViewModel;
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

struct MenuEntry {
    enum class Kind {
        action,
        separator,
        submenu,
        quickActions
    };

    Kind kind = Kind::action;
    // English title or localization key; empty for separators and the row.
    QString title;
    QString text;
    bool enabled = true;
    std::optional<bool> checked;
    // Bundled symbol name of the entry's image; empty for none.
    QString symbol;
    std::function<void()> action;
    // Entries of a submenu, or buttons of the quick-action row.
    std::vector<MenuEntry> entries;

    static MenuEntry separator() { return {Kind::separator}; }
};

// What the menu builder needs of its surroundings.
struct MenuContext {
    model::MainPageViewModel& model;
    std::shared_ptr<model::PaneViewModel> pane;
    model::SettingsService& settings;
    // Opens a folder in a new window; none: the entry is disabled.
    std::function<void(const QUrl&)> openWindow;
};

namespace ItemMenus {

// The plain menu for `item` (none: the background), or the virtual-pane
// menu in an archive or server pane.
std::vector<MenuEntry> build(const MenuContext& context, const shared::ListedItem* item);
// Arranges a plain menu; selected: the menu belongs to an item.
void prepare(std::vector<MenuEntry>& entries, const MenuContext& context, bool selected);
// build() and prepare() together; selected is whether an item (or, in a
// virtual pane, a row) was hit.
std::vector<MenuEntry> menu(const MenuContext& context, const shared::ListedItem* item, bool rowHit);

// The entry with this title, searched depth first; null when none.
const MenuEntry* find(const std::vector<MenuEntry>& entries, const QString& title);
// The shown menu; the actions run after the menu closed. The quick-action
// row is a line of icon buttons.
QMenu* toMenu(const std::vector<MenuEntry>& entries, QWidget* parent);

} // namespace ItemMenus

} // namespace tarnwick::views
