// The window model over real panes, real files, the real storage service and
// the freedesktop Trash under a temporary XDG_DATA_HOME: the stored session,
// tabs and panes, undo and redo across restarts, and the window commands
// with scripted answers.

#include "model/modeltesting.h"
#include "model/panetesting.h"

#include "archive/workfolder.h"
#include "model/window/diagnosticsstore.h"
#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "model/window/systemterminal.h"
#include "model/trash/trashregistry.h"
#include "model/queue/undojournal.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/sandbox.h"
#include "platform/serialexecutor.h"
#include "support/withoutsandbox.h"
#include "platform/trash.h"
#include "platform/userdefaults.h"
#include "storage/storageservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QSignalSpy>
#include <QThreadPool>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using platform::Paths::fileUrl;

namespace {

// A text field whose state the test sets by hand. It keeps the actions sent to it in order and
// performs none.
class TextField : public TextEditing {
public:
    bool editing = false;
    std::vector<Action> sent;
    bool isEditing() const override { return editing; }
    void send(Action action) override { sent.push_back(action); }
};

// Holds the stores that outlive a window, and builds windows over them. Closing a window, calling
// restart() and opening another one acts like quitting and starting the program again.
class WindowTest : public TempFolderTest {
protected:
    PaneFixture panes;
    // Declared before the three services that are built on it. Members are destroyed in reverse
    // order, so the services go first.
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<UndoJournal> journal;
    std::unique_ptr<TrashRegistry> trashRegistry;
    storage::StorageService storage;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    std::shared_ptr<MemoryPasteboard> pasteboard = std::make_shared<MemoryPasteboard>();
    std::shared_ptr<TextField> textField = std::make_shared<TextField>();
    // Weak pointers to the panes that windows had made. They let a test count the living panes
    // without keeping one alive itself.
    std::vector<std::weak_ptr<PaneViewModel>> made;
    // Read when window() is called, as is the pool below, so a test has to change them before it
    // opens its window.
    std::chrono::milliseconds statusDuration{8000};
    QThreadPool* housekeeping = nullptr;

    void SetUp() override
    {
        makeFolder(home());
        restart();
    }
    QString home() const { return temp.file(u"files"_qs); }
    QString file(const QString& relative) const { return home() + u'/' + relative; }
    QUrl url(const QString& relative) const { return fileUrl(file(relative)); }

    // A new process: the stores are read again from the same files.
    void restart()
    {
        // The services hold on to the defaults they were built with, so they are dropped before
        // those are replaced. A window from before also points at them and must be gone by then.
        trashRegistry.reset();
        journal.reset();
        settings.reset();
        defaults = std::make_unique<platform::UserDefaults>(temp.file(u"defaults.json"_qs));
        StandardFolders folders;
        folders.home = home();
        settings = std::make_unique<SettingsService>(*defaults, folders);
        journal = std::make_unique<UndoJournal>(*defaults);
        trashRegistry = std::make_unique<TrashRegistry>(*defaults);
    }
    // Builds a window over the current stores. Without a location it restores the stored session,
    // and with one it opens that folder instead.
    std::unique_ptr<MainPageViewModel> window(std::optional<QUrl> location = std::nullopt)
    {
        WindowEnvironment environment;
        environment.settings = settings.get();
        environment.journal = journal.get();
        environment.trash = trashRegistry.get();
        environment.storage = &storage;
        environment.defaults = defaults.get();
        environment.services.dialogs = dialogs;
        environment.services.desktop = desktop;
        environment.services.terminal = std::make_shared<SystemTerminal>();
        environment.services.pasteboard = pasteboard;
        environment.services.textEditing = textField;
        // The window gets its panes from this function, so each one it makes is noted in made.
        // Panes a test creates through the fixture directly are not counted there.
        environment.makePane = [this](const std::optional<QUrl>& location) {
            auto pane = std::make_shared<PaneViewModel>(location, panes.environment());
            made.push_back(pane);
            return pane;
        };
        // One fixed mount, so the volumes do not depend on the machine running the tests.
        environment.mountedVolumes = [] { return std::vector<QUrl>{fileUrl(u"/media/usb"_qs)}; };
        // Short enough for a delayed save to happen while a test waits for it.
        environment.saveDelay = std::chrono::milliseconds(10);
        environment.statusDuration = statusDuration;
        environment.pool = housekeeping;
        return std::make_unique<MainPageViewModel>(location, std::move(environment));
    }
    // Waits until the pane listed its folder and selects the named items.
    static void select(PaneViewModel& pane, const QStringList& names)
    {
        // Lists the folder again, because tests often write files after the pane has read it.
        pane.refresh();
        ASSERT_TRUE(waitUntil([&] {
            if (pane.loading())
                return false;
            // Counts matches until each requested name is visible. A name that never appears makes
            // the wait fail, and the selection is left as it was.
            int found = 0;
            for (const auto& item : *pane.visibleItems())
                found += names.contains(item.name());
            return found == names.size();
        }));
        QSet<QUrl> selection;
        for (const auto& item : *pane.visibleItems())
            if (names.contains(item.name()))
                selection.insert(item.url());
        pane.setSelection(selection);
    }
    static void finish(MainPageViewModel& model)
    {
        // A queue that has not started yet is not running either, so the condition also asks for a
        // record. With records from earlier work that part is already met, which is why some tests
        // wait for an exact number instead.
        ASSERT_TRUE(waitUntil([&] { return !model.queue().operationRecords().empty() && !model.queue().isRunning(); }));
    }
    // A missing value reads as an empty text, so a search in it simply finds nothing.
    QString storedV2() const { return QString::fromUtf8(defaults->data(u"sessionTabsV2"_qs).value_or(QByteArray())); }
    static QString path(const std::optional<QUrl>& location)
    {
        // The Home page has no location and gives an empty text, which is how the tests below
        // recognise it.
        return location ? platform::Paths::localPath(*location) : QString();
    }
};

} // namespace

// Stores 25 tabs, five more than a window restores, and checks which ones are kept and that the
// rest leave no pane behind.
TEST_F(WindowTest, RestoresAtMostTwentyTabsFromTheStoredSessionAndStartsAtTheFirst)
{
    std::vector<shared::TabSnapshot> snapshots;
    for (int n = 0; n < 25; ++n) {
        makeFolder(file(QString::number(n)));
        auto pane = panes.pane(url(QString::number(n)));
        // Only the first tab is split. The 20 kept tabs therefore need 21 panes, which is the
        // number expected to be alive at the end.
        snapshots.emplace_back(pane->snapshot(), n == 0 ? std::optional(pane->snapshot()) : std::nullopt, false);
    }
    defaults->set(u"sessionTabsV2"_qs, platform::encodeBytes(snapshots));
    auto model = window();
    ASSERT_EQ(model->tabs().size(), 20u);
    EXPECT_EQ(model->selectedTab(), model->tabs().front().id);
    EXPECT_EQ(model->activePaneID(), model->tabs().front().primary->id());
    EXPECT_NE(model->tabs().front().secondary, nullptr);
    // The twentieth tab shows folder 19, so the first 20 snapshots are kept and not the last ones.
    EXPECT_EQ(path(model->tabs()[19].primary->history().current()), file(u"19"_qs));
    // Only the panes of the kept snapshots live.
    EXPECT_EQ(std::count_if(made.begin(), made.end(), [](const auto& pane) { return !pane.expired(); }), 21);
}

// Restoring a tab does not read its folder. A pane stays dormant until its tab is first selected,
// which keeps a start with many tabs from listing them all.
TEST_F(WindowTest, RestoredTabsBehindTheFirstListTheirFoldersOnlyWhenShown)
{
    std::vector<shared::TabSnapshot> snapshots;
    for (const QString& name : {u"a"_qs, u"b"_qs, u"c"_qs}) {
        writeFile(file(name + u"/"_qs + name + u".txt"_qs), "x");
        snapshots.emplace_back(panes.pane(url(name))->snapshot(), std::nullopt, false);
    }
    defaults->set(u"sessionTabsV2"_qs, platform::encodeBytes(snapshots));
    made.clear();
    auto model = window();
    ASSERT_EQ(model->tabs().size(), 3u);
    // Each folder holds one file, so one item in a pane that is not loading means that its listing
    // is complete.
    const auto listed = [](const PaneViewModel& pane) { return !pane.loading() && pane.items().size() == 1; };
    ASSERT_TRUE(waitUntil([&] { return listed(*model->tabs()[0].primary); }));
    // Gives events still waiting a chance to run, so a tab woken by mistake would show up in the
    // checks that follow.
    QCoreApplication::processEvents();
    for (const std::size_t index : {1u, 2u}) {
        EXPECT_TRUE(model->tabs()[index].primary->isDormant());
        EXPECT_TRUE(model->tabs()[index].primary->items().empty());
    }
    // Only the panes the stored session asked for were made.
    EXPECT_EQ(made.size(), 3u);

    // Shown, a tab lists its folder; one that was shown stays awake.
    model->selectTab(model->tabs()[2].id);
    ASSERT_TRUE(waitUntil([&] { return listed(*model->tabs()[2].primary); }));
    model->selectTab(model->tabs()[0].id);
    // Leaving the tab does not send it back to sleep. The tab between them was never selected and
    // still has no items.
    EXPECT_FALSE(model->tabs()[2].primary->isDormant());
    EXPECT_TRUE(model->tabs()[1].primary->items().empty());
    model->tabs()[2].primary->refresh();
    // An awake pane begins to load as soon as it is refreshed, which is why this can be checked
    // without waiting.
    EXPECT_TRUE(model->tabs()[2].primary->loading());
}

// The selected tab is stored by its position and found again through it. Tabs are compared within
// the new window, as the old ones are gone.
TEST_F(WindowTest, ARestartSelectsTheTabThatWasSelectedLast)
{
    for (const QString& name : {u"a"_qs, u"b"_qs, u"c"_qs})
        makeFolder(file(name));
    {
        // The inner block ends the first window before restart() replaces the stores it points to.
        auto model = window(url(u"a"_qs));
        model->newTab(url(u"b"_qs), false);
        model->newTab(url(u"c"_qs), false);
        model->selectTab(model->tabs()[1].id);
        model->saveSession();
    }
    restart();
    auto model = window();
    ASSERT_EQ(model->tabs().size(), 3u);
    EXPECT_EQ(model->selectedTab(), model->tabs()[1].id);
    EXPECT_EQ(model->activePaneID(), model->tabs()[1].primary->id());
    // Only the tab that is shown wakes. The first one would be awake if the window had selected it
    // before moving on to the stored position.
    EXPECT_FALSE(model->tabs()[1].primary->isDormant());
    EXPECT_TRUE(model->tabs()[0].primary->isDormant());

    // A closed tab moves the selection; a stored index past the tabs starts at the first.
    model->closeTab(model->tabs()[1].id);
    model->saveSession();
    model.reset();
    restart();
    EXPECT_EQ(window()->tabs().size(), 2u);
    // Position 7 lies beyond the two stored tabs. It is written after the window before it has
    // closed, so that window cannot overwrite it.
    defaults->set(u"sessionSelectedTab"_qs, qint64(7));
    auto again = window();
    EXPECT_EQ(again->selectedTab(), again->tabs().front().id);
}

// A new window starts with one tab on the Home page. The first folder handed over uses that tab,
// so the user is not left with an empty one beside it.
TEST_F(WindowTest, AFolderHandedToANewWindowTakesTheUntouchedStartTab)
{
    makeFolder(file(u"a"_qs));
    makeFolder(file(u"b"_qs));
    auto model = window();
    ASSERT_EQ(model->tabs().size(), 1u);
    ASSERT_FALSE(model->tabs().front().primary->history().current());
    EXPECT_TRUE(model->openInStartTab(url(u"a"_qs)));
    ASSERT_EQ(model->tabs().size(), 1u);
    EXPECT_EQ(path(model->tabs().front().primary->history().current()), file(u"a"_qs));
    // Once it shows a folder, or was walked away from, it is the user's.
    EXPECT_FALSE(model->openInStartTab(url(u"b"_qs)));
    // The tab shows the Home page again but has been used, so what it displays now is not enough
    // to make it a start tab.
    model->tabs().front().primary->navigate(std::nullopt);
    EXPECT_FALSE(model->openInStartTab(url(u"b"_qs)));
    EXPECT_EQ(model->tabs().size(), 1u);
}

// Two forms of the session can be stored: snapshots in sessionTabsV2 and plain paths in
// sessionTabs. If the first gives no tabs the second is tried, and if that fails too the window
// opens on the Home page.
TEST_F(WindowTest, FallsBackToThePathListAndKeepsADamagedSessionUntilTheWindowChanges)
{
    makeFolder(file(u"a"_qs));
    struct Case {
        const char* name;
        // An invalid QVariant means that the key is not stored at all, as opposed to stored with
        // an unusable value.
        QVariant v2;
        QVariant paths;
        QStringList expected;
        bool kept; // the stored values stay until a change
    };
    // An empty snapshot list is valid but gives no tabs, so the paths are used, even for the
    // folder gone that does not exist. Cut-off JSON and paths that are numbers cannot be read, and
    // a text where bytes are expected counts as damaged as well. In those last two cases the
    // stored values must survive the start.
    const Case cases[] = {
        {"empty v2", platform::encodeBytes(std::vector<shared::TabSnapshot>{}),
            QVariantList{file(u"a"_qs), file(u"gone"_qs)}, {file(u"a"_qs), file(u"gone"_qs)}, false},
        {"nothing stored", QVariant(), QVariant(), {QString()}, false},
        {"both damaged", QByteArray("[{\"primary\": 3"), QVariantList{1, 2}, {QString()}, true},
        {"v2 as text", u"[]"_qs, QVariantList{file(u"a"_qs)}, {file(u"a"_qs)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The window of the previous case saved its own tabs, so both keys are removed before this
        // case sets its values.
        defaults->remove(u"sessionTabsV2"_qs);
        defaults->remove(u"sessionTabs"_qs);
        if (c.v2.isValid())
            defaults->set(u"sessionTabsV2"_qs, c.v2);
        if (c.paths.isValid())
            defaults->set(u"sessionTabs"_qs, c.paths);
        auto model = window();
        QStringList shown;
        for (const auto& tab : model->tabs())
            shown << path(tab.primary->history().current());
        EXPECT_EQ(shown, c.expected);
        // Allows time for a delayed save. If the window were going to overwrite damaged values
        // merely by opening, it would have done so by now.
        settle();
        if (c.kept) {
            EXPECT_EQ(defaults->value(u"sessionTabsV2"_qs), c.v2);
            EXPECT_EQ(defaults->value(u"sessionTabs"_qs), c.paths);
            // The first real change by the user ends the protection, and the session is written
            // over the damaged one.
            model->newTab(url(u"a"_qs), true);
            // A new tab is stored a moment later.
            ASSERT_TRUE(waitUntil([&] { return defaults->value(u"sessionTabsV2"_qs) != c.v2; }));
        }
        ASSERT_TRUE(defaults->data(u"sessionTabsV2"_qs).has_value());
        // In the end each case has a readable session stored, with as many snapshots as the window
        // has tabs.
        EXPECT_EQ(platform::decodeBytes<std::vector<shared::TabSnapshot>>(*defaults->data(u"sessionTabsV2"_qs)).size(),
            model->tabs().size());
    }
}

// A window opened for a folder ignores the two stored tabs and writes its own session over them.
TEST_F(WindowTest, AWindowOpenedForAFolderReplacesTheStoredSession)
{
    makeFolder(file(u"a"_qs));
    makeFolder(file(u"b"_qs));
    defaults->set(u"sessionTabs"_qs, QVariantList{file(u"a"_qs), file(u"a"_qs)});
    auto model = window(url(u"b"_qs));
    ASSERT_EQ(model->tabs().size(), 1u);
    // Checked without waiting: the new session is stored by the time the window exists, in both
    // forms.
    EXPECT_EQ(defaults->array(u"sessionTabs"_qs), QVariantList{file(u"b"_qs)});
    EXPECT_TRUE(storedV2().contains(u"/b"_qs));

    // Navigation saves at once.
    model->activePane().navigate(url(u"a"_qs));
    EXPECT_EQ(defaults->array(u"sessionTabs"_qs), QVariantList{file(u"a"_qs)});
}

// Walks one window through a series of steps, each starting from the tabs the step before left.
TEST_F(WindowTest, ClosingSelectingMovingAndSplittingTabs)
{
    auto model = window();
    // Together with the tab the window starts with, this makes four. They are remembered in start,
    // so later lines can name tabs that have moved or closed.
    for (int n = 0; n < 3; ++n)
        model->newTab(std::nullopt, false);
    auto ids = [&] {
        std::vector<QUuid> result;
        for (const auto& tab : model->tabs())
            result.push_back(tab.id);
        return result;
    };
    const auto start = ids();
    model->selectTab(start[1]);
    model->closeTab(start[1]);
    // Closing the selected tab passes the selection to the one that takes its position. When the
    // last one closes there is no such tab, so the selection goes to the new last tab.
    EXPECT_EQ(model->selectedTab(), start[2]) << "the tab that followed";
    model->selectTab(start[3]);
    model->closeTab(start[3]);
    EXPECT_EQ(model->selectedTab(), start[2]) << "the new last tab";
    model->closeTab(start[0]);
    EXPECT_EQ(model->selectedTab(), start[2]) << "closing another tab keeps the selection";
    // This is the only tab left. Closing it leaves a fresh tab in its place, so a window is never
    // without one, and the closed tab still counts among the four that can be reopened.
    model->closeTab(start[2]);
    ASSERT_EQ(model->tabs().size(), 1u);
    EXPECT_EQ(model->selectedTab(), model->tabs().front().id);
    EXPECT_EQ(model->closedTabs().size(), 4u);
    model->reopenClosedTab();
    EXPECT_EQ(model->tabs().size(), 2u);
    EXPECT_EQ(model->selectedTab(), model->tabs().back().id);

    // The reopened tab is the last, so going forward wraps to the first, and going back from there
    // wraps to the last again.
    model->nextTab(+1);
    EXPECT_EQ(model->selectedTab(), model->tabs().front().id);
    model->nextTab(-1);
    EXPECT_EQ(model->selectedTab(), model->tabs().back().id);
    const auto before = ids();
    // Moving a tab onto itself changes nothing. A target that is not a tab sends it to the end, so
    // the two tabs change places.
    model->moveTab(before[0], before[0]);
    model->moveTab(before[0], QUuid::createUuid());
    EXPECT_EQ(ids(), (std::vector<QUuid>{before[1], before[0]}));

    makeFolder(file(u"x"_qs));
    model->activePane().navigate(url(u"x"_qs));
    // url() of an empty name ends in a slash, yet the pane reports the folder without it.
    model->openOtherPane(url(u""_qs));
    const auto& tab = model->currentTab();
    ASSERT_NE(tab.secondary, nullptr);
    EXPECT_EQ(model->activePaneID(), tab.secondary->id());
    EXPECT_EQ(path(tab.secondary->history().current()), home());
    auto secondary = std::weak_ptr(tab.secondary);
    // The split is open, so this closes it. The active pane was the one that goes, and the primary
    // pane takes over.
    model->toggleSplit();
    EXPECT_EQ(model->currentTab().secondary, nullptr);
    EXPECT_EQ(model->activePaneID(), model->currentTab().primary->id());
    // Arranging opens the split again when there is none, and the new pane starts in the folder of
    // the primary one.
    model->arrangePanes(true);
    EXPECT_TRUE(model->currentTab().verticalSplit);
    EXPECT_EQ(path(model->currentTab().secondary->history().current()), file(u"x"_qs));

    ASSERT_FALSE(model->volumes().empty());
    // The fixture reports only /media/usb as mounted, so the window itself puts the root in front.
    EXPECT_EQ(model->volumes().front(), fileUrl(u"/"_qs));
}

// A new window sweeps what a killed process left (here a work folder of a
// child that went without removing it) without making the window wait.
TEST_F(WindowTest, TheSweepOfAbandonedFoldersRunsOffTheMainThread)
{
    // Starts this same test program again, limited to the one child test. The variable tells that
    // test that it really is the child.
    const auto child = runCommand(QFile::symLinkTarget(u"/proc/self/exe"_qs), {u"--gtest_filter=WindowSweepChild.*"_qs}, 60000,
        {{u"TARNWICK_LEAVE_WORK_FOLDER"_qs, u"1"_qs}});
    ASSERT_EQ(child.exitCode, 0) << child.standardOutput.toStdString();
    // Takes the text between the marker and the end of that line, since the test runner prints
    // lines of its own around it.
    const QString left = QString::fromUtf8(child.standardOutput).section(u"left:"_qs, 1, 1).section(u'\n', 0, 0);
    ASSERT_TRUE(QFileInfo(left).isDir()) << child.standardOutput.toStdString();

    // The only worker of the window's pool is busy until the window is up.
    QThreadPool pool;
    // With one thread, and that one waiting on the semaphore, the sweep can be queued but cannot
    // start. A window that waited for its sweep would hang here.
    pool.setMaxThreadCount(1);
    QSemaphore busy;
    pool.start([&busy] { busy.acquire(); });
    housekeeping = &pool;
    auto shown = window();
    // The window is up and the folder is still there, so opening did not do the sweep itself.
    EXPECT_TRUE(QFileInfo(left).isDir());
    // Frees the thread. waitForDone() then returns only after the queued sweep has run as well, so
    // the folder can be checked right away.
    busy.release();
    pool.waitForDone();
    EXPECT_FALSE(QFileInfo::exists(left));
}

// Runs only in the child of TheSweepOfAbandonedFoldersRunsOffTheMainThread.
TEST(WindowSweepChild, LeavesAWorkFolder)
{
    // In an ordinary run nobody would collect the folder, so the test skips itself.
    if (qEnvironmentVariableIsEmpty("TARNWICK_LEAVE_WORK_FOLDER"))
        GTEST_SKIP() << "runs only as the child of the sweep test";
    // release() gives up the ownership of the folder, so it stays when the temporary object goes,
    // much as after a killed process.
    std::printf("left:%s\n", qPrintable(archive::WorkFolder(archive::WorkFolder::previewPrefix).release()));
}

// Three windows share one journal through the defaults. The first copies a file, the second undoes
// that, and the third repeats it and then meets a file that is no longer the copy.
TEST_F(WindowTest, UndoAndRedoSurviveARestartAndRefuseAReplacedItem)
{
    writeFile(file(u"a.txt"_qs), "original");
    makeFolder(file(u"copies"_qs));
    {
        // Each window lives in its own block and is gone before restart() replaces the journal it
        // uses.
        auto model = window(url(u""_qs));
        model->perform(storage::FileOperation::copy, {url(u"a.txt"_qs)}, url(u"copies"_qs));
        finish(*model);
        EXPECT_EQ(readFile(file(u"copies/a.txt"_qs)), "original");
    }
    restart();
    {
        auto model = window(url(u""_qs));
        // The new window has done nothing yet, so this step can only have come from the store.
        ASSERT_EQ(model->journal().undo().size(), 1u);
        model->undo();
        finish(*model);
        EXPECT_FALSE(QFileInfo::exists(file(u"copies/a.txt"_qs))) << "the copy went to the Trash";
        EXPECT_TRUE(model->journal().undo().empty());
        // The step has moved from one list to the other: undo is now empty and redo holds one.
        EXPECT_EQ(model->journal().redo().size(), 1u);
        EXPECT_EQ(model->queue().operationRecords().back().title, u"Undoing"_qs);
    }
    restart();
    {
        auto model = window(url(u""_qs));
        model->redo();
        finish(*model);
        EXPECT_EQ(readFile(file(u"copies/a.txt"_qs)), "original");
        EXPECT_EQ(model->journal().undo().size(), 1u);

        // Someone puts another file in its place: undo leaves it alone.
        writeFile(file(u"copies/other"_qs), "someone else's");
        // Renaming over the copy leaves the path the same but puts another file behind it. A check
        // of the path alone would miss this and send a stranger's file to the Trash.
        ASSERT_EQ(::rename(QFile::encodeName(file(u"copies/other"_qs)).constData(),
                      QFile::encodeName(file(u"copies/a.txt"_qs)).constData()),
            0);
        model->undo();
        // The redo left one record in this window, so the refused undo is recognised by the
        // second.
        ASSERT_TRUE(
            waitUntil([&] { return model->queue().operationRecords().size() == 2 && !model->queue().isRunning(); }));
        EXPECT_EQ(readFile(file(u"copies/a.txt"_qs)), "someone else's");
        EXPECT_EQ(model->queue().operationRecords().back().state, u"Failed"_qs);
        ASSERT_FALSE(dialogs->alerts.empty());
        EXPECT_EQ(dialogs->alerts.back().title, u"Some items couldn’t be completed"_qs);
        // The refused step stays undoable; nothing was lost from the journal.
        EXPECT_EQ(model->journal().undo().size(), 1u);
    }
}

// First creates real work for undo and redo, then shows that none of it happens while a text field
// has the input.
TEST_F(WindowTest, EditCommandsHandOverToATextFieldBeingEdited)
{
    writeFile(file(u"a.txt"_qs), "a");
    makeFolder(file(u"copies"_qs));
    auto model = window(url(u""_qs));
    model->perform(storage::FileOperation::copy, {url(u"a.txt"_qs)}, url(u"copies"_qs));
    finish(*model);
    // Puts a step on the redo list. Without it, a redo that did nothing would prove little.
    model->undo();
    finish(*model);
    ASSERT_EQ(model->journal().redo().size(), 1u);

    textField->editing = true;
    const auto records = model->queue().operationRecords().size();
    model->redo();
    model->undo();
    // The flag decides between copy and cut, so the same method has to arrive at the text field as
    // two different actions.
    model->copy(false);
    model->copy(true);
    model->paste();
    model->selectAll();
    using A = TextEditing::Action;
    EXPECT_EQ(textField->sent, (std::vector<A>{A::redo, A::undo, A::copy, A::cut, A::paste, A::selectAll}));
    // The journal, the queue and the folder are as they were before the commands, so the field was
    // given them in place of the window and not in addition.
    EXPECT_EQ(model->journal().redo().size(), 1u);
    EXPECT_EQ(model->queue().operationRecords().size(), records);
    EXPECT_FALSE(QFileInfo::exists(file(u"copies/a.txt"_qs)));
}

TEST_F(WindowTest, AStatusMessageGoesAfterAWhile)
{
    writeFile(file(u"a.txt"_qs), "a");
    // Set before the window is made, because window() copies the value into the environment.
    statusDuration = std::chrono::milliseconds(50);
    auto model = window(url(u""_qs));
    select(model->activePane(), {u"a.txt"_qs});
    QSignalSpy changed(model.get(), &MainPageViewModel::statusMessageChanged);
    model->copy(false);
    EXPECT_EQ(model->statusMessage(), u"1 item(s) ready to copy"_qs);
    // wait() looks for a further signal and does not count the one that copy() has already
    // emitted, so it returns when the message is cleared.
    ASSERT_TRUE(changed.wait(2000));
    EXPECT_EQ(model->statusMessage(), QString());
}

// Where no sandbox can start, strangers' files are not read, and the first
// window's status bar says why, once.
TEST_F(WindowTest, WithoutASandboxTheFirstWindowSaysWhyOnce)
{
    // Stays in scope for the whole test, so both windows find that no sandbox can start.
    const test::WithoutSandbox noSandbox(file(u"helpers"_qs));

    // The check runs on the pool; its answer comes back as an event.
    const auto settle = [] {
        // The pool has to finish first, because only then has the answer been posted. Handling
        // events before that could miss it.
        platform::workPool()->waitForDone();
        QCoreApplication::processEvents();
    };
    auto first = window(url(u""_qs));
    settle();
    EXPECT_FALSE(first->statusMessage().isEmpty());
    EXPECT_EQ(first->statusMessage(), platform::Sandbox::unavailableReason());
    // The first window is still open. The reason has been given once, so this one stays silent
    // although the cause remains.
    auto second = window(url(u""_qs));
    settle();
    EXPECT_EQ(second->statusMessage(), QString());
}

// Follows two files through the pasteboard and the Trash, comparing the queue's records with what
// is on disk after each step.
TEST_F(WindowTest, CopyPasteCutAndTrashOnRealFiles)
{
    writeFile(file(u"a.txt"_qs), "a");
    writeFile(file(u"b.txt"_qs), "b");
    makeFolder(file(u"dest"_qs));
    auto model = window(url(u""_qs));
    select(model->activePane(), {u"a.txt"_qs, u"b.txt"_qs});
    model->copy(false);
    EXPECT_EQ(pasteboard->urls.size(), 2u);
    EXPECT_EQ(model->statusMessage(), u"2 item(s) ready to copy"_qs);
    // Copying only fills the pasteboard. Nothing enters the queue until the paste.
    EXPECT_TRUE(model->queue().operationRecords().empty());

    model->paste(false, url(u"dest"_qs));
    finish(*model);
    EXPECT_EQ(readFile(file(u"dest/a.txt"_qs)), "a");
    EXPECT_TRUE(QFileInfo::exists(file(u"a.txt"_qs)));

    // A cut moves on the next paste, once.
    select(model->activePane(), {u"a.txt"_qs});
    model->copy(true);
    dialogs->answers = {0}; // keep both for the clash with the earlier copy
    model->paste(false, url(u"dest"_qs));
    // The first paste already left a record, so the end of this one is recognised by the second.
    ASSERT_TRUE(
        waitUntil([&] { return model->queue().operationRecords().size() == 2 && !model->queue().isRunning(); }));
    EXPECT_EQ(model->queue().operationRecords().back().title, u"Moving"_qs);
    EXPECT_FALSE(QFileInfo::exists(file(u"a.txt"_qs)));
    // Keeping both gives the moved file a free name, and the dest/a.txt of the first paste stays
    // in place.
    EXPECT_EQ(readFile(file(u"dest/a (2).txt"_qs)), "a");

    // Trash asks first and names the item.
    select(model->activePane(), {u"b.txt"_qs});
    // Button 1 is Cancel and button 0 confirms, so the same command is first refused and then
    // carried out.
    dialogs->answers = {1};
    model->trash();
    EXPECT_EQ(dialogs->questions.back().question.message, u"Move ‘b.txt’ to Trash?"_qs);
    EXPECT_EQ(dialogs->questions.back().question.cancelButton, 1) << "Escape cancels";
    EXPECT_EQ(model->queue().operationRecords().size(), 2u) << "Cancel queues nothing";
    dialogs->answers = {0};
    model->trash();
    ASSERT_TRUE(
        waitUntil([&] { return model->queue().operationRecords().size() == 3 && !model->queue().isRunning(); }));
    EXPECT_FALSE(QFileInfo::exists(file(u"b.txt"_qs)));
    ASSERT_EQ(trashRegistry->records().size(), 1u);
    // The file must lie in the files folder of the Trash under its own name, not merely be gone
    // from where it was.
    EXPECT_TRUE(QDir(platform::Trash::homeTrash() + u"/files"_qs).exists(u"b.txt"_qs));
}

// A question can stay open while other work ends. The paste may enter the queue only once it is
// answered, after the work that was there before.
TEST_F(WindowTest, AQuestionAnsweredLaterKeepsTheQueueInOrder)
{
    writeFile(file(u"a.txt"_qs), "a");
    makeFolder(file(u"dest"_qs));
    writeFile(file(u"dest/a.txt"_qs), "old");
    auto model = window(url(u""_qs));
    select(model->activePane(), {u"a.txt"_qs});
    model->copy(false);

    // An operation whose end the test decides, so it is certain to be still running when the
    // question comes up.
    HeldWork<storage::OperationReport> first;
    PendingOperation job;
    job.title = u"Compressing"_qs;
    job.pane = model->activePaneShared();
    job.action = [&](const platform::CancelToken&) { return first.future(); };
    // Kept so that the job can be recognised among the records later.
    const QUuid firstId = job.id;
    model->enqueue(job);

    model->paste(false, url(u"dest"_qs)); // asks about the clash; no answer yet
    // No answer was prepared, so the dialog holds its question back until answerNext().
    ASSERT_EQ(dialogs->heldAnswers.size(), 1u);
    first.finish(storage::OperationReport{});
    ASSERT_TRUE(waitUntil([&] { return !model->queue().isRunning(); }));
    EXPECT_EQ(model->queue().operationRecords().size(), 1u) << "nothing queued before the answer";
    dialogs->answerNext(1); // Replace
    finish(*model);
    // The job queued first is still the first record. The paste came behind it.
    EXPECT_EQ(model->queue().operationRecords().front().id, firstId);
    // The content is now that of the source, where the target held the text old.
    EXPECT_EQ(readFile(file(u"dest/a.txt"_qs)), "a");
}

TEST_F(WindowTest, FlattenIsRefusedOutsideLocalFolders)
{
    makeFolder(file(u"outer/inner"_qs));
    writeFile(file(u"outer/inner/x.txt"_qs), "x");
    auto model = window(url(u""_qs));
    auto& pane = model->activePane();
    select(pane, {u"outer"_qs});
    // The same folder is shown as if it were an archive, and its local address is selected. The
    // selection alone would suit flatten, so the refusal must come from the kind of pane.
    pane.openVirtual(shared::VirtualLocation::archive(url(u"outer"_qs), QString()));
    pane.setSelection({url(u"outer"_qs)});
    model->flatten();
    EXPECT_TRUE(dialogs->questions.empty());
    EXPECT_TRUE(model->queue().operationRecords().empty());

    // Back in the local folder the same command asks its question and moves x.txt one level up.
    pane.navigate(url(u""_qs));
    select(pane, {u"outer"_qs});
    dialogs->answers = {0};
    model->flatten();
    EXPECT_EQ(dialogs->questions.back().question.message, u"Flatten ‘outer’?"_qs);
    finish(*model);
    EXPECT_EQ(readFile(file(u"outer/x.txt"_qs)), "x");
}

// An archive pane keeps its selection as member paths in its session, not only as addresses in the
// pane. The window's commands have to work through that session.
TEST_F(WindowTest, SelectAllAndOpenInAnArchivePaneReachItsSession)
{
    writeFile(file(u"a.zip"_qs), "z");
    auto model = window(url(u""_qs));
    auto& pane = model->activePane();
    pane.openVirtual(shared::VirtualLocation::archive(url(u"a.zip"_qs), QString()));
    pane.archiveSession().setEntries({{u"docs/"_qs, 0, true}, {u"top.txt"_qs, 1, false}});
    ASSERT_TRUE(waitUntil([&] { return pane.visibleItems()->size() == 2; }));
    QStringList opened;
    pane.virtualAction = [&](const QString& command) { opened << command; };

    model->selectAll();
    // The folder was entered as docs/ and is selected as docs, without the slash.
    EXPECT_EQ(pane.archiveSession().selected(), (QSet<QString>{u"docs"_qs, u"top.txt"_qs}));
    model->copyPath(false, false);
    // Each member's path is the archive's path with the member added, one to a line.
    EXPECT_EQ(pasteboard->text, file(u"a.zip/docs"_qs) + u"\n"_qs + file(u"a.zip/top.txt"_qs))
        << "the members, not the archive";

    model->open(shared::ListedItem::virtualItem(pane.virtualUrl(u"top.txt"_qs), u"top.txt"_qs, false, 1,
        std::nullopt, false));
    // Opening first narrows the selection from both members to the one opened, then passes on the
    // plain command, so the receiver finds its target in the session.
    EXPECT_EQ(pane.archiveSession().selected(), QSet<QString>{u"top.txt"_qs});
    EXPECT_EQ(opened, QStringList{u"open"_qs});
    // The hook refers to a local list that is destroyed before the window is, so it is taken off
    // while both still exist.
    pane.virtualAction = nullptr;
}

// A document goes straight to the desktop, something that runs needs a yes, and links are followed
// before either is decided.
TEST_F(WindowTest, OpeningHandsDocumentsToTheDesktopAndAsksBeforeAnythingThatRuns)
{
    writeFile(file(u"notes.txt"_qs), "n");
    // A program that is no script: the desktop gets it once the user says so.
    const QString program = u"invoice_"_qs + QChar(0x202E) + u"fdp"_qs;
    // The literal is split because the E would otherwise be read as another digit of the
    // hexadecimal escape. The length is given so that exactly these seven bytes are written.
    writeFile(file(program), QByteArray("\x7f" "ELF\x02\x01\x01", 7));
    QFile::setPermissions(file(program), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // This launcher lies in the user's applications folder, so it counts as installed: it gets the
    // question and is not shown as text.
    const QString installed = temp.file(u"home/.local/share/applications/viewer.desktop"_qs);
    writeFile(installed, "[Desktop Entry]\nType=Application\nExec=touch ran\n");
    // The two links point at each other, so following them never reaches a file.
    ASSERT_EQ(::symlink("loop2", QFile::encodeName(file(u"loop1"_qs)).constData()), 0);
    ASSERT_EQ(::symlink("loop1", QFile::encodeName(file(u"loop2"_qs)).constData()), 0);
    makeFolder(file(u"folder"_qs));
    ASSERT_EQ(::symlink("folder", QFile::encodeName(file(u"to-folder"_qs)).constData()), 0);
    auto model = window(url(u""_qs));

    model->open(shared::ListedItem::fromUrl(url(u"notes.txt"_qs)));
    EXPECT_EQ(desktop->opened, std::vector<QUrl>{url(u"notes.txt"_qs)});
    EXPECT_TRUE(dialogs->questions.empty());

    // Here button 0 declines and button 1 opens, so each target is first held back and then handed
    // to the desktop unchanged.
    for (const QUrl& target : {url(program), QUrl::fromLocalFile(installed)}) {
        desktop->opened.clear();
        dialogs->answers = {0};
        model->open(shared::ListedItem::fromUrl(target));
        EXPECT_TRUE(desktop->opened.empty()) << target.toString().toStdString();
        dialogs->answers = {1};
        model->open(shared::ListedItem::fromUrl(target));
        EXPECT_EQ(desktop->opened, std::vector<QUrl>{target});
    }
    // U+202E reverses the direction of the text after it, so the end of this name would be
    // displayed as pdf. The question spells the character out to keep the real name readable.
    EXPECT_EQ(dialogs->questions.front().question.message, u"Open the program ‘invoice_[U+202E]fdp’?"_qs);
    EXPECT_TRUE(desktop->asText.empty());

    model->open(shared::ListedItem::fromUrl(url(u"loop1"_qs)));
    EXPECT_EQ(dialogs->alerts.back().title, u"Couldn’t resolve alias"_qs);
    EXPECT_EQ(dialogs->alerts.back().message, u"This alias contains a target cycle."_qs);

    model->open(shared::ListedItem::fromUrl(url(u"to-folder"_qs)));
    // The pane goes to the folder the link points to and does not show the link's own name.
    EXPECT_EQ(path(model->activePane().history().current()), file(u"folder"_qs));

    // Makes the desktop refuse, which must reach the user as an alert that names the file.
    desktop->accept = false;
    model->open(shared::ListedItem::fromUrl(url(u"notes.txt"_qs)));
    EXPECT_EQ(dialogs->alerts.back().message, u"No application could open ‘notes.txt’."_qs);
}

// Desktop entries, scripts and AppImages from outside the applications
// folders open as text, with or without their exec bit, however they are
// reached: the desktop's opener would run some of them.
TEST_F(WindowTest, AStrangersLauncherOpensAsTextAndNeverRuns)
{
    struct Case {
        QString name;
        QByteArray content;
        bool executable;
    };
    // The rows vary what gives a launcher away. setup has neither a suffix nor the exec bit and is
    // known by its first line, while the last entry has no such line and only its suffix. The
    // AppImage's length is given because its bytes contain a zero that would otherwise end them.
    const Case cases[] = {
        {u"tool.sh"_qs, "#!/bin/sh\ntouch ran\n", true},
        {u"setup"_qs, "#!/usr/bin/env python3\nopen('ran', 'w')\n", false},
        {u"Holiday.jpg<b><!--.desktop"_qs, "[Desktop Entry]\nType=Application\nExec=touch ran\n", true},
        {u"Game.AppImage"_qs, QByteArray("\x7f" "ELF\x02\x01\x01\0AI\x02", 11), true},
        {u"invoice_"_qs + QChar(0x202E) + u"fdp.sh"_qs, "echo hi\n", false},
    };
    for (const Case& c : cases) {
        writeFile(file(c.name), c.content);
        if (c.executable)
            QFile::setPermissions(file(c.name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A link with a harmless name opens what it points to.
    ASSERT_EQ(::symlink("tool.sh", QFile::encodeName(file(u"read-me.txt"_qs)).constData()), 0);
    // Opened after the files and the link exist, and used for the whole test, so the final checks
    // on opened and questions cover each way of opening tried until then.
    auto model = window(url(u""_qs));

    for (const Case& c : cases) {
        desktop->asText.clear();
        model->open(shared::ListedItem::fromUrl(url(c.name)));
        EXPECT_EQ(desktop->asText, std::vector<QUrl>{url(c.name)}) << c.name.toStdString();
    }
    desktop->asText.clear();
    model->open(shared::ListedItem::fromUrl(url(u"read-me.txt"_qs)));
    // The address handed over is that of the script and not of the link, so the link's .txt name
    // does not make it pass for a document.
    EXPECT_EQ(desktop->asText, std::vector<QUrl>{url(u"tool.sh"_qs)});
    // The preview window's Open button takes the same road.
    desktop->asText.clear();
    model->openUrl(url(u"Holiday.jpg<b><!--.desktop"_qs));
    // openUrl() gives its result later, unlike the calls to open() above, so the test has to wait
    // for it.
    ASSERT_TRUE(waitUntil([&] { return !desktop->asText.empty(); }));
    EXPECT_EQ(desktop->asText, std::vector<QUrl>{url(u"Holiday.jpg<b><!--.desktop"_qs)});
    EXPECT_TRUE(desktop->opened.empty());
    EXPECT_TRUE(dialogs->questions.empty());

    // A FIFO is not looked into: that would wait for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file(u"pipe"_qs)).constData(), 0600), 0);
    model->open(shared::ListedItem::fromUrl(url(u"pipe"_qs)));
    // It goes to the desktop by its address, without being read first.
    EXPECT_EQ(desktop->opened, std::vector<QUrl>{url(u"pipe"_qs)});

    desktop->accept = false;
    model->open(shared::ListedItem::fromUrl(url(cases[4].name)));
    EXPECT_EQ(dialogs->alerts.back().title, u"Couldn’t open this file"_qs);
    // Opening as text can fail too. The alert has the same wording as for other files and again
    // spells out the direction character.
    EXPECT_EQ(dialogs->alerts.back().message, u"No application could open ‘invoice_[U+202E]fdp.sh’."_qs);
    EXPECT_FALSE(QFileInfo::exists(file(u"ran"_qs)));
}

// Paths are looked up in the background, so a slow answer to an old request must not disturb the
// result of a newer one.
TEST_F(WindowTest, TypedPathsResolveAgainstThePaneAndOnlyTheNewestRequestActs)
{
    makeFolder(file(u"sub/deeper"_qs));
    auto model = window(url(u"sub"_qs));
    auto pane = model->activePaneShared();
    // Replaced at once by the next request. It would raise an alert of its own if its answer were
    // still accepted.
    model->openPath(u"missing"_qs, pane);
    // The path is relative to files/sub, so it leads up to files and down again to
    // files/sub/deeper.
    model->openPath(u"../sub/deeper"_qs, pane);
    ASSERT_TRUE(waitUntil([&] { return path(pane->history().current()) == file(u"sub/deeper"_qs); }));
    // An alert from the first request could arrive after the navigation, so the test waits a
    // little before it looks for one.
    settle();
    EXPECT_TRUE(dialogs->alerts.empty()) << "the superseded request shows nothing";

    model->openPath(u"nothing-here"_qs, pane);
    ASSERT_TRUE(waitUntil([&] { return !dialogs->alerts.empty(); }));
    EXPECT_EQ(dialogs->alerts.back().title, u"Couldn’t open this location"_qs);

    // A lone ~ stands for the home folder, which here is the one Qt reports and not the fixture's.
    model->openPath(u"~"_qs, pane);
    ASSERT_TRUE(waitUntil([&] { return path(pane->history().current()) == QDir::homePath(); }));
}

// Puts a small script in the place of the terminal and lets it write down the folder it was
// started in.
TEST_F(WindowTest, TerminalStartsInThePaneFolderAndToolsAreRequested)
{
    makeFolder(temp.file(u"bin"_qs));
    const QString stub = temp.file(u"bin/x-terminal-emulator"_qs);
    const QString record = temp.file(u"record"_qs);
    // The record is written under another name and then renamed, so it is complete as soon as it
    // exists. The script calls its tools by full path because PATH will contain only the folder
    // bin.
    writeFile(stub,
        "#!/bin/sh\n/bin/pwd -P > \"$TERMINAL_RECORD.tmp\"\n/bin/mv \"$TERMINAL_RECORD.tmp\" \"$TERMINAL_RECORD\"\n");
    QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The environment belongs to the whole process, so the old value is kept and put back for the
    // tests that follow.
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(temp.file(u"bin"_qs)));
    qputenv("TERMINAL_RECORD", QFile::encodeName(record));
    makeFolder(file(u"it's here"_qs));
    auto model = window(url(u"it's here"_qs));
    model->terminal();
    // Reports the text of an alert before the wait below, which would otherwise only say that no
    // record appeared.
    for (const auto& alert : dialogs->alerts)
        ADD_FAILURE() << alert.title.toStdString() << ": " << alert.message.toStdString();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(record); }));
    // The apostrophe and the space in the folder's name must arrive unchanged.
    EXPECT_EQ(readFile(record), QFile::encodeName(file(u"it's here"_qs)) + "\n");
    // With no program to be found in PATH, the same command has to end in an alert.
    qputenv("PATH", "/nonexistent");
    model->terminal();
    qputenv("PATH", savedPath);
    EXPECT_EQ(dialogs->alerts.back().message, u"Terminal is unavailable."_qs);

    writeFile(file(u"it's here/a.txt"_qs), "a");
    select(model->activePane(), {u"a.txt"_qs});
    model->present(ToolKind::permissions);
    ASSERT_TRUE(model->tool().has_value());
    EXPECT_EQ(model->tool()->kind, ToolKind::permissions);
    // The request carries the selection and the pane's folder as they are at this moment, so the
    // tool need not ask the pane again.
    EXPECT_EQ(model->tool()->urls, std::vector<QUrl>{url(u"it's here/a.txt"_qs)});
    EXPECT_EQ(model->tool()->directory, url(u"it's here"_qs));
    const QUuid first = model->tool()->id;
    model->present(ToolKind::hashes);
    // Each request gets a new id, so it counts as a new one even though the selection has not
    // changed.
    EXPECT_NE(model->tool()->id, first);

    model->copyPath(true, false);
    // Copied in quotes for a shell. An apostrophe cannot stand inside single quotes, so they are
    // closed, the apostrophe is put in double quotes, and they are opened again: it's becomes
    // it'"'"'s.
    EXPECT_EQ(pasteboard->text, u"'"_qs + file(u"it'\"'\"'s here/a.txt"_qs) + u"'"_qs);
    model->quickLook();
    EXPECT_EQ(desktop->previewed, std::vector<QUrl>{url(u"it's here/a.txt"_qs)});
}
