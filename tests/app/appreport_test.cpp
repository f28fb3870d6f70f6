/*
 * Checks how a crash log, a JSON header line followed by a JSON body, becomes a short report, and
 * how the newest usable log in a folder is chosen. Most tests start from the valid header() and
 * body(), change a field and join the two with logOf(), so a different result comes from that
 * change. The folder tests write such logs with fixed modification times, as the choice depends on
 * those and not on the order of writing.
 */
#include "app/appreport.h"

#include "support/testsupport.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <fcntl.h>
#include <utime.h>

using namespace tarnwick;
using namespace tarnwick::app;
using nlohmann::json;

namespace {

const QString bundle = QStringLiteral("com.pelmo.tarnwick");
// This id and the build id below are in lower case, while the expected reports hold them in upper
// case, so the tests also cover that conversion.
const char incident[] = "0b8d0e1c-62b1-4f7e-9a52-2f3c8d5e9a10";
const char buildId[] = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";

json header()
{
    return {{"bundleID", "com.pelmo.tarnwick"}, {"bug_type", "309"}, {"incident_id", incident},
        {"app_version", "1.4.0"}, {"build_version", "42"}, {"os_version", "Linux 6.1.0 (x86_64)"}};
}

// Of the four frames only the second counts: it names image 0, the program itself. The first
// belongs to the C library, the third has no image index, and the fourth names image 9 in a list
// of two.
json body()
{
    return {{"exception", {{"type", "SEGV_MAPERR"}, {"signal", "SIGSEGV"}}}, {"faultingThread", 0},
        {"threads", json::array({{{"frames",
                        json::array({{{"imageIndex", 1}, {"imageOffset", 100}},
                            {{"imageIndex", 0}, {"imageOffset", 0x1a2b}}, {{"imageOffset", 5}},
                            {{"imageIndex", 9}, {"imageOffset", 5}}})}}})},
        {"usedImages", json::array({{{"name", "Tarnwick"}, {"uuid", buildId}}, {{"name", "libc.so.6"}, {"uuid", buildId}}})}};
}

QByteArray logOf(const json& head, const json& rest)
{
    // dump() without an indent writes no line feeds, so the one added here is the only separator
    // between header and body.
    return QByteArray::fromStdString(head.dump() + "\n" + rest.dump());
}

TEST(AppReportTest, AUsableLogGivesTheSummaryOfOwnFramesOnly)
{
    const auto report = AppReport::crash(logOf(header(), body()), bundle);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->id, QUuid::fromString(QLatin1String(incident)));
    EXPECT_EQ(report->kind, u"crash");
    // The lines are version and build, system, exception type with signal, then one line for each
    // frame kept, with its build id and its offset in hexadecimal.
    EXPECT_EQ(report->details,
        u"Vostrel 1.4.0 (42)\nLinux 6.1.0 (x86_64)\nSEGV_MAPERR · SIGSEGV\nA1B2C3D4E5F60718293A4B5C6D7E8F9012345678 +0x1a2b");
    // Compares the exact bytes, so the order of the keys and the id without braces are part of
    // what is expected. In the raw string, \n is the JSON escape and not a line feed.
    EXPECT_EQ(report->toJson(),
        QByteArray(R"({"id":"0B8D0E1C-62B1-4F7E-9A52-2F3C8D5E9A10","kind":"crash","details":"Vostrel 1.4.0 (42)\nLinux 6.1.0 (x86_64)\nSEGV_MAPERR · SIGSEGV\nA1B2C3D4E5F60718293A4B5C6D7E8F9012345678 +0x1a2b"})"));
}

TEST(AppReportTest, LogsThatDoNotQualifyGiveNoReport)
{
    struct Case {
        const char* name;
        std::function<void(json&, json&)> change;
    };
    // Each case spoils one thing in an otherwise usable log. The flags count as set in several
    // forms, such as true, "YES" and 1.0.
    const Case cases[] = {
        {"another program", [](json& h, json&) { h["bundleID"] = "org.example.other"; }},
        {"bug type as a number", [](json& h, json&) { h["bug_type"] = 309; }},
        {"not a crash", [](json& h, json&) { h["bug_type"] = "288"; }},
        {"no incident", [](json& h, json&) { h.erase("incident_id"); }},
        {"incident not a UUID", [](json& h, json&) { h["incident_id"] = "not-a-uuid"; }},
        {"non-fatal", [](json&, json& b) { b["isNonFatal"] = true; }},
        {"simulated in capitals", [](json&, json& b) { b["isSimulated"] = "YES"; }},
        {"non-fatal as 1.0", [](json&, json& b) { b["isNonFatal"] = 1.0; }},
        {"body not an object", [](json&, json& b) { b = json::array(); }},
    };
    for (const Case& c : cases) {
        // Fresh copies keep one case's change out of the next.
        json h = header(), b = body();
        c.change(h, b);
        EXPECT_FALSE(AppReport::crash(logOf(h, b), bundle)) << c.name;
    }
    EXPECT_FALSE(AppReport::crash(QByteArray::fromStdString(header().dump()), bundle)) << "no line feed";
    EXPECT_FALSE(AppReport::crash("{}\n{}", bundle)) << "empty header";
    json b = body();
    // A flag that is present but false does not disqualify the log.
    b["isNonFatal"] = false;
    EXPECT_TRUE(AppReport::crash(logOf(header(), b), bundle)) << "non-fatal false";
    // Numbers past the 64-bit range are read as they are, never converted.
    for (const double number : {1e300, -1e300, 0x1p63}) {
        b["isNonFatal"] = number;
        EXPECT_TRUE(AppReport::crash(logOf(header(), b), bundle)) << number;
    }
}

TEST(AppReportTest, FieldsOutsideTheirFormReadUnknown)
{
    // A bad field costs only its own value, not the report. Here the version has a suffix, the
    // build number has 81 digits, the system text goes on after the version, and the exception is
    // a string instead of an object.
    json h = header(), b = body();
    h["app_version"] = "1.4.0-beta";
    h["build_version"] = std::string(81, '1');
    h["os_version"] = "Linux 6.1.0 on myhost";
    b["exception"] = "SIGSEGV";
    auto report = AppReport::crash(logOf(h, b), bundle);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->details.startsWith(u"Vostrel unknown (unknown)\nunknown\nunknown · unknown\n"))
        << report->details.toStdString();

    // 80 digits are still accepted, which with the 81 above fixes the limit. The numeric signal
    // reads unknown while the valid type next to it is kept.
    h["build_version"] = std::string(80, '1');
    b["exception"] = {{"type", "SEGV_MAPERR"}, {"signal", 11}};
    report = AppReport::crash(logOf(h, b), bundle);
    EXPECT_TRUE(report->details.contains(QString(80, u'1'))) << report->details.toStdString();
    EXPECT_TRUE(report->details.contains(u"SEGV_MAPERR · unknown"));
}

TEST(AppReportTest, FramesAreCappedAndABrokenThreadListLeavesThreeLines)
{
    json b = body();
    json frames = json::array();
    for (int i = 0; i < 40; ++i)
        frames.push_back({{"imageIndex", 0}, {"imageOffset", i}});
    b["threads"][0]["frames"] = frames;
    // The three leading lines contain two line feeds and each frame adds one, so 40 frames cut to
    // 16 give 18.
    EXPECT_EQ(AppReport::crash(logOf(header(), b), bundle)->details.count(u'\n'), 2 + 16);

    // The only thread has index 0, so 1 is past the end and -1 before the start. The others have a
    // thread index given as text, an image list that is not an array, and a thread that is not an
    // object.
    for (const json& broken : {json{{"faultingThread", 1}}, json{{"faultingThread", -1}},
             json{{"faultingThread", "0"}}, json{{"usedImages", "none"}}, json{{"threads", json::array({1})}}}) {
        json changed = body();
        // update() replaces whole top-level keys and leaves the rest of the valid body as it was.
        changed.update(broken);
        EXPECT_EQ(AppReport::crash(logOf(header(), changed), bundle)->details.count(u'\n'), 2) << broken.dump();
    }
}

// Sets the modification time explicitly, so the tests do not depend on the clock or on how fast
// files are written. A failed ASSERT here returns only from this helper; the calling test records
// the failure and goes on.
void writeLog(const QString& path, const QByteArray& bytes, qint64 modifiedSeconds)
{
    test::writeFile(path, bytes);
    const timespec times[2] = {{modifiedSeconds, 0}, {modifiedSeconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class RecentCrashTest : public test::TempFolderTest {};

TEST_F(RecentCrashTest, TheNewestUsableLogAfterTheCutOffWins)
{
    const QString folder = temp.file(QStringLiteral("reports"));
    const qint64 cutOff = 1'700'000'000;
    json older = header(), newest = header(), atCutOff = header();
    older["incident_id"] = "11111111-1111-1111-1111-111111111111";
    newest["incident_id"] = "22222222-2222-2222-2222-222222222222";
    atCutOff["incident_id"] = "33333333-3333-3333-3333-333333333333";
    writeLog(folder + QStringLiteral("/Tarnwick-a.ips"), logOf(older, body()), cutOff + 10);
    writeLog(folder + QStringLiteral("/Tarnwick-b.ips"), logOf(newest, body()), cutOff + 20);
    // A log dated exactly at the cut-off must not count; only later ones do.
    writeLog(folder + QStringLiteral("/Tarnwick-c.ips"), logOf(atCutOff, body()), cutOff);
    // Newer still, but not usable: wrong name, wrong extension, malformed, a link.
    writeLog(folder + QStringLiteral("/Other-d.ips"), logOf(header(), body()), cutOff + 30);
    writeLog(folder + QStringLiteral("/Tarnwick-e.crash"), logOf(header(), body()), cutOff + 30);
    writeLog(folder + QStringLiteral("/Tarnwick-f.ips"), "garbage", cutOff + 40);
    // The link target is relative to the folder, so it leads to a usable log; the entry is passed
    // over for being a link.
    ASSERT_EQ(::symlink("Tarnwick-a.ips", QFile::encodeName(folder + QStringLiteral("/Tarnwick-g.ips")).constData()), 0);

    const auto since = QDateTime::fromSecsSinceEpoch(cutOff);
    const auto report = AppReport::recentCrash(folder, bundle, since);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->id, QUuid::fromString(QLatin1String("22222222-2222-2222-2222-222222222222")));
    // Moving the cut-off by 20 seconds puts it at the time of the winning log, which then no
    // longer counts, and no other usable log is later.
    EXPECT_FALSE(AppReport::recentCrash(folder, bundle, since.addSecs(20)));
    // A missing folder gives no report, the same as a folder without usable logs.
    EXPECT_FALSE(AppReport::recentCrash(temp.file(QStringLiteral("missing")), bundle, since));
}

TEST_F(RecentCrashTest, ADeeplyNestedLogIsSkippedForTheNextOne)
{
    // 120 KB that nest 60,000 levels: well within the size limit.
    const QString folder = temp.file(QStringLiteral("reports"));
    const int depth = 60'000;
    // The brackets balance, so this is well-formed JSON and only its depth sets it apart. Code
    // that recurses once per level would need 60,000 nested calls.
    const QByteArray deep = QByteArray::fromStdString(header().dump()) + "\n{\"exception\":"
        + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
    // Ten seconds newer than the good log, so it comes first by date and must be passed over
    // without ending the search.
    writeLog(folder + QStringLiteral("/Tarnwick-deep.ips"), deep, 2'000'000'020);
    writeLog(folder + QStringLiteral("/Tarnwick-good.ips"), logOf(header(), body()), 2'000'000'010);
    const auto report = AppReport::recentCrash(folder, bundle, QDateTime::fromSecsSinceEpoch(0));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->details.endsWith(u"+0x1a2b")) << report->details.toStdString();
}

TEST_F(RecentCrashTest, ALogOfExactlySixteenMebibytesIsReadOneByteMoreIsNot)
{
    const QString folder = temp.file(QStringLiteral("reports"));
    QByteArray log = logOf(header(), body());
    // JSON allows spaces after the value, so the padding brings the log to the exact limit without
    // changing its content.
    log.append(QByteArray(crashLogSizeLimit - log.size(), ' '));
    writeLog(folder + QStringLiteral("/Tarnwick-fits.ips"), log, 2'000'000'000);
    EXPECT_TRUE(AppReport::recentCrash(folder, bundle, QDateTime::fromSecsSinceEpoch(0)));
    log.append(' ');
    // Overwrites the same file, so no smaller log remains that could give a report instead.
    writeLog(folder + QStringLiteral("/Tarnwick-fits.ips"), log, 2'000'000'000);
    EXPECT_FALSE(AppReport::recentCrash(folder, bundle, QDateTime::fromSecsSinceEpoch(0)));
}

} // namespace
