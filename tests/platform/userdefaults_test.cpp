/*
 * Sets values in one UserDefaults and reads them back through another on the same path, so that a
 * value counts as kept only when the file supplies it. Other tests hand the store a file with
 * loose permissions, damaged text or extreme values, or fill the disk under it. The last writes
 * before a process ends need a real process: this program is started again, filtered to one test
 * that an ordinary run skips, and environment variables tell it the path and the way to end.
 */
#include "platform/userdefaults.h"

#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

using namespace tarnwick::platform;
using namespace tarnwick::test;

namespace {

using UserDefaultsTest = TempFolderTest;

TEST_F(UserDefaultsTest, TypedValuesSurviveAReloadAndOtherTypesReadAsAbsent)
{
    auto& defaults = UserDefaults::standard();
    // The path lies under the temporary folder, which shows that the shared store does not touch
    // the real home.
    EXPECT_EQ(defaults.filePath(), temp.path() + QStringLiteral("/home/.config/Tarnwick/defaults.json"));
    QSignalSpy changed(&defaults, &UserDefaults::changed);

    defaults.set(QStringLiteral("text"), QStringLiteral("hello"));
    // The length is given because the data starts with a zero byte; taken as a C string it would
    // be empty.
    defaults.set(QStringLiteral("blob"), QByteArray("\x00\x01", 2));
    defaults.set(QStringLiteral("flag"), true);
    defaults.set(QStringLiteral("count"), 1);
    defaults.set(QStringLiteral("map"), QVariantMap{{QStringLiteral("pdf"), false}});
    EXPECT_EQ(changed.count(), 5);

    UserDefaults reread(defaults.filePath());
    EXPECT_EQ(reread.string(QStringLiteral("text")), QStringLiteral("hello"));
    EXPECT_EQ(reread.data(QStringLiteral("blob")), QByteArray("\x00\x01", 2));
    EXPECT_FALSE(reread.data(QStringLiteral("text")).has_value()) << "a stored text is no data";
    EXPECT_FALSE(reread.string(QStringLiteral("blob")).has_value());
    EXPECT_EQ(reread.boolean(QStringLiteral("flag")), true);
    EXPECT_EQ(reread.boolean(QStringLiteral("count")), true) << "the number 1 reads as a Boolean";
    EXPECT_EQ(reread.integer(QStringLiteral("count")), 1);
    EXPECT_EQ(reread.dictionary(QStringLiteral("map"))->value(QStringLiteral("pdf")).toBool(), false);

    defaults.remove(QStringLiteral("text"));
    EXPECT_FALSE(UserDefaults(defaults.filePath()).contains(QStringLiteral("text")));
}

// The mask drops the file type, so 0100600 gives 0600. A failed stat gives 0, which matches none
// of the modes expected below.
unsigned modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The stored session names the folders the user has open: only the user may
// read it, also where an older version left the file and its folder open.
TEST_F(UserDefaultsTest, StoredValuesArePrivateEvenWhereTheyWereOpenBefore)
{
    for (const bool leftOpen : {false, true}) {
        SCOPED_TRACE(leftOpen ? "left open" : "fresh");
        const QString config = temp.file(QStringLiteral("home/.config"));
        const QString folder = config + QStringLiteral("/Tarnwick");
        const QString path = folder + QStringLiteral("/defaults.json");
        // Removes the folder of the round before. In the fresh round it stays absent, and the
        // store has to create it with the right mode itself.
        QDir(folder).removeRecursively();
        QDir().mkpath(config);
        if (leftOpen) {
            writeFile(path, "{}");
            ::chmod(QFile::encodeName(path).constData(), 0644);
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        }
        ::chmod(QFile::encodeName(config).constData(), 0755);
        UserDefaults defaults(path);
        defaults.set(QStringLiteral("sessionTabs"), QVariantList{QStringLiteral("/home/someone/Private")});
        // The modes are read straight from the disk, so the write has to be finished first.
        defaults.flush();
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(config), 0755u) << "the folder above ours is the user's";
    }
}

TEST_F(UserDefaultsTest, DamagedFileReadsAsEmptyAndIsReplacedWhole)
{
    const QString path = temp.file(QStringLiteral("defaults.json"));
    // Text cut off in the middle of a key, valid JSON that is no object, and an entry whose value
    // does not fit its type.
    const QByteArray damaged[] = {"{\"a\": {\"type\":\"string\",\"val", "[]", "{\"a\": {\"type\":\"data\",\"value\":3}}"};
    for (const QByteArray& bytes : damaged) {
        writeFile(path, bytes);
        UserDefaults defaults(path);
        EXPECT_FALSE(defaults.contains(QStringLiteral("a")));
        defaults.set(QStringLiteral("b"), 2.5);
        EXPECT_EQ(UserDefaults(path).number(QStringLiteral("b")), 2.5);
    }
    // No temporary file of the atomic write is left beside it.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("defaults.json")});
}

TEST_F(UserDefaultsTest, TooDeepArraysAndFarDatesReadAsAbsentAlone)
{
    const QString path = temp.file(QStringLiteral("defaults.json"));
    const auto nestedArray = [](int levels) {
        QByteArray json = R"({"type":"bool","value":true})";
        for (int i = 0; i < levels; ++i)
            json = R"({"type":"array","value":[)" + json + "]}";
        return json;
    };
    // Dates are seconds from the start of 2001, so 86400 is 2 January. As milliseconds, -9.3e15
    // would be -9.3e18, just past the lower limit of 64 bits at about -9.22e18, and 1e300 is far
    // beyond the upper one.
    writeFile(path,
        R"({"deep":)" + nestedArray(5000) + R"(,"fine":)" + nestedArray(3)
            + R"(,"far":{"type":"date","value":1e300},"past":{"type":"date","value":-9.3e15},)"
            + R"("when":{"type":"date","value":86400}})");
    UserDefaults defaults(path);
    EXPECT_FALSE(defaults.contains(QStringLiteral("deep")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("far")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("past")));
    EXPECT_TRUE(defaults.array(QStringLiteral("fine")));
    EXPECT_EQ(defaults.date(QStringLiteral("when")), QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC));

    // Nor is such a value stored.
    QVariant deep = true;
    for (int i = 0; i < 5000; ++i)
        deep = QVariantList{deep};
    // The refused value must neither reach the file nor cost the entries already there: "fine" is
    // still read afterwards.
    defaults.set(QStringLiteral("deep"), deep);
    EXPECT_FALSE(UserDefaults(path).contains(QStringLiteral("deep")));
    EXPECT_TRUE(UserDefaults(path).array(QStringLiteral("fine")));
}

TEST_F(UserDefaultsTest, AFullDiskLeavesTheEarlierFileWhole)
{
    TmpfsMount small(temp.file(QStringLiteral("small")), "size=64k,mode=0755");
    if (!small.mounted())
        GTEST_SKIP() << small.refusal().toStdString();
    const QString folder = small.path() + QStringLiteral("/Tarnwick");
    const QString path = folder + QStringLiteral("/defaults.json");
    UserDefaults(path).set(QStringLiteral("kept"), QStringLiteral("earlier"));
    const QByteArray earlier = readFile(path);
    // Makes sure that there was something to keep; otherwise two empty reads would pass as equal
    // below.
    ASSERT_TRUE(earlier.contains("earlier"));
    fillVolume(small.path());

    UserDefaults defaults(path);
    defaults.set(QStringLiteral("later"), QString(1000, u'x'));
    defaults.flush();
    // Equal bytes show that the failed write did not truncate the file in place.
    EXPECT_EQ(readFile(path), earlier);
    EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("defaults.json")}) << "no half-written file is left";
    EXPECT_EQ(defaults.string(QStringLiteral("kept")), QStringLiteral("earlier"));
    EXPECT_TRUE(defaults.contains(QStringLiteral("later"))) << "the change stays in memory";
}

// A child process of the test below: sets values and ends the way it is told,
// at once, while the last write is still under way.
constexpr char childFile[] = "TARNWICK_DEFAULTS_CHILD_FILE";
constexpr char childEnding[] = "TARNWICK_DEFAULTS_CHILD_ENDING";
// 4,194,304 characters, so that the write takes long enough for the process to end meanwhile.
constexpr qsizetype bulkSize = 4 << 20;

TEST(UserDefaultsChild, SetsValuesAndEnds)
{
    const QString path = qEnvironmentVariable(childFile);
    if (path.isEmpty())
        GTEST_SKIP() << "started by UserDefaultsTest.ValuesSetRightBeforeTheProcessEndsAreInTheFile";
    const QString ending = qEnvironmentVariable(childEnding);
    // Never destroyed, as a store held in a static is not before the writer ends.
    auto* defaults = new UserDefaults(path);
    // No QCoreApplication has been made here. std::exit runs exit handlers and destroys statics,
    // but not the store on the heap, so its destructor cannot be what saves the values.
    if (ending == u"exit") {
        defaults->set(QStringLiteral("bulk"), QString(bulkSize, u'x'));
        defaults->set(QStringLiteral("last"), ending);
        std::exit(0);
    }
    // QCoreApplication keeps referring to argc and argv, so they must outlive it.
    static int argc = 1;
    static char name[] = "child";
    static char* argv[] = {name, nullptr};
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    defaults->set(QStringLiteral("bulk"), QString(bulkSize, u'x'));
    defaults->set(QStringLiteral("last"), ending);
    // Destroying the application has to bring the pending values into the file, since _exit below
    // gives no later chance.
    application.reset();
    // Written at once now, on this thread.
    defaults->set(QStringLiteral("after"), true);
    // No exit hook runs: what is in the file was there when the application went.
    ::_exit(0);
}

TEST_F(UserDefaultsTest, ValuesSetRightBeforeTheProcessEndsAreInTheFile)
{
    // The link names this very program, so the child holds the test that the filter selects.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    for (const QString& ending : {QStringLiteral("exit"), QStringLiteral("application")}) {
        SCOPED_TRACE(ending.toStdString());
        const QString path = temp.file(ending + QStringLiteral("/defaults.json"));
        const auto child = runCommand(self, {QStringLiteral("--gtest_filter=UserDefaultsChild.SetsValuesAndEnds")},
            60000, {{QString::fromLatin1(childFile), path}, {QString::fromLatin1(childEnding), ending}});
        ASSERT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
        EXPECT_EQ(child.standardError, QByteArray());
        UserDefaults stored(path);
        EXPECT_EQ(stored.string(QStringLiteral("last")), ending);
        // A missing value counts as length 0. The full length shows that the large text was not
        // cut off.
        EXPECT_EQ(stored.string(QStringLiteral("bulk")).value_or(QString()).size(), bulkSize);
        // Only this ending sets a value after the application is gone.
        if (ending == u"application") {
            EXPECT_EQ(stored.boolean(QStringLiteral("after")), true);
        }
    }
}

TEST(VariantAsBoolean, OnlyBooleansAndZeroOrOne)
{
    EXPECT_EQ(variantAsBoolean(QVariant(false)), false);
    EXPECT_EQ(variantAsBoolean(QVariant(qint64(0))), false);
    EXPECT_EQ(variantAsBoolean(QVariant(1.0)), true);
    // An empty result means no Boolean, which is different from false: 2 and the text "true" are
    // not converted.
    EXPECT_FALSE(variantAsBoolean(QVariant(qint64(2))).has_value());
    EXPECT_FALSE(variantAsBoolean(QVariant(QStringLiteral("true"))).has_value());
    EXPECT_FALSE(variantAsBoolean(QVariant()).has_value());
}

} // namespace
