/*
 * Exercises the folder search and the stored form of saved searches. Small cases run on a fixture
 * tree that SetUp writes anew for each test; every option set goes through search, and the
 * resulting paths are compared in order. Larger cases build a deep and wide tree of awkward names
 * and check the listing against two independent references: a single-threaded recursive walk for
 * the order and the find tool for the filters. The cancelling test shares atomics and a token
 * pointer with a test hook, which must be filled before the hook is installed and left alone until
 * it is removed.
 */
#include "storage/searchservice.h"

#include "platform/paths.h"
#include "platform/testhooks.h"
#include "storage/listingtesting.h"
#include "storage/storagerecords.h"
#include "support/testsupport.h"

#include <QFile>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <functional>

using namespace tarnwick;
using storage::DirectoryListing;
using storage::SavedSearch;
using storage::SearchOptions;
using storage::StorageError;
using storage::SearchService::search;
using test::makeFolder;
using test::relativePaths;
using test::urlOf;
using test::writeFile;

namespace {

// Sets access and modification time alike, to whole seconds. lutimes changes a link itself instead
// of its target. A failed ASSERT only returns from this helper, so the test runs on with the
// failure recorded.
void setModified(const QString& path, qint64 seconds)
{
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0);
}

// Gives each test its own copy of the tree, so times, tags and files changed by one test do not
// reach another. The expected lists below depend on these exact names, sizes and contents.
class SearchServiceTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        root = temp.file("root");
        writeFile(root + "/Report 2024.PDF", QByteArray(10, 'p'));
        writeFile(root + "/notes.txt", "Meeting notes about the café budget");
        writeFile(root + "/photo.jpg", QByteArray(2000, 'j'));
        writeFile(root + "/song.mp3", QByteArray(500, 'm'));
        writeFile(root + "/letter.docx", "not really a zip");
        writeFile(root + "/sheet.numbers", "");
        writeFile(root + "/mystery.xyz", "");
        writeFile(root + "/README", "plain text without extension");
        writeFile(root + "/docs/report-draft.txt", "draft of the report");
        // The length is given because the data holds a NUL: 6 bytes, the NUL and 4 more make 11.
        // Without it the array would end after "report" and the file would look like plain text.
        writeFile(root + "/docs/binary.dat", QByteArray("report\0data", 11));
        writeFile(root + "/.private/report-secret.txt", "report");
        // The target is relative and so resolves from the link's own folder, where notes.txt lies.
        ASSERT_EQ(::symlink("notes.txt", QFile::encodeName(root + "/notes-link.txt").constData()), 0);
    }

    // Compares as a list, so order and duplicates count too. Expected lists are written in code
    // order, which puts capitals before small letters and "notes-link.txt" before "notes.txt".
    QStringList find(const SearchOptions& options) { return relativePaths(search({urlOf(root)}, options), root); }

    QString root;
};

TEST_F(SearchServiceTest, DefaultOptionsReturnEveryVisibleEntry)
{
    const DirectoryListing listing = search({urlOf(root)}, SearchOptions());
    // Twelve entries: folders and links count as results, while .private and the file in it are
    // left out.
    EXPECT_EQ(relativePaths(listing, root),
        (QStringList{"README", "Report 2024.PDF", "docs", "docs/binary.dat", "docs/report-draft.txt", "letter.docx",
            "mystery.xyz", "notes-link.txt", "notes.txt", "photo.jpg", "sheet.numbers", "song.mp3"}));
    EXPECT_EQ(listing.skipped, 0);
    SearchOptions hidden;
    hidden.hidden = true;
    EXPECT_TRUE(find(hidden).contains(".private/report-secret.txt"));
}

TEST_F(SearchServiceTest, NameTextPatternTermsAndExtensions)
{
    // Starts from default options and applies one change, so each row shows just the settings it
    // tests and everything else stays at its default.
    const auto with = [](auto change) {
        SearchOptions options;
        change(options);
        return options;
    };
    const struct {
        const char* what;
        SearchOptions options;
        QStringList expected;
    } cases[] = {
        {"text, any case", with([](auto& o) { o.name = "REPORT"; }), {"Report 2024.PDF", "docs/report-draft.txt"}},
        {"pattern anywhere, any case", with([](auto& o) {
             // Matches inside a name: "report" fits r, then "epor", then t. "Report 2024.PDF" fits
             // only because case is ignored.
             o.name = "r[a-z]+t";
             o.regularExpression = true;
         }),
            {"Report 2024.PDF", "docs/report-draft.txt"}},
        {"anchored pattern", with([](auto& o) {
             // docs/report-draft.txt is expected although its relative path starts with "docs", so
             // the anchor applies to the entry's own name.
             o.name = "^report";
             o.regularExpression = true;
         }),
            {"Report 2024.PDF", "docs/report-draft.txt"}},
        {"anchored at the end", with([](auto& o) {
             // The doubled backslash reaches the pattern as one, making the dot literal. The link
             // is found by its own name, whatever it points to.
             o.name = "\\.txt$";
             o.regularExpression = true;
         }),
            {"docs/report-draft.txt", "notes-link.txt", "notes.txt"}},
        {"terms, any one", with([](auto& o) {
             // One matching term is enough, and "PHOTO" finds photo.jpg, so terms ignore case as
             // well.
             o.nameTerms = QStringList{"song", "PHOTO"};
         }),
            {"photo.jpg", "song.mp3"}},
        {"extensions with blanks, dots and capitals", with([](auto& o) { o.fileExtension = " .pdf , TXT."; }),
            {"Report 2024.PDF", "docs/report-draft.txt", "notes-link.txt", "notes.txt"}},
        {"an empty piece stands for no extension", with([](auto& o) { o.fileExtension = "mp3, "; }),
            {"README", "docs", "song.mp3"}},
        {"folders only", with([](auto& o) { o.kind = "Folders"; }), {"docs"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find(c.options), c.expected) << c.what;

    SearchOptions emptyPattern;
    // The name stays empty here. The 12 results are the same number of visible entries that the
    // default options give.
    emptyPattern.regularExpression = true;
    EXPECT_EQ(find(emptyPattern).size(), 12) << "an empty pattern filters nothing";
}

TEST_F(SearchServiceTest, InvalidPatternFailsBeforeAnyFolderIsVisited)
{
    SearchOptions options;
    options.name = "([unclosed";
    options.regularExpression = true;
    try {
        // The root does not exist either, so two errors are possible, and which one arrives shows
        // what is checked first.
        search({urlOf(temp.file("absent"))}, options);
        ADD_FAILURE() << "no error";
    } catch (const StorageError&) {
        ADD_FAILURE() << "the folder was looked at first";
    } catch (const platform::Error& error) {
        // The text has to quote the pattern, so an error about the missing folder could not pass
        // for this one.
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("The value “([unclosed” is invalid."));
    }
}

TEST_F(SearchServiceTest, KindWords)
{
    // Words are alternatives to each other, but the kind setting applies on top: "folder" with
    // "Files" leaves nothing. The last row shows that words must match exactly: "Picture" does not
    // find photo.jpg, and "spreadsheet" does not find sheet.numbers, which counts as a document.
    // Words that match no kind give an empty result instead of being ignored.
    const struct {
        QStringList words;
        const char* kind;
        QStringList expected;
    } cases[] = {
        {{"picture"}, "Any", {"photo.jpg"}},
        {{"music", "folder"}, "Any", {"docs", "song.mp3"}},
        {{"document"}, "Any",
            {"Report 2024.PDF", "docs/report-draft.txt", "letter.docx", "notes-link.txt", "notes.txt",
                "sheet.numbers"}},
        {{"folder"}, "Files", {}},
        {{"Picture", "spreadsheet"}, "Any", {}},
    };
    for (const auto& c : cases) {
        SearchOptions options;
        options.naturalKinds = c.words;
        options.kind = c.kind;
        EXPECT_EQ(find(options), c.expected) << c.words.join(',').toStdString();
    }
}

TEST_F(SearchServiceTest, DateSizeAndTagBounds)
{
    const qint64 instant = 1700000000;
    setModified(root + "/notes.txt", instant);
    setModified(root + "/photo.jpg", instant - 10);
    const QDateTime at = QDateTime::fromSecsSinceEpoch(instant, Qt::UTC);

    // The lower bound is inclusive and the upper one exclusive, so equal bounds describe an empty
    // span, even for a file modified at that very second.
    SearchOptions exact;
    exact.modifiedAfter = at;
    exact.modifiedBefore = at;
    EXPECT_EQ(find(exact), QStringList());

    // One second wide: notes.txt at 1700000000 is inside, photo.jpg ten seconds earlier is not,
    // and the other files carry the time SetUp wrote them.
    SearchOptions window;
    window.modifiedAfter = at;
    window.modifiedBefore = at.addSecs(1);
    EXPECT_EQ(find(window), QStringList{"notes.txt"}) << "modified exactly at the lower bound is kept";

    // Both size bounds are inclusive: song.mp3 has exactly 500 bytes and photo.jpg exactly 2000.
    // Restricting the kind keeps out the folder, whose reported size depends on the file system.
    SearchOptions sized;
    sized.minimumBytes = 500;
    sized.maximumBytes = 2000;
    sized.kind = "Files";
    EXPECT_EQ(find(sized), (QStringList{"photo.jpg", "song.mp3"}));

    SearchOptions created;
    created.createdAfter = QDateTime::currentDateTimeUtc().addDays(-1);
    created.name = "song";
    EXPECT_EQ(find(created), QStringList{"song.mp3"});
    // Equal creation bounds are empty too, so the file found a moment ago drops out.
    created.createdBefore = created.createdAfter;
    EXPECT_EQ(find(created), QStringList());

    const auto set
        = test::runCommand("/usr/bin/setfattr", {"-n", "user.xdg.tags", "-v", "Red,Work", root + "/song.mp3"});
    // Stops here with the tool's own message if the attribute cannot be written; otherwise the
    // failure would look like a search that missed a tag.
    ASSERT_EQ(set.exitCode, 0) << set.standardError.toStdString();
    SearchOptions tagged;
    // Matches the second entry of the comma-separated list "Red,Work", regardless of case.
    tagged.tag = "work";
    EXPECT_EQ(find(tagged), QStringList{"song.mp3"});
}

TEST_F(SearchServiceTest, ContentSearchSkipsFoldersLinksAndUnsearchableFiles)
{
    SearchOptions options;
    // The PDF has "Report" in its name but only the letter p as content, so it must not be found
    // by text.
    options.text = "REPORT";
    DirectoryListing listing = search({urlOf(root)}, options);
    EXPECT_EQ(relativePaths(listing, root), QStringList{"docs/report-draft.txt"});
    // letter.docx (no zip) and binary.dat give no answer; the PDF is no PDF.
    EXPECT_EQ(listing.skipped, 3);

    // Finds "café budget", so accents are ignored along with case.
    options.text = "CAFE budget";
    listing = search({urlOf(root)}, options);
    EXPECT_EQ(relativePaths(listing, root), QStringList{"notes.txt"}) << "the link to it is left out";
}

TEST_F(SearchServiceTest, RootsOverlapOrFail)
{
    SearchOptions options;
    options.name = "report";
    const DirectoryListing nested = search({urlOf(root + "/docs"), urlOf(root)}, options);
    EXPECT_EQ(relativePaths(nested, root), (QStringList{"Report 2024.PDF", "docs/report-draft.txt"}));

    // A root that is a file and a root that is missing raise different error types, and one bad
    // root fails the whole search even beside a good one.
    EXPECT_THROW(search({urlOf(root), urlOf(root + "/notes.txt")}, options), StorageError);
    EXPECT_THROW(search({urlOf(temp.file("absent"))}, options), platform::SystemError);

    platform::CancelToken cancel;
    // Cancelled before the call, so the search must throw instead of returning a listing.
    cancel.cancel();
    EXPECT_THROW(search({urlOf(root)}, options, cancel), platform::Cancelled);
}

namespace {

// A tree of many folders read by several threads at once: a chain 120
// folders deep, 300 sibling folders, names that are not text, links that
// lead back up, a hidden folder.
QByteArray makeDeepAndWideTree(const QByteArray& root)
{
    const auto folder = [](const QByteArray& path) { EXPECT_EQ(::mkdir(path.constData(), 0755), 0) << path.data(); };
    // A lambda returning void, because ASSERT needs that and the enclosing function returns a
    // value. O_EXCL turns an accidental name clash into a failure, and ftruncate gives the file
    // its size without writing data.
    const auto file = [](const QByteArray& path, int size) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path.data();
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    };
    // Raw bytes, since the first two are not valid UTF-8. The others hold a line break, a leading
    // space or dash, a backslash, a wildcard and a control character, which break code that
    // splits, trims or expands names.
    static const QByteArray odd[] = {"caf\xe9", "\xff\xfe", "new\nline", " lead", "-dash", "back\\slash", "*", "\x01"};
    folder(root);
    QByteArray deep = root;
    for (int level = 0; level < 120; ++level) {
        // Level 0 becomes "level 0" plus the first odd name, and level 8 uses that one again. The
        // whole chain comes to roughly 1600 bytes, below the 4096 Linux allows for a path.
        deep += "/level " + QByteArray::number(level) + odd[level % 8];
        folder(deep);
        file(deep + "/f" + QByteArray::number(level), level);
    }
    // Points two folders above the one holding it, so a walk that followed links would go round in
    // a circle.
    EXPECT_EQ(::symlink("../..", (deep + "/up").constData()), 0);
    folder(root + "/wide");
    for (int i = 0; i < 300; ++i) {
        const QByteArray sibling = root + "/wide/" + odd[i % 8] + QByteArray::number(i);
        folder(sibling);
        // Sibling i gets i % 7 files of 0, 100, 200 bytes and so on, so some folders stay empty
        // and sizes fall on both sides of the bounds used later.
        for (int j = 0; j < i % 7; ++j)
            file(sibling + "/" + odd[j] + ".txt", j * 100);
    }
    folder(root + "/.hidden folder");
    // Its own name is not hidden, only its folder's, so leaving it out depends on the parent.
    file(root + "/.hidden folder/inside", 1);
    EXPECT_EQ(::symlink("wide", (root + "/link to wide").constData()), 0);
    return root;
}

// What a plain walk on one thread gives: pre-order, each folder's entries in
// the file system's order, links not followed.
void walkInOrder(const QByteArray& folder, QList<QByteArray>& paths)
{
    // The stream stays open during the recursion, so the chain of 120 folders holds about that
    // many descriptors at once.
    DIR* stream = ::opendir(folder.constData());
    ASSERT_TRUE(stream) << folder.data();
    while (const dirent* entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        // Entering "." or ".." would make the recursion endless.
        if (name == "." || name == "..")
            continue;
        const QByteArray path = folder + '/' + name;
        paths.append(path);
        struct stat status;
        // lstat reports a link as a link; stat would show "link to wide" as a folder and the walk
        // would enter it.
        ASSERT_EQ(::lstat(path.constData(), &status), 0);
        if (S_ISDIR(status.st_mode))
            walkInOrder(path, paths);
    }
    ::closedir(stream);
}

// Turns the URLs back into bytes, so names that are not valid UTF-8 compare exactly with what
// readdir gave.
QList<QByteArray> pathsOf(const DirectoryListing& listing)
{
    QList<QByteArray> paths;
    for (const auto& item : listing.items)
        paths.append(platform::Paths::encode(platform::Paths::localPath(item.url())));
    return paths;
}

QList<QByteArray> sorted(QList<QByteArray> paths)
{
    std::sort(paths.begin(), paths.end());
    return paths;
}

QList<QByteArray> found(const QByteArray& root, const QStringList& criteria)
{
    // -mindepth 1 leaves out the root, which the listing does not contain either. -print0 is
    // needed because some names contain a line break.
    const auto out = test::runCommand(u"/usr/bin/find"_qs,
        QStringList{QFile::decodeName(root), u"-mindepth"_qs, u"1"_qs} + criteria + QStringList{u"-print0"_qs});
    QList<QByteArray> paths = out.standardOutput.split('\0');
    // Each path ends in a NUL, so the split leaves an empty piece at the end.
    paths.removeAll(QByteArray());
    return sorted(paths);
}

// The hook of the cancelling test: cancels after a few folders and counts
// the folders begun.
std::atomic<int> foldersBegun = 0;
std::atomic<int> cancelAfter = 0;
// Borrowed from the cancelling test, whose token is a local variable; it is valid only while that
// test runs.
platform::CancelToken* cancelling = nullptr;

void countFolders(const char* point)
{
    if (std::string_view(point) != "search.folder")
        return;
    // Each increment yields a different number, so exactly one thread sees the limit and cancels,
    // even when several arrive together.
    if (++foldersBegun == cancelAfter)
        cancelling->cancel();
}

} // namespace

TEST_F(SearchServiceTest, ADeepAndWideTreeGivesWhatFindGivesInWalkOrder)
{
    const QByteArray tree = makeDeepAndWideTree(QFile::encodeName(temp.file("tree")));
    QList<QByteArray> everything;
    walkInOrder(tree, everything);
    // Guards against a tree that was only partly built. In full it has 1442 entries: 240 in the
    // chain, 300 siblings with 897 files, and 5 others.
    ASSERT_GT(everything.size(), 1000);

    SearchOptions all;
    all.hidden = true;
    const DirectoryListing listing = search({urlOf(QFile::decodeName(tree))}, all);
    EXPECT_EQ(pathsOf(listing), everything) << "the order of a plain pre-order walk";
    EXPECT_EQ(sorted(pathsOf(listing)), found(tree, {}));
    EXPECT_EQ(listing.skipped, 0);

    // The pattern is matched against the whole path and * also covers slashes, so it drops a
    // hidden folder together with its contents.
    const QStringList visible{u"-not"_qs, u"-path"_qs, u"*/.*"_qs};
    SearchOptions folders;
    folders.kind = u"Folders"_qs;
    EXPECT_EQ(sorted(pathsOf(search({urlOf(QFile::decodeName(tree))}, folders))),
        found(tree, visible + QStringList{u"-type"_qs, u"d"_qs}));
    SearchOptions sized;
    sized.minimumBytes = 100;
    sized.maximumBytes = 300;
    sized.kind = u"Files"_qs;
    // find compares strictly: +99c means at least 100 bytes and -301c at most 300, which are the
    // inclusive bounds set above.
    EXPECT_EQ(sorted(pathsOf(search({urlOf(QFile::decodeName(tree))}, sized))),
        found(tree, visible + QStringList{u"-type"_qs, u"f"_qs, u"-size"_qs, u"+99c"_qs, u"-size"_qs, u"-301c"_qs}));

    // A root inside one searched before adds nothing; one around it adds
    // only what lies outside.
    const QUrl wide = urlOf(QFile::decodeName(tree + "/wide"));
    const auto twice = search({urlOf(QFile::decodeName(tree)), wide}, all);
    EXPECT_EQ(pathsOf(twice), everything);
    // Starting with the inner root changes the order, so both sides are sorted. The folder "wide"
    // is no entry of its own search and comes in through the outer root.
    const auto inside = search({wide, urlOf(QFile::decodeName(tree))}, all);
    EXPECT_EQ(sorted(pathsOf(inside)), sorted(everything));
    EXPECT_EQ(inside.items.size(), everything.size());
}

TEST_F(SearchServiceTest, CancelStopsEveryThreadOfTheWalk)
{
    const QByteArray tree = makeDeepAndWideTree(QFile::encodeName(temp.file("tree")));
    platform::CancelToken cancel;
    // The hook reads these values from the walking threads, so they are set before it is
    // installed.
    cancelling = &cancel;
    foldersBegun = 0;
    cancelAfter = 5;
    platform::TestHooks::install(&countFolders);
    SearchOptions all;
    all.hidden = true;
    EXPECT_THROW(search({urlOf(QFile::decodeName(tree))}, all, cancel), platform::Cancelled);
    const int begun = foldersBegun;
    // Gives a thread that was still running time to begin another folder, which would raise the
    // count.
    QThread::msleep(50);
    // Removed before the token goes out of scope, since the hook keeps a pointer to it.
    platform::TestHooks::install(nullptr);
    EXPECT_EQ(foldersBegun, begun) << "a thread went on after the call returned";
    // Each thread finishes at most the folder it had taken.
    EXPECT_LE(begun, 5 + QThread::idealThreadCount());
}

TEST(SavedSearchTest, StoredFormRoundTripsAndRefusesDamage)
{
    SearchOptions options;
    options.name = "report";
    options.nameTerms = QStringList{"a", "b"};
    options.modifiedAfter = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    options.minimumBytes = 5;
    options.kind = "Files";
    const SavedSearch saved("Reports", {QUrl::fromLocalFile("/home/u/Documents")}, options);
    EXPECT_FALSE(saved.id.isNull());

    const QByteArray stored = SavedSearch::listToJson({saved, SavedSearch("Other", {}, SearchOptions())});
    const auto decoded = SavedSearch::listFromJson(stored);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0], saved);
    // Encoding again gives the same bytes, so nothing is lost, added or reordered on the way.
    EXPECT_EQ(SavedSearch::listToJson(decoded), stored);

    platform::Json json = platform::parseJson(stored);
    // Dates are stored with a fixed offset: 1700000000 - 978307200 = 721692800.
    EXPECT_EQ(json[0]["options"]["modifiedAfter"], 1700000000 - 978307200);
    EXPECT_FALSE(json[0]["options"].contains("maximumBytes")) << "absent optionals are left out";

    const struct {
        const char* what;
        // A plain function pointer suffices because the lambdas capture nothing. They damage the
        // second entry, made from default options, so one bad entry must fail the list although
        // the first is intact.
        void (*damage)(platform::Json&);
    } damages[] = {
        {"options without kind", [](platform::Json& j) { j[1]["options"].erase("kind"); }},
        {"hidden as text", [](platform::Json& j) { j[1]["options"]["hidden"] = "false"; }},
        {"an unreadable id", [](platform::Json& j) { j[1]["id"] = "not-a-uuid"; }},
        {"no roots", [](platform::Json& j) { j[1].erase("roots"); }},
        {"a size as text", [](platform::Json& j) { j[1]["options"]["minimumBytes"] = "5"; }},
    };
    for (const auto& d : damages) {
        // Copies the intact form each time, so every row tests one kind of damage alone.
        platform::Json damaged = json;
        d.damage(damaged);
        EXPECT_THROW(SavedSearch::listFromJson(platform::dumpJson(damaged)), platform::DecodingError) << d.what;
    }
    platform::Json nulls = json;
    // Only null is tolerated for an optional value; a wrong type, as in the rows above, is an
    // error.
    nulls[1]["options"]["createdAfter"] = nullptr;
    EXPECT_NO_THROW(SavedSearch::listFromJson(platform::dumpJson(nulls))) << "null reads as absent";
}

} // namespace
