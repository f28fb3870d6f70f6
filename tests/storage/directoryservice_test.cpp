/*
 * Checks listing one folder, searching below it and merging several locations, against a small
 * tree with two kinds of hidden entries. Results are compared by name or relative path, and sorted
 * where order is not the point. Larger folders bring in batches and the parallel path. Permission
 * failures need a user without root's rights, so those tests start this binary again as nobody,
 * run one disabled test there and compare the counts it prints.
 */
#include "storage/directoryservice.h"

#include "storage/listingtesting.h"
#include "storage/storagerecords.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace tarnwick;
using storage::DirectoryListing;
using storage::StorageError;
namespace Service = storage::DirectoryService;
using test::makeFolder;
using test::relativePaths;
using test::urlOf;
using test::writeFile;

namespace {

// Sorting goes by character code, so dot names come first and capitals before small letters, as in
// the expected lists below. Pass false to check the order in which the listing gave the items.
QStringList names(const DirectoryListing& listing, bool sorted = true)
{
    QStringList result;
    for (const auto& item : listing.items)
        result << item.name();
    if (sorted)
        result.sort();
    return result;
}

// Runs one of the DISABLED_AsNobody tests below in a child that dropped
// root's privileges, and returns its "items=N skipped=M" line.
QByteArray listAsNobody(const char* test, const QString& folder)
{
    // The child inherits the environment, so the folder must be set before it starts. It is
    // removed afterwards so that it does not reach later children.
    qputenv("TARNWICK_TEST_FOLDER", QFile::encodeName(folder));
    // Without the first flag the test framework would skip the test even when the filter names it.
    const auto output = test::runAsNobody(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=*DISABLED_%1").arg(test)});
    qunsetenv("TARNWICK_TEST_FOLDER");
    // The framework prints its own lines around the result, so the result is found by its prefix.
    for (const QByteArray& line : output.standardOutput.split('\n'))
        if (line.startsWith("items="))
            return line;
    // This text equals no expected count line, so the comparison fails and shows what the child
    // printed.
    return "child failed: " + output.standardOutput + output.standardError;
}

// The tree has names hidden by a leading dot and names hidden because the folder's .hidden file
// lists them, one per line. A name with "cafe" lies under each kind of hidden folder, so a search
// shows whether it went in.
class DirectoryServiceTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        root = temp.file("root");
        writeFile(root + "/plain.txt", "a");
        writeFile(root + "/.dotfile", "b");
        writeFile(root + "/listed-hidden", "c");
        writeFile(root + "/Café Crème.txt", "d");
        writeFile(root + "/sub/inner.txt", "e");
        writeFile(root + "/sub/cafe-notes.md", "f");
        writeFile(root + "/.secret/cafe-in-hidden.txt", "g");
        writeFile(root + "/listed-hidden-folder/cafe-listed.txt", "h");
        writeFile(root + "/.hidden", "listed-hidden\nlisted-hidden-folder\n");
    }
    QString root;
};

TEST_F(DirectoryServiceTest, ListsDirectEntriesWithOrWithoutHiddenOnes)
{
    const DirectoryListing visible = Service::list(urlOf(root), false);
    EXPECT_EQ(names(visible), (QStringList{"Café Crème.txt", "plain.txt", "sub"}));
    EXPECT_EQ(visible.skipped, 0);

    // The slash at the end must not show in the results: the item URL below is compared with one
    // built from a single slash.
    const DirectoryListing all = Service::list(urlOf(root + "/"), true);
    EXPECT_EQ(names(all),
        (QStringList{".dotfile", ".hidden", ".secret", "Café Crème.txt", "listed-hidden", "listed-hidden-folder",
            "plain.txt", "sub"}));
    // Looked up by name, since the listing promises no alphabetical order.
    const auto plain = std::find_if(
        all.items.begin(), all.items.end(), [](const auto& item) { return item.name() == u"plain.txt"; });
    ASSERT_NE(plain, all.items.end());
    EXPECT_EQ(plain->url(), urlOf(root + "/plain.txt"));
    EXPECT_EQ(plain->size(), 1);
}

TEST_F(DirectoryServiceTest, ListingAnUnreadableFolderThrowsTheSystemError)
{
    // A NUL that would shorten the path to the root is no way to the root.
    for (const QString& path : {temp.file("absent"), root + "/plain.txt", root + QChar(0) + "x"}) {
        try {
            Service::list(urlOf(path), true);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const platform::SystemError& error) {
            EXPECT_TRUE(error.code() == ENOENT || error.code() == ENOTDIR) << error.code();
            // The error must carry the whole path as given; for the third case that includes the
            // NUL and what follows it.
            EXPECT_EQ(error.path(), path);
        }
    }
}

TEST_F(DirectoryServiceTest, LargeFolderKeepsTheFileSystemOrder)
{
    const QString big = temp.file("big");
    makeFolder(big);
    // More names than the listing reads in its first two blocks.
    for (int i = 0; i < 11000; ++i)
        writeFile(big + QStringLiteral("/f%1").arg(i), "");
    const DirectoryListing listing = Service::list(urlOf(big), true);
    EXPECT_EQ(listing.skipped, 0);
    // An unsorted QDir listing gives the order of the file system. Both sides stay unsorted, so
    // items built out of turn would fail here.
    EXPECT_EQ(names(listing, false),
        QDir(big).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted));

    // In batches: the first one small, together the same items in order.
    DirectoryListing batched;
    std::vector<size_t> sizes;
    // With a callback, list hands over the items in batches and returns only the number skipped.
    // The callback appends without a lock, so it relies on getting one batch at a time.
    batched.skipped = Service::list(urlOf(big), true, {}, [&](std::vector<shared::ListedItem>&& batch) {
        sizes.push_back(batch.size());
        batched.items.insert(batched.items.end(), batch.begin(), batch.end());
    });
    ASSERT_GE(sizes.size(), 2u);
    // The first batch must hold fewer than 1000 of the 11000 items, so that a caller has something
    // to show early.
    EXPECT_LT(sizes.front(), 1000u);
    EXPECT_EQ(names(batched, false), names(listing, false));
}

TEST_F(DirectoryServiceTest, SearchMatchesNamesBelowTheRootIgnoringCaseAndAccents)
{
    // Matching looks at an item's own name, not its path: "sub" finds the folder but not
    // sub/inner.txt. The starting folder is never a result, so "root" finds nothing, and an empty
    // query matches nothing rather than everything. Without hidden items the search does not enter
    // hidden folders, which drops two of the four "cafe" matches.
    const struct {
        const char* query;
        bool hidden;
        QStringList expected;
    } cases[] = {
        {"cafe", false, {"Café Crème.txt", "sub/cafe-notes.md"}},
        {"CAFÉ CRÈME", false, {"Café Crème.txt"}},
        {"cafe", true,
            {".secret/cafe-in-hidden.txt", "Café Crème.txt", "listed-hidden-folder/cafe-listed.txt",
                "sub/cafe-notes.md"}},
        {"sub", false, {"sub"}},
        {"root", false, {}},
        {"", true, {}},
    };
    for (const auto& c : cases) {
        const DirectoryListing listing = Service::search(urlOf(root), QString::fromUtf8(c.query), c.hidden);
        EXPECT_EQ(relativePaths(listing, root), c.expected) << c.query << " hidden " << c.hidden;
        EXPECT_EQ(listing.skipped, 0);
    }
    // A folder comes before its contents.
    const QStringList order = names(Service::search(urlOf(root), "e", false), false);
    EXPECT_LT(order.indexOf("sub"), order.indexOf("inner.txt"));
}

TEST_F(DirectoryServiceTest, SearchRootMustBeAFolderAndMayBeALink)
{
    // The same three paths make list throw SystemError; a search reports them as StorageError.
    for (const QString& path : {temp.file("absent"), root + "/plain.txt", root + QChar(0) + "x"})
        EXPECT_THROW(Service::search(urlOf(path), "e", true), StorageError) << path.toStdString();

    ASSERT_EQ(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(temp.file("link")).constData()), 0);
    const DirectoryListing viaLink = Service::search(urlOf(temp.file("link")), "inner", false);
    ASSERT_EQ(viaLink.items.size(), 1u);
    // The result keeps the path through the link instead of the folder it leads to, so it stays
    // below the place the user searched.
    EXPECT_EQ(viaLink.items[0].url(), urlOf(temp.file("link/sub/inner.txt")));
}

TEST_F(DirectoryServiceTest, CancellationThrowsInsteadOfPartialItems)
{
    // A cancelled token stays cancelled, so one serves all the calls.
    platform::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(Service::search(urlOf(root), "e", true, cancel), platform::Cancelled);
    EXPECT_THROW(Service::list(urlOf(root), true, cancel), platform::Cancelled);
    EXPECT_THROW(Service::listLocations({urlOf(root)}, std::nullopt, true, cancel), platform::Cancelled);

    // 3000 entries are enough to leave the small-folder path, which the call on root above has
    // covered.
    const QString big = temp.file("big");
    makeFolder(big);
    for (int i = 0; i < 3000; ++i)
        writeFile(big + QStringLiteral("/f%1").arg(i), "");
    EXPECT_THROW(Service::list(urlOf(big), true, cancel), platform::Cancelled) << "the parallel path";
}

TEST_F(DirectoryServiceTest, ListLocationsMergesAndDropsDuplicates)
{
    const QString other = temp.file("other");
    writeFile(other + "/other.txt", "x");
    const QUrl missing = urlOf(temp.file("absent"));

    const DirectoryListing merged = Service::listLocations({missing, urlOf(other), urlOf(other)}, std::nullopt, false);
    EXPECT_EQ(names(merged), QStringList{"other.txt"});
    // The missing folder counts as one skipped entry because another location succeeded; the
    // repeated folder adds neither items nor a skip.
    EXPECT_EQ(merged.skipped, 1);

    // A folder and its parent, searched: each entry once.
    const DirectoryListing nested = Service::listLocations({urlOf(root + "/sub"), urlOf(root)}, QString("cafe"), false);
    // The search of sub and that of its parent both find sub/cafe-notes.md, and it must appear
    // once.
    EXPECT_EQ(relativePaths(nested, root), (QStringList{"Café Crème.txt", "sub/cafe-notes.md"}));

    // No locations at all is an empty result, unlike locations that all fail, which throw.
    const DirectoryListing none = Service::listLocations({}, QString("x"), false);
    EXPECT_TRUE(none.items.empty());
    EXPECT_EQ(none.skipped, 0);
}

TEST_F(DirectoryServiceTest, ListLocationsThrowsTheLastErrorWhenAllFail)
{
    try {
        Service::listLocations({urlOf(temp.file("first")), urlOf(temp.file("second"))}, std::nullopt, true);
        ADD_FAILURE() << "no error";
    } catch (const platform::SystemError& error) {
        // Both folders are missing, so the path tells which of the two errors was kept.
        EXPECT_EQ(error.path(), temp.file("second"));
    }
    // With a query each location is searched rather than listed, so the error is the one search
    // throws.
    EXPECT_THROW(Service::listLocations({urlOf(temp.file("first"))}, QString("x"), true), StorageError);
}

TEST_F(DirectoryServiceTest, UnreadableEntriesAndFoldersAreCountedAsSkipped)
{
    // Children may not traverse our temporary folder unless we let them.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    // Readable but not searchable: names can be read, items cannot be built.
    const QString noSearch = temp.file("nosearch");
    writeFile(noSearch + "/a", "");
    writeFile(noSearch + "/b", "");
    // Others get read without execute permission, while the owner keeps full access so that the
    // folder can still be cleaned up.
    ASSERT_EQ(::chmod(QFile::encodeName(noSearch).constData(), 0744), 0);
    EXPECT_EQ(listAsNobody("AsNobodyList", noSearch), "items=0 skipped=2");

    // A subfolder the walk cannot open is one skipped entry; the rest is found.
    const QString tree = temp.file("tree");
    writeFile(tree + "/open/x-one", "");
    writeFile(tree + "/locked/x-two", "");
    // The folder's name can still be read from its parent, so locked itself is found although its
    // content is not.
    ASSERT_EQ(::chmod(QFile::encodeName(tree + "/locked").constData(), 0700), 0);
    EXPECT_EQ(listAsNobody("AsNobodySearch", tree), "items=3 skipped=1"); // open, locked, x-one
}

// The child sides of the test above; they run only when it starts them.
TEST(DirectoryServiceChild, DISABLED_AsNobodyList)
{
    const QString folder = qEnvironmentVariable("TARNWICK_TEST_FOLDER");
    const auto listing = Service::list(urlOf(folder), true);
    // listAsNobody looks for a line that begins with "items=", and the parent compares it whole,
    // so this format and the expected strings must change together.
    std::printf("items=%zu skipped=%lld\n", listing.items.size(), (long long)listing.skipped);
}

// Every name in the tree contains the "o" searched for, x-two included, so only the locked folder
// can keep an item out of the count.
TEST(DirectoryServiceChild, DISABLED_AsNobodySearch)
{
    const QString folder = qEnvironmentVariable("TARNWICK_TEST_FOLDER");
    const auto listing = Service::search(urlOf(folder), "o", true);
    std::printf("items=%zu skipped=%lld\n", listing.items.size(), (long long)listing.skipped);
}

} // namespace
