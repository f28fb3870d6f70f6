// The compress tool: what it refuses before queueing, and the archives its
// job makes as the reference tools read them.

#include "model/windowtesting.h"

#include "archive/archivemember.h"
#include "model/tools/compresstool.h"
#include "platform/paths.h"

using namespace tarnwick;
using namespace tarnwick::test;
using archive::ArchiveFormat;
using model::CompressTool;

namespace {

// Follows the tool from typed text to finished archive. Volume texts are parsed without a window.
// One tool is then taken through formats, levels and names to see what the sheet offers and when
// create() may start. Last, real jobs run, and their archives are opened by separate programs
// under /usr/bin, which must be installed. destination() depends on both name and format, so it is
// compared after these are set.
class CompressToolTest : public WindowModelTest {
protected:
    model::ToolRequest request(const QStringList& names) { return openTool(model::ToolKind::compress, names); }
};

} // namespace

TEST(CompressVolumeTest, OnlyWholeMebibytesFromOneToOneMebiAreAccepted)
{
    // The text counts units of 1048576 bytes: "1048576" gives 1099511627776, the largest size
    // accepted, and one more is refused. An empty text is valid and means no volume size. A plus
    // sign is allowed, but blanks around the number are not trimmed away. The last text is too
    // large for 64 bits.
    const struct {
        const char* text;
        std::optional<std::int64_t> bytes;
        bool valid;
    } cases[] = {{"", std::nullopt, true}, {"1", 1048576, true}, {"1048576", 1099511627776, true},
        {"+5", 5 * 1048576, true}, {"0", {}, false}, {"1048577", {}, false}, {"-5", {}, false}, {"1.5", {}, false},
        {" 5", {}, false}, {"5 ", {}, false}, {"+", {}, false}, {"99999999999999999999", {}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.valid) {
            EXPECT_EQ(CompressTool::volumeBytes(QString::fromUtf8(c.text)), c.bytes);
        } else {
            // A refused text yields no value; errorMessageOf() runs the call and hands back the
            // message of its error.
            EXPECT_EQ(errorMessageOf([&] { CompressTool::volumeBytes(QString::fromUtf8(c.text)); }),
                CompressTool::invalidVolumeMessage);
        }
    }
}

TEST_F(CompressToolTest, StartsFromTheItemsNameAndRefusesWhatCannotBeMade)
{
    writeFile(file(u"Report.final.pdf"_qs), "pdf");
    writeFile(file(u"b.txt"_qs), "b");
    openWindow(platform::Paths::fileUrl(home()));

    // A single item lends its name without the last extension only, so ".final" stays. Several
    // items get the fixed name "Archive".
    EXPECT_EQ(CompressTool(*window, request({u"Report.final.pdf"_qs})).name(), u"Report.final"_qs);
    CompressTool two(*window, request({u"Report.final.pdf"_qs, u"b.txt"_qs}));
    EXPECT_EQ(two.name(), u"Archive"_qs);
    EXPECT_EQ(CompressTool(*window, request({})).canCreate(), false);

    // Dictionary and word size only for 7z with compression; options only
    // for ZIP and 7z.
    EXPECT_TRUE(two.optionsShown());
    EXPECT_FALSE(two.dictionaryEnabled());
    two.setFormat(ArchiveFormat::sevenZip);
    EXPECT_TRUE(two.dictionaryEnabled());
    two.setLevel(0);
    EXPECT_FALSE(two.dictionaryEnabled());
    // The tool stays on gzip for the name checks that follow, which is why the destination below
    // ends in ".tar.gz".
    two.setFormat(ArchiveFormat::gzip);
    EXPECT_FALSE(two.optionsShown());

    // The last name has a NUL in its middle. The _qs literal carries its length, so the text does
    // not end at "a" and the check sees all three characters.
    for (const QString& name : {u"   "_qs, u"."_qs, u".."_qs, u"a/b"_qs, u"a:b"_qs, QString(u"a\0b"_qs)}) {
        two.setName(name);
        EXPECT_FALSE(two.canCreate()) << name.toStdString();
    }
    // Only the name changes here, so the refusals above came from the names alone.
    two.setName(u"Backup"_qs);
    EXPECT_TRUE(two.canCreate());
    EXPECT_EQ(two.destination(), platform::Paths::fileUrl(file(u"Backup.tar.gz"_qs)));

    // A bad volume size under ZIP stops with an alert and keeps the sheet.
    two.setFormat(ArchiveFormat::zip);
    two.setVolumeMiB(u"0"_qs);
    EXPECT_FALSE(two.create());
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts.back().title, u"Invalid volume size"_qs);
    EXPECT_TRUE(window->tool().has_value());
    EXPECT_TRUE(window->queue().operationRecords().empty());

    // While another job runs, nothing new can start from here.
    hold();
    EXPECT_FALSE(two.canCreate());
    release();
}

TEST_F(CompressToolTest, ArchivesReadBackInTheReferenceToolsAndNeverReplaceAName)
{
    writeFile(file(u"docs/a.txt"_qs), "alpha");
    writeFile(file(u"docs/sub/b.txt"_qs), QByteArray(100000, 'b'));
    openWindow(platform::Paths::fileUrl(home()));

    // unzip knows no AES: 7zz tests the encrypted archives and lists them.
    const struct {
        // The first command tests the archive's integrity, the second lists its members. The gzip
        // commands get no password although one is set on the tool, so they pass only if it was
        // not applied.
        ArchiveFormat format;
        QString password;
        QStringList check;
        QStringList list;
    } cases[] = {
        {ArchiveFormat::zip, u"s3cret"_qs, {u"/usr/bin/7zz"_qs, u"t"_qs, u"-ps3cret"_qs},
            {u"/usr/bin/7zz"_qs, u"l"_qs, u"-ba"_qs, u"-ps3cret"_qs}},
        {ArchiveFormat::sevenZip, u"s3cret"_qs, {u"/usr/bin/7zz"_qs, u"t"_qs, u"-ps3cret"_qs},
            {u"/usr/bin/7zz"_qs, u"l"_qs, u"-ba"_qs, u"-ps3cret"_qs}},
        {ArchiveFormat::gzip, u"ignored"_qs, {u"/usr/bin/gzip"_qs, u"-t"_qs}, {u"/usr/bin/bsdtar"_qs, u"-tvf"_qs}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(archive::extensionName(c.format).toStdString());
        CompressTool tool(*window, request({u"docs"_qs}));
        tool.setFormat(c.format);
        tool.setPassword(c.password);
        // The bad text is cleared again for ZIP and 7z. Only gzip keeps it, and create() must
        // still succeed there because that format takes no volume size.
        tool.setVolumeMiB(u"not a number"_qs);
        if (c.format != ArchiveFormat::gzip)
            tool.setVolumeMiB(QString());
        ASSERT_TRUE(tool.create());
        EXPECT_FALSE(window->tool().has_value()) << "the sheet closes";
        finish(60000);
        EXPECT_EQ(window->queue().operationRecords().back().state, u"Completed"_qs)
            << window->queue().operationRecords().back().detail.toStdString();
        const QString made = platform::Paths::localPath(tool.destination());
        for (const QStringList& command : {c.check, c.list}) {
            const CommandOutput run = runCommand(command.front(), command.mid(1) + QStringList{made});
            EXPECT_EQ(run.exitCode, 0) << run.standardOutput.toStdString() << run.standardError.toStdString();
            if (command == c.list) {
                EXPECT_TRUE(run.standardOutput.contains("docs/sub/b.txt")) << run.standardOutput.toStdString();
            }
        }
    }

    // The same name again: the job fails and the archive made first stays.
    const QByteArray before = readFile(file(u"docs.zip"_qs));
    // A new tool starts with the same name, "docs". create() still returns true: the taken name
    // makes the queued job fail, not the call. Comparing the bytes shows that the first archive
    // was neither replaced nor damaged.
    CompressTool again(*window, request({u"docs"_qs}));
    ASSERT_TRUE(again.create());
    finish(60000);
    EXPECT_EQ(window->queue().operationRecords().back().state, u"Failed"_qs);
    EXPECT_EQ(readFile(file(u"docs.zip"_qs)), before);
}
