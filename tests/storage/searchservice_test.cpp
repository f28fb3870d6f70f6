#include "storage/searchservice.h"

#include "storage/listingtesting.h"
#include "storage/storagerecords.h"
#include "support/testsupport.h"

#include <QFile>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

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

void setModified(const QString& path, qint64 seconds)
{
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0);
}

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
        writeFile(root + "/docs/binary.dat", QByteArray("report\0data", 11));
        writeFile(root + "/.private/report-secret.txt", "report");
        ASSERT_EQ(::symlink("notes.txt", QFile::encodeName(root + "/notes-link.txt").constData()), 0);
    }

    QStringList find(const SearchOptions& options) { return relativePaths(search({urlOf(root)}, options), root); }

    QString root;
};

TEST_F(SearchServiceTest, DefaultOptionsReturnEveryVisibleEntry)
{
    const DirectoryListing listing = search({urlOf(root)}, SearchOptions());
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
             o.name = "r[a-z]+t";
             o.regularExpression = true;
         }),
            {"Report 2024.PDF", "docs/report-draft.txt"}},
        {"anchored pattern", with([](auto& o) {
             o.name = "^report";
             o.regularExpression = true;
         }),
            {"Report 2024.PDF", "docs/report-draft.txt"}},
        {"anchored at the end", with([](auto& o) {
             o.name = "\\.txt$";
             o.regularExpression = true;
         }),
            {"docs/report-draft.txt", "notes-link.txt", "notes.txt"}},
        {"terms, any one", with([](auto& o) {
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
    emptyPattern.regularExpression = true;
    EXPECT_EQ(find(emptyPattern).size(), 12) << "an empty pattern filters nothing";
}

TEST_F(SearchServiceTest, InvalidPatternFailsBeforeAnyFolderIsVisited)
{
    SearchOptions options;
    options.name = "([unclosed";
    options.regularExpression = true;
    try {
        search({urlOf(temp.file("absent"))}, options);
        ADD_FAILURE() << "no error";
    } catch (const StorageError&) {
        ADD_FAILURE() << "the folder was looked at first";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("The value “([unclosed” is invalid."));
    }
}

TEST_F(SearchServiceTest, KindWords)
{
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

    SearchOptions exact;
    exact.modifiedAfter = at;
    exact.modifiedBefore = at;
    EXPECT_EQ(find(exact), QStringList());

    SearchOptions window;
    window.modifiedAfter = at;
    window.modifiedBefore = at.addSecs(1);
    EXPECT_EQ(find(window), QStringList{"notes.txt"}) << "modified exactly at the lower bound is kept";

    SearchOptions sized;
    sized.minimumBytes = 500;
    sized.maximumBytes = 2000;
    sized.kind = "Files";
    EXPECT_EQ(find(sized), (QStringList{"photo.jpg", "song.mp3"}));

    SearchOptions created;
    created.createdAfter = QDateTime::currentDateTimeUtc().addDays(-1);
    created.name = "song";
    EXPECT_EQ(find(created), QStringList{"song.mp3"});
    created.createdBefore = created.createdAfter;
    EXPECT_EQ(find(created), QStringList());

    const auto set
        = test::runCommand("/usr/bin/setfattr", {"-n", "user.xdg.tags", "-v", "Red,Work", root + "/song.mp3"});
    ASSERT_EQ(set.exitCode, 0) << set.standardError.toStdString();
    SearchOptions tagged;
    tagged.tag = "work";
    EXPECT_EQ(find(tagged), QStringList{"song.mp3"});
}

TEST_F(SearchServiceTest, ContentSearchSkipsFoldersLinksAndUnsearchableFiles)
{
    SearchOptions options;
    options.text = "REPORT";
    DirectoryListing listing = search({urlOf(root)}, options);
    EXPECT_EQ(relativePaths(listing, root), QStringList{"docs/report-draft.txt"});
    // letter.docx (no zip) and binary.dat give no answer; the PDF is no PDF.
    EXPECT_EQ(listing.skipped, 3);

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

    EXPECT_THROW(search({urlOf(root), urlOf(root + "/notes.txt")}, options), StorageError);
    EXPECT_THROW(search({urlOf(temp.file("absent"))}, options), platform::SystemError);

    platform::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(search({urlOf(root)}, options, cancel), platform::Cancelled);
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
    EXPECT_EQ(SavedSearch::listToJson(decoded), stored);

    platform::Json json = platform::parseJson(stored);
    EXPECT_EQ(json[0]["options"]["modifiedAfter"], 1700000000 - 978307200);
    EXPECT_FALSE(json[0]["options"].contains("maximumBytes")) << "absent optionals are left out";

    const struct {
        const char* what;
        void (*damage)(platform::Json&);
    } damages[] = {
        {"options without kind", [](platform::Json& j) { j[1]["options"].erase("kind"); }},
        {"hidden as text", [](platform::Json& j) { j[1]["options"]["hidden"] = "false"; }},
        {"an unreadable id", [](platform::Json& j) { j[1]["id"] = "not-a-uuid"; }},
        {"no roots", [](platform::Json& j) { j[1].erase("roots"); }},
        {"a size as text", [](platform::Json& j) { j[1]["options"]["minimumBytes"] = "5"; }},
    };
    for (const auto& d : damages) {
        platform::Json damaged = json;
        d.damage(damaged);
        EXPECT_THROW(SavedSearch::listFromJson(platform::dumpJson(damaged)), platform::DecodingError) << d.what;
    }
    platform::Json nulls = json;
    nulls[1]["options"]["createdAfter"] = nullptr;
    EXPECT_NO_THROW(SavedSearch::listFromJson(platform::dumpJson(nulls))) << "null reads as absent";
}

} // namespace
