// The icon helper program run for real, from a staging folder as the
// program leaves it: the icon and desktop entry it installs (validated, the
// choice recorded), the status file, the program started again and the
// staging folder gone; its refusals; and both files put back when a step
// after the writes fails.

#include "platform/appfolders.h"
#include "platform/modules.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

class IconHelperTest : public TempFolderTest {
protected:
    IconHelperTest()
    {
        staging = temp.file(QUuid::createUuid().toString(QUuid::WithoutBraces));
        makeFolder(staging);
        helper = staging + QStringLiteral("/icon-helper");
        // A copy is run, not the built helper itself, because a successful run deletes the staging
        // folder with everything in it.
        EXPECT_TRUE(QFile::copy(platform::Modules::find(QStringLiteral("tarnwick-icon-helper")), helper));
        writeFile(staging + QStringLiteral("/Tarnwick-Dark.svg"), "<svg dark/>");
        // The program started again: it leaves a mark.
        program = temp.file(QStringLiteral("my apps/tarnwick \"100%\""));
        // In the script $0 is its own path, so the mark is the program's path with .started added.
        // The space, quotes and percent sign in that path put the quoting of the desktop entry to
        // the test.
        writeFile(program, "#!/bin/sh\ntouch \"$0.started\"\n");
        // Without the execute permission the script could not be started.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        status = temp.file(QStringLiteral("result.json"));
        // The helper works out its data folder in a process of its own; the paths below are right
        // only if both arrive at the same place.
        data = platform::AppFolders::dataHome();
    }

    // The id of a process that has ended.
    static QString endedProcess()
    {
        QProcess process;
        process.start(QStringLiteral("/bin/true"), {});
        // The id is known only once the process has started and is no longer available after it
        // has finished, so it is read between the two waits.
        process.waitForStarted();
        const qint64 id = process.processId();
        // Also collects the ended process, so that its id no longer names a process at all.
        process.waitForFinished();
        return QString::number(id);
    }

    // Backups go to a runtime folder of the test's own.
    CommandOutput runHelper(const QStringList& arguments)
    {
        makeFolder(runtime());
        return runCommand(helper, arguments, 60000, {{QStringLiteral("XDG_RUNTIME_DIR"), runtime()}});
    }
    QString runtime() const { return temp.file(QStringLiteral("runtime")); }

    // A missing or broken status file gives an empty object, so a comparison fails with a clear
    // difference.
    QJsonObject result() const { return QJsonDocument::fromJson(readFile(status)).object(); }
    QString entryPath() const { return data + QStringLiteral("/applications/tarnwick.desktop"); }
    QString iconPath() const { return data + QStringLiteral("/icons/hicolor/scalable/apps/tarnwick.svg"); }

    QString staging, helper, program, status, data;
};

TEST_F(IconHelperTest, InstallsTheIconAndAValidEntryThenStartsTheProgramAgain)
{
    ASSERT_EQ(runHelper({program, QStringLiteral("Dark"), endedProcess(), status}).exitCode, 0);
    EXPECT_EQ(result(), (QJsonObject{{"success", true}, {"choice", "Dark"}})) << readFile(status).toStdString();
    EXPECT_EQ(readFile(iconPath()), QByteArray("<svg dark/>"));
    const QByteArray entry = readFile(entryPath());
    EXPECT_TRUE(entry.contains("\nIcon=tarnwick\n"));
    EXPECT_TRUE(entry.contains("\nX-Tarnwick-Icon-Choice=Dark\n"));
    // The name holds "100%". Each quote is escaped with a backslash for the Exec quoting, and that
    // backslash is doubled because the value is a string of a desktop entry. The percent sign is
    // doubled because a single one starts a field code such as %U.
    EXPECT_TRUE(entry.contains("Exec=\"" + temp.file(QStringLiteral("my apps/tarnwick \\\\\"100%%\\\\\"")).toUtf8() + "\" %U\n"))
        << entry.toStdString();
    const CommandOutput validated = runCommand(QStringLiteral("/usr/bin/desktop-file-validate"), {entryPath()});
    EXPECT_EQ(validated.exitCode, 0) << validated.standardOutput.toStdString();
    // The program runs in a process of its own and may leave its mark after the helper has exited,
    // hence the wait of up to 10 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(program + QStringLiteral(".started")); }, 10000));
    EXPECT_FALSE(QFileInfo::exists(staging));
    // The backups made during the run are removed after success as well.
    EXPECT_TRUE(QDir(runtime()).isEmpty());
}

TEST_F(IconHelperTest, RefusesWhatItCannotDoAndChangesNothing)
{
    const QString ended = endedProcess();
    // The first four rows vary one argument each: a choice in the wrong case, the process id 1, an
    // id that is no number and a program without an absolute path. ClearLight gets another
    // message, because only the Dark icon lies beside the helper.
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{program, QStringLiteral("dark"), ended, status}, "The app cannot be updated at this location."},
        {{program, QStringLiteral("Dark"), QStringLiteral("1"), status}, "The app cannot be updated at this location."},
        {{program, QStringLiteral("Dark"), QStringLiteral("x"), status}, "The app cannot be updated at this location."},
        {{QStringLiteral("tarnwick"), QStringLiteral("Dark"), ended, status}, "The app cannot be updated at this location."},
        {{program, QStringLiteral("ClearLight"), ended, status}, "The selected icon is missing."},
    };
    // A helper outside a staging folder leaves its folder alone.
    helper = temp.file(QStringLiteral("tools/tarnwick-icon-helper"));
    makeFolder(temp.file(QStringLiteral("tools")));
    ASSERT_TRUE(QFile::copy(staging + QStringLiteral("/icon-helper"), helper));
    ASSERT_TRUE(QFile::copy(staging + QStringLiteral("/Tarnwick-Dark.svg"), temp.file(QStringLiteral("tools/Tarnwick-Dark.svg"))));
    for (const auto& c : cases) {
        // Removed first, so that the result read below cannot come from the row before.
        QFile::remove(status);
        // A refusal is told through the status file; the exit code stays 0.
        EXPECT_EQ(runHelper(c.arguments).exitCode, 0);
        EXPECT_EQ(result(), (QJsonObject{{"success", false}, {"message", c.message}})) << c.arguments.join(u' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(entryPath()));
    }
    // Without the fourth argument there is no status file to write to, so here the exit code alone
    // reports the refusal.
    EXPECT_EQ(runHelper({program, QStringLiteral("Dark"), ended}).exitCode, 2);
    EXPECT_TRUE(QFileInfo::exists(temp.file(QStringLiteral("tools/Tarnwick-Dark.svg"))));
}

TEST_F(IconHelperTest, AFailedStepPutsBothFilesBack)
{
    // Both files exist beforehand with contents unlike the helper's own, so a restored file can be
    // told from a new one and from a deleted one.
    writeFile(entryPath(), "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n");
    writeFile(iconPath(), "<svg mine/>");
    // The desktop database cannot be written: the last step fails.
    makeFolder(data + QStringLiteral("/applications/mimeinfo.cache"));
    // The failure still exits with 0, as a refusal does; success and message in the status file
    // carry the outcome.
    ASSERT_EQ(runHelper({program, QStringLiteral("Dark"), endedProcess(), status}).exitCode, 0);
    EXPECT_EQ(result().value(QStringLiteral("success")), false);
    EXPECT_FALSE(result().value(QStringLiteral("message")).toString().isEmpty());
    EXPECT_EQ(readFile(entryPath()), QByteArray("[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n"));
    EXPECT_EQ(readFile(iconPath()), QByteArray("<svg mine/>"));
    EXPECT_TRUE(QDir(runtime()).isEmpty()) << "no backup is left behind";
}

} // namespace
