// The menu bar's menus as the window model builds them over real panes and
// files: which items apply in local, archive and server panes, idle or busy,
// with none, one or several items selected, and what the items run.

#include "model/windowtesting.h"

#include "model/window/windowmenus.h"

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using platform::Paths::fileUrl;

namespace {

// A fixture with a window over a home folder that holds three files and two folders. Its helpers
// build the menu afresh on each call, so the answer reflects the pane, selection and queue at that
// moment, and nothing has to be refreshed between a change and the check after it.
class WindowMenusTest : public WindowModelTest {
protected:
    void SetUp() override
    {
        // The folder comes first because the files are written into it, and all entries exist
        // before the window opens, so its first listing already holds them.
        makeFolder(home());
        for (const char* name : {"a.txt", "b.zip", "song.mp3"})
            writeFile(file(QString::fromLatin1(name)), "x");
        for (const char* name : {"one", "two"})
            makeFolder(file(QString::fromLatin1(name)));
        openWindow(fileUrl(home()));
        // Opening a window does not wait for its listing. Without this wait, a select() at the
        // start of a test could find no items and fail its count of matches.
        listed();
    }
    // This overload and the one below hide the base class's functions of the same name, which is
    // why the base calls are qualified. The active pane is looked up on each call.
    void listed() { WindowModelTest::listed(window->activePane()); }
    // Replaces the selection. The base asserts that each name is shown, and an empty list clears
    // the selection.
    void select(const QStringList& names) { WindowModelTest::select(window->activePane(), names); }
    // Whether the item (or submenu) of that title applies now.
    bool enabled(WindowMenus::Which which, const QString& title)
    {
        // The menu is kept in a local because find() returns a pointer to an item, which is still
        // read after the call.
        const Menu menu = WindowMenus::build(which, *window, hooks);
        const MenuItem* item = WindowMenus::find(menu.items, title);
        EXPECT_TRUE(item) << title.toStdString();
        // EXPECT_TRUE does not stop the function, so the null check is needed before reading the
        // item. A title that is not found records a failure of its own, so a misspelt title cannot
        // pass as a disabled item.
        return item && item->enabled;
    }
    // Runs an item as if it were chosen, without looking at whether it is enabled. A failed
    // assertion returns from this helper only, and the test goes on.
    void run(WindowMenus::Which which, const QString& title)
    {
        const Menu menu = WindowMenus::build(which, *window, hooks);
        const MenuItem* item = WindowMenus::find(menu.items, title);
        ASSERT_TRUE(item && item->run) << title.toStdString();
        item->run();
    }
    // Stays default-constructed in these tests, so the menus are built without anything supplied
    // by the program around the window.
    MenuBarHooks hooks;
};

using W = WindowMenus::Which;

TEST_F(WindowMenusTest, TheMenuBarHoldsSevenMenusInOrder)
{
    QStringList titles;
    for (const W which : WindowMenus::all())
        titles << WindowMenus::build(which, *window, hooks).title;
    // Comparing the joined titles checks the number, the names and the order of the menus at once.
    EXPECT_EQ(titles.join(u','), u"File,Edit,View,Go,Tools,File actions,Help");
    const Menu file = WindowMenus::build(W::file, *window, hooks);
    const MenuItem* newWindow = WindowMenus::find(file.items, QStringLiteral("New window"));
    // Stops the test here if the item or its chord is absent, since the next check dereferences
    // both.
    ASSERT_TRUE(newWindow && newWindow->fixedChord);
    EXPECT_EQ(newWindow->fixedChord->label(), u"Ctrl+N");
    EXPECT_EQ(WindowMenus::find(file.items, QStringLiteral("New tab"))->command, u"newTab");
    EXPECT_FALSE(newWindow->enabled) << "nothing to open a window with";
}

// The same titles are checked before and after hold() with the selection untouched, so the running
// job is the only thing that can account for a changed answer.
TEST_F(WindowMenusTest, WhileAnOperationRunsFileChangesWaitButToolsFollowTheSelection)
{
    select({QStringLiteral("a.txt"), QStringLiteral("one")});
    const QStringList waiting = {QStringLiteral("New folder…"), QStringLiteral("New text file…"),
        QStringLiteral("New from template…")};
    // Undo is expected to apply although this test has run no operation yet, while redo depends on
    // its list. Rename… applies to the two selected items.
    const QStringList editWaiting = {QStringLiteral("Undo file operation"), QStringLiteral("Duplicate"),
        QStringLiteral("Rename…"), QStringLiteral("Move to Trash…")};
    for (const QString& title : waiting)
        EXPECT_TRUE(enabled(W::file, title)) << title.toStdString();
    for (const QString& title : editWaiting)
        EXPECT_TRUE(enabled(W::edit, title)) << title.toStdString();
    EXPECT_FALSE(enabled(W::edit, QStringLiteral("Redo file operation"))) << "the redo list is empty";
    // The item must be enabled only when the window handles permanentDelete. When it does not, the
    // second half makes the check pass whatever the item's state.
    EXPECT_TRUE(enabled(W::fileActions, QStringLiteral("Delete selected permanently…"))
        || !window->handles(QStringLiteral("permanentDelete")));

    // The queued job stays unfinished until release(), which TearDown calls before it destroys the
    // window.
    hold();
    for (const QString& title : waiting)
        EXPECT_FALSE(enabled(W::file, title)) << title.toStdString();
    for (const QString& title : editWaiting)
        EXPECT_FALSE(enabled(W::edit, title)) << title.toStdString();
    EXPECT_TRUE(enabled(W::tools, QStringLiteral("Bulk rename…")));
    EXPECT_TRUE(enabled(W::tools, QStringLiteral("Permissions…")));
    // The titles are decoded as UTF-8 because one of them ends in an ellipsis character, which
    // Latin-1 decoding would garble.
    for (const char* title : {"Archive", "CreateShortcut", "Delete selected permanently…", "RemoveTags"})
        EXPECT_FALSE(enabled(W::fileActions, QString::fromUtf8(title))) << title;
    EXPECT_TRUE(enabled(W::fileActions, QStringLiteral("Open")));
}

// Visits a folder, the Home page, an archive and a server in one pane, and asks for the same two
// lists of titles outside the folder each time.
TEST_F(WindowMenusTest, TheHomePageAndVirtualPanesLeaveLocalFileActionsOut)
{
    const QStringList localOnly = {QStringLiteral("Archive"), QStringLiteral("Open"), QStringLiteral("CreateShortcut"),
        QStringLiteral("Sidebar"), QStringLiteral("Delete selected permanently…"), QStringLiteral("RemoveTags")};
    const QStringList everywhere = {QStringLiteral("Tags"), QStringLiteral("Layout"), QStringLiteral("Background"),
        QStringLiteral("macOS integration")};
    auto& pane = window->activePane();
    select({QStringLiteral("a.txt")});
    // Shows that Archive applies while a file of a local folder is selected, so its being disabled
    // below comes from leaving that folder.
    EXPECT_TRUE(enabled(W::fileActions, QStringLiteral("Archive")));

    // No location means the Home page.
    pane.navigate(std::nullopt);
    for (const QString& title : localOnly)
        EXPECT_FALSE(enabled(W::fileActions, title)) << "home " << title.toStdString();
    for (const QString& title : everywhere)
        EXPECT_TRUE(enabled(W::fileActions, title)) << "home " << title.toStdString();
    EXPECT_FALSE(enabled(W::file, QStringLiteral("New folder…")));
    EXPECT_FALSE(enabled(W::file, QStringLiteral("New from template…")));

    for (const bool archive : {true, false}) {
        // b.zip holds just the letter x from SetUp, so these checks do not depend on readable
        // archive contents.
        pane.openVirtual(archive ? shared::VirtualLocation::archive(fileUrl(file(QStringLiteral("b.zip"))), QString())
                                 : shared::VirtualLocation::network(std::nullopt, QStringLiteral("/")));
        for (const QString& title : localOnly)
            EXPECT_FALSE(enabled(W::fileActions, title)) << archive << title.toStdString();
        for (const QString& title : everywhere)
            EXPECT_TRUE(enabled(W::fileActions, title)) << archive << title.toStdString();
        // Unlike on the Home page, folders and text files can be created here, but templates still
        // cannot be used.
        EXPECT_TRUE(enabled(W::file, QStringLiteral("New folder…")));
        EXPECT_TRUE(enabled(W::file, QStringLiteral("New text file…")));
        EXPECT_FALSE(enabled(W::file, QStringLiteral("New from template…")));
    }
}

TEST_F(WindowMenusTest, SelectionRulesOfTheToolsAndSidebar)
{
    // One row of the table: what is selected, which item of which menu is asked about, and whether
    // it should be enabled.
    struct Case {
        QStringList selected;
        const char* title;
        W menu;
        bool enabled;
    };
    const QStringList none;
    const QStringList file {QStringLiteral("a.txt")};
    const QStringList folder {QStringLiteral("one")};
    const QStringList folders {QStringLiteral("one"), QStringLiteral("two")};
    const QStringList mixed {QStringLiteral("a.txt"), QStringLiteral("one")};
    const QStringList archive {QStringLiteral("b.zip")};
    const QStringList archiveAndFolder {QStringLiteral("b.zip"), QStringLiteral("one")};
    // The rows share one window, and each replaces the selection of the row before. Flatten
    // folder… shows the pattern: one folder enables it, one file or two folders do not. Browse
    // archive… is enabled for a.txt, so the file's extension does not decide it. Sidebar takes no
    // selection or folders, but not a file among them.
    const Case cases[] = {
        {folder, "Flatten folder…", W::tools, true},
        {file, "Flatten folder…", W::tools, false},
        {folders, "Flatten folder…", W::tools, false},
        {none, "Browse archive…", W::tools, false},
        {file, "Browse archive…", W::tools, true},
        {folders, "Browse archive…", W::tools, false},
        {folders, "Calculate hashes…", W::tools, false},
        {file, "Extended attributes…", W::tools, true},
        {folders, "Bulk rename…", W::tools, true},
        {none, "Properties…", W::tools, true},
        {none, "Sidebar", W::fileActions, true},
        {folders, "Sidebar", W::fileActions, true},
        {mixed, "Sidebar", W::fileActions, false},
        {none, "Archive", W::fileActions, false},
        {file, "Archive", W::fileActions, true},
        {archive, "ExtractHere", W::fileActions, true},
        {archiveAndFolder, "ExtractHere", W::fileActions, false},
        {archiveAndFolder, "CompressIntoZip", W::fileActions, true},
        {none, "Rename…", W::edit, false},
        {file, "Rename…", W::edit, true},
    };
    for (const Case& c : cases) {
        select(c.selected);
        EXPECT_EQ(enabled(c.menu, QString::fromUtf8(c.title)), c.enabled)
            << c.title << " with " << c.selected.join(u',').toStdString();
    }
}

TEST_F(WindowMenusTest, ItemsActOnTheActivePaneAndTheSettings)
{
    auto& pane = window->activePane();
    EXPECT_FALSE(enabled(W::go, QStringLiteral("Back"))) << "only the first location";
    pane.navigate(fileUrl(file(QStringLiteral("one"))));
    EXPECT_TRUE(enabled(W::go, QStringLiteral("Back")));
    EXPECT_FALSE(enabled(W::go, QStringLiteral("Forward")));
    run(W::go, QStringLiteral("Back"));
    EXPECT_EQ(pane.history().current(), fileUrl(home()));
    EXPECT_TRUE(enabled(W::go, QStringLiteral("Forward")));
    // Going back lists the home folder again. The select() near the end of this test needs a.txt
    // to be shown by then.
    listed();

    // The starting value is read rather than assumed, so the test holds whichever way the default
    // is set.
    const bool sidebar = settings->sidebarVisible();
    EXPECT_EQ(*WindowMenus::find(WindowMenus::build(W::view, *window, hooks).items, QStringLiteral("ToggleSidebar"))
                   ->checked,
        sidebar);
    run(W::view, QStringLiteral("ToggleSidebar"));
    EXPECT_EQ(settings->sidebarVisible(), !sidebar);
    // Changes the setting directly instead of through the menu, which also puts the starting value
    // back.
    settings->setSidebarVisible(sidebar);
    EXPECT_EQ(*WindowMenus::find(WindowMenus::build(W::view, *window, hooks).items, QStringLiteral("ToggleSidebar"))
                   ->checked,
        sidebar)
        << "a change made elsewhere shows";

    run(W::view, QStringLiteral("Columns layout"));
    EXPECT_EQ(pane.layout(), shared::LayoutMode::columns);

    // Enter and Exit are enabled in turn, depending on whether the overlay is on, and the toggle
    // item moves from one state to the other.
    EXPECT_TRUE(enabled(W::fileActions, QStringLiteral("EnterCompactOverlay")));
    EXPECT_FALSE(enabled(W::fileActions, QStringLiteral("ExitCompactOverlay")));
    run(W::fileActions, QStringLiteral("ToggleCompactOverlay"));
    EXPECT_TRUE(window->compactOverlay());
    EXPECT_FALSE(enabled(W::fileActions, QStringLiteral("EnterCompactOverlay")));
    EXPECT_TRUE(enabled(W::fileActions, QStringLiteral("ExitCompactOverlay")));

    select({QStringLiteral("a.txt")});
    run(W::edit, QStringLiteral("Clear selection"));
    EXPECT_TRUE(pane.selection().isEmpty());
}

TEST_F(WindowMenusTest, TheEditorsOpenFromTheToolsMenuInEveryKindOfPane)
{
    auto& pane = window->activePane();
    // The steps act on one pane in this order, each starting from the place before. The first does
    // nothing because SetUp has already opened a folder.
    const std::pair<const char*, std::function<void()>> places[] = {
        {"folder", [] {}},
        {"home", [&] { pane.navigate(std::nullopt); }},
        {"archive",
            [&] { pane.openVirtual(shared::VirtualLocation::archive(fileUrl(file(QStringLiteral("b.zip"))), QString())); }},
        {"server", [&] { pane.openVirtual(shared::VirtualLocation::network(std::nullopt, QStringLiteral("/"))); }},
    };
    const std::pair<QString, ToolKind> editors[] = {
        {QStringLiteral("Keyboard shortcuts…"), ToolKind::shortcuts},
        {QStringLiteral("Customize toolbar…"), ToolKind::toolbar},
    };
    for (const auto& [place, go] : places) {
        go();
        for (const auto& [title, kind] : editors) {
            // Clears the tool of the previous round, so that the one found below can only come
            // from this run.
            window->setTool(std::nullopt);
            EXPECT_TRUE(enabled(W::tools, title)) << place << " " << title.toStdString();
            run(W::tools, title);
            ASSERT_TRUE(window->tool()) << place << " " << title.toStdString();
            EXPECT_EQ(window->tool()->kind, kind) << place;
        }
    }
    // The same commands reach the editors from a chord of the shortcut table.
    window->setTool(std::nullopt);
    // Takes the command's name, not a menu title or a key chord.
    window->executeShortcut(QStringLiteral("toolbar"));
    ASSERT_TRUE(window->tool());
    EXPECT_EQ(window->tool()->kind, ToolKind::toolbar);
}

TEST_F(WindowMenusTest, ClearSelectionInAnArchiveGoesToItsBrowser)
{
    auto& pane = window->activePane();
    pane.openVirtual(shared::VirtualLocation::archive(fileUrl(file(QStringLiteral("b.zip"))), QString()));
    // The entries are handed to the session directly, so no archive has to be read. The pane may
    // show them later, hence the wait.
    pane.archiveSession().setEntries({{QStringLiteral("top.txt"), false, 1}});
    ASSERT_TRUE(waitUntil([&] { return pane.visibleItems()->size() == 1; }));
    pane.setSelection({pane.visibleItems()->front().url()});
    QStringList handled;
    // Stands in for the archive browser and records the commands it is given.
    pane.virtualAction = [&](const QString& command) { handled << command; };
    run(W::edit, QStringLiteral("Clear selection"));
    EXPECT_EQ(handled, QStringList {QStringLiteral("clear")});
    // The recording handler does nothing with the command, so the selection must still hold its
    // one item. A size of 0 would mean the menu had cleared the pane itself.
    EXPECT_EQ(pane.selection().size(), 1) << "the browser clears its own selection";
    // Takes away the handler, which refers to a local list of this test, and then runs the item
    // once more with no browser attached.
    pane.virtualAction = nullptr;
    run(W::edit, QStringLiteral("Clear selection"));
}

TEST_F(WindowMenusTest, CommandsThisProgramLacksAreShownDisabled)
{
    // With a file selected, items that need a selection are enabled too and so come under the
    // checks below.
    select({QStringLiteral("a.txt")});
    for (const W which : WindowMenus::all()) {
        // A std::function rather than a plain lambda, because it calls itself for the items of
        // each submenu before it looks at the submenu's own entry.
        std::function<void(const std::vector<MenuItem>&)> walk = [&](const std::vector<MenuItem>& items) {
            for (const MenuItem& item : items) {
                walk(item.items);
                // Only enabled actions that name a command are checked here. Disabled ones may
                // name a command that nothing handles, and New window is exempt by title.
                if (item.kind == MenuItem::Kind::action && !item.command.isEmpty() && item.enabled
                    && item.title != u"New window") {
                    EXPECT_TRUE(window->handles(item.command) || shared::explorerAction(item.command))
                        << item.title.toStdString();
                }
                // Applies to actions without a command as well: an enabled item with nothing to
                // run would do nothing when chosen.
                if (item.kind == MenuItem::Kind::action && item.enabled) {
                    EXPECT_TRUE(bool(item.run)) << item.title.toStdString();
                }
            }
        };
        walk(WindowMenus::build(which, *window, hooks).items);
    }
    EXPECT_TRUE(enabled(W::tools, QStringLiteral("Command palette…")));
    EXPECT_TRUE(enabled(W::tools, QStringLiteral("Edit tags…")));
    EXPECT_TRUE(enabled(W::edit, QStringLiteral("CreateFolderWithSelection")));
}

} // namespace
