/*
 * Checks the icon images, a complete icon switch by a real helper process, and the reading of the
 * status file that a switch can leave behind. The switch test uses an ended process and a small
 * script in place of the program, then checks the installed files in the temporary folder. Work
 * done by the helper is awaited with timeouts, since it runs outside the test process.
 */
#include "app/appiconservice.h"

#include "support/testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::app;

namespace {

class AppIconServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Pixmaps and window icons need a QApplication, and a process may have only one, so an
        // existing one is kept. argc and argv are static because QApplication refers to them for
        // as long as it lives.
        if (!qApp) {
            static int argc = 1;
            static char name[] = "appiconservice_test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
    test::TempFolder temp;
};

TEST_F(AppIconServiceTest, EveryChoiceHasItsImage)
{
    for (auto choice : {model::AppIconChoice::blue, model::AppIconChoice::dark, model::AppIconChoice::clearLight,
             model::AppIconChoice::clearDark, model::AppIconChoice::tintedLight, model::AppIconChoice::tintedDark})
        EXPECT_FALSE(AppIconService::image(choice).pixmap(64).isNull()) << platform::titleOf(choice).toStdString();
}

TEST_F(AppIconServiceTest, ASwitchStartsTheHelperWhichInstallsTheIconOnceTheProgramHasEnded)
{
    // The program the helper waits for has ended; the one it starts again
    // leaves a mark.
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(ended.waitForStarted());
    // The process id has to be read before waitForFinished(), because QProcess reports 0 once the
    // process has ended.
    const qint64 pid = ended.processId();
    ended.waitForFinished();
    const QString program = temp.file(QStringLiteral("bin/tarnwick"));
    // The script creates a file named after itself, here bin/tarnwick.started, which shows that
    // the helper started it.
    test::writeFile(program, "#!/bin/sh\ntouch \"$0.started\"\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    SystemAppIconService::prepare(model::AppIconChoice::dark, SystemAppIconService::Relaunch{program, pid});
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    // The mark appears only after the relaunch, so the files checked below are read once it
    // exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(program + QStringLiteral(".started")); }, 20000));
    const QString entry = SystemAppIconService::desktopEntryPath();
    const QString text = QString::fromUtf8(test::readFile(entry));
    // The line feeds on both sides make this match a whole line, not part of a longer key or
    // value.
    EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=tarnwick\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nX-Tarnwick-Icon-Choice=Dark\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(u"MimeType=inode/directory;x-scheme-handler/tarnwick;"));
    QFile resource(AppIconService::resourcePath(model::AppIconChoice::dark));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    // The installed icon has to equal the embedded resource byte for byte.
    EXPECT_EQ(test::readFile(temp.file(QStringLiteral("home/.local/share/icons/hicolor/scalable/apps/tarnwick.svg"))),
        resource.readAll());
    // The desktop database now knows the program for its scheme.
    const QString cache = QString::fromUtf8(test::readFile(entry.section(u'/', 0, -2) + QStringLiteral("/mimeinfo.cache")));
    EXPECT_TRUE(cache.contains(u"x-scheme-handler/tarnwick=tarnwick.desktop")) << cache.toStdString();
    // A successful switch leaves no message, and no staged copy.
    EXPECT_FALSE(SystemAppIconService::previousError());
    EXPECT_FALSE(QFile::exists(SystemAppIconService::statusFile()));
    // The staged copy may still exist when the program starts again, so its removal is awaited
    // too.
    EXPECT_TRUE(QTest::qWaitFor([] { return QDir(SystemAppIconService::updateFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }, 10000));
}

TEST_F(AppIconServiceTest, ThePreviousErrorIsToldOnce)
{
    // Only an object with success set to the boolean false and a string as message gives a text.
    // Any object is used up by the reading, even one with fields of the wrong type, while text
    // that is not JSON or a top-level array leaves the file in place.
    const struct {
        const char* status;
        const char* message; // nullptr: none
        bool fileStays;
    } cases[] = {
        {R"({"success":false,"message":"Disk full."})", "Disk full.", false},
        {R"({"success":true,"choice":"Dark"})", nullptr, false},
        {R"({"success":false})", nullptr, false},
        {R"({"success":false,"message":7})", nullptr, false},
        {R"({"message":"x"})", nullptr, false},
        {R"({"success":"false","message":"x"})", nullptr, false},
        {R"(not json)", nullptr, true},
        {R"([false])", nullptr, true},
    };
    for (const auto& c : cases) {
        test::writeFile(SystemAppIconService::statusFile(), c.status);
        const auto message = SystemAppIconService::previousError();
        if (c.message) {
            EXPECT_EQ(message, QString::fromUtf8(c.message)) << c.status;
        } else {
            EXPECT_FALSE(message) << c.status;
        }
        EXPECT_EQ(QFile::exists(SystemAppIconService::statusFile()), c.fileStays) << c.status;
        // A second call gives nothing in either case, whether the file was removed or stayed.
        EXPECT_FALSE(SystemAppIconService::previousError()) << "told once: " << c.status;
        // Clears files that stay, so that each case starts without one.
        QFile::remove(SystemAppIconService::statusFile());
    }
}

} // namespace
