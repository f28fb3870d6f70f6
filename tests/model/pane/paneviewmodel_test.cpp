// The pane model on real folders: navigation and history, listing, and the
// state a new pane starts with.

#include "model/panetesting.h"
#include "platform/paths.h"
#include "support/testsupport.h"

#include <QSignalSpy>

using namespace tarnwick;
using model::PaneViewModel;
using platform::Paths::fileUrl;

namespace {

// Moves a pane around a small real folder tree and checks history, title, selection and rows after
// each step. The history changes within the call itself, while rows are applied later as events
// run, so tests about rows wait with test::settle and tests about history alone don't. Each test
// builds its own tree, in which a holds b, c and note.txt, b holds one file and c is empty.
class PaneNavigationTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        test::makeFolder(temp.file("a/b"));
        test::makeFolder(temp.file("a/c"));
        test::writeFile(temp.file("a/note.txt"), "x");
        test::writeFile(temp.file("a/b/inner.txt"), "y");
    }
    QUrl url(const QString& relative) const { return fileUrl(temp.file(relative)); }
    // Being a member of the derived class, it is destroyed before the base class part, so its wait
    // for running jobs is over before the base's members go.
    test::PaneFixture fixture;
};

TEST_F(PaneNavigationTest, HomePaneStartsEmptyWithoutDirectory)
{
    auto pane = fixture.pane(std::nullopt);
    EXPECT_EQ(pane->title(), "Home");
    // Home is a history entry like any other, only without a URL.
    EXPECT_EQ(pane->history().locations().size(), 1u);
    EXPECT_FALSE(pane->canGoBack());
    EXPECT_FALSE(pane->canGoForward());
    EXPECT_FALSE(pane->operationDirectory());
    EXPECT_FALSE(pane->loading());
    EXPECT_TRUE(pane->items().empty());
    EXPECT_FALSE(pane->error());
}

TEST_F(PaneNavigationTest, ListsAtCreationAndAfterNavigation)
{
    auto pane = fixture.pane(url("a"));
    // The constructor has already started the listing, and its result is applied only once events
    // run, so this holds however fast the disk is.
    EXPECT_TRUE(pane->loading());
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_EQ(test::namesOf(*pane->visibleItems()), QStringList({"b", "c", "note.txt"}));
    EXPECT_EQ(pane->title(), "a");

    // The path is cleaned before it enters the history, so one folder isn't recorded under several
    // spellings.
    pane->navigate(url("a/b/../b/."));
    EXPECT_EQ(pane->history().current(), url("a/b"));
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_EQ(test::namesOf(pane->items()), QStringList({"inner.txt"}));
    EXPECT_TRUE(pane->canGoBack());
}

TEST_F(PaneNavigationTest, NavigatingToCurrentFolderClearsButAddsNoEntry)
{
    auto pane = fixture.pane(url("a"));
    ASSERT_TRUE(test::settle(*pane));
    pane->setSelection({url("a/note.txt")});
    pane->setQuery("note");
    // Going to the folder already shown works as a fresh start: selection, filter and rows are
    // cleared and the listing runs again, but the history stays as it was.
    pane->navigate(url("a"));
    EXPECT_EQ(pane->history().locations().size(), 1u);
    EXPECT_TRUE(pane->selection().isEmpty());
    EXPECT_TRUE(pane->query().isEmpty());
    EXPECT_TRUE(pane->items().empty());
    EXPECT_TRUE(pane->loading());
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_EQ(pane->items().size(), 3u);
}

TEST_F(PaneNavigationTest, BackForwardAndNavigateDropForwardEntries)
{
    auto pane = fixture.pane(url("a"));
    pane->navigate(url("a/b"));
    pane->navigate(url("a/c"));
    pane->back();
    pane->back();
    EXPECT_EQ(pane->history().current(), url("a"));
    EXPECT_TRUE(pane->canGoForward());
    // The history was a, b, c with the pane at a. Going to b from there drops both later entries
    // and adds one, which leaves two.
    pane->navigate(url("a/b"));
    EXPECT_FALSE(pane->canGoForward());
    EXPECT_EQ(pane->history().locations().size(), 2u);
    pane->forward(); // at the end: nothing
    EXPECT_EQ(pane->history().current(), url("a/b"));
}

// Back shows the folder's rows as they were at once, then as they are.
TEST_F(PaneNavigationTest, BackShowsTheRowsItKnewAtOnceAndThenTheFolderAsItIs)
{
    auto pane = fixture.pane(url("a"));
    ASSERT_TRUE(test::settle(*pane));
    pane->navigate(url("a/b"));
    ASSERT_TRUE(test::settle(*pane));
    // Written after the pane has left the folder, so this name tells the remembered rows from the
    // newly listed ones.
    test::writeFile(temp.file("a/new.txt"), "n");

    pane->back();
    EXPECT_EQ(pane->history().current(), url("a"));
    QStringList shown = test::namesOf(pane->items());
    // items() is in the order the rows were delivered, which a file system doesn't promise;
    // visibleItems() further down needs no sorting.
    shown.sort();
    EXPECT_EQ(shown, QStringList({"b", "c", "note.txt"}));
    EXPECT_TRUE(pane->loading());
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_EQ(test::namesOf(*pane->visibleItems()), QStringList({"b", "c", "new.txt", "note.txt"}));

    // Forward too; a folder never shown starts empty.
    pane->forward();
    EXPECT_EQ(test::namesOf(pane->items()), QStringList({"inner.txt"}));
    ASSERT_TRUE(test::settle(*pane));
    pane->navigate(url("a/c"));
    EXPECT_TRUE(pane->items().empty());
}

TEST_F(PaneNavigationTest, UpSelectsTheFolderLeftWhenThePreferenceSaysSo)
{
    // A new pane for each value, so the selection of the first round can't carry over into the
    // second.
    for (const bool selectPrevious : {true, false}) {
        fixture.settings->selectPrevious = selectPrevious;
        auto pane = fixture.pane(url("a/b"));
        pane->up();
        EXPECT_EQ(pane->history().current(), url("a"));
        ASSERT_TRUE(test::settle(*pane));
        if (selectPrevious) {
            EXPECT_EQ(pane->selection(), QSet<QUrl>({url("a/b")}));
            EXPECT_EQ(pane->focusedItemUrl(), url("a/b"));
        } else {
            EXPECT_TRUE(pane->selection().isEmpty());
        }
    }
}

TEST_F(PaneNavigationTest, UpFromRootShowsHomeAndUpAtHomeDoesNothing)
{
    auto pane = fixture.pane(QUrl::fromLocalFile("/"));
    EXPECT_EQ(pane->title(), "Macintosh HD");
    pane->up();
    EXPECT_FALSE(pane->history().current());
    EXPECT_EQ(pane->title(), "Home");
    // At home there is nothing above, so the history keeps the two entries for the root and home.
    pane->up();
    EXPECT_EQ(pane->history().locations().size(), 2u);
}

TEST_F(PaneNavigationTest, LibraryComesBackWithItsHistoryEntry)
{
    auto pane = fixture.pane(url("a"));
    const shared::FolderLibrary library("Work", {url("a/b"), url("a/c")});
    pane->openLibrary(library);
    EXPECT_EQ(pane->title(), "Work");
    ASSERT_TRUE(test::settle(*pane));
    EXPECT_EQ(test::namesOf(pane->items()), QStringList({"inner.txt"}));

    // The library belongs to its history entry and not to the pane: it goes when the pane moves on
    // and returns with back().
    pane->navigate(url("a"));
    EXPECT_FALSE(pane->library());
    pane->back();
    ASSERT_TRUE(pane->library());
    EXPECT_EQ(pane->title(), "Work");
    pane->forward();
    EXPECT_FALSE(pane->library());
    EXPECT_EQ(pane->history().current(), url("a"));

    const auto entries = pane->history().locations().size();
    // A library without folders is refused, with no new entry and nothing opened.
    pane->openLibrary(shared::FolderLibrary("Empty", {}));
    EXPECT_EQ(pane->history().locations().size(), entries);
    EXPECT_FALSE(pane->library());
}

TEST_F(PaneNavigationTest, OnNavigateHearsEveryMoveInTheOwnHistory)
{
    auto pane = fixture.pane(url("a"));
    std::vector<std::optional<QUrl>> heard;
    pane->onNavigate = [&](const std::optional<QUrl>& location) { heard.push_back(location); };
    pane->navigate(url("a/b"));
    pane->back();
    pane->navigate(std::nullopt);
    // Going back is reported like a forward move, and home arrives as an empty optional.
    EXPECT_EQ(heard, (std::vector<std::optional<QUrl>>{url("a/b"), url("a"), std::nullopt}));
}

TEST_F(PaneNavigationTest, ColumnsFolderIsTheOperationDirectory)
{
    auto pane = fixture.pane(url("a"));
    EXPECT_EQ(pane->operationDirectory(), url("a"));
    // The folder open in the columns takes precedence over the pane's current location.
    pane->setColumnDirectory(url("a/b"));
    EXPECT_EQ(pane->operationDirectory(), url("a/b"));
}

TEST_F(PaneNavigationTest, ShutdownTwiceIsHarmlessAndDropsTheRunningListing)
{
    auto pane = fixture.pane(url("a"));
    pane->virtualAction = [](const QString&) {};
    // Called while the first listing is still running; the second call must find nothing left to
    // do.
    pane->shutdown();
    pane->shutdown();
    EXPECT_FALSE(pane->virtualAction);
    // Gives a late result time to arrive with events running, so the empty list shows that it was
    // dropped and not merely slow.
    QTest::qWait(50);
    EXPECT_TRUE(pane->items().empty());
}

} // namespace
