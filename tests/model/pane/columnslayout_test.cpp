// The column browser's state over a real folder tree: choosing builds the
// path and opens folders' columns as the preference and the click count say,
// stale answers (late successes and late failures) never apply, a reload
// re-lists the path, cuts it where an item is gone and never undoes a click
// made while it ran, and the pane's reactions reset or reload it. Listings
// of chosen folders can be held by a test until it lets them go.

#include "model/modeltesting.h"
#include "model/panetesting.h"

#include "model/pane/columnslayout.h"
#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "model/trash/trashregistry.h"
#include "model/queue/undojournal.h"
#include "platform/paths.h"
#include "platform/userdefaults.h"
#include "storage/storageservice.h"

#include <QDir>
#include <QSemaphore>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using platform::Paths::fileUrl;

namespace {

// Real listings; a listing of a held folder waits until the test releases
// it.
class HeldFolders final : public PaneBackend {
public:
    // Opens the gates still in the map, so a listing waiting on one of them does not keep its
    // worker blocked.
    ~HeldFolders() override
    {
        const std::lock_guard lock(m_mutex);
        for (auto& [url, gate] : m_gates)
            gate->release(1000);
    }
    // The new semaphore has no permits, so each listing of the folder that starts from now on
    // waits. A listing that already looked up its gate is not affected. Holding a folder again
    // replaces its gate, and release() then reaches the new one alone, so release before holding
    // again.
    void hold(const QUrl& folder)
    {
        const std::lock_guard lock(m_mutex);
        m_gates[folder] = std::make_shared<QSemaphore>();
    }
    // A thousand permits let all waiting listings of the folder through at once, and erasing the
    // gate lets later ones pass without waiting. The semaphore outlives the erase because a
    // waiting listing has its own shared pointer to it. A folder that is not held is left alone.
    void release(const QUrl& folder)
    {
        const std::lock_guard lock(m_mutex);
        if (const auto found = m_gates.find(folder); found != m_gates.end()) {
            found->second->release(1000);
            m_gates.erase(found);
        }
    }
    // Listings started of a folder (held ones included), and ended.
    int started(const QUrl& folder) const
    {
        const std::lock_guard lock(m_mutex);
        // value() gives 0 for a folder that was not listed yet and adds no entry.
        return m_started.value(folder);
    }
    int ended(const QUrl& folder) const
    {
        const std::lock_guard lock(m_mutex);
        return m_ended.value(folder);
    }

    // The first folder stands for the whole request in the gates and the counts, so the list must
    // not be empty. The start is counted before the wait: a test can see that a held listing has
    // reached its worker and then change the disk under it.
    std::int64_t listLocations(const std::vector<QUrl>& folders, const std::optional<QString>& query, bool hidden,
        const platform::CancelToken& cancel, const BatchSink& sink) override
    {
        // The gate is copied out under the lock and waited for after the lock is dropped. Waiting
        // with the mutex held would block release(), which needs the same mutex to add the
        // permits.
        std::shared_ptr<QSemaphore> gate;
        {
            const std::lock_guard lock(m_mutex);
            ++m_started[folders.front()];
            if (const auto found = m_gates.find(folders.front()); found != m_gates.end())
                gate = found->second;
        }
        // The wait comes before the real listing, so whatever a test changes on disk in the
        // meantime is what the listing finds; a folder removed now makes it fail.
        if (gate)
            gate->acquire();
        // Counting in a destructor covers a listing that returns and one that throws. The count
        // rises before the pane has dealt with the answer, which is why tests call drain() after
        // waiting for ended().
        struct Ended {
            HeldFolders& backend;
            QUrl folder;
            ~Ended()
            {
                const std::lock_guard lock(backend.m_mutex);
                ++backend.m_ended[folder];
            }
        } ended{*this, folders.front()};
        return m_real->listLocations(folders, query, hidden, cancel, sink);
    }
    storage::DirectoryListing search(const std::vector<QUrl>& roots, const storage::SearchOptions& options,
        const platform::CancelToken& cancel) override
    {
        return m_real->search(roots, options, cancel);
    }
    std::optional<storage::SearchOptions> translate(const QString&, const storage::SearchOptions&) override
    {
        return std::nullopt;
    }
    std::int64_t directorySize(const QUrl& folder, const platform::CancelToken& cancel) override
    {
        return m_real->directorySize(folder, cancel);
    }

private:
    std::shared_ptr<PaneBackend> m_real = storageBackend();
    // Guards the gates and both counters, which worker threads and the test thread use at the same
    // time; mutable so that the const counters can lock it.
    mutable std::mutex m_mutex;
    // A folder without an entry is listed at once. The key must equal the URL the pane asks for,
    // so tests build it with url().
    std::map<QUrl, std::shared_ptr<QSemaphore>> m_gates;
    QHash<QUrl, int> m_started;
    QHash<QUrl, int> m_ended;
};

// Wires a real window, pane and settings service around the columns. The pane lists through the
// held backend, so a test decides when a chosen folder's answer comes.
class ColumnsLayoutTest : public TempFolderTest {
protected:
    std::shared_ptr<HeldFolders> held = std::make_shared<HeldFolders>();
    PaneFixture panes;
    // The window gets plain pointers to the objects from here to the storage service. Members are
    // destroyed in reverse order, so these must stay declared above the window to outlive it.
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<UndoJournal> journal;
    std::unique_ptr<TrashRegistry> trashRegistry;
    storage::StorageService storage;
    std::unique_ptr<MainPageViewModel> window;
    std::shared_ptr<PaneViewModel> pane;
    std::unique_ptr<ColumnsLayout> columns;

    // files/ a/ a1/ deep.txt, a1/inner/; a/a2.txt; b/ b1.txt; doc.txt;
    // z.txt
    void SetUp() override
    {
        for (const char* name : {"a/a1/deep.txt", "a/a2.txt", "b/b1.txt", "doc.txt", "z.txt"})
            writeFile(file(QString::fromUtf8(name)), "x");
        // Gives the third column a folder beside deep.txt; being empty, it needs an explicit call.
        makeFolder(file(u"a/a1/inner"_qs));
        panes.backend = held;
        panes.settings->folders = false;
        // Lies beside files/, not in it, so saving the defaults adds no item to the pane's
        // listing.
        defaults = std::make_unique<platform::UserDefaults>(temp.file(u"defaults.json"_qs));
        StandardFolders folders;
        folders.home = home();
        settings = std::make_unique<SettingsService>(*defaults, folders);
        journal = std::make_unique<UndoJournal>(*defaults);
        trashRegistry = std::make_unique<TrashRegistry>(*defaults);
        WindowEnvironment environment;
        environment.settings = settings.get();
        environment.journal = journal.get();
        environment.trash = trashRegistry.get();
        environment.storage = &storage;
        environment.defaults = defaults.get();
        environment.services.dialogs = std::make_shared<ScriptedDialogs>();
        // A pane the window makes takes its environment from the fixture, and with it the backend
        // set above, so its listings can be held and counted.
        environment.makePane = [this](const std::optional<QUrl>& location) {
            return std::make_shared<PaneViewModel>(location, panes.environment());
        };
        environment.mountedVolumes = [] { return std::vector<QUrl>{}; };
        environment.saveDelay = std::chrono::milliseconds(10);
        window = std::make_unique<MainPageViewModel>(fileUrl(home()), std::move(environment));
        pane = window->activePaneShared();
        // The four are a, b, doc.txt and z.txt. Waiting here gives each test a complete first
        // column to choose from.
        ASSERT_TRUE(waitUntil([&] { return !pane->loading() && pane->visibleItems()->size() == 4; }));
        // Another pane is active until the browser is used.
        window->setActivePaneID(QUuid::createUuid());
        columns = std::make_unique<ColumnsLayout>(pane, *window, *settings);
    }
    void TearDown() override
    {
        // The layout clears the pane's column state when it goes, so it is destroyed while the
        // pane and the window are still there.
        columns.reset();
        held.reset();
    }

    // The folder the pane opens on. file() and url() take paths relative to it: url("a/a1") is the
    // file URL of files/a/a1.
    QString home() const { return temp.file(u"files"_qs); }
    QString file(const QString& relative) const { return home() + u'/' + relative; }
    QUrl url(const QString& relative) const { return fileUrl(file(relative)); }

    // The item of that name in column k.
    shared::ListedItem item(int k, const QString& name) const
    {
        const auto items = columns->column(k);
        EXPECT_TRUE(items);
        for (const auto& listed : *items)
            if (listed.name() == name)
                return listed;
        ADD_FAILURE() << "no " << name.toStdString() << " in column " << k;
        return shared::ListedItem::virtualItem(QUrl(), name, false, 0, std::nullopt, false);
    }
    // Lets every listing end and its answer arrive.
    static void drain()
    {
        // The workers come first: settling while one still runs could miss the answer it posts
        // afterwards. Tests use this before checking that something did not happen.
        ASSERT_TRUE(PaneViewModel::waitForWorkers());
        settle();
    }
    // Dereferences the column, so it must exist; conditions that poll it check columnCount()
    // first.
    QStringList names(int k) const { return namesOf(*columns->column(k)); }
    bool waitForColumns(int count) const
    {
        return waitUntil([&] { return columns->columnCount() == count; });
    }
    void setSingleClickColumns(bool on)
    {
        // Changes one field of a copy and writes the whole back, so the other preferences keep
        // their values.
        auto preferences = settings->preferences();
        preferences.singleClickColumns = on;
        settings->setPreferences(preferences);
    }
    // Leaves three columns (files, a, a/a1) and two choices (a, a/a1). Each wait is needed because
    // the next item is taken from the column that has just opened. It relies on the default
    // preference, under which one click opens a folder.
    void choosePath()
    {
        columns->select(item(0, u"a"_qs), 0, std::nullopt);
        ASSERT_TRUE(waitForColumns(2));
        columns->select(item(1, u"a1"_qs), 1, std::nullopt);
        ASSERT_TRUE(waitForColumns(3));
    }
};

TEST_F(ColumnsLayoutTest, ChoosingBuildsThePathAndWritesThePanesPosition)
{
    // The next four checks do not wait: the active pane, the selection and the column directory
    // change within the call, and only the folder's listing comes later.
    columns->select(item(0, u"a"_qs), 0, std::nullopt);
    EXPECT_EQ(window->activePaneID(), pane->id());
    EXPECT_EQ(pane->selection(), QSet<QUrl>{url(u"a"_qs)});
    EXPECT_EQ(pane->columnDirectory(), fileUrl(home()));
    EXPECT_TRUE(pane->columnItems().empty()) << "the pane's own column";
    ASSERT_TRUE(waitForColumns(2));
    EXPECT_EQ(names(1), (QStringList{u"a1"_qs, u"a2.txt"_qs})) << "in the pane's order";

    columns->select(item(1, u"a1"_qs), 1, std::nullopt);
    ASSERT_TRUE(waitForColumns(3));
    columns->select(item(2, u"deep.txt"_qs), 2, std::nullopt);
    // One choice per column, but two descendants: deep.txt is a file and opens nothing. The column
    // count is the pane's own column plus the descendants, here 3.
    EXPECT_EQ(columns->choices(),
        (std::vector<QUrl>{url(u"a"_qs), url(u"a/a1"_qs), url(u"a/a1/deep.txt"_qs)}));
    EXPECT_EQ(columns->descendants().size(), 2u);
    EXPECT_EQ(pane->selection(), QSet<QUrl>{url(u"a/a1/deep.txt"_qs)});
    // The pane gets the items of the column that holds the last choice, and that column's folder
    // as its directory: a/a1, not the chosen file.
    EXPECT_EQ(namesOf(pane->columnItems()), names(2));
    EXPECT_EQ(pane->columnDirectory(), url(u"a/a1"_qs));
    EXPECT_EQ(columns->previewItem()->url(), url(u"a/a1/deep.txt"_qs));
    EXPECT_TRUE(columns->isHighlighted(url(u"a"_qs), 0)) << "the path stays marked";
    EXPECT_FALSE(columns->isHighlighted(url(u"b"_qs), 0));

    // Choosing further left cuts the path there.
    columns->select(item(0, u"doc.txt"_qs), 0, std::nullopt);
    // Checked without waiting, since the columns to the right go within the call and a file needs
    // no listing.
    EXPECT_EQ(columns->columnCount(), 1);
    EXPECT_EQ(columns->choices(), std::vector<QUrl>{url(u"doc.txt"_qs)});
    EXPECT_EQ(columns->previewItem()->name(), u"doc.txt"_qs);
    // The false flag chooses b without listing it, so no answer is on its way during the next
    // checks.
    columns->select(item(0, u"b"_qs), 0, false);
    EXPECT_FALSE(columns->previewItem()) << "a folder is never previewed";

    // A row drawn before the state changed names a column that is gone.
    columns->select(item(0, u"z.txt"_qs), 3, std::nullopt);
    columns->select(item(0, u"z.txt"_qs), -1, std::nullopt);
    EXPECT_EQ(columns->choices(), std::vector<QUrl>{url(u"b"_qs)});

    // Another layout acts on the pane's folder again.
    columns->select(item(0, u"a"_qs), 0, std::nullopt);
    ASSERT_TRUE(waitForColumns(2));
    // Choosing in column 1 gives the pane column items and a as its column directory, so there is
    // something for the layout's destruction to clear.
    columns->select(item(1, u"a2.txt"_qs), 1, std::nullopt);
    columns.reset();
    EXPECT_TRUE(pane->columnItems().empty());
    EXPECT_EQ(pane->operationDirectory(), fileUrl(home()));
}

TEST_F(ColumnsLayoutTest, AFolderOpensByTheFlagTheSettingOrADoubleClick)
{
    // The flag passed to select(), when there is one, decides by itself. Without it, a folder
    // opens if the setting is on or the click count is 2.
    struct Case {
        bool singleClick;
        std::optional<bool> expand;
        int clicks;
        bool opens;
    };
    // The first three cases leave the flag out. In the fourth, false beats both the setting and
    // the double click; in the fifth, true opens the folder though the setting is off and there
    // was one click.
    for (const Case& c : {Case{false, std::nullopt, 1, false}, Case{false, std::nullopt, 2, true},
             Case{true, std::nullopt, 1, true}, Case{true, false, 2, false}, Case{false, true, 1, true}}) {
        SCOPED_TRACE(testing::Message() << c.singleClick << ' ' << c.expand.value_or(-1) << ' ' << c.clicks);
        setSingleClickColumns(c.singleClick);
        // Drops the column an earlier case may have opened, so the count starts at 1 again.
        columns->reset();
        columns->select(item(0, u"b"_qs), 0, c.expand, c.clicks);
        EXPECT_EQ(columns->choices(), std::vector<QUrl>{url(u"b"_qs)});
        if (c.opens) {
            EXPECT_TRUE(waitForColumns(2));
        } else {
            // A column that should not open gives nothing to wait for, so events get time to run
            // before the count is checked.
            settle();
            EXPECT_EQ(columns->columnCount(), 1);
        }
    }

    // A folder chosen without its column gets it at the next reload.
    setSingleClickColumns(false);
    columns->select(item(0, u"a"_qs), 0, std::nullopt);
    settle();
    EXPECT_EQ(columns->columnCount(), 1);
    // The reload lists a because it is on the path, though its column was not open: one choice,
    // but two columns afterwards.
    columns->reloadColumns();
    ASSERT_TRUE(waitForColumns(2));
    EXPECT_EQ(names(1), (QStringList{u"a1"_qs, u"a2.txt"_qs}));
    EXPECT_EQ(columns->choices().size(), 1u);
}

TEST_F(ColumnsLayoutTest, LateAnswersOfAnOpeningTheUserMovedOnFromAreDropped)
{
    // A late success.
    held->hold(url(u"a"_qs));
    columns->select(item(0, u"a"_qs), 0, std::nullopt);
    columns->select(item(0, u"b"_qs), 0, std::nullopt);
    ASSERT_TRUE(waitForColumns(2));
    held->release(url(u"a"_qs));
    ASSERT_TRUE(waitUntil([&] { return held->ended(url(u"a"_qs)) == 1; }));
    // The listing of a has ended, but its answer may still be on the way. If it were applied,
    // column 1 would show a1 and a2.txt instead of b1.txt.
    drain();
    EXPECT_EQ(names(1), QStringList{u"b1.txt"_qs});

    // A late failure: the folder went while its listing waited, and the user
    // chose another item meanwhile.
    held->hold(url(u"a/a1"_qs));
    columns->select(item(0, u"a"_qs), 0, std::nullopt);
    ASSERT_TRUE(waitForColumns(2));
    columns->select(item(1, u"a1"_qs), 1, std::nullopt);
    // The folder may go only once its listing is at the gate. The listing then fails when it is
    // let through, after the choice of a2.txt has replaced it.
    ASSERT_TRUE(waitUntil([&] { return held->started(url(u"a/a1"_qs)) == 1; }));
    ASSERT_TRUE(QDir(file(u"a/a1"_qs)).removeRecursively());
    columns->select(item(1, u"a2.txt"_qs), 1, std::nullopt);
    held->release(url(u"a/a1"_qs));
    ASSERT_TRUE(waitUntil([&] { return held->ended(url(u"a/a1"_qs)) == 1; }));
    drain();
    // The message is evaluated only when the check fails, so the error is dereferenced only when
    // there is one.
    EXPECT_FALSE(columns->error()) << columns->error()->toStdString();

    // A current failure shows until the next choice.
    makeFolder(file(u"b/gone"_qs));
    columns->select(item(0, u"b"_qs), 0, std::nullopt);
    ASSERT_TRUE(waitForColumns(2));
    held->hold(url(u"b/gone"_qs));
    columns->select(item(1, u"gone"_qs), 1, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return held->started(url(u"b/gone"_qs)) == 1; }));
    ASSERT_TRUE(QDir(file(u"b/gone"_qs)).removeRecursively());
    held->release(url(u"b/gone"_qs));
    ASSERT_TRUE(waitUntil([&] { return columns->error().has_value(); }));
    // The pane's column and that of b; the failed folder adds none.
    EXPECT_EQ(columns->columnCount(), 2) << "the columns stay";
    columns->select(item(1, u"b1.txt"_qs), 1, std::nullopt);
    // No wait: the choice itself clears the message.
    EXPECT_FALSE(columns->error());
}

TEST_F(ColumnsLayoutTest, AReloadCutsThePathWhereAnItemIsGone)
{
    choosePath();
    columns->select(item(2, u"deep.txt"_qs), 2, std::nullopt);
    // With a1 gone, the new listing of a no longer has the second choice. The path is cut to a
    // alone, and the column of a stays open with what is left in it.
    ASSERT_TRUE(QDir(file(u"a/a1"_qs)).removeRecursively());
    columns->reloadColumns();
    ASSERT_TRUE(waitUntil([&] { return !columns->reloading(); }));
    EXPECT_EQ(columns->choices(), std::vector<QUrl>{url(u"a"_qs)});
    EXPECT_EQ(names(1), QStringList{u"a2.txt"_qs});
    EXPECT_TRUE(pane->selection().isEmpty()) << "the deep file left the selection";
    EXPECT_TRUE(pane->columnItems().empty());

    // An empty path keeps only selected items of the pane's own column.
    columns->reset();
    // doc.txt is in the pane's own column and a/a2.txt is not. With nothing chosen there is no
    // folder to list, so the reload trims the selection within the call and the checks need no
    // wait.
    pane->setSelection({url(u"doc.txt"_qs), url(u"a/a2.txt"_qs)});
    columns->reloadColumns();
    EXPECT_TRUE(columns->choices().empty());
    EXPECT_EQ(pane->selection(), QSet<QUrl>{url(u"doc.txt"_qs)});
}

TEST_F(ColumnsLayoutTest, AReloadKeepsAPathThroughNamesThatAreNotText)
{
    // The byte E9 at the end of the name is not valid UTF-8. The test depends on encode() turning
    // the decoded text back into the same bytes, as the folder is made and removed by them.
    const QString odd = platform::Paths::decode(QByteArray("caf\xe9"));
    const QByteArray folder = platform::Paths::encode(file(odd));
    const QByteArray inside = platform::Paths::encode(file(odd + u"/n\xe4me"_qs));
    // The temporary folder's own removal cannot name these.
    struct Removal {
        QByteArray folder, inside;
        ~Removal()
        {
            ::unlink(inside.constData());
            ::rmdir(folder.constData());
        }
    } removal{folder, inside};
    // The system calls take the raw bytes of the name as they are, without a conversion from text.
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const int fd = ::open(inside.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    pane->refresh();
    // The four items of the fixture and the new folder, which the pane's first listing came too
    // early to see.
    ASSERT_TRUE(waitUntil([&] { return columns->column(0)->size() == 5; }));
    columns->select(item(0, odd), 0, std::nullopt);
    ASSERT_TRUE(waitForColumns(2));
    columns->select(item(1, u"n\xe4me"_qs), 1, std::nullopt);
    // Kept from before the reload: the path survives only if the URLs of the fresh listing equal
    // these.
    const std::vector<QUrl> chosen = columns->choices();
    columns->reloadColumns();
    ASSERT_TRUE(waitUntil([&] { return !columns->reloading(); }));
    EXPECT_EQ(columns->choices(), chosen);
    EXPECT_EQ(pane->selection(), QSet<QUrl>{chosen.back()});
}

TEST_F(ColumnsLayoutTest, AReloadKeepsTheColumnOfTheSelectionAndFailsWithoutApplyingAnything)
{
    choosePath();
    columns->select(item(2, u"deep.txt"_qs), 2, std::nullopt);
    columns->reloadColumns();
    ASSERT_TRUE(waitUntil([&] { return !columns->reloading(); }));
    EXPECT_EQ(columns->descendants().size(), 2u);
    EXPECT_EQ(namesOf(pane->columnItems()), names(2));
    EXPECT_EQ(pane->selection(), QSet<QUrl>{url(u"a/a1/deep.txt"_qs)});

    held->hold(url(u"a/a1"_qs));
    columns->reloadColumns();
    // The third listing of a/a1: the first opened it in choosePath(), the second was the reload
    // above. By now the walk has found a1 in the listing of a, so removing the folder makes the
    // walk fail, where an earlier removal would have cut the path.
    ASSERT_TRUE(waitUntil([&] { return held->started(url(u"a/a1"_qs)) == 3; }));
    ASSERT_TRUE(QDir(file(u"a/a1"_qs)).removeRecursively());
    held->release(url(u"a/a1"_qs));
    ASSERT_TRUE(waitUntil([&] { return columns->error().has_value(); }));
    EXPECT_FALSE(columns->reloading());
    EXPECT_EQ(columns->choices().size(), 3u) << "nothing of the failed walk applies";
    EXPECT_EQ(columns->descendants().size(), 2u);
    EXPECT_EQ(pane->selection(), QSet<QUrl>{url(u"a/a1/deep.txt"_qs)});

    // A reload that was replaced leaves the message of its failure out.
    columns->select(item(0, u"b"_qs), 0, std::nullopt);
    ASSERT_TRUE(waitForColumns(2));
    held->hold(url(u"b"_qs));
    columns->reloadColumns();
    // The second listing of b, after the one that opened its column. The reload is now waiting at
    // the gate, so the reset replaces a walk in progress.
    ASSERT_TRUE(waitUntil([&] { return held->started(url(u"b"_qs)) == 2; }));
    columns->reset();
    ASSERT_TRUE(QDir(file(u"b"_qs)).removeRecursively());
    held->release(url(u"b"_qs));
    // The folder is gone, so the replaced walk has failed by now; drain() gives its message every
    // chance to show.
    ASSERT_TRUE(waitUntil([&] { return held->ended(url(u"b"_qs)) == 2; }));
    drain();
    EXPECT_FALSE(columns->error());
    EXPECT_TRUE(columns->choices().empty());
}

TEST_F(ColumnsLayoutTest, AClickMadeWhileAReloadRunsIsNotUndoneByIt)
{
    choosePath();
    held->hold(url(u"a"_qs));
    columns->reloadColumns();
    // Opening the path listed a once, so the second start is the reload, now held at its first
    // folder.
    ASSERT_TRUE(waitUntil([&] { return held->started(url(u"a"_qs)) == 2; }));
    columns->select(item(0, u"b"_qs), 0, std::nullopt);
    // The count is checked first, as names(1) needs a second column. The names tell b's column
    // from the one a had.
    ASSERT_TRUE(waitUntil([&] { return columns->columnCount() == 2 && names(1) == QStringList{u"b1.txt"_qs}; }));
    held->release(url(u"a"_qs));
    ASSERT_TRUE(waitUntil([&] { return !columns->reloading(); }));
    // If the old walk were applied after all, it would bring back the path through a; events run
    // once more before the checks.
    settle();
    EXPECT_EQ(columns->choices(), std::vector<QUrl>{url(u"b"_qs)});
    EXPECT_EQ(names(1), QStringList{u"b1.txt"_qs});
    EXPECT_EQ(pane->selection(), QSet<QUrl>{url(u"b"_qs)});
}

TEST_F(ColumnsLayoutTest, ThePanesChangesReloadOrResetThePath)
{
    choosePath();
    EXPECT_EQ(names(1), (QStringList{u"a1"_qs, u"a2.txt"_qs}));
    // Turns a1, a2.txt into a2.txt, a1 and keeps the path: all three columns stay open.
    pane->setAscending(false);
    ASSERT_TRUE(waitUntil([&] { return names(1) == QStringList{u"a2.txt"_qs, u"a1"_qs}; }))
        << "every open column is ordered again";
    EXPECT_EQ(columns->columnCount(), 3);

    // A new item in the pane's folder re-lists the path.
    const int before = held->started(url(u"a/a1"_qs));
    writeFile(file(u"new.txt"_qs), "x");
    pane->refresh();
    // a/a1 is the last folder of the path, so its new listing shows that the walk went all the way
    // down.
    ASSERT_TRUE(waitUntil([&] { return held->started(url(u"a/a1"_qs)) > before && !columns->reloading(); }));
    // The same listing again changes nothing, so it lists nothing.
    const int after = held->started(url(u"a"_qs));
    pane->refresh();
    ASSERT_TRUE(waitUntil([&] { return !pane->loading(); }));
    settle();
    // A reload started by mistake would be listing by now and would show in the count.
    drain();
    EXPECT_EQ(held->started(url(u"a"_qs)), after);

    pane->navigate(url(u"b"_qs));
    // The path goes within the call, before the folder b has been listed.
    EXPECT_EQ(columns->columnCount(), 1);
    EXPECT_TRUE(columns->choices().empty());
    EXPECT_FALSE(pane->columnDirectory());
}

TEST_F(ColumnsLayoutTest, VirtualPanesListFromTheirSessionsAndMirrorTheSelection)
{
    pane->openVirtual(shared::VirtualLocation::archive(url(u"doc.txt"_qs), QString()));
    // The first column has two items, docs and top.txt. The folder img has no entry of its own; it
    // follows from the path of p.png.
    pane->archiveSession().setEntries({{u"docs/"_qs, 0, true}, {u"docs/read.me"_qs, 3, false},
        {u"docs/img/p.png"_qs, 5, false}, {u"top.txt"_qs, 1, false}});
    ASSERT_TRUE(waitUntil([&] { return columns->column(0)->size() == 2; }));
    columns->select(item(0, u"docs"_qs), 0, std::nullopt);
    ASSERT_TRUE(waitForColumns(2));
    EXPECT_EQ(names(1), (QStringList{u"img"_qs, u"read.me"_qs}));
    columns->select(item(1, u"read.me"_qs), 1, std::nullopt);
    columns->reloadColumns();
    ASSERT_TRUE(waitUntil([&] { return !columns->reloading(); }));
    // The archive session keeps its selection as entry paths within the archive, not as URLs.
    EXPECT_EQ(pane->archiveSession().selected(), QSet<QString>{u"docs/read.me"_qs});
    EXPECT_EQ(columns->choices().size(), 2u);

    // A server folder without a connection cannot be listed.
    pane->openVirtual(shared::VirtualLocation::network(std::nullopt, u"/"_qs));
    pane->networkSession().setItems({{u"pub"_qs, true, 0}});
    ASSERT_TRUE(waitUntil([&] { return columns->column(0)->size() == 1; }));
    columns->select(item(0, u"pub"_qs), 0, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return columns->error().has_value(); }));
    EXPECT_EQ(*columns->error(), u"Connect to the server first."_qs);
    EXPECT_EQ(columns->columnCount(), 1);

    // With the server browser's listing, the folder opens; the session
    // mirrors the names of its own folder's entries.
    pane->virtualChildren = [&](const shared::ListedItem&) {
        return QtFuture::makeReadyFuture(std::vector<shared::ListedItem>{shared::ListedItem::virtualItem(
            pane->virtualUrl(u"/pub/readme"_qs), u"readme"_qs, false, 1, std::nullopt, false)});
    };
    columns->select(item(0, u"pub"_qs), 0, std::nullopt);
    ASSERT_TRUE(waitForColumns(2));
    EXPECT_FALSE(columns->error());
    EXPECT_EQ(names(1), QStringList{u"readme"_qs});
    columns->reloadColumns();
    ASSERT_TRUE(waitUntil([&] { return !columns->reloading(); }));
    // pub is an entry of the folder the session shows, so its name is mirrored. The file readme,
    // chosen next, lies one level deeper, and the mirrored selection becomes empty.
    EXPECT_EQ(pane->networkSession().selected(), QSet<QString>{u"pub"_qs});
    columns->select(item(1, u"readme"_qs), 1, std::nullopt);
    columns->reloadColumns();
    ASSERT_TRUE(waitUntil([&] { return !columns->reloading(); }));
    EXPECT_TRUE(pane->networkSession().selected().isEmpty()) << "not an entry of the session's folder";
    // The callback uses the fixture's pane, so it is taken back before the fixture is torn down.
    pane->virtualChildren = nullptr;
}

} // namespace
