// What a pane shows and how it remembers it: hidden items, order, the filter
// text, the selection, the drawn layout, folder presentations and snapshots;
// and archive and server locations driven through their sessions.

#include "model/pane/itemorder.h"
#include "model/modeltesting.h"
#include "model/panetesting.h"
#include "platform/paths.h"
#include "support/testsupport.h"

using namespace tarnwick;
using model::OrderRules;
using model::PaneViewModel;
using platform::Paths::fileUrl;
using shared::LayoutMode;
using shared::ListedItem;
using shared::SortField;

namespace {

// Checks ordering and pane state against literal expectations. The ordering tests hand made-up
// items straight to model::orderItems and model::mergeOrder, while the pane tests drive a
// PaneViewModel built by test::PaneFixture and read back what it shows. A listing arrives later
// than the call that starts it, so tests that need its rows wait with test::settle first, and
// those about layout, sort or history often don't. Panes made from one fixture share its settings,
// which lets a second pane find what the first one stored. Archive and server tests touch no
// archive or server: entries, connections and passwords are put in by hand.
ListedItem item(const QString& name, bool directory = false, std::int64_t size = 0,
    std::optional<QDateTime> modified = std::nullopt)
{
    // The URL is derived from the name, so two items of one name also share their URL. Tests that
    // must tell such items apart use the size or build their own URLs.
    return ListedItem::virtualItem(
        QUrl(QStringLiteral("tarnwick-remote://test/") + name), name, directory, size, modified, false);
}

// Keeps only the names, so a swap of two items with the same name goes unseen here; labels() is
// for those cases.
QStringList ordered(const std::vector<ListedItem>& items, OrderRules rules)
{
    return test::namesOf(model::orderItems(items, rules));
}

// Digits compare as numbers, so "File 9" comes before "File 10", and names that differ only in
// case still have a fixed order, "file 9" before "File 9".
TEST(ItemOrder, FoldersFirstInBothDirectionsAndNamesByNumberValue)
{
    const std::vector<ListedItem> items
        = {item("File 10"), item("b folder", true), item("File 9"), item("a folder", true), item("file 9")};
    OrderRules rules;
    EXPECT_EQ(ordered(items, rules), QStringList({"a folder", "b folder", "file 9", "File 9", "File 10"}));
    // Descending turns the names around inside each group, the "file 9" and "File 9" pair
    // included, but the folders stay on top.
    rules.ascending = false;
    EXPECT_EQ(ordered(items, rules), QStringList({"b folder", "a folder", "File 10", "File 9", "file 9"}));
    rules.foldersFirst = false;
    rules.filesFirst = true;
    rules.ascending = true;
    EXPECT_EQ(ordered(items, rules), QStringList({"file 9", "File 9", "File 10", "a folder", "b folder"}));
    // Both on (only from stored values): folders win.
    rules.foldersFirst = true;
    EXPECT_EQ(ordered(items, rules).first(), "a folder");
    // With neither rule on, folders are sorted among the files. They still lead here, but only
    // because "a" and "b" come before "f".
    rules.foldersFirst = rules.filesFirst = false;
    EXPECT_EQ(ordered(items, rules), QStringList({"a folder", "b folder", "file 9", "File 9", "File 10"}));
}

// One vector is changed and ordered again and again, so whatever is kept between calls must follow
// the item's name and not its position or the length of the list.
TEST(ItemOrder, KeptNameKeysFollowAGrowingAndChangingList)
{
    std::vector<ListedItem> items = {item("c"), item("a")};
    // Captures the vector by reference, so each call orders it as it is at that moment.
    const auto keyed = [&] { return test::namesOf(model::orderItems(items, {})); };
    EXPECT_EQ(keyed(), QStringList({"a", "c"}));
    // A batch arrives; then an item is renamed in place and one is removed
    // from the front, so that every later position holds another name.
    items.push_back(item("b"));
    EXPECT_EQ(keyed(), QStringList({"a", "b", "c"}));
    // The vector is now d, a, b: the same length as before, but with another name at position 0.
    items[0] = item("d");
    EXPECT_EQ(keyed(), QStringList({"a", "b", "d"}));
    // Removes "d", so "a" and "b" each move down one position and would meet the key of their
    // former neighbour if keys went by index.
    items.erase(items.begin());
    EXPECT_EQ(keyed(), QStringList({"a", "b"}));
    // A changed copy of a keyed record keeps its order.
    items[1].setSize(7);
    EXPECT_EQ(keyed(), QStringList({"a", "b"}));
}

// Where the chosen field ties, the name decides, and descending reverses that too: "a" and "b" are
// both of size 5 and come out as a, b ascending but b, a descending.
TEST(ItemOrder, EveryFieldFallsBackToTheNameInThePanesDirection)
{
    // Shared by "a" and "b" to force a tie by date; "c" is a day older and "undated" has no date
    // at all.
    const QDateTime day(QDate(2024, 5, 1), QTime(12, 0));
    const std::vector<ListedItem> items = {item("b", false, 5, day), item("a", false, 5, day),
        item("c", false, 1, day.addDays(-1)), item("undated", false, 9)};
    // An item without a date counts as earlier than any dated one, so "undated" is first by
    // ascending modified date and last by descending. item() passes no created date and none of
    // the four names has an extension, so sorting by created or kind ties throughout and leaves
    // plain name order.
    struct Case {
        SortField sort;
        bool ascending;
        QStringList expected;
    } cases[] = {
        {SortField::size, true, {"c", "a", "b", "undated"}},
        {SortField::size, false, {"undated", "b", "a", "c"}},
        {SortField::modified, true, {"undated", "c", "a", "b"}},
        {SortField::modified, false, {"b", "a", "c", "undated"}},
        {SortField::created, true, {"a", "b", "c", "undated"}},
        {SortField::kind, true, {"a", "b", "c", "undated"}},
    };
    for (const Case& c : cases) {
        OrderRules rules;
        rules.sort = c.sort;
        rules.ascending = c.ascending;
        EXPECT_EQ(ordered(items, rules), c.expected) << platform::titleOf(c.sort).toStdString();
    }
}

TEST(ItemOrder, HiddenRulesAndTheFilterText)
{
    std::vector<ListedItem> items = {item(".profile"), item("Report.pdf"), item("prep.txt"), item("Summary.txt")};
    OrderRules rules;
    // showHidden alone doesn't bring in ".profile"; names with a leading dot need showDotfiles as
    // well.
    rules.showHidden = true;
    EXPECT_EQ(ordered(items, rules), QStringList({"prep.txt", "Report.pdf", "Summary.txt"}));
    rules.showDotfiles = true;
    EXPECT_EQ(ordered(items, rules).first(), ".profile");
    // The filter matches anywhere in the name and ignores case: "rep" is found inside "prep.txt"
    // and at the start of "Report.pdf".
    rules.filter = "rep";
    EXPECT_EQ(ordered(items, rules), QStringList({"prep.txt", "Report.pdf"}));
    // Clears the filter and both show flags, so that includeHidden by itself must let all four
    // items through.
    rules = {};
    rules.includeHidden = true;
    EXPECT_EQ(ordered(items, rules).size(), 4);
}

// Name and size: items of one name stay apart.
QStringList labels(const std::vector<ListedItem>& items)
{
    QStringList result;
    for (const ListedItem& each : items)
        result << each.name() + QLatin1Char(':') + QString::number(each.size());
    return result;
}

// Cuts the list in two at each possible place, orders the first part, merges the rest into it and
// expects what ordering the whole list gives. Ten items give eleven cuts for each of the six rule
// sets.
TEST(ItemOrder, ABatchMergedIntoTheOrderedItemsEqualsOrderingAllAgain)
{
    const QDateTime day(QDate(2024, 5, 1), QTime(12, 0));
    // Ties in every field, folders among files, hidden and undated items.
    const std::vector<ListedItem> items = {item("b", false, 5, day), item("File 10", false, 1), item("a", true),
        item("b", false, 7, day), item(".dot", false, 2), item("File 9", false, 5, day.addDays(1)), item("a", false, 3),
        item("c", true, 0, day), item("b", false, 5, day), item("file 9", false, 1, day)};
    OrderRules byName, descending, bySize, byDate, filesFirst, filtered;
    descending.ascending = false;
    bySize.sort = SortField::size;
    bySize.ascending = false;
    byDate.sort = SortField::modified;
    filesFirst.foldersFirst = false;
    filesFirst.filesFirst = true;
    filtered.filter = "b";
    filtered.showDotfiles = true;
    for (const OrderRules& rules : {byName, descending, bySize, byDate, filesFirst, filtered}) {
        // mergeOrder is meant only for rules that pass this check, so the test stops here rather
        // than compare merges under rules that don't.
        ASSERT_TRUE(model::canMergeOrder(rules));
        const QStringList all = labels(model::orderItems(items, rules));
        // The upper bound is included on purpose: 0 merges everything into an empty list, and
        // items.size() merges an empty batch into a complete one.
        for (size_t from = 0; from <= items.size(); ++from) {
            const std::vector<ListedItem> first(items.begin(), items.begin() + std::ptrdiff_t(from));
            const std::vector<ListedItem> added(items.begin() + std::ptrdiff_t(from), items.end());
            EXPECT_EQ(labels(model::mergeOrder(model::orderItems(first, rules), added, rules)), all)
                << "sort " << platform::titleOf(rules.sort).toStdString() << ", first " << from;
        }
    }
    // A text key other than the name is ordered all again.
    OrderRules byKind;
    // For these rules a caller has to go back to orderItems on the full list.
    byKind.sort = SortField::kind;
    EXPECT_FALSE(model::canMergeOrder(byKind));
}

TEST(ItemOrder, ALargeMergeInPiecesPlacesEveryItemAsOneMergeWould)
{
    // Big enough to be merged in pieces, with runs of ties as long as a
    // piece, so that ties fall on every boundary between pieces.
    std::vector<ListedItem> items;
    // The remainders create the ties: i = 3 and i = 1003 are both named "n3", and each seventh
    // item is "same", 8572 of them in all. Sizes take just three values, so sorting by size leaves
    // runs of thousands to be settled by the later comparisons.
    for (int i = 0; i < 60'000; ++i) {
        const QString name = i % 7 == 0 ? QStringLiteral("same") : QStringLiteral("n%1").arg(i % 1'000);
        items.push_back(ListedItem::virtualItem(QUrl(QStringLiteral("tarnwick-remote://test/%1").arg(i)), name,
            i % 11 == 0, i % 3, QDateTime(QDate(2024, 5, 1), QTime(12, 0)).addSecs(i % 5), false));
    }
    // The path holds the item's index, which is unique. Comparing paths therefore shows two tied
    // items that changed places, which names or sizes would hide.
    const auto urls = [](const std::vector<ListedItem>& list) {
        QStringList result;
        for (const ListedItem& each : list)
            result << each.url().path();
        return result;
    };
    OrderRules byName, bySize;
    bySize.sort = SortField::size;
    bySize.ascending = false;
    for (const OrderRules& rules : {byName, bySize})
        for (const size_t from : {size_t(20'000), size_t(59'000)}) {
            // The two cuts cover both proportions: 40,000 items merged into 20,000, and a small
            // batch of 1,000 merged into 59,000.
            const std::vector<ListedItem> first(items.begin(), items.begin() + std::ptrdiff_t(from));
            const std::vector<ListedItem> added(items.begin() + std::ptrdiff_t(from), items.end());
            EXPECT_EQ(urls(model::mergeOrder(model::orderItems(first, rules), added, rules)),
                urls(model::orderItems(items, rules)))
                << "sort " << platform::titleOf(rules.sort).toStdString() << ", first " << from;
        }
}

// Hands a listing over in two batches and holds the second until the test
// lets it go.
class TwoBatchBackend final : public model::PaneBackend {
public:
    std::int64_t listLocations(const std::vector<QUrl>&, const std::optional<QString>&, bool,
        const platform::CancelToken&, const BatchSink& sink) override
    {
        // Passes copies, because the test reads both lists again afterwards to work out the
        // expected order.
        sink(std::vector<ListedItem>(first));
        // Blocks the calling thread until the test releases the semaphore, so this has to run on a
        // worker while the test's own thread goes on handling events.
        second.acquire();
        sink(std::vector<ListedItem>(rest));
        return 0;
    }
    storage::DirectoryListing search(
        const std::vector<QUrl>&, const storage::SearchOptions&, const platform::CancelToken&) override
    {
        return {};
    }
    std::optional<storage::SearchOptions> translate(const QString&, const storage::SearchOptions&) override
    {
        return std::nullopt;
    }
    std::int64_t directorySize(const QUrl&, const platform::CancelToken&) override { return 0; }

    // Both lists are filled before the pane is made and left unchanged after that, since the
    // listing reads them from another thread.
    std::vector<ListedItem> first;
    std::vector<ListedItem> rest;
    // Starts without a permit, so one release() lets exactly one listing go on to its second
    // batch.
    QSemaphore second;
};

TEST(PaneOrdering, ALargeFolderListedInBatchesShowsTheSameOrderAsListedAtOnce)
{
    // The waits below run the event loop, which needs an application object.
    test::ensureCoreApplication();
    // More items than the main thread orders itself; the second batch
    // repeats names of the first.
    auto backend = std::make_shared<TwoBatchBackend>();
    // 7919 and 5000 have no common factor, so the names are a shuffle of 0 to 4999 without
    // repeats: i = 1 gives "Item 2919" and i = 2 gives "Item 838".
    for (int i = 0; i < 5000; ++i)
        backend->first.push_back(item(QStringLiteral("Item %1").arg((i * 7919) % 5000), i % 50 == 0, i % 7));
    // Numbers below 5000 repeat a name of the first batch, such as "Item 31" for i = 1, and higher
    // ones are new, such as "Item 5890" for i = 190. Sizes start at 10, above the 0 to 6 of the
    // first batch, so labels() shows which batch an item came from.
    for (int i = 0; i < 1500; ++i)
        backend->rest.push_back(item(QStringLiteral("Item %1").arg((i * 31) % 6000), i % 40 == 0, 10 + i % 3));
    test::PaneFixture fixture;
    // Has to come before fixture.pane(), which copies the backend pointer into the pane's
    // environment.
    fixture.backend = backend;
    const auto pane = fixture.pane(fileUrl(QStringLiteral("/listed")));
    // The first batch must be ordered and on show while the second is still held back; releasing
    // earlier would let the two arrive together and test nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->visibleItems()->size() == 5000; }, 10000));
    backend->second.release();
    ASSERT_TRUE(test::settle(*pane));
    // The end of loading isn't enough: a list this long is ordered off the main thread, so the
    // rows may still be in their former order when the listing is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->ordering(); }, 10000));
    // Joined in the order of arrival and then ordered by the pane's own rules, as the reference
    // for what it built up in steps.
    std::vector<ListedItem> all = backend->first;
    all.insert(all.end(), backend->rest.begin(), backend->rest.end());
    EXPECT_EQ(labels(*pane->visibleItems()), labels(pane->orderedItems(all, false)));
}

// Folder f has two names containing "rep" and a single picture, so a filter can select by text or
// leave only an image. Folder g is empty and serves as the other place to go.
class PanePresentationTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        test::writeFile(temp.file("f/Report.pdf"), "r");
        test::writeFile(temp.file("f/prep.txt"), "p");
        test::writeFile(temp.file("f/Summary.txt"), "s");
        test::writeFile(temp.file("f/pic1.jpg"), "j");
        test::makeFolder(temp.file("g"));
    }
    QUrl url(const QString& relative) const { return fileUrl(temp.file(relative)); }
    test::PaneFixture fixture;
};

// Selection and adaptive layout are both read through the filter. With so few items the new order
// is there as soon as setQuery returns, so nothing waits between setting a filter and reading the
// result.
TEST_F(PanePresentationTest, FilterSelectionAndAdaptiveLayoutFollowTheVisibleItems)
{
    auto pane = fixture.pane(url("f"));
    ASSERT_TRUE(test::settle(*pane));
    pane->setLayout(LayoutMode::adaptive);
    EXPECT_EQ(pane->effectiveLayout(), LayoutMode::details);
    pane->setSelection({url("f/Summary.txt"), url("f/prep.txt")});
    // "Summary.txt" is filtered out and so no longer counts among the selected items, although it
    // was selected a moment ago.
    pane->setQuery("rep");
    EXPECT_EQ(test::namesOf(*pane->visibleItems()), QStringList({"prep.txt", "Report.pdf"}));
    EXPECT_EQ(test::namesOf(pane->selectedItems()), QStringList({"prep.txt"}));
    // Leaves just pic1.jpg. The adaptive layout changes from details to icons once the visible
    // rows are pictures, whatever else the folder holds.
    pane->setQuery("pic");
    EXPECT_EQ(pane->effectiveLayout(), LayoutMode::icons);
}

TEST_F(PanePresentationTest, ChangesAreRememberedPerFolderAndRestoredOnReturn)
{
    auto pane = fixture.pane(url("f"));
    pane->setSort(SortField::size);
    pane->setAscending(false);
    pane->setGroup(shared::GroupField::kind);
    // Nothing is stored for g, so the pane must fall back to name order without groups instead of
    // carrying over the settings of f.
    pane->navigate(url("g"));
    EXPECT_EQ(pane->sort(), SortField::name);
    EXPECT_EQ(pane->group(), shared::GroupField::none);
    pane->back();
    EXPECT_EQ(pane->sort(), SortField::size);
    EXPECT_FALSE(pane->ascending());
    EXPECT_EQ(pane->group(), shared::GroupField::kind);
}

TEST_F(PanePresentationTest, SnapshotRoundTripsWithoutTouchingTheStoredPresentation)
{
    auto pane = fixture.pane(url("f"));
    const shared::FolderLibrary library("Both", {url("f"), url("g")});
    pane->openLibrary(library);
    pane->setLayout(LayoutMode::list);
    pane->setSort(SortField::kind);
    const shared::PaneSnapshot snapshot = pane->snapshot();
    EXPECT_EQ(snapshot.location(), url("f"));
    ASSERT_TRUE(snapshot.library());

    // The new pane reads the same settings object, so the stored values have to go first. What it
    // shows then can only come from the snapshot, and an object still empty afterwards proves that
    // restore() wrote nothing.
    fixture.settings->stored.clear();
    auto restored = fixture.pane(snapshot.location());
    restored->restore(snapshot);
    EXPECT_EQ(restored->layout(), LayoutMode::list);
    EXPECT_EQ(restored->sort(), SortField::kind);
    EXPECT_EQ(restored->title(), "Both");
    EXPECT_TRUE(fixture.settings->stored.isEmpty());
    ASSERT_TRUE(test::settle(*restored));
    // The four files of f; g is in the library too but adds no rows.
    EXPECT_EQ(restored->items().size(), 4u);
}

class PaneVirtualTest : public test::TempFolderTest {
protected:
    // setEntries takes the place of reading the archive, so the file at this URL needn't exist.
    std::unique_ptr<PaneViewModel> archivePane(const QString& prefix = QString())
    {
        auto pane = fixture.pane(std::nullopt);
        pane->openVirtual(shared::VirtualLocation::archive(archive, prefix));
        // Covers the ways a folder can appear: "a" and "a/c" have no entry and exist only through
        // their members, "a/empty" is marked as a folder without a closing slash, and "docs/" has
        // one.
        pane->archiveSession().setEntries({{"a/c/file.txt", 3, false}, {"a/empty", 0, true}, {"top.txt", 1, false},
            {"docs/", 0, true}, {"docs/readme", 2, false}});
        return pane;
    }
    QUrl archive = fileUrl("/data/Sales.zip");
    test::PaneFixture fixture;
};

TEST_F(PaneVirtualTest, ArchivePathsResolveAgainstTheMembers)
{
    auto pane = archivePane();
    EXPECT_EQ(pane->archiveSession().history().size(), 1);
    EXPECT_EQ(pane->title(), "Sales.zip");
    // The cases run in order on one pane, so a refused path must leave the prefix of the case
    // before it. Dot parts are resolved as text: "/a/./b/../c" reaches "a/c/" although there is no
    // "a/b", and "/.." stays at the root. Refused are the file "/top.txt", the relative "a" and a
    // path with a null character, which is why "a/empty/" appears three more times after it was
    // reached.
    struct Case {
        QString path;
        bool moved;
        QString prefix;
    } cases[] = {
        {"/a/./b/../c", true, "a/c/"},
        {"/..", true, ""},
        {"/a/empty", true, "a/empty/"},
        {"/top.txt", false, "a/empty/"},
        {"a", false, "a/empty/"},
        {QStringLiteral("/a") + QChar(0) + QStringLiteral("b"), false, "a/empty/"},
        {"/", true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pane->navigateVirtualPath(c.path), c.moved) << c.path.toStdString();
        EXPECT_EQ(pane->archiveSession().prefix(), c.prefix) << c.path.toStdString();
    }
    // A pane that has no virtual location open refuses even the root path.
    EXPECT_FALSE(fixture.pane(std::nullopt)->navigateVirtualPath("/"));
}

TEST_F(PaneVirtualTest, ArchiveHistoryStaysInsideTheArchiveAndUpLeavesIt)
{
    auto pane = archivePane();
    ASSERT_TRUE(pane->navigateVirtualPath("/a"));
    EXPECT_EQ(pane->navigationPath(), "/a");
    // Only direct children are listed; "c" is there because of a/c/file.txt, not through an entry
    // of its own.
    EXPECT_EQ(test::namesOf(*pane->visibleItems()), QStringList({"c", "empty"}));
    pane->back();
    EXPECT_EQ(pane->archiveSession().prefix(), "");
    // The archive was opened over the start entry, so there is nothing before its root, and the
    // next back() must leave the pane inside the archive.
    EXPECT_FALSE(pane->canGoBack());
    pane->back();
    EXPECT_TRUE(pane->isVirtual());
    // Moves inside the archive go into the session's history; the pane's own still has its single
    // entry.
    EXPECT_EQ(pane->history().locations().size(), 1u);

    pane->forward();
    pane->up();
    EXPECT_EQ(pane->archiveSession().prefix(), "");
    fixture.settings->selectPrevious = false;
    // At the archive's root there is no parent inside, so up() goes to the folder that contains
    // the archive file. A step earlier the same call only went from "a/" to the root.
    pane->up();
    EXPECT_FALSE(pane->isVirtual());
    EXPECT_EQ(pane->history().current(), fileUrl("/data"));
}

// The same walk for both kinds of virtual location: opened over one folder, left for another, then
// back, forward and back again to the start.
TEST_F(PaneVirtualTest, BackFromAFolderReturnsToTheArchiveOrServerLocationLeftForIt)
{
    test::makeFolder(temp.file("before"));
    test::makeFolder(temp.file("after"));
    const QUrl before = fileUrl(temp.file("before")), after = fileUrl(temp.file("after"));
    for (const auto& location :
        {shared::VirtualLocation::archive(archive, "docs/"), shared::VirtualLocation::network(std::nullopt, "/srv/docs")}) {
        SCOPED_TRACE(location.asArchive() ? "archive" : "server");
        auto pane = fixture.pane(before);
        pane->openVirtual(location);
        pane->navigate(after);
        ASSERT_TRUE(pane->canGoBack());
        pane->back();
        EXPECT_EQ(pane->virtualLocation(), location);
        EXPECT_TRUE(pane->canGoForward());
        pane->forward();
        EXPECT_FALSE(pane->isVirtual());
        EXPECT_EQ(pane->history().current(), after);
        pane->back();
        ASSERT_TRUE(pane->isVirtual());
        // Out of the location's own history, to the folder it was opened over.
        for (int step = 0; step < 3 && pane->isVirtual(); ++step)
            pane->back();
        // The loop stops after three steps, so a pane that never leaves the location fails here
        // instead of hanging the test.
        EXPECT_FALSE(pane->isVirtual());
        EXPECT_EQ(pane->history().current(), before);
        EXPECT_FALSE(pane->canGoBack());
        // Going back removes nothing: the pane stands at the first entry and the later ones are
        // still there to go forward to.
        EXPECT_EQ(pane->history().locations().size(), 3u);
    }
}

TEST_F(PaneVirtualTest, AnArchiveFoldersPresentationHasItsOwnKey)
{
    auto pane = archivePane("docs/");
    pane->setSort(SortField::size);
    // The key combines the archive's path with the folder inside it, so two folders of one
    // archive, or the archive and a real folder, don't share a stored presentation.
    const auto key = pane->presentationLocation();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->scheme(), "tarnwick-presentation");
    EXPECT_EQ(key->host(), "archive");
    EXPECT_EQ(key->path(), "/data/Sales.zip");
    EXPECT_EQ(key->query(), "folder=docs/");
    auto other = archivePane("docs/");
    // This second pane has set nothing itself; the sort by size reaches it through the shared
    // settings and the equal key.
    other->restorePresentation();
    EXPECT_EQ(other->sort(), SortField::size);

    const shared::PaneSnapshot snapshot = pane->snapshot();
    ASSERT_TRUE(snapshot.virtualLocation());
    EXPECT_EQ(*snapshot.virtualLocation(), shared::VirtualLocation::archive(archive, "docs/"));
}

TEST_F(PaneVirtualTest, ServerPanesAskTheirViewAndFillTheSavedConnection)
{
    model::RemoteConnection saved;
    saved.host = "files.example";
    // The connection and its password have to be in place before openVirtual looks them up by id.
    fixture.connections->saved = {saved};
    fixture.connections->passwords.insert(saved.id, "secret");

    auto pane = fixture.pane(std::nullopt);
    pane->openVirtual(shared::VirtualLocation::network(saved.id, "/srv"));
    EXPECT_EQ(pane->title(), "files.example");
    // The start path comes from the location that was opened, while the host shown as the title
    // comes from the saved connection.
    EXPECT_EQ(pane->networkSession().connection().initialPath, "/srv");
    // The keyring answers after the pane opened.
    EXPECT_TRUE(test::waitUntil([&] { return pane->networkSession().password() == "secret"; }));
    EXPECT_TRUE(pane->networkSession().remember());

    // A server pane doesn't move by itself but passes the request on to virtualAction. While no
    // view has set that callback, the move is refused.
    EXPECT_FALSE(pane->navigateVirtualPath("/x"));
    QStringList words;
    pane->virtualAction = [&](const QString& word) { words.append(word); };
    // The path is cleaned before it is passed on, so the view hears "navigate:/y".
    EXPECT_TRUE(pane->navigateVirtualPath("/x/../y"));
    pane->back();
    pane->up();
    EXPECT_EQ(words, QStringList({"navigate:/y", "back", "up"}));

    // Refreshing a server pane only changes this token and starts no listing of the pane's own, so
    // loading() stays false.
    const QUuid reload = pane->networkSession().reloadToken();
    pane->refresh();
    EXPECT_NE(pane->networkSession().reloadToken(), reload);
    EXPECT_FALSE(pane->loading());

    auto unsaved = fixture.pane(std::nullopt);
    unsaved->openVirtual(shared::VirtualLocation::network(std::nullopt, "/"));
    EXPECT_EQ(unsaved->title(), "Network");
    EXPECT_TRUE(unsaved->networkSession().password().isEmpty());
}

} // namespace
