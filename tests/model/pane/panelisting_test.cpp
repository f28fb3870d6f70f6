// The pane's listing pipeline on real folders: only the newest request
// changes the pane, watchers re-list once after a burst, cloud folders
// re-list on their timer, folder sizes fill in, searches and the filter text.

#include "model/panetesting.h"
#include "platform/paths.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>

using namespace tarnwick;
using namespace std::chrono_literals;
using model::PaneViewModel;
using platform::Paths::fileUrl;

namespace {

// Panes here list real folders through a recording backend that counts calls and can hold them,
// and their timers run on a clock that the tests advance by hand.
class PaneListingTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        // Set before any pane is made, so the pane's first listing is already recorded. The folder
        // f lists two items, sub and a.txt; the report lies one level down, where only a search
        // finds it.
        fixture.backend = backend;
        test::makeFolder(temp.file("f/sub"));
        test::writeFile(temp.file("f/a.txt"), "a");
        test::writeFile(temp.file("f/sub/deep report.txt"), "d");
    }
    QUrl url(const QString& relative) const { return fileUrl(temp.file(relative)); }

    std::shared_ptr<test::RecordingBackend> backend = std::make_shared<test::RecordingBackend>();
    test::PaneFixture fixture;
};

TEST_F(PaneListingTest, ANewerRequestWinsOverAnOlderOneThatFinishesLater)
{
    // Each listing now waits for openListing() with its index, counted from 0 in the order of
    // starting. Waiting for the first to start before refreshing fixes which index is the older
    // request.
    backend->gateListings = true;
    auto pane = fixture.pane(url("f"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend->listings == 1; }));
    pane->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend->listings == 2; }));
    test::writeFile(temp.file("f/b.txt"), "b");
    // The first listing still waits; the second, released, is applied.
    backend->openListing(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->items().size() == 3; }));
    EXPECT_FALSE(pane->loading());
    // From now on the older listing finds no b.txt. If its result were applied, the name would
    // vanish from the pane, so b.txt in the last check shows that it was dropped.
    ASSERT_TRUE(QFile::remove(temp.file("f/b.txt")));
    backend->openListing(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend->finishedListings == 2; }));
    // The listing has finished, but its result may still be on the way to the pane; the event loop
    // gets time to deliver it.
    QTest::qWait(50);
    EXPECT_EQ(test::namesOf(*pane->visibleItems()), QStringList({"sub", "a.txt", "b.txt"}));
}

TEST_F(PaneListingTest, LoadingStaysTrueUntilTheNewestResultArrives)
{
    backend->gateListings = true;
    auto pane = fixture.pane(url("f"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend->listings == 1; }));
    pane->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend->listings == 2; }));
    // The replaced listing ends first. Its end must not clear the loading state, which belongs to
    // the second request.
    backend->openListing(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend->finishedListings == 1; }));
    QTest::qWait(50);
    EXPECT_TRUE(pane->loading());
    backend->openListing(1);
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_EQ(pane->items().size(), 2u);
}

TEST_F(PaneListingTest, ADiscardedPaneNeverAppliesALateResult)
{
    backend->gateListings = true;
    auto pane = fixture.pane(url("f"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend->listings == 1; }));
    pane->shutdown();
    backend->openListing(0);
    // Nothing is expected to happen, so there is no condition to wait for, just time for a wrong
    // update to show.
    QTest::qWait(100);
    EXPECT_TRUE(pane->items().empty());

    // Gone altogether: the late result finds nothing to apply.
    auto second = fixture.pane(url("f"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend->listings == 2; }));
    second.reset();
    backend->openListing(1);
    QTest::qWait(100);
}

TEST_F(PaneListingTest, AFailedListingShowsTheErrorAndIsNotRetried)
{
    auto pane = fixture.pane(url("missing"));
    ASSERT_TRUE(test::settle(*pane));
    ASSERT_TRUE(pane->error());
    EXPECT_FALSE(pane->error()->isEmpty());
    EXPECT_TRUE(pane->items().empty());
    // Far longer than the 350 ms and four second delays the other tests use, so a retry on either
    // would have raised the count.
    fixture.timers->advance(10s);
    EXPECT_EQ(backend->listings, 1);
    pane->navigate(url("f"));
    // Checked at once: navigating clears the old error before the new listing has answered.
    EXPECT_FALSE(pane->error());
}

TEST_F(PaneListingTest, ABurstOfChangesReListsOnce350msAfterTheLast)
{
    auto pane = fixture.pane(url("f"));
    ASSERT_TRUE(test::settle(*pane));
    for (int i = 0; i < 3; ++i) {
        test::writeFile(temp.file(QStringLiteral("f/new%1").arg(i)), "n");
        // The clock may move only after the watcher has reported the write. One more timer made,
        // with one active, shows that the change replaced the earlier delay instead of adding a
        // second.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return fixture.timers->active() == 1 && fixture.timers->timers.size() == size_t(i + 1); }));
        fixture.timers->advance(100ms);
    }
    // The writes come at 0, 100 and 200 ms on the manual clock, and the loop ends at 300. Adding
    // 249 gives 549, which is 349 ms after the last write; one more reaches 350.
    fixture.timers->advance(249ms);
    EXPECT_FALSE(pane->loading());
    fixture.timers->advance(1ms);
    EXPECT_TRUE(pane->loading());
    ASSERT_TRUE(test::settle(*pane));
    // sub, a.txt and the three new files.
    EXPECT_EQ(pane->items().size(), 5u);
}

TEST_F(PaneListingTest, SelectionIsTrimmedToWhatIsStillListedOrInTheColumn)
{
    auto pane = fixture.pane(url("f"));
    ASSERT_TRUE(test::settle(*pane));
    // The report is not in the listing of f but is in the column, so it stays selected; gone.txt
    // is in neither and is dropped.
    pane->setColumnItems(PaneViewModel::ItemList{shared::ListedItem::fromUrl(url("f/sub/deep report.txt"))});
    pane->setSelection({url("f/a.txt"), url("f/sub/deep report.txt"), url("f/gone.txt")});
    pane->refresh();
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_EQ(pane->selection(), QSet<QUrl>({url("f/a.txt"), url("f/sub/deep report.txt")}));
}

TEST_F(PaneListingTest, SearchFindsBelowAndGetsNoWatcherWhileTheTextReListsItAway)
{
    auto pane = fixture.pane(url("f"));
    ASSERT_TRUE(test::settle(*pane));
    pane->setSelection({url("f/a.txt")});
    // Neither sub nor a.txt contains the text, so the view is empty although the listing is kept.
    pane->setQuery("report");
    EXPECT_EQ(backend->listings, 1); // a filter only
    EXPECT_TRUE(pane->visibleItems()->empty());

    // The argument turns the filter into a search below the folder. Old items and selection go at
    // once, before any result.
    pane->refresh(true);
    EXPECT_TRUE(pane->recursiveSearch());
    EXPECT_TRUE(pane->items().empty());
    EXPECT_TRUE(pane->selection().isEmpty());
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_EQ(test::namesOf(*pane->visibleItems()), QStringList({"deep report.txt"}));
    test::writeFile(temp.file("f/another report"), "r");
    QTest::qWait(100);
    // A watcher would have started its delay timer for the new file by now.
    EXPECT_EQ(fixture.timers->active(), 0);

    // Changing the text ends the search and lists the folder itself again, now with the file
    // written meanwhile; sub has no "a" in its name.
    pane->setQuery("a");
    EXPECT_FALSE(pane->recursiveSearch());
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_EQ(test::namesOf(*pane->visibleItems()), QStringList({"a.txt", "another report"}));
}

TEST_F(PaneListingTest, FolderSizesFillInOneFolderAfterAnother)
{
    fixture.settings->folderSizes = true;
    test::makeFolder(temp.file("f/empty"));
    auto pane = fixture.pane(url("f"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto& items = pane->items();
        // The check for an empty list is needed because all_of is true for no items, which would
        // end the wait before the listing arrives.
        return !items.empty() && std::all_of(items.begin(), items.end(), [](const shared::ListedItem& item) {
            return !item.isDirectory() || item.directorySizeCalculated();
        });
    }));
    for (const auto& item : pane->items())
        if (item.name() == "sub") {
            // The single byte of the report inside it.
            EXPECT_EQ(item.size(), 1);
        }
    // One measurement each for sub and empty; a.txt needs none.
    EXPECT_EQ(backend->sizes, 2);
}

TEST_F(PaneListingTest, NavigatingAwayStopsTheSizesOfTheOldFolder)
{
    fixture.settings->folderSizes = true;
    // Starts without permits, so the measurement of sub is still waiting when the pane moves on.
    backend->sizeGate = std::make_shared<QSemaphore>();
    auto pane = fixture.pane(url("f"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend->sizes == 1; }));
    pane->navigate(url("f/sub"));
    backend->sizeGate->release(10);
    ASSERT_TRUE(test::settle(*pane));
    QTest::qWait(50);
    // The new folder holds just a file, so a second measurement could come only from the old
    // listing.
    EXPECT_EQ(backend->sizes, 1);
    EXPECT_FALSE(pane->items().front().directorySizeCalculated());
}

// Adds a folder under Library/CloudStorage whose items the pane takes for cloud items: three
// folders with one file of five bytes each.
class CloudListingTest : public PaneListingTest {
protected:
    void SetUp() override
    {
        PaneListingTest::SetUp();
        for (const char* name : {"one", "two", "three"})
            test::writeFile(temp.file(QStringLiteral("home/Library/CloudStorage/Drive/%1/file").arg(name)), "12345");
    }
    QUrl drive() const { return url("home/Library/CloudStorage/Drive"); }
};

TEST_F(CloudListingTest, ReListsEveryFourSecondsWhileCloudItemsAreShown)
{
    auto pane = fixture.pane(drive());
    ASSERT_TRUE(test::settle(*pane));
    ASSERT_TRUE(pane->items().front().cloud().isCloud());
    // One millisecond short of the period, then exactly on it. The second round below shows that
    // the timer starts again after a re-listing.
    fixture.timers->advance(3999ms);
    EXPECT_FALSE(pane->loading());
    fixture.timers->advance(1ms);
    EXPECT_TRUE(pane->loading());
    ASSERT_TRUE(test::settle(*pane));
    fixture.timers->advance(4s);
    EXPECT_TRUE(pane->loading());

    // A local folder has no such timer.
    pane->navigate(url("f"));
    ASSERT_TRUE(test::settle(*pane));
    // Five periods of the cloud timer pass without a listing.
    fixture.timers->advance(20s);
    EXPECT_FALSE(pane->loading());
}

TEST_F(CloudListingTest, AReListKeepsMeasuredSizesAndGoesOnWithTheNextFolder)
{
    fixture.settings->folderSizes = true;
    backend->sizeGate = std::make_shared<QSemaphore>();
    auto pane = fixture.pane(drive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend->sizes == 1; }));
    // A single permit lets the first folder's size finish and leaves the second waiting, so the
    // re-listing comes in the middle of the work.
    backend->sizeGate->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend->sizes == 2; }));
    const QUrl first = backend->measured.front();

    fixture.timers->advance(4s);
    ASSERT_TRUE(test::settle(*pane));
    // Exactly the folder measured first has its size: the fresh listing took it over, and the
    // others are still to do.
    for (const auto& item : pane->items())
        EXPECT_EQ(item.directorySizeCalculated(), item.url() == first) << item.name().toStdString();
    backend->sizeGate->release(10);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto& items = pane->items();
        return std::all_of(items.begin(), items.end(), [](const auto& item) { return item.directorySizeCalculated(); });
    }));
    const std::vector<QUrl> measured = backend->measured;
    // The size was carried over, so the first folder was not measured again after the re-listing.
    EXPECT_EQ(std::count(measured.begin(), measured.end(), first), 1);
    EXPECT_EQ(pane->items().front().size(), 5);
}

} // namespace
