/*
 * Builds one menu at a time as a list of plain items. build() takes a State snapshot of the
 * window, its active pane and the settings, and the builder of that menu derives enablement and
 * check marks from it. Actions do not rely on those values: they look up the active pane or the
 * setting again when they run, so they act on what is current then. An item either calls its
 * target directly or, when made by command(), goes by its identifier to the window's dispatcher,
 * whose rules then also decide whether it is enabled. find() searches a finished list.
 */
#include "model/window/windowmenus.h"

#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "model/queue/undojournal.h"

#include <QPointer>

#include <algorithm>

namespace tarnwick::model::WindowMenus {

namespace {

using shared::ListedItem;

// What the rules of all menus read, taken once per build.
struct State {
    MainPageViewModel& window;
    PaneViewModel& pane;
    SettingsService* settings;
    QPointer<MainPageViewModel> weak;
    // Holds the selected items that the pane lists, while selection counts the selected URLs. The
    // two can differ, so rules about how much is selected read selection, and rules about what
    // kind of item it is read this list.
    PaneViewModel::ItemList selected;
    qsizetype selection;
    // True while the window has no operation title. Items such as New folder, Rename and Move to
    // Trash are disabled as long as it has one.
    bool idle;
    // False in a virtual pane, and also in an ordinary pane that has no operation directory.
    bool local;

    // Members are initialized in the order of their declaration, whatever the order of this list.
    // pane must therefore stay declared above selected, selection and local, which read it.
    explicit State(MainPageViewModel& window)
        : window(window)
        , pane(window.activePane())
        , settings(window.settings())
        , weak(&window)
        , selected(pane.selectedItems())
        , selection(pane.selection().size())
        , idle(!window.operationTitle())
        , local(!pane.isVirtual() && pane.operationDirectory())
    {
    }

    // Runs a window command while the window lives.
    std::function<void()> call(std::function<void(MainPageViewModel&)> command) const
    {
        // Captures a copy of the weak pointer, not this: the State is gone once build() returns,
        // while the item may run later. The QPointer becomes null when the window is destroyed, so
        // a late click does nothing.
        return [weak = weak, command = std::move(command)] {
            if (weak)
                command(*weak);
        };
    }
    std::function<void()> toggle(bool (SettingsService::*get)() const, void (SettingsService::*set)(bool)) const
    {
        // Reads the setting at the click and writes its opposite, so a change made since the menu
        // was built counts. If the sidebar was visible at build time and has been hidden since,
        // the click shows it. The pointer is a plain one, so the settings must outlive the items;
        // null makes the click do nothing.
        return [settings = settings, get, set] {
            if (settings)
                (settings->*set)(!(settings->*get)());
        };
    }
    // Every selected item, a selection of URLs that lists none counting
    // as a match.
    bool everySelected(const std::function<bool(const ListedItem&)>& test) const
    {
        return selection > 0 && std::all_of(selected.begin(), selected.end(), test);
    }
};

MenuItem item(const QString& title, const QString& command, bool enabled, std::function<void()> run)
{
    MenuItem entry;
    entry.title = title;
    entry.command = command;
    // This has to come before run is moved away in the next line. An empty function disables the
    // item, so a hook that was not supplied gives a grey entry instead of a call that throws.
    entry.enabled = enabled && bool(run);
    entry.run = std::move(run);
    return entry;
}

// An item that runs its command identifier through the window's dispatcher;
// disabled while the program has no such command.
MenuItem command(const State& state, const QString& title, const QString& id, bool enabled = true)
{
    // The caller's condition can only narrow what the window allows. The tests run from left to
    // right: canRun() is asked only about identifiers the window handles, and neither is asked
    // when enabled is already false. The answer is that of build time; the click itself goes to
    // executeShortcut() without asking here again.
    return item(title, id, enabled && state.window.handles(id) && state.window.canRun(id),
        state.call([id](MainPageViewModel& w) { w.executeShortcut(id); }));
}

MenuItem checkItem(const QString& title, bool checked, std::function<void()> run)
{
    // The empty identifier means no chord from the shortcut table; a caller that wants one sets
    // command on the returned item. The item is enabled for every function that is not empty, and
    // toggle() returns such a function even without settings.
    MenuItem entry = item(title, QString(), true, std::move(run));
    // A value of false still makes this a check item that is off. Ordinary items leave checked
    // unset, which is how the two are told apart.
    entry.checked = checked;
    return entry;
}

// The flag covers the submenu's own entry only. Items inside keep the state their own rules gave
// them, so a disabled submenu can hold enabled items, and find() still returns them.
MenuItem submenu(const QString& title, bool enabled, std::vector<MenuItem> items)
{
    MenuItem entry;
    entry.kind = MenuItem::Kind::submenu;
    entry.title = title;
    entry.enabled = enabled;
    entry.items = std::move(items);
    return entry;
}

std::vector<MenuItem> fileMenu(const State& s, const MenuBarHooks& hooks)
{
    // New folder and New text file are offered with a current location or in a virtual pane; New
    // from template needs the location. In a virtual pane without one, the first two are enabled
    // and the third is not.
    const bool located = s.pane.history().current().has_value();
    MenuItem newWindow = item(QStringLiteral("New window"), QString(), true, hooks.newWindow);
    // The item has no command identifier, so its key equivalent comes from here alone and does not
    // follow the shortcut table. Quit works the same way.
    newWindow.fixedChord = shared::KeyChord(QStringLiteral("n"), true);
    MenuItem quit = item(QStringLiteral("Quit Vostrel"), QString(), true, hooks.quit);
    quit.fixedChord = shared::KeyChord(QStringLiteral("q"), true);
    // The braces form an initializer list, which copies newWindow and quit. Anything set on them
    // after this point would not reach the menu.
    return {
        newWindow,
        item(QStringLiteral("New tab"), QStringLiteral("newTab"), true, s.call([](auto& w) { w.newTab(); })),
        item(QStringLiteral("Open folder…"), QStringLiteral("chooseFolder"), true,
            s.call([](auto& w) { w.chooseFolder(); })),
        item(QStringLiteral("Close tab"), QStringLiteral("closeTab"), true,
            s.call([](auto& w) { w.closeTab(w.selectedTab()); })),
        item(QStringLiteral("Reopen closed tab"), QStringLiteral("reopenTab"), true,
            s.call([](auto& w) { w.reopenClosedTab(); })),
        MenuItem::separator(),
        item(QStringLiteral("New folder…"), QStringLiteral("new"), s.idle && (located || s.pane.isVirtual()),
            s.call([](auto& w) { w.create(true); })),
        item(QStringLiteral("New text file…"), QStringLiteral("newFile"), s.idle && (located || s.pane.isVirtual()),
            s.call([](auto& w) { w.create(false); })),
        item(QStringLiteral("New from template…"), QStringLiteral("template"), s.idle && located,
            s.call([](auto& w) { w.createFromTemplate(); })),
        MenuItem::separator(),
        quit,
    };
}

std::vector<MenuItem> editMenu(const State& s)
{
    // Counts selected URLs, listed or not, and so does not look at what kind of items they are.
    const bool any = s.selection > 0;
    // Redo is the one item here that looks at the journal: it needs the idle window and something
    // to redo. Undo asks only for the idle window.
    const bool redo = !s.window.journal().redo().empty();
    // Cut and Copy are one window call with a flag, and so are Paste and Move here; true stands
    // for the moving variant in both pairs. These four carry no condition at build time, so the
    // window gets the call whatever the selection or the running operation. For the copyPath()
    // items the first flag is true for the titles that speak of quotes.
    return {
        item(QStringLiteral("Undo file operation"), QStringLiteral("undo"), s.idle, s.call([](auto& w) { w.undo(); })),
        item(QStringLiteral("Redo file operation"), QStringLiteral("redo"), s.idle && redo,
            s.call([](auto& w) { w.redo(); })),
        MenuItem::separator(),
        item(QStringLiteral("Cut"), QStringLiteral("cut"), true, s.call([](auto& w) { w.copy(true); })),
        item(QStringLiteral("Copy"), QStringLiteral("copy"), true, s.call([](auto& w) { w.copy(false); })),
        item(QStringLiteral("Paste"), QStringLiteral("paste"), true, s.call([](auto& w) { w.paste(false); })),
        item(QStringLiteral("Move here"), QStringLiteral("moveHere"), true, s.call([](auto& w) { w.paste(true); })),
        item(QStringLiteral("Select all"), QStringLiteral("selectAll"), true, s.call([](auto& w) { w.selectAll(); })),
        item(QStringLiteral("Invert selection"), QStringLiteral("invert"), true,
            s.call([](auto& w) { w.invertSelection(); })),
        item(QStringLiteral("Clear selection"), QStringLiteral("clear"), true, s.call([](MainPageViewModel& w) {
            // Asks for the active pane at the click, since the user may have switched panes after
            // the menu was built.
            auto& pane = w.activePane();
            // An ordinary pane clears its own selection. A virtual pane is told through its action
            // hook with the word "clear" instead, and if no hook is set nothing happens.
            if (!pane.isVirtual())
                pane.setSelection({});
            else if (pane.virtualAction)
                pane.virtualAction(QStringLiteral("clear"));
        })),
        MenuItem::separator(),
        item(QStringLiteral("CopyItemPathWithQuotes"), QString(), true,
            s.call([](auto& w) { w.copyPath(true, false); })),
        item(QStringLiteral("CopyPathWithQuotes"), QString(), true, s.call([](auto& w) { w.copyPath(true, true); })),
        item(QStringLiteral("CopyPathDescription"), QString(), true, s.call([](auto& w) { w.copyPath(false, true); })),
        item(QStringLiteral("Copy path"), QStringLiteral("copyPath"), true,
            s.call([](auto& w) { w.copyPath(false, false); })),
        item(QStringLiteral("CreateFolderWithSelection"), QString(), s.idle && !s.pane.isVirtual() && any,
            s.call([](auto& w) { w.createFolderWithSelection(); })),
        item(QStringLiteral("Duplicate"), QStringLiteral("duplicate"), s.idle, s.call([](auto& w) { w.duplicate(); })),
        item(QStringLiteral("Rename…"), QStringLiteral("rename"), s.idle && any, s.call([](auto& w) { w.rename(); })),
        item(QStringLiteral("Move to Trash…"), QStringLiteral("trash"), s.idle && any,
            s.call([](auto& w) { w.trash(); })),
        MenuItem::separator(),
        item(QStringLiteral("Settings…"), QStringLiteral("settings"), true,
            s.call([](auto& w) { w.setShowSettings(true); })),
    };
}

std::vector<MenuItem> viewMenu(const State& s)
{
    // The reference to the State is good only while this function runs, and layout is called only
    // here. The function stored in the item captures mode by value and finds the active pane
    // through the window, so it can outlive both.
    const auto layout = [&s](const QString& title, const QString& id, shared::LayoutMode mode) {
        return item(title, id, true, s.call([mode](auto& w) { w.activePane().setLayout(mode); }));
    };
    // May be null. The check items test it first and then show as off.
    SettingsService* settings = s.settings;
    // The layout items give no sign of which layout is in use, as they carry no check mark. Keep
    // window on top and Toggle full screen go through command(), so they are disabled when the
    // window does not handle or cannot run them; the direct items beside them are always enabled.
    return {
        layout(QStringLiteral("Details layout"), QStringLiteral("detailsLayout"), shared::LayoutMode::details),
        layout(QStringLiteral("Icons layout"), QStringLiteral("iconsLayout"), shared::LayoutMode::icons),
        layout(QStringLiteral("Columns layout"), QStringLiteral("columnsLayout"), shared::LayoutMode::columns),
        layout(QStringLiteral("Gallery layout"), QStringLiteral("galleryLayout"), shared::LayoutMode::gallery),
        item(QStringLiteral("Toggle dual pane"), QStringLiteral("split"), true,
            s.call([](auto& w) { w.toggleSplit(); })),
        item(QStringLiteral("Arrange panes top and bottom"), QStringLiteral("verticalSplit"), true,
            s.call([](auto& w) { w.arrangePanes(true); })),
        item(QStringLiteral("Arrange panes side by side"), QStringLiteral("horizontalSplit"), true,
            s.call([](auto& w) { w.arrangePanes(false); })),
        item(QStringLiteral("Focus other pane"), QStringLiteral("focusPane"), true,
            s.call([](auto& w) { w.focusOtherPane(); })),
        command(s, QStringLiteral("Keep window on top"), QStringLiteral("onTop")),
        command(s, QStringLiteral("Toggle full screen"), QStringLiteral("fullScreen")),
        checkItem(QStringLiteral("ToggleSidebar"), settings && settings->sidebarVisible(),
            s.toggle(&SettingsService::sidebarVisible, &SettingsService::setSidebarVisible)),
        checkItem(QStringLiteral("ToggleToolbar"), settings && settings->toolbarVisible(),
            s.toggle(&SettingsService::toolbarVisible, &SettingsService::setToolbarVisible)),
        checkItem(QStringLiteral("ShowFileExtensions"), settings && settings->showExtensions(),
            s.toggle(&SettingsService::showExtensions, &SettingsService::setShowExtensions)),
        item(QStringLiteral("Toggle details pane"), QStringLiteral("info"), true,
            s.call([](auto& w) { w.setShowInfo(!w.showInfo()); })),
        item(QStringLiteral("Show hidden files"), QStringLiteral("hidden"), true,
            s.toggle(&SettingsService::showsHiddenFiles, &SettingsService::setShowsHiddenFiles)),
        item(QStringLiteral("Quick Look"), QStringLiteral("quickLook"), true, s.call([](auto& w) { w.quickLook(); })),
    };
}

std::vector<MenuItem> goMenu(const State& s)
{
    // Only Back and Forward depend on the pane, and their state is that of the pane active at
    // build time. Home navigates to an empty location rather than to a path, and Open in Terminal
    // likewise passes no folder of its own.
    return {
        item(QStringLiteral("Back"), QStringLiteral("back"), s.pane.canGoBack(),
            s.call([](auto& w) { w.activePane().back(); })),
        item(QStringLiteral("Forward"), QStringLiteral("forward"), s.pane.canGoForward(),
            s.call([](auto& w) { w.activePane().forward(); })),
        item(QStringLiteral("Up one level"), QStringLiteral("up"), true, s.call([](auto& w) { w.activePane().up(); })),
        item(QStringLiteral("Home"), QStringLiteral("home"), true,
            s.call([](auto& w) { w.activePane().navigate(std::nullopt); })),
        MenuItem::separator(),
        item(QStringLiteral("Go to path…"), QStringLiteral("address"), true,
            s.call([](auto& w) { w.requestAddressFocus(); })),
        item(QStringLiteral("Search folder"), QStringLiteral("filter"), true,
            s.call([](auto& w) { w.requestSearchFocus(); })),
        item(QStringLiteral("Refresh"), QStringLiteral("refresh"), true,
            s.call([](auto& w) { w.activePane().refresh(false); })),
        item(QStringLiteral("Open in Terminal"), QStringLiteral("terminal"), true,
            s.call([](auto& w) { w.terminal(std::nullopt); })),
    };
}

std::vector<MenuItem> toolsMenu(const State& s)
{
    // Tools follow the selection only, never the queue or the kind of pane.
    const auto tool = [&s](const QString& title, const QString& id, bool enabled, ToolKind kind) {
        // Unlike command(), this asks whether the window handles the identifier but not whether it
        // can run it now, and it opens the sheet without the dispatcher. The identifier serves the
        // check and the chord; kind alone picks the sheet, as with "bulkRename", which presents
        // ToolKind::rename.
        return item(title, id, enabled && s.window.handles(id), s.call([kind](auto& w) { w.present(kind); }));
    };
    const bool any = s.selection > 0;
    // With three items selected, Bulk rename and Permissions are enabled by their selection rule,
    // while Browse archive, Calculate hashes and Extended attributes are not, since they take
    // exactly one.
    const bool one = s.selection == 1;
    // The size test must come first, because front() on an empty list is undefined. It reads the
    // listed items, not the URL count, since the item itself is needed. A package is a directory
    // too but does not count as a folder here.
    const bool folder = s.selected.size() == 1 && s.selected.front().isDirectory() && !s.selected.front().isPackage();
    // The helper chosen for a row decides its rule. "Compress…" needs a selection and the consent
    // of canRun(); "Bulk rename…" needs the selection and a handled identifier. Manage cloud
    // accounts has no identifier, so it has no chord and no such test.
    return {
        tool(QStringLiteral("Operations…"), QStringLiteral("operations"), true, ToolKind::operations),
        command(s, QStringLiteral("Keyboard shortcuts…"), QStringLiteral("shortcuts")),
        command(s, QStringLiteral("Customize toolbar…"), QStringLiteral("toolbar")),
        tool(QStringLiteral("Properties…"), QStringLiteral("properties"), true, ToolKind::properties),
        command(s, QStringLiteral("Finder Get Info…"), QStringLiteral("classicProperties"), any),
        item(QStringLiteral("Manage cloud accounts…"), QString(), true,
            s.call([](auto& w) { w.present(ToolKind::providers); })),
        command(s, QStringLiteral("Cloud status…"), QStringLiteral("cloud")),
        command(s, QStringLiteral("Command palette…"), QStringLiteral("palette")),
        tool(QStringLiteral("Advanced search…"), QStringLiteral("search"), true, ToolKind::search),
        tool(QStringLiteral("File shelf…"), QStringLiteral("shelf"), true, ToolKind::shelf),
        command(s, QStringLiteral("Add selection to shelf"), QStringLiteral("shelfAdd"), any),
        MenuItem::separator(),
        item(QStringLiteral("Flatten folder…"), QStringLiteral("flatten"), folder, s.call([](auto& w) { w.flatten(); })),
        command(s, QStringLiteral("Compress…"), QStringLiteral("compress"), any),
        tool(QStringLiteral("Browse archive…"), QStringLiteral("archive"), one, ToolKind::archive),
        tool(QStringLiteral("Bulk rename…"), QStringLiteral("bulkRename"), any, ToolKind::rename),
        command(s, QStringLiteral("Edit tags…"), QStringLiteral("tags"), any),
        tool(QStringLiteral("Calculate hashes…"), QStringLiteral("hashes"), one, ToolKind::hashes),
        tool(QStringLiteral("Extended attributes…"), QStringLiteral("attributes"), one, ToolKind::attributes),
        tool(QStringLiteral("Permissions…"), QStringLiteral("permissions"), any, ToolKind::permissions),
        MenuItem::separator(),
        command(s, QStringLiteral("Git repository…"), QStringLiteral("git")),
        tool(QStringLiteral("Connect to server…"), QStringLiteral("network"), true, ToolKind::network),
    };
}

std::vector<MenuItem> fileActionsMenu(const State& s)
{
    // Each item's own rule is the window's (canRun); the submenus add theirs.
    const bool any = s.selection > 0;
    const bool local = s.local;
    const bool idle = s.idle;
    // An empty selection passes, so the Sidebar submenu is enabled in a local pane with nothing
    // selected. all_of is also true for an empty list, which covers selected URLs that are not
    // listed. A folder together with a text file fails, and so does a single package.
    const bool folders = s.selection == 0
        || std::all_of(s.selected.begin(), s.selected.end(),
            [](const ListedItem& item) { return item.isDirectory() && !item.isPackage(); });
    // Enter and Exit use this value and its opposite, so at most one of the two is enabled at a
    // time. The toggle item ignores it.
    const bool compact = s.window.compactOverlay();
    SettingsService* settings = s.settings;
    MenuItem dotfiles = checkItem(QStringLiteral("Show dotfiles"), settings && settings->showDotfiles(),
        s.toggle(&SettingsService::showDotfiles, &SettingsService::setShowDotfiles));
    // checkItem() leaves the identifier empty. Setting it afterwards gives the item its chord,
    // while the click still goes straight to the settings and canRun() is not asked.
    dotfiles.command = QStringLiteral("dotfiles");
    MenuItem filter = checkItem(QStringLiteral("ToggleFilterHeader"), settings && settings->filterVisible(),
        s.toggle(&SettingsService::filterVisible, &SettingsService::setFilterVisible));
    filter.command = QStringLiteral("filterHeader");
    // Where a submenu carries the full condition, its items do not repeat it: Archive needs a
    // local pane, a selection and an idle window, so CompressIntoZip adds nothing. Where the
    // submenu is wider, the item adds its own. Tags is always enabled, so RemoveTags repeats all
    // three conditions; CreateShortcut is enabled without a selection, so Make alias asks for one.
    return {
        submenu(QStringLiteral("Archive"), local && any && idle,
            {
                command(s, QStringLiteral("CompressIntoZip"), QStringLiteral("compressZip")),
                command(s, QStringLiteral("CompressIntoSevenZip"), QStringLiteral("compress7z")),
                command(s, QStringLiteral("Compress…"), QStringLiteral("compress")),
                MenuItem::separator(),
                command(s, QStringLiteral("ExtractHere"), QStringLiteral("extractHere")),
                command(s, QStringLiteral("ExtractHereSmart"), QStringLiteral("extractSmart")),
                command(s, QStringLiteral("Extract to child folder"), QStringLiteral("extractChild")),
                command(s, QStringLiteral("Extract to…"), QStringLiteral("extractTo")),
            }),
        submenu(QStringLiteral("Open"), local,
            {
                command(s, QStringLiteral("Edit in TextEdit"), QStringLiteral("textEdit")),
                command(s, QStringLiteral("Open in IDE"), QStringLiteral("openIDE")),
                command(s, QStringLiteral("Open repository in IDE"), QStringLiteral("repoIDE")),
                command(s, QStringLiteral("Choose IDE…"), QStringLiteral("chooseIDE")),
                MenuItem::separator(),
                command(s, QStringLiteral("PlayAll"), QStringLiteral("playAll")),
                command(s, QStringLiteral("InstallFont"), QStringLiteral("installFont")),
                command(s, QStringLiteral("InstallCertificate"), QStringLiteral("installCertificate")),
            }),
        submenu(QStringLiteral("CreateShortcut"), local && idle,
            {
                command(s, QStringLiteral("Make alias…"), QStringLiteral("alias"), any),
                command(s, QStringLiteral("CreateShortcutFromDialogDescription"), QStringLiteral("aliasDialog")),
                command(s, QStringLiteral("PasteShortcut"), QStringLiteral("pasteAliases")),
            }),
        command(s, QStringLiteral("Delete selected permanently…"), QStringLiteral("permanentDelete"),
            local && any && idle),
        command(s, QStringLiteral("ToggleSelect"), QStringLiteral("toggleSelect")),
        submenu(QStringLiteral("Tags"), true,
            {
                command(s, QStringLiteral("Browse tagged items…"), QStringLiteral("browseTags")),
                command(s, QStringLiteral("RemoveTags"), QStringLiteral("removeTags"), local && any && idle),
            }),
        submenu(QStringLiteral("Sidebar"), local && folders,
            {
                command(s, QStringLiteral("Pin to sidebar"), QStringLiteral("pinFolders")),
                command(s, QStringLiteral("Unpin"), QStringLiteral("unpinFolders")),
            }),
        submenu(QStringLiteral("Layout"), true,
            {
                command(s, QStringLiteral("Adaptive"), QStringLiteral("adaptiveLayout")),
                command(s, QStringLiteral("Increase size"), QStringLiteral("increaseSize")),
                command(s, QStringLiteral("Decrease size"), QStringLiteral("decreaseSize")),
                command(s, QStringLiteral("Next layout"), QStringLiteral("nextLayout")),
                command(s, QStringLiteral("Previous layout"), QStringLiteral("previousLayout")),
                dotfiles,
                filter,
                command(s, QStringLiteral("EnterCompactOverlay"), QStringLiteral("enterCompact"), !compact),
                command(s, QStringLiteral("ExitCompactOverlay"), QStringLiteral("exitCompact"), compact),
                command(s, QStringLiteral("ToggleCompactOverlay"), QStringLiteral("compactOverlay")),
            }),
        submenu(QStringLiteral("Background"), true,
            {
                command(s, QStringLiteral("SetAsAppBackground"), QStringLiteral("appBackground")),
                command(s, QStringLiteral("Wallpaper slideshow…"), QStringLiteral("slideshow")),
                command(s, QStringLiteral("Lock screen and wallpaper settings…"), QStringLiteral("wallpaperSettings")),
            }),
        submenu(QStringLiteral("macOS integration"), true,
            {
                command(s, QStringLiteral("Format drive in Disk Utility…"), QStringLiteral("diskUtility")),
                command(s, QStringLiteral("Storage settings…"), QStringLiteral("storageSettings")),
            }),
        MenuItem::separator(),
        command(s, QStringLiteral("Edit settings file…"), QStringLiteral("settingsFile")),
        command(s, QStringLiteral("OpenLogFile"), QStringLiteral("diagnostics")),
        command(s, QStringLiteral("Show log in folder"), QStringLiteral("logFolder")),
        command(s, QStringLiteral("Release notes"), QStringLiteral("releaseNotes")),
        command(s, QStringLiteral("Help"), QStringLiteral("help")),
    };
}

std::vector<MenuItem> helpMenu(const State& s, const MenuBarHooks& hooks)
{
    // The hook is optional, and calling an empty std::function throws, so its presence is tested
    // first. Without it no check counts as running.
    const bool checking = hooks.checkingForUpdates && hooks.checkingForUpdates();
    // Check for Updates needs both its hook and no running check; Report a Bug needs just its
    // hook. The hooks are copied into the items, so the caller's structure need not outlive the
    // menu.
    return {
        command(s, QStringLiteral("Help"), QStringLiteral("help")),
        MenuItem::separator(),
        item(QStringLiteral("Report a Bug…"), QString(), true, hooks.reportBug),
        item(QStringLiteral("Check for Updates…"), QString(), !checking, hooks.checkForUpdates),
    };
}

} // namespace

const std::vector<Which>& all()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // good. A new menu needs an entry here as well as a case in build(), or it is never offered to
    // callers that walk this list.
    static const std::vector<Which> menus
        = {Which::file, Which::edit, Which::view, Which::go, Which::tools, Which::fileActions, Which::help};
    return menus;
}

Menu build(Which which, MainPageViewModel& window, const MenuBarHooks& hooks)
{
    // Lives only for this call. The items keep copies of what they need from it, so they may
    // outlive it, but the window has to be alive while the menu is built.
    const State state(window);
    // There is no default case, so a compiler with switch warnings on can point out a menu that
    // was added without a builder.
    switch (which) {
    case Which::file: return {QStringLiteral("File"), fileMenu(state, hooks)};
    case Which::edit: return {QStringLiteral("Edit"), editMenu(state)};
    case Which::view: return {QStringLiteral("View"), viewMenu(state)};
    case Which::go: return {QStringLiteral("Go"), goMenu(state)};
    case Which::tools: return {QStringLiteral("Tools"), toolsMenu(state)};
    case Which::fileActions: return {QStringLiteral("File actions"), fileActionsMenu(state)};
    case Which::help: return {QStringLiteral("Help"), helpMenu(state, hooks)};
    }
    // Reached only with a value outside the enumeration; the result is a menu without title or
    // items.
    return {};
}

const MenuItem* find(const std::vector<MenuItem>& items, const QString& title)
{
    for (const MenuItem& entry : items) {
        // Separators have an empty title and are left out, so a search for an empty string does
        // not stop at one. Enablement plays no part. The pointer leads into the caller's vector
        // and is good only while that vector lives unchanged.
        if (entry.kind != MenuItem::Kind::separator && entry.title == title)
            return &entry;
        // An entry is compared before its own items, and its items before the next entry. In File
        // actions, "Compress…" is thus found inside the Archive submenu before Open is looked at.
        // For an entry without items the inner call returns null at once.
        if (const MenuItem* inner = find(entry.items, title))
            return inner;
    }
    return nullptr;
}

} // namespace tarnwick::model::WindowMenus
