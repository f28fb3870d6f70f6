// The window's command dispatchers over real panes and files: which
// command-bar actions apply to local, archive and server panes (idle or
// busy, writable or not, with none, one or many items selected), and where
// a command identifier of the keyboard ends.

#include "model/windowtesting.h"

#include "model/window/diagnosticsstore.h"

#include "remote/remoteprovider.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <set>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using platform::Paths::fileUrl;
using shared::ExplorerAction;

namespace {

// Opens a window on one local folder holding five one-byte files and the empty folder sub. A test
// then changes the selection, the queue, the journal or the pane's location, and asks the window
// what it would do.
class DispatchTest : public WindowModelTest {
protected:
    void SetUp() override
    {
        // The files are written before the window opens, so the pane's first listing can already
        // contain the names the tests select.
        makeFolder(home());
        for (const char* name : {"a.png", "b.JPG", "notes.txt", "a.zip", "b.rar"})
            writeFile(file(QString::fromLatin1(name)), "x");
        makeFolder(file(QStringLiteral("sub")));
        openWindow(fileUrl(home()));
        listed(window->activePane());
    }
    // An archive pane showing two members, or a server pane with two entries.
    PaneViewModel& archivePane(const QString& archive)
    {
        // This is the window's own active pane, so a caller that already holds a reference to it
        // may ignore the return value.
        auto& pane = window->activePane();
        pane.openVirtual(shared::VirtualLocation::archive(fileUrl(file(archive)), QString()));
        // The members are handed straight to the session and are not read from the file. a.zip and
        // b.rar hold the same single byte, so what the tests see differ between them comes from
        // the name.
        pane.archiveSession().setEntries({{QStringLiteral("docs/"), true, 0}, {QStringLiteral("top.txt"), false, 1}});
        // An EXPECT, because the fatal ASSERT macros only compile in functions that return void. A
        // caller goes on even if the two members never appeared.
        EXPECT_TRUE(waitUntil([&] { return pane.visibleItems()->size() == 2; }));
        return pane;
    }
};

// One row of the table below: the names to select, the state of the queue, the action to ask about
// and the answer expected.
struct LocalCase {
    QStringList selected;
    // True puts the question between hold() and release(), so it is asked while the queue is
    // occupied.
    bool busy;
    ExplorerAction action;
    bool enabled;
};

// Runs one table against one pane. Rows for the same action differ in one condition at a time, so
// a failing row shows whether the selection or the queue was misjudged.
TEST_F(DispatchTest, LocalPaneActionsFollowTheSelectionAndTheQueue)
{
    const QStringList none;
    const QStringList png {QStringLiteral("a.png")};
    const QStringList images {QStringLiteral("a.png"), QStringLiteral("b.JPG")};
    const QStringList mixed {QStringLiteral("a.png"), QStringLiteral("b.JPG"), QStringLiteral("notes.txt")};
    const QStringList folder {QStringLiteral("sub")};
    const QStringList text {QStringLiteral("notes.txt")};
    // With a file on the pasteboard, the paste row depends on the pane and the queue and cannot
    // fail merely because there is nothing to paste.
    pasteboard->writeUrls({fileUrl(file(QStringLiteral("notes.txt")))}, false);
    // Rename shows the pattern: one idle item gives true, two items give false, and one item on a
    // busy queue gives false. Hashes wants exactly one file, so notes.txt passes while sub and the
    // two images do not. Rotation accepts a.png with b.JPG, capitals included, but refuses the
    // selection once notes.txt joins it.
    const LocalCase cases[] = {
        {none, false, ExplorerAction::copy, false},
        {png, false, ExplorerAction::copy, true},
        {mixed, false, ExplorerAction::cut, true},
        {mixed, true, ExplorerAction::cut, false},
        {png, false, ExplorerAction::rename, true},
        {images, false, ExplorerAction::rename, false},
        {png, true, ExplorerAction::rename, false},
        {text, false, ExplorerAction::hashes, true},
        {folder, false, ExplorerAction::hashes, false},
        {images, false, ExplorerAction::hashes, false},
        {folder, false, ExplorerAction::attributes, true},
        {mixed, false, ExplorerAction::bulkRename, true},
        {none, false, ExplorerAction::bulkRename, false},
        {none, false, ExplorerAction::new_, true},
        {none, true, ExplorerAction::new_, false},
        // Paste, properties and refresh need no idle queue.
        {none, true, ExplorerAction::paste, true},
        {none, true, ExplorerAction::properties, true},
        {none, true, ExplorerAction::refresh, true},
        {none, true, ExplorerAction::separator, true},
        {mixed, false, ExplorerAction::trash, true},
        {mixed, true, ExplorerAction::trash, false},
        {none, false, ExplorerAction::undo, false},
        {images, false, ExplorerAction::rotateLeft, true},
        {images, true, ExplorerAction::rotateRight, false},
        {mixed, false, ExplorerAction::rotateRight, false},
        {png, true, ExplorerAction::wallpaper, true},
        {images, false, ExplorerAction::wallpaper, false},
        {png, false, ExplorerAction::mediaMetadata, true},
        {png, true, ExplorerAction::mediaMetadata, false},
        {text, false, ExplorerAction::mediaMetadata, false},
        // Operations this program has no implementation of stay disabled.
        {text, false, ExplorerAction::share, false},
        {png, false, ExplorerAction::openWith, true},
        {png, true, ExplorerAction::openWith, false},
        {none, false, ExplorerAction::terminal, true},
    };
    auto& pane = window->activePane();
    for (const LocalCase& c : cases) {
        if (c.busy)
            hold();
        // Replaces the previous row's selection, so rows do not depend on the order in which they
        // stand in the table.
        select(pane, c.selected);
        EXPECT_EQ(window->canExecute(c.action), c.enabled)
            << shared::rawValue(c.action).toStdString() << " with " << c.selected.join(u',').toStdString()
            << (c.busy ? " while busy" : " while idle");
        // Idle rows reach this too, without a hold() before it, so release() has to tolerate a
        // queue that is not held.
        release();
    }
}

// An empty location, std::nullopt, is the Home page. Creating and pasting need a folder to act in,
// while refreshing does not.
TEST_F(DispatchTest, TheHomePageHasNoFolderToCreateOrPasteIn)
{
    pasteboard->writeUrls({fileUrl(file(QStringLiteral("notes.txt")))}, false);
    // Asked once in the folder first, so the refusal further down must come from the page and not
    // from an empty pasteboard.
    EXPECT_TRUE(window->canExecute(ExplorerAction::paste));
    window->activePane().navigate(std::nullopt);
    EXPECT_FALSE(window->canExecute(ExplorerAction::new_));
    EXPECT_FALSE(window->canExecute(ExplorerAction::paste));
    EXPECT_TRUE(window->canExecute(ExplorerAction::refresh));
}

TEST_F(DispatchTest, UndoAndRedoFollowTheJournalInEveryPane)
{
    // The step is put into the journal directly and names a file that was never made. Undo is
    // offered all the same, because the journal having a step is enough and the disk is not
    // consulted at this point.
    journal->setUndo({{storage::UndoStep::trash(fileUrl(file(QStringLiteral("gone"))), std::nullopt)}});
    EXPECT_TRUE(window->canExecute(ExplorerAction::undo));
    EXPECT_FALSE(window->canExecute(ExplorerAction::redo));
    auto& pane = archivePane(QStringLiteral("b.rar"));
    EXPECT_TRUE(window->canExecute(ExplorerAction::undo)) << "a read-only archive still undoes the journal";
    // Loading makes the archive session busy. The journal still has its step, so this flag alone
    // turns undo off.
    pane.archiveSession().setLoading(true);
    EXPECT_FALSE(window->canExecute(ExplorerAction::undo)) << "not while the session loads";
}

// One row for a pane that shows an archive or a server folder. Both kinds are given exactly two
// items.
struct VirtualCase {
    const char* pane; // "zip", "rar" (read-only), "server", "connected"
    bool busy;
    // How many items to select, counted from the top of the list. It may be 0 to 2, since the
    // panes show two items.
    int selected;
    ExplorerAction action;
    bool enabled;
};

// Each row rebuilds its pane from the local folder, asks one question with the pane passed
// explicitly, then checks that the local-only actions are refused in the same state.
TEST_F(DispatchTest, VirtualPanesAskWhetherTheyCanBeWrittenAndAreFree)
{
    // Keeps the paste rows about writability and load: zip accepts the file when free, and rar
    // refuses it even then.
    pasteboard->writeUrls({fileUrl(file(QStringLiteral("notes.txt")))}, false);
    // Reading actions such as copy need a selection and a free session. Changing ones such as
    // trash, cut and new also need a pane that can be written. So rar with one item allows copy
    // and refuses cut, and a server without a provider allows copy and refuses trash until it is
    // connected.
    const VirtualCase cases[] = {
        {"zip", false, 1, ExplorerAction::copy, true},
        {"zip", false, 0, ExplorerAction::copy, false},
        {"zip", true, 1, ExplorerAction::copy, false},
        {"zip", false, 2, ExplorerAction::trash, true},
        {"zip", false, 2, ExplorerAction::rename, false},
        {"zip", false, 1, ExplorerAction::rename, true},
        {"zip", false, 0, ExplorerAction::new_, true},
        {"zip", false, 0, ExplorerAction::paste, true},
        {"zip", true, 0, ExplorerAction::paste, false},
        {"zip", false, 0, ExplorerAction::properties, false},
        {"zip", false, 1, ExplorerAction::properties, true},
        {"zip", false, 1, ExplorerAction::hashes, true},
        {"zip", true, 0, ExplorerAction::refresh, true},
        {"rar", false, 1, ExplorerAction::copy, true},
        {"rar", false, 1, ExplorerAction::cut, false},
        {"rar", false, 1, ExplorerAction::trash, false},
        {"rar", false, 1, ExplorerAction::permissions, false},
        {"rar", false, 1, ExplorerAction::rename, false},
        {"rar", false, 0, ExplorerAction::new_, false},
        {"rar", false, 0, ExplorerAction::paste, false},
        {"server", false, 1, ExplorerAction::copy, true},
        {"server", false, 1, ExplorerAction::trash, false},
        {"server", false, 0, ExplorerAction::new_, false},
        {"connected", false, 1, ExplorerAction::trash, true},
        {"connected", true, 1, ExplorerAction::trash, false},
        {"connected", true, 1, ExplorerAction::copy, false},
        {"connected", false, 0, ExplorerAction::new_, true},
        {"connected", false, 2, ExplorerAction::cut, true},
    };
    // Never in a virtual pane, whatever its state.
    const ExplorerAction localOnly[] = {ExplorerAction::duplicate, ExplorerAction::alias, ExplorerAction::compress,
        ExplorerAction::terminal, ExplorerAction::download, ExplorerAction::cloud, ExplorerAction::attributes,
        ExplorerAction::bulkRename, ExplorerAction::tags, ExplorerAction::rotateLeft};
    for (const VirtualCase& c : cases) {
        const QString kind = QString::fromLatin1(c.pane);
        // archivePane() works on this same active pane, so the reference also sees the members set
        // there.
        PaneViewModel& pane = window->activePane();
        if (kind == u"zip" || kind == u"rar") {
            archivePane(kind == u"zip" ? QStringLiteral("a.zip") : QStringLiteral("b.rar"));
            // Set after archivePane() has waited for the two members, so the busy state cannot
            // hold up the listing that the row needs.
            pane.archiveSession().setLoading(c.busy);
        } else {
            pane.openVirtual(shared::VirtualLocation::network(std::nullopt, QStringLiteral("/")));
            pane.networkSession().setItems({{QStringLiteral("one")}, {QStringLiteral("two"), true}});
            // The provider is the only difference between the two server kinds: with one the pane
            // can be written, with nullptr it can only be read.
            pane.networkSession().setProvider(kind == u"connected"
                    ? std::make_shared<remote::RemoteProvider>(remote::RemoteConnection{}, QString())
                    : nullptr);
            pane.networkSession().setBusy(c.busy);
            // Fatal on purpose: the selection below indexes the visible items, and with fewer than
            // two of them it would read past the end.
            ASSERT_TRUE(waitUntil([&] { return pane.visibleItems()->size() == 2; }));
        }
        QSet<QUrl> selection;
        // Takes the first items in the order shown. A row with 0 skips the loop and sets an empty
        // selection, which also clears what the row before left.
        for (int n = 0; n < c.selected; ++n)
            selection.insert((*pane.visibleItems())[std::size_t(n)].url());
        pane.setSelection(selection);
        // The pane is named here, while the loop below leaves it out and so asks about the active
        // pane. In this window both are the same pane.
        EXPECT_EQ(window->canExecute(c.action, &pane), c.enabled)
            << c.pane << " " << shared::rawValue(c.action).toStdString() << " with " << c.selected
            << (c.busy ? " busy" : " free");
        for (const ExplorerAction action : localOnly)
            EXPECT_FALSE(window->canExecute(action)) << c.pane << " " << shared::rawValue(action).toStdString();
        // Both flags are cleared whichever kind the row used, because the same pane and its
        // sessions serve the next row. A leftover busy flag would make that row fail for the wrong
        // reason.
        pane.archiveSession().setLoading(false);
        pane.networkSession().setBusy(false);
        // Going home and listing again gives the next row a local pane to start from.
        pane.navigate(fileUrl(home()));
        listed(pane);
    }
}

// The same action carries a different title in each kind of pane, because removing does something
// else there. Copy keeps its title in an archive, which shows that only the title of trash
// changes.
TEST_F(DispatchTest, TrashReadsAsWhatItDoesInVirtualPanes)
{
    auto& pane = window->activePane();
    EXPECT_EQ(pane.actionTitle(ExplorerAction::trash), u"Move to Trash");
    archivePane(QStringLiteral("a.zip"));
    EXPECT_EQ(pane.actionTitle(ExplorerAction::trash), u"Remove from archive");
    EXPECT_EQ(pane.actionTitle(ExplorerAction::copy), u"Copy");
    pane.openVirtual(shared::VirtualLocation::network(std::nullopt, QStringLiteral("/")));
    EXPECT_EQ(pane.actionTitle(ExplorerAction::trash), u"Move to recovery folder…");
}

// Uses two panes to show which one a command without a pane argument reaches, then checks that a
// disabled or purely visual action leaves no trace.
TEST_F(DispatchTest, ExecuteActsOnTheActivePaneAndIgnoresWhatIsDisabled)
{
    window->toggleSplit();
    const auto& tab = window->currentTab();
    ASSERT_TRUE(tab.secondary);
    auto& first = *tab.primary;
    auto& second = *tab.secondary;
    listed(second);
    // Makes the first pane active explicitly, so the test does not depend on which pane the split
    // left active.
    window->setActivePaneID(first.id());
    select(second, {QStringLiteral("notes.txt")});
    first.setSelection({});
    // The same question gets two answers: yes for the second pane, which has one item selected,
    // and no for the active pane, which has none.
    EXPECT_TRUE(window->canExecute(ExplorerAction::rename, &second));
    EXPECT_FALSE(window->canExecute(ExplorerAction::rename));
    int renames = 0;
    // Counts the calls instead of opening an editor. Had execute() looked at the second pane, the
    // count would be 1.
    window->beginInlineRename = [&](PaneViewModel&, const shared::ListedItem&, const QString&, auto) { ++renames; };
    window->execute(ExplorerAction::rename);
    EXPECT_EQ(renames, 0) << "the active pane has nothing selected";

    select(first, {QStringLiteral("notes.txt")});
    // The item is selected, so only the held queue can stop these two commands. They must stop
    // before anything is queued and before a name is asked for.
    hold();
    window->execute(ExplorerAction::trash);
    window->execute(ExplorerAction::new_);
    EXPECT_EQ(window->queuedCount(), 0);
    EXPECT_TRUE(dialogs->prompts.empty());
    release();

    const auto layout = first.layout();
    const bool info = window->showInfo();
    // These identifiers name menus and a divider, not commands. Running them must not change the
    // layout or the info panel.
    for (const ExplorerAction action : {ExplorerAction::sort, ExplorerAction::layout, ExplorerAction::separator})
        window->execute(action);
    EXPECT_EQ(first.layout(), layout);
    EXPECT_EQ(window->showInfo(), info);
    // The counterpart to the loop above: info does act through execute() and flips the panel from
    // whatever state it was in.
    window->execute(ExplorerAction::info);
    EXPECT_EQ(window->showInfo(), !info);

    select(first, {QStringLiteral("notes.txt")});
    // Answer 0 confirms the question about the Trash, so the command now runs to its end and the
    // file leaves the folder.
    dialogs->answers = {0};
    window->execute(ExplorerAction::trash);
    finish();
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("notes.txt"))));
}

// With a hook installed, an archive pane receives these commands under their plain names, and the
// window's own handlers for files and prompts stay out of it.
TEST_F(DispatchTest, VirtualPanesTakeTheirOwnCommandsAndTheRestRunByName)
{
    auto& pane = archivePane(QStringLiteral("a.zip"));
    QStringList handled;
    // Records the names in the order of arrival. The comparison below therefore also shows that
    // each command came through once.
    pane.virtualAction = [&](const QString& command) { handled << command; };
    for (const char* id : {"newFile", "new", "open", "selectAll", "clear", "back", "undo", "refresh"})
        window->executeShortcut(QString::fromLatin1(id));
    EXPECT_EQ(handled,
        (QStringList {QStringLiteral("newFile"), QStringLiteral("new"), QStringLiteral("open"),
            QStringLiteral("selectAll"), QStringLiteral("clear"), QStringLiteral("back"), QStringLiteral("undo"),
            QStringLiteral("refresh")}));
    EXPECT_TRUE(dialogs->prompts.empty()) << "no local prompt opens for an archive";

    // The layouts are not redirected.
    window->executeShortcut(QStringLiteral("detailsLayout"));
    // Details is set first, so that reaching icons is a real change even if the pane began with
    // icons. The count of handled commands staying at 8 shows that neither layout went to the
    // hook.
    window->executeShortcut(QStringLiteral("iconsLayout"));
    EXPECT_EQ(pane.layout(), shared::LayoutMode::icons);
    EXPECT_EQ(handled.size(), 8);
    // Without the hook, open must not fall back to the local route, which would hand the desktop a
    // member as if it were a file on disk.
    pane.virtualAction = nullptr;
    select(pane, {QStringLiteral("top.txt")});
    window->executeShortcut(QStringLiteral("open"));
    EXPECT_TRUE(desktop->opened.empty()) << "without its hook an archive pane opens nothing";
}

// Identifiers are matched exactly, including case and spaces. A name with a handler of its own
// runs that, and others such as new reach the action of the same name with its enabled check.
TEST_F(DispatchTest, LocalIdentifiersRunByNameThenAsActions)
{
    auto& pane = window->activePane();
    select(pane, {QStringLiteral("notes.txt")});
    // Unknown and differently cased identifiers do nothing.
    for (const char* id : {"", "NewFile", "newfile", " newFile", "frobnicate"})
        window->executeShortcut(QString::fromLatin1(id));
    EXPECT_TRUE(dialogs->prompts.empty());

    // The empty answer cancels the prompt. It still opens and is recorded, so its title and
    // suggested name can be compared without a file being made.
    dialogs->names = {std::nullopt};
    window->executeShortcut(QStringLiteral("newFile"));
    ASSERT_EQ(dialogs->prompts.size(), 1u);
    EXPECT_TRUE(dialogs->prompts.back().startsWith(u"New text file|Untitled.txt|"));

    hold();
    window->executeShortcut(QStringLiteral("new"));
    EXPECT_EQ(dialogs->prompts.size(), 1u) << "new reaches the action, which is disabled while busy";
    release();

    window->executeShortcut(QStringLiteral("clear"));
    EXPECT_TRUE(pane.selection().isEmpty());

    // The window only emits a request for these two, so the spy sees the whole effect. The order
    // of the signals matches the order of the calls.
    QSignalSpy requests(window.get(), &MainPageViewModel::windowRequested);
    window->executeShortcut(QStringLiteral("onTop"));
    window->executeShortcut(QStringLiteral("help"));
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0][0].value<MainPageViewModel::WindowRequest>(), MainPageViewModel::WindowRequest::keepOnTop);
    EXPECT_EQ(requests[1][0].value<MainPageViewModel::WindowRequest>(), MainPageViewModel::WindowRequest::help);

    // Closed tabs come back newest first, and nothing without one.
    window->executeShortcut(QStringLiteral("reopenTab"));
    // With no closed tab to bring back, the command leaves the single tab alone.
    EXPECT_EQ(window->tabs().size(), 1u);
    // After these two lines the tabs are the start folder, sub and the Home page. Closing twice
    // removes the Home page and then sub, so the first reopening gives sub, the second the Home
    // page, and three tabs stand again.
    window->newTab(fileUrl(file(QStringLiteral("sub"))), true);
    window->newTab(std::nullopt, true);
    window->executeShortcut(QStringLiteral("closeTab"));
    window->executeShortcut(QStringLiteral("closeTab"));
    ASSERT_EQ(window->tabs().size(), 1u);
    window->executeShortcut(QStringLiteral("reopenTab"));
    EXPECT_EQ(window->activePane().history().current(), fileUrl(file(QStringLiteral("sub"))));
    window->executeShortcut(QStringLiteral("reopenTab"));
    EXPECT_FALSE(window->activePane().history().current());
    EXPECT_EQ(window->tabs().size(), 3u);

    // The value is read first, so the check holds whichever way the setting starts.
    const bool dotfiles = settings->showDotfiles();
    window->executeShortcut(QStringLiteral("dotfiles"));
    EXPECT_EQ(settings->showDotfiles(), !dotfiles);
}

// A title gives its kind only when it is the kind's title exactly.
TEST(ToolKindTitles, EveryKindHasOneTitleThatGivesItBack)
{
    // insert() reports false for a title already in the set, which is how two kinds sharing one
    // title are found.
    std::set<QString> seen;
    // Counts through the enumeration and so relies on its values running from 0 without gaps, with
    // network as the last one.
    for (int i = 0; i <= int(ToolKind::network); ++i) {
        const auto kind = ToolKind(i);
        const QString title = toolTitle(kind);
        EXPECT_FALSE(title.isEmpty()) << i;
        EXPECT_TRUE(seen.insert(title).second) << title.toStdString();
        EXPECT_EQ(toolKind(title), kind) << title.toStdString();
    }
    // A kind inserted before network makes this count fail, a reminder to give the new kind its
    // title.
    EXPECT_EQ(seen.size(), 26u);
    EXPECT_EQ(toolKind(u"Compress"_qs), ToolKind::compress);
    // A different case, other wording, a trailing space and an empty title must each give no kind.
    // Nothing is trimmed or folded.
    for (const QString& other : {u"compress"_qs, u"Create archive"_qs, u"Compress "_qs, QString()})
        EXPECT_FALSE(toolKind(other)) << other.toStdString();
}

} // namespace

namespace {

// "Show log in folder" shows the log, and makes it first when there is none
// yet, with one record that says why; a log there already gets no record.
TEST_F(DispatchTest, ShowingTheLogMakesItOnceAndRevealsIt)
{
    const QString log = DiagnosticsStore::logPath();
    // The test is about making the log, so it stops here if one exists already.
    ASSERT_FALSE(QFileInfo::exists(log));
    window->executeShortcut(QStringLiteral("logFolder"));
    EXPECT_EQ(desktop->revealed, std::vector<QUrl>{fileUrl(log)});
    const QByteArray first = readFile(log);
    // One newline means one record. The text before the message is left open, because only the end
    // of the line is compared.
    EXPECT_EQ(first.count('\n'), 1);
    EXPECT_TRUE(first.endsWith(" Diagnostics opened\n")) << first.toStdString();
    // Cleared so that the second comparison sees only the second call and not both.
    desktop->revealed.clear();
    window->executeShortcut(QStringLiteral("logFolder"));
    EXPECT_EQ(desktop->revealed, std::vector<QUrl>{fileUrl(log)});
    // Comparing all the bytes shows that the second call neither appended a record nor wrote the
    // file anew.
    EXPECT_EQ(readFile(log), first);
}

} // namespace
