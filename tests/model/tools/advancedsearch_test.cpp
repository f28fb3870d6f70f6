// The advanced search tool over a real tree: results agree with find(1) for
// the same criteria (names that are not UTF-8 included), bounds are checked
// before anything starts, a superseded search never shows its rows, and
// saved searches come back after a restart and run at once.

#include "model/windowtesting.h"

#include "model/tools/advancedsearch.h"
#include "platform/serialexecutor.h"

#include <QThreadPool>

#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

using namespace tarnwick;
using namespace tarnwick::test;
using model::AdvancedSearch;

namespace {

// Builds a small tree in the home folder and opens a window on it; the tool under test searches
// from that folder.
class AdvancedSearchTest : public WindowModelTest {
protected:
    void SetUp() override
    {
        // Writes one file from a raw byte name, a size and a UTC date. The time is set after the
        // write, as writing would move the modification time to now.
        const auto put = [&](const QByteArray& relative, int size, const char* date) {
            const QByteArray path = QFile::encodeName(home()) + '/' + relative;
            // Raw bytes all the way: some names are not UTF-8.
            makeFolder(QFile::decodeName(path.left(path.lastIndexOf('/'))));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << path.toStdString();
            ASSERT_EQ(::write(fd, QByteArray(size, 'x').constData(), std::size_t(size)), size);
            ::close(fd);
            const qint64 seconds = QDateTime::fromString(QString::fromLatin1(date), Qt::ISODate).toSecsSinceEpoch();
            const utimbuf times {seconds, seconds};
            ASSERT_EQ(::utime(path.constData(), &times), 0);
        };
        // Sizes and dates sit around the limits the cases use: 100 and 1000 bytes are the bounds
        // themselves, 50 and 2000 fall outside, and two dates lie before 2024-06-15. Hidden
        // entries come in two forms, a hidden file and a plain file in a hidden folder.
        put("Report-2024.txt", 50, "2024-03-01T00:00:00Z");
        put("notes.md", 500, "2024-08-01T00:00:00Z");
        put("data1.csv", 2000, "2024-09-01T00:00:00Z");
        put("data22.csv", 999, "2023-01-01T00:00:00Z");
        put("sub/annual report.TXT", 1000, "2024-07-01T00:00:00Z");
        put("sub/caf\xe9-report.txt", 100, "2024-07-02T00:00:00Z");
        put("sub/deep/\xff\xfe.md", 101, "2024-07-03T00:00:00Z");
        put(".secret/report.txt", 300, "2024-07-04T00:00:00Z");
        put(".hidden-report.txt", 10, "2024-07-05T00:00:00Z");
        makeFolder(file(u"Reports folder"_qs));
        openWindow(platform::Paths::fileUrl(home()));
        listed(window->activePane());
    }

    std::unique_ptr<AdvancedSearch> tool(std::optional<storage::SavedSearch> saved = std::nullopt)
    {
        model::ToolRequest request;
        request.id = QUuid::createUuid();
        request.kind = model::ToolKind::search;
        request.directory = platform::Paths::fileUrl(home());
        request.savedSearch = std::move(saved);
        return std::make_unique<AdvancedSearch>(*window, request);
    }
    static void waitIdle(AdvancedSearch& search)
    {
        ASSERT_TRUE(waitUntil([&] { return !search.busy(); }));
    }
    // Paths go back to raw bytes, since a name such as \xff\xfe.md is not valid UTF-8, and are
    // sorted because the tool's order need not be find's.
    static QList<QByteArray> found(const AdvancedSearch& search)
    {
        QList<QByteArray> paths;
        for (const auto& item : search.results())
            paths.push_back(platform::Paths::encode(platform::Paths::localPath(item.url())));
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    // -mindepth 1 leaves out the home folder itself. Names are split at NUL, the one byte a path
    // cannot hold; the split leaves an empty piece after the last name, which is dropped.
    QList<QByteArray> find(const QStringList& criteria) const
    {
        const auto out = runCommand(QStringLiteral("/usr/bin/find"),
            QStringList {home(), QStringLiteral("-mindepth"), QStringLiteral("1")} + criteria
                + QStringList {QStringLiteral("-print0")});
        QList<QByteArray> paths = out.standardOutput.split('\0');
        paths.removeAll(QByteArray());
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

} // namespace

TEST_F(AdvancedSearchTest, AgreesWithFind)
{
    // find matches -path against the whole path and * also spans slashes, so this drops
    // .secret/report.txt as well as .hidden-report.txt.
    const QStringList visible {QStringLiteral("-not"), QStringLiteral("-path"), QStringLiteral("*/.*")};
    // set and find state the same criteria twice, for the tool and as find arguments, so a change
    // to one needs the same change in the other.
    struct Case {
        const char* label;
        std::function<void(AdvancedSearch&)> set;
        QStringList find;
    };
    const Case cases[] = {
        {"name", [](AdvancedSearch& s) { s.options.name = u"report"_qs; },
            visible + QStringList {u"-iname"_qs, u"*report*"_qs}},
        {"name with hidden", [](AdvancedSearch& s) {
             s.options.name = u"report"_qs;
             s.options.hidden = true;
         },
            {u"-iname"_qs, u"*report*"_qs}},
        {"extensions", [](AdvancedSearch& s) { s.options.fileExtension = u"txt, md"_qs; },
            visible + QStringList {u"("_qs, u"-iname"_qs, u"*.txt"_qs, u"-o"_qs, u"-iname"_qs, u"*.md"_qs, u")"_qs}},
        {"pattern", [](AdvancedSearch& s) {
             s.options.name = u"^data[0-9]+\\.csv$"_qs;
             s.options.regularExpression = true;
         },
            visible + QStringList {u"-regextype"_qs, u"posix-extended"_qs, u"-regex"_qs, u".*/data[0-9]+\\.csv"_qs}},
        {"size range of files", [](AdvancedSearch& s) {
             // The tool's bounds are inclusive and find's + and - are strict, so 100 to 1000
             // becomes +99c and -1001c, with c for bytes. The files of exactly 100 and 1000 bytes
             // must both be found.
             s.minimum = u"100"_qs;
             s.maximum = u"+1000"_qs;
             s.options.kind = u"Files"_qs;
         },
            visible + QStringList {u"-type"_qs, u"f"_qs, u"-size"_qs, u"+99c"_qs, u"-size"_qs, u"-1001c"_qs}},
        {"folders", [](AdvancedSearch& s) { s.options.kind = u"Folders"_qs; },
            visible + QStringList {u"-type"_qs, u"d"_qs}},
        {"modified after, files", [](AdvancedSearch& s) {
             s.filterDate = true;
             s.date = QDateTime::fromString(u"2024-06-15T00:00:00Z"_qs, Qt::ISODate);
             s.options.kind = u"Files"_qs;
         },
            visible + QStringList {u"-type"_qs, u"f"_qs, u"-newermt"_qs, u"2024-06-15T00:00:00Z"_qs}},
    };
    for (const Case& each : cases) {
        auto search = tool();
        each.set(*search);
        search->search();
        waitIdle(*search);
        const auto expected = find(each.find);
        // Two empty lists would agree, so a find that failed or matched nothing has to show up as
        // a failure of its own.
        EXPECT_FALSE(expected.isEmpty()) << each.label;
        EXPECT_EQ(found(*search), expected) << each.label << ": " << search->message().toStdString();
        EXPECT_EQ(search->message(), QString::number(expected.size()) + u" results · 0 skipped"_qs) << each.label;
    }
}

TEST_F(AdvancedSearchTest, ChecksBoundsBeforeSearching)
{
    struct Case {
        QString minimum;
        QString maximum;
        QString message;
    };
    // A space, a fraction or a unit makes a bound invalid, and so does 99999999999999999999, which
    // is past the 64-bit range. 1000 and 999 are valid on their own and fail as a pair.
    const Case cases[] = {
        {u"1 000"_qs, QString(), u"Enter whole numbers for byte limits."_qs},
        {QString(), u"1.5"_qs, u"Enter whole numbers for byte limits."_qs},
        {u"10KB"_qs, QString(), u"Enter whole numbers for byte limits."_qs},
        {u"99999999999999999999"_qs, QString(), u"Enter whole numbers for byte limits."_qs},
        {u"1000"_qs, u"999"_qs, u"Minimum size exceeds maximum size."_qs},
    };
    for (const Case& each : cases) {
        auto search = tool();
        search->minimum = each.minimum;
        search->maximum = each.maximum;
        search->search();
        // Looked at right after search() returns, without a wait: a rejected bound must not start
        // any work.
        EXPECT_FALSE(search->busy());
        EXPECT_EQ(search->message(), each.message) << each.minimum.toStdString() << "/" << each.maximum.toStdString();
    }
    auto equal = tool();
    // Equal bounds do not count as minimum over maximum, and a negative number is still a whole
    // number, so the search runs; no file has size -5, which gives 0 results.
    equal->minimum = u"-5"_qs;
    equal->maximum = u"-5"_qs;
    equal->search();
    EXPECT_TRUE(equal->busy()) << "equal bounds and a sign pass";
    waitIdle(*equal);
    EXPECT_EQ(equal->message(), u"0 results · 0 skipped"_qs);
}

TEST_F(AdvancedSearchTest, ASupersededSearchNeverShowsItsRows)
{
    auto search = tool();
    search->options.name = u"report"_qs;
    search->search();
    const QUuid first = search->searchID();
    search->options.name = u"data"_qs;
    search->search();
    EXPECT_NE(search->searchID(), first);
    // The tool can turn idle before the first search has delivered its outcome, so checking the
    // rows at this point could miss a late overwrite.
    waitIdle(*search);
    // The first search ran to its end too; its outcome still arrives.
    platform::workPool()->waitForDone();
    settle();
    for (const auto& item : search->results())
        EXPECT_TRUE(item.name().startsWith(u"data"_qs)) << item.name().toStdString();
    EXPECT_EQ(search->results().size(), 2u);

}

TEST_F(AdvancedSearchTest, SavedSearchesSurviveARestartAndRunAtOnce)
{
    auto search = tool();
    search->options.fileExtension = u"csv"_qs;
    // search() would refuse this bound, but saveSearch() leaves it out and saves the rest, so the
    // rerun below is not held up by it.
    search->minimum = u"not a number"_qs;
    // The scripted answers are used up one prompt at a time: a name saves, no value stands for
    // cancelling and saves nothing, hence one stored search after two calls.
    dialogs->names.push_back(u"Spreadsheets"_qs);
    search->saveSearch();
    dialogs->names.push_back(std::nullopt);
    search->saveSearch();
    EXPECT_EQ(dialogs->prompts.back(), u"Save search|My search|Save"_qs);

    openWindow(platform::Paths::fileUrl(home()));
    ASSERT_EQ(settings->savedSearches().size(), 1u);
    const auto saved = settings->savedSearches().front();
    EXPECT_EQ(saved.name, u"Spreadsheets"_qs);
    EXPECT_FALSE(saved.options.minimumBytes) << "a malformed bound is stored as none";
    EXPECT_EQ(saved.roots, std::vector<QUrl> {platform::Paths::fileUrl(home())});

    auto rerun = tool(saved);
    // The request carries the saved search, so start() needs no further input; the extension csv
    // comes from there and gives the two data files.
    rerun->start();
    EXPECT_TRUE(rerun->busy());
    waitIdle(*rerun);
    EXPECT_EQ(rerun->results().size(), 2u);
    EXPECT_EQ(rerun->options.fileExtension, u"csv"_qs);
}
