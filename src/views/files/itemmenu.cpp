/*
 * Builds the context menus of a file pane as a tree of entries and then turns that tree into a
 * QMenu. menu() picks one of three plain menus through build(), hands it to prepare() for
 * grouping, symbols and separators, and returns data that find() can search and toMenu() can show.
 * prepare() recognises entries by their localized text, so the titles given to the builders and
 * those it lists have to agree. Window commands travel as callbacks that check a guarded window
 * pointer when they run, and they start from the event loop after the click has been handled.
 */
#include "views/files/itemmenu.h"

#include "media/mediaservice.h"
#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/json.h"
#include "shared/exploreraction.h"
#include "shared/nativelocalization.h"
#include "shared/sorting.h"
#include "views/look/palette.h"
#include "views/look/symbols.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>

namespace tarnwick::views::ItemMenus {

using shared::ExplorerAction;
using shared::ListedItem;

namespace {

QString localized(const QString& title)
{
    return shared::NativeLocalization::text(title);
}

// Joined to a bare title where a command may be listed with or without it, such as Rename and
// Rename….
const QString ellipsis = QStringLiteral("…");

// Collects the entries of one plain menu in the order they are added. Hidden titles are dropped on
// the way in, so the three build functions list what they have without asking the settings.
// Separators are not filtered, which can leave stray ones for prepare() to remove.
class Builder {
public:
    explicit Builder(const MenuContext& context)
        : m_hidden(context.settings.preferences().hiddenContextActions)
    {
    }

    // The hidden list is matched against the untranslated title, so a title changed here no longer
    // matches what the user's settings hold. An entry without a callback is added disabled,
    // whatever the caller passed as enabled.
    void add(const QString& title, bool enabled, std::function<void()> action)
    {
        if (m_hidden.contains(title))
            return;
        MenuEntry entry;
        entry.title = title;
        entry.text = localized(title);
        // Has to be read before the callback is moved out in the next step, after which the test
        // would no longer tell whether there was one.
        entry.enabled = enabled && bool(action);
        entry.action = std::move(action);
        entries.push_back(std::move(entry));
    }
    // An entry whose command this system does not offer yet: shown, never
    // enabled.
    void unavailable(const QString& title) { add(title, false, {}); }
    void separator() { entries.push_back(MenuEntry::separator()); }

    std::vector<MenuEntry> entries;

private:
    QStringList m_hidden;
};

// Every entry of an archive or server pane asks the window's dispatcher,
// which knows what such a location allows.
void buildVirtual(Builder& menu, const MenuContext& context)
{
    auto& model = context.model;
    auto pane = context.pane;
    // The guard turns null when the window model is deleted, so a command that fires late does
    // nothing instead of reaching a dead object. The pane is a shared pointer and stays alive as
    // long as a callback holds it.
    const QPointer<model::MainPageViewModel> window(&model);
    static const ExplorerAction actions[] = {ExplorerAction::cut, ExplorerAction::copy, ExplorerAction::paste,
        ExplorerAction::rename, ExplorerAction::trash, ExplorerAction::properties, ExplorerAction::quickLook,
        ExplorerAction::share, ExplorerAction::openWith};
    // canExecute() is asked about this pane while the menu is built, but execute() is given only
    // the action, so the pane has to be the active one by the time the entry is chosen.
    for (const ExplorerAction action : actions)
        menu.add(pane->actionTitle(action), model.canExecute(action, pane.get()), [window, action] {
            if (window)
                window->execute(action);
        });
    menu.separator();
    menu.add(QStringLiteral("New folder…"), model.canExecute(ExplorerAction::new_), [window] {
        if (window)
            window->create(true);
    });
    menu.add(QStringLiteral("Refresh"), true, [pane] { pane->refresh(false); });
}

void buildItem(Builder& menu, const MenuContext& context, const ListedItem& item)
{
    auto& model = context.model;
    auto pane = context.pane;
    const QPointer<model::MainPageViewModel> window(&model);
    // Entries that depend on idle are disabled while the window has an operation title, that is,
    // while an operation is under way.
    const bool idle = !model.operationTitle();
    // The commands act on the selection and not on item, so entries meant for a single item look
    // at its size. With three files selected, Make alias… and Extended attributes… are disabled
    // while Properties stays enabled.
    const bool one = pane->selection().size() == 1;
    // A package is a directory on disk but is treated as a document here: it gets no folder
    // entries, and Show package contents further down is the way into it.
    const bool folder = item.isDirectory() && !item.isPackage();
    const QUrl url = item.url();
    // Turns a window command without arguments, given as a member pointer, into a callback. The
    // guard is checked when the callback runs, not when the menu is built.
    const auto run = [window](void (model::MainPageViewModel::*command)()) {
        return [window, command] {
            if (window)
                (window.data()->*command)();
        };
    };
    const auto present = [window](model::ToolKind kind) {
        return [window, kind] {
            if (window)
                window->present(kind);
        };
    };

    menu.add(QStringLiteral("Open"), true, run(&model::MainPageViewModel::openSelection));
    if (folder) {
        menu.add(QStringLiteral("Open in new tab"), true, [window, url] {
            if (window)
                window->newTab(url, std::nullopt);
        });
        // Without an openWindow callback both the flag and the function are empty, and the entry
        // is shown disabled. Both branches name std::function because the two sides of the
        // conditional need one common type.
        menu.add(QStringLiteral("Open in new window"), bool(context.openWindow),
            context.openWindow ? std::function<void()>([open = context.openWindow, url] { open(url); })
                               : std::function<void()>());
        menu.add(QStringLiteral("Open in other pane"), true, [window, url] {
            if (window)
                window->openOtherPane(url);
        });
        // Pastes into the clicked folder, whose URL goes along; the background menu's Paste passes
        // no target.
        menu.add(QStringLiteral("PasteItemToSelectionDescription"), idle && model.canPaste(), [window, url] {
            if (window)
                window->paste(false, url);
        });
        menu.add(QStringLiteral("Flatten folder…"), idle, run(&model::MainPageViewModel::flatten));
        // The settings are held by address, so they have to outlive the menu.
        menu.add(QStringLiteral("Pin to sidebar"), true, [settings = &context.settings, url] { settings->pin(url); });
    }
    menu.add(QStringLiteral("Quick Look"), true, run(&model::MainPageViewModel::quickLook));
    menu.add(QStringLiteral("Open with…"), true, [window] {
        if (window)
            window->openWith();
    });
    menu.unavailable(QStringLiteral("Share…"));
    menu.add(QStringLiteral("Make alias…"), one, run(&model::MainPageViewModel::makeAlias));
    if (item.isPackage())
        menu.add(QStringLiteral("Show package contents"), true, [pane, url] { pane->navigate(url); });
    menu.separator();
    menu.add(QStringLiteral("Cut"), true, [window] {
        if (window)
            window->copy(true);
    });
    menu.add(QStringLiteral("Copy"), true, [window] {
        if (window)
            window->copy(false);
    });
    menu.add(QStringLiteral("Copy path"), true, [window] {
        if (window)
            window->copyPath(false, false);
    });
    menu.add(
        QStringLiteral("CreateFolderWithSelection"), idle, run(&model::MainPageViewModel::createFolderWithSelection));
    menu.add(QStringLiteral("Duplicate"), idle, run(&model::MainPageViewModel::duplicate));
    menu.add(QStringLiteral("Rename…"), idle, run(&model::MainPageViewModel::rename));
    menu.unavailable(QStringLiteral("Compress…"));
    // Told by the extension alone, in lower case, as the commands tell them.
    if (media::MediaService::isImage(url.path())) {
        menu.add(QStringLiteral("Rotate left"), idle, [window] {
            if (window)
                window->rotateImages(false);
        });
        menu.add(QStringLiteral("Rotate right"), idle, [window] {
            if (window)
                window->rotateImages(true);
        });
        menu.add(QStringLiteral("Set as wallpaper"), one, run(&model::MainPageViewModel::setWallpaper));
    }
    if (media::MediaService::isEditable(url.path()))
        menu.add(QStringLiteral("Edit media metadata…"), one && idle, present(model::ToolKind::mediaMetadata));
    menu.unavailable(QStringLiteral("Edit tags…"));
    // Enabled for one file or one package. A plain folder fails the second test, while a package
    // passes it although isDirectory() may be true for it.
    menu.add(QStringLiteral("Calculate hashes…"), one && (!item.isDirectory() || item.isPackage()),
        present(model::ToolKind::hashes));
    menu.add(QStringLiteral("Extended attributes…"), one, present(model::ToolKind::attributes));
    menu.add(QStringLiteral("Add to shelf"), true, run(&model::MainPageViewModel::addSelectionToShelf));
    menu.add(QStringLiteral("Permissions…"), true, present(model::ToolKind::permissions));
    menu.separator();
    menu.add(QStringLiteral("Move to Trash…"), idle, run(&model::MainPageViewModel::trash));
    menu.separator();
    menu.add(QStringLiteral("Properties"), true, present(model::ToolKind::properties));
    // Only items with a cloud provider get these two entries. Download tests isDirectory() alone,
    // so a package that is a directory is disabled like a folder.
    if (item.cloud().provider) {
        menu.add(QStringLiteral("Cloud status…"), true, present(model::ToolKind::cloud));
        menu.add(QStringLiteral("Download"), idle && !item.isDirectory(),
            run(&model::MainPageViewModel::downloadCloudSelection));
    }
    menu.add(QStringLiteral("Reveal in Finder"), true, run(&model::MainPageViewModel::reveal));
}

void buildBackground(Builder& menu, const MenuContext& context)
{
    auto& model = context.model;
    auto pane = context.pane;
    const QPointer<model::MainPageViewModel> window(&model);
    const bool idle = !model.operationTitle();
    // The argument of create() tells a folder (true) from a text file (false).
    menu.add(QStringLiteral("New folder…"), idle, [window] {
        if (window)
            window->create(true);
    });
    menu.add(QStringLiteral("New text file…"), idle, [window] {
        if (window)
            window->create(false);
    });
    menu.add(QStringLiteral("Paste"), model.canPaste(), [window] {
        if (window)
            window->paste(false, std::nullopt);
    });
    menu.separator();
    menu.add(QStringLiteral("Open in Terminal"), true, [window] {
        if (window)
            window->terminal(std::nullopt);
    });
    menu.add(QStringLiteral("Refresh"), true, [pane] { pane->refresh(false); });
}

// Submenus and choices are made without the Builder, so the user's hidden list does not apply to
// them.
MenuEntry submenu(const QString& title, std::vector<MenuEntry> entries)
{
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::submenu;
    entry.title = title;
    entry.text = localized(title);
    entry.entries = std::move(entries);
    return entry;
}

// Setting checked even to false matters: a filled optional makes the entry checkable in fill(),
// whereas an empty one gives a plain command. A layout that is not in use is thus shown unticked.
MenuEntry choice(const QString& title, bool checked, std::function<void()> action)
{
    MenuEntry entry;
    entry.title = title;
    entry.text = localized(title);
    entry.checked = checked;
    entry.action = std::move(action);
    return entry;
}

// Makes the row of buttons that stands in for the plain entries prepare() takes out. The buttons
// are built afresh from the actions, so their state and commands do not depend on the entries
// removed.
MenuEntry quickActions(const MenuContext& context)
{
    static const ExplorerAction actions[] = {ExplorerAction::cut, ExplorerAction::copy, ExplorerAction::paste,
        ExplorerAction::rename, ExplorerAction::share, ExplorerAction::trash};
    const QStringList& hidden = context.settings.preferences().hiddenContextActions;
    auto& model = context.model;
    auto pane = context.pane;
    const QPointer<model::MainPageViewModel> window(&model);
    MenuEntry row;
    row.kind = MenuEntry::Kind::quickActions;
    for (const ExplorerAction action : actions) {
        const QString title = shared::title(action);
        // The hidden list may hold either form, as the item menu uses Rename… while the action's
        // title may come without the ellipsis. Hiding one form hides the button too.
        if (hidden.contains(title) || hidden.contains(title + ellipsis))
            continue;
        MenuEntry button;
        button.title = pane->actionTitle(action);
        button.text = localized(button.title);
        button.symbol = shared::symbol(action);
        button.enabled = model.canExecute(action, pane.get());
        // Only the pane's id is kept. That pane is made active first, because execute() is given
        // no pane and the button was enabled for this one.
        button.action = [window, paneID = pane->id(), action] {
            if (!window)
                return;
            window->setActivePaneID(paneID);
            window->execute(action);
        };
        row.entries.push_back(std::move(button));
    }
    return row;
}

// Recognises an entry by its shown text rather than its title, since a title from actionTitle()
// and a literal one may be different keys for the same words. The whole text has to match: Open
// does not find Open with…. Separators and the quick-action row are ruled out first, as they are
// not given a text.
bool titled(const MenuEntry& entry, const QString& english)
{
    return entry.kind != MenuEntry::Kind::separator && entry.kind != MenuEntry::Kind::quickActions
        && entry.text == localized(english);
}

} // namespace

std::vector<MenuEntry> build(const MenuContext& context, const ListedItem* item)
{
    Builder menu(context);
    // The virtual test comes first, so an item passed for an archive or server pane does not lead
    // to the item menu.
    if (context.pane->isVirtual())
        buildVirtual(menu, context);
    else if (item)
        buildItem(menu, context, *item);
    else
        buildBackground(menu, context);
    // A member of a local object is not moved implicitly on return; without the move the whole
    // tree would be copied.
    return std::move(menu.entries);
}

// Entries are regrouped first, then given symbols, and separators are cleaned last, because taking
// entries out can leave two separators side by side or one at an end. The submenus made here are
// in place in time for the symbol pass.
void prepare(std::vector<MenuEntry>& entries, const MenuContext& context, bool selected)
{
    auto pane = context.pane;
    if (selected) {
        static const QStringList quick = {QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("Paste"),
            QStringLiteral("Rename"), QStringLiteral("Share"), QStringLiteral("Move to Trash")};
        // Removes the plain entries whose commands the button row offers. As the ellipsis form is
        // tried as well, Move to Trash also takes out Move to Trash….
        std::erase_if(entries, [](const MenuEntry& entry) {
            return std::any_of(quick.begin(), quick.end(),
                [&](const QString& title) { return titled(entry, title) || titled(entry, title + ellipsis); });
        });
        entries.insert(entries.begin(), {quickActions(context), MenuEntry::separator()});

        static const QStringList more = {QStringLiteral("Flatten folder…"), QStringLiteral("Make alias…"),
            QStringLiteral("CreateFolderWithSelection"), QStringLiteral("Duplicate"), QStringLiteral("Rotate left"),
            QStringLiteral("Rotate right"), QStringLiteral("Set as wallpaper"), QStringLiteral("Edit media metadata…"),
            QStringLiteral("Edit tags…"), QStringLiteral("Calculate hashes…"), QStringLiteral("Extended attributes…"),
            QStringLiteral("Add to shelf"), QStringLiteral("Permissions…"), QStringLiteral("Reveal in Finder")};
        std::vector<MenuEntry> moved;
        std::vector<MenuEntry> kept;
        // One pass splits the entries, and both lists keep their relative order. titled() has to
        // read an entry before it is moved from.
        for (MenuEntry& entry : entries) {
            const bool isMore
                = std::any_of(more.begin(), more.end(), [&](const QString& title) { return titled(entry, title); });
            (isMore ? moved : kept).push_back(std::move(entry));
        }
        entries = std::move(kept);
        // If the secondary entries are all hidden or absent, no empty submenu is shown.
        if (!moved.empty()) {
            entries.push_back(MenuEntry::separator());
            entries.push_back(submenu(QStringLiteral("Show more options"), std::move(moved)));
        }
    } else {
        std::vector<MenuEntry> created;
        std::vector<MenuEntry> kept;
        for (MenuEntry& entry : entries) {
            const bool isNew
                = titled(entry, QStringLiteral("New folder…")) || titled(entry, QStringLiteral("New text file…"));
            (isNew ? created : kept).push_back(std::move(entry));
        }
        entries = std::move(kept);
        if (!created.empty())
            entries.insert(entries.begin(), submenu(QStringLiteral("New"), std::move(created)));

        std::vector<MenuEntry> layouts;
        for (const shared::LayoutMode mode : platform::allCases<shared::LayoutMode>())
            layouts.push_back(
                choice(platform::titleOf(mode), pane->layout() == mode, [pane, mode] { pane->setLayout(mode); }));
        layouts.push_back(MenuEntry::separator());
        model::SettingsService& settings = context.settings;
        // The tick shows the value at the time the menu was built, while the callback reads the
        // setting again when it runs and flips what it finds then.
        layouts.push_back(choice(QStringLiteral("Show hidden files"), settings.showsHiddenFiles(),
            [&settings] { settings.setShowsHiddenFiles(!settings.showsHiddenFiles()); }));
        std::vector<MenuEntry> sorts;
        for (const shared::SortField field : platform::allCases<shared::SortField>())
            sorts.push_back(
                choice(platform::titleOf(field), pane->sort() == field, [pane, field] { pane->setSort(field); }));
        sorts.push_back(MenuEntry::separator());
        // Two entries stand for one flag, so exactly one of them is ticked.
        sorts.push_back(choice(QStringLiteral("Ascending"), pane->ascending(), [pane] { pane->setAscending(true); }));
        sorts.push_back(
            choice(QStringLiteral("Descending"), !pane->ascending(), [pane] { pane->setAscending(false); }));
        std::vector<MenuEntry> groups;
        for (const shared::GroupField field : platform::allCases<shared::GroupField>())
            groups.push_back(
                choice(platform::titleOf(field), pane->group() == field, [pane, field] { pane->setGroup(field); }));
        // Inserted after New, so these three land in front of it. New folder…, New text file…,
        // Paste, separator, Open in Terminal, Refresh becomes View, Sort by, Group by, New, Paste,
        // separator, Open in Terminal, Refresh.
        entries.insert(entries.begin(),
            {submenu(QStringLiteral("View"), std::move(layouts)), submenu(QStringLiteral("Sort by"), std::move(sorts)),
                submenu(QStringLiteral("Group by"), std::move(groups))});
    }

    // The keys are English titles compared through titled(), so the images follow in any language.
    // Keys are read as UTF-8 because of the ellipsis, symbol names as Latin-1. Only top-level
    // entries are visited.
    static const std::pair<const char*, const char*> symbols[]
        = {{"Open", "arrow.up.forward.app"}, {"Open with…", "app"}, {"Quick Look", "eye"}, {"Compress…", "archivebox"},
            {"Properties", "info.circle"}, {"Refresh", "arrow.clockwise"}, {"New", "plus"}, {"View", "square.grid.2x2"},
            {"Sort by", "arrow.up.arrow.down"}, {"Group by", "rectangle.3.group"}, {"Show more options", "ellipsis"},
            {"Open in new tab", "plus.square"}, {"Open in new window", "macwindow"}, {"Copy path", "link"},
            {"Paste", "document.on.clipboard"}};
    for (MenuEntry& entry : entries)
        for (const auto& [title, symbol] : symbols)
            if (titled(entry, QString::fromUtf8(title)))
                entry.symbol = QString::fromLatin1(symbol);

    // No separator leads, trails or follows another.
    for (int n = int(entries.size()) - 1; n >= 0; --n) {
        // Walking from the back keeps the smaller indexes valid after an erase, and size() is read
        // afresh each time. With S for a separator, S A S S B S loses the last one, then the
        // second of the pair, then the first, leaving A S B.
        if (entries[size_t(n)].kind != MenuEntry::Kind::separator)
            continue;
        if (n == 0 || n == int(entries.size()) - 1 || entries[size_t(n) - 1].kind == MenuEntry::Kind::separator)
            entries.erase(entries.begin() + n);
    }
}

std::vector<MenuEntry> menu(const MenuContext& context, const ListedItem* item, bool rowHit)
{
    std::vector<MenuEntry> entries = build(context, item);
    // In a virtual pane the hit is told by rowHit, since build() does not look at item there;
    // elsewhere a null item means the background.
    prepare(entries, context, context.pane->isVirtual() ? rowHit : item != nullptr);
    return entries;
}

const MenuEntry* find(const std::vector<MenuEntry>& entries, const QString& title)
{
    // Matches the untranslated title, testing an entry before its children. The result points into
    // entries, so it is valid only while that vector is left unchanged.
    for (const MenuEntry& entry : entries) {
        if (entry.title == title && entry.kind != MenuEntry::Kind::separator)
            return &entry;
        if (const MenuEntry* inner = find(entry.entries, title))
            return inner;
    }
    return nullptr;
}

namespace {

// A symbol in the menu's text colour, and faded for a disabled entry.
QIcon symbolIcon(const QString& name, const QColor& tint, int size)
{
    QIcon icon = Symbols::icon(name, tint, size);
    QColor faded = tint;
    // Scales the tint's own alpha, so a translucent colour fades further: 1.0 becomes 0.35 and 0.8
    // becomes 0.28.
    faded.setAlphaF(tint.alphaF() * 0.35);
    icon.addPixmap(Symbols::pixmap(name, faded, size), QIcon::Disabled);
    return icon;
}

// Calls itself for each submenu. top is true for the outermost call only, which keeps images out
// of the submenus. Callbacks are copied into the connections, so the entry tree may be destroyed
// once the menu is made.
void fill(QMenu& menu, const std::vector<MenuEntry>& entries, bool top)
{
    const QColor tint = Palette::primary(Palette::isDark(&menu));
    for (const MenuEntry& entry : entries) {
        switch (entry.kind) {
        case MenuEntry::Kind::separator:
            menu.addSeparator();
            break;
        case MenuEntry::Kind::submenu: {
            QMenu* sub = menu.addMenu(entry.text);
            if (top && Symbols::contains(entry.symbol))
                sub->setIcon(symbolIcon(entry.symbol, tint, 16));
            sub->menuAction()->setEnabled(entry.enabled);
            fill(*sub, entry.entries, false);
            break;
        }
        case MenuEntry::Kind::quickActions: {
            // The widget action below takes ownership of the row and is itself a child of the
            // menu, so all of it is deleted with the menu.
            auto* row = new QWidget(&menu);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(10, 5, 10, 5);
            layout->setSpacing(4);
            for (const MenuEntry& button : entry.entries) {
                auto* tool = new QToolButton(row);
                tool->setAutoRaise(true);
                tool->setToolTip(button.text);
                tool->setAccessibleName(button.text);
                if (Symbols::contains(button.symbol))
                    tool->setIcon(symbolIcon(button.symbol, tint, 18));
                tool->setIconSize(QSize(18, 18));
                tool->setEnabled(button.enabled);
                tool->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
                // A click on a button inside a widget action does not trigger that action, so the
                // menu has to be closed by hand. The callback is queued on the application object,
                // which stays when the menu is deleted.
                QObject::connect(tool, &QToolButton::clicked, &menu, [menu = &menu, action = button.action] {
                    menu->close();
                    // The command runs after the menu closed.
                    if (action)
                        QTimer::singleShot(0, QCoreApplication::instance(), action);
                });
                layout->addWidget(tool);
            }
            row->setFixedSize(280, 48);
            auto* holder = new QWidgetAction(&menu);
            holder->setDefaultWidget(row);
            menu.addAction(holder);
            break;
        }
        case MenuEntry::Kind::action: {
            QAction* action = menu.addAction(entry.text);
            action->setEnabled(entry.enabled);
            if (entry.checked) {
                action->setCheckable(true);
                action->setChecked(*entry.checked);
            }
            if (top && Symbols::contains(entry.symbol))
                action->setIcon(symbolIcon(entry.symbol, tint, 16));
            // With the application as receiver, a queued command survives the menu. The zero timer
            // lets QMenu finish its own handling and return to the event loop before the command
            // runs.
            if (entry.action)
                QObject::connect(action, &QAction::triggered, QCoreApplication::instance(),
                    [run = entry.action] { QTimer::singleShot(0, QCoreApplication::instance(), run); });
            break;
        }
        }
    }
}

} // namespace

QMenu* toMenu(const std::vector<MenuEntry>& entries, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // The menu looks like the view it opens over.
    menu->setAttribute(Qt::WA_WindowPropagation);
    // With a parent the view's own palette is taken, so colours set on that view carry over to the
    // menu.
    QPalette palette = parent ? parent->palette() : menu->palette();
    // Disabled entries are dimmed, not embossed.
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    // Set before fill(), which asks Palette::isDark() about this menu when it picks the symbol
    // colour.
    menu->setPalette(palette);
    menu->setMinimumWidth(280);
    fill(*menu, entries, true);
    return menu;
}

} // namespace tarnwick::views::ItemMenus
