// The folder viewer and launch at login in a home of the test's own: the
// desktop's own xdg-mime tells who opens folders before, after and after
// giving the role back; the user's files come back byte for byte; the
// activation file reaches a real D-Bus daemon; autostart entries pass the
// desktop's validator whatever the program's path holds.

#include "model/system/desktopintegration.h"

#include "platform/appfolders.h"
#include "platform/mimeapps.h"
#include "platform/userdefaults.h"
#include "support/testsupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;
using model::DesktopIntegration;

namespace {

// Two installed programs claim folders, Tarnwick and another viewer, so the role can really pass
// between them and back.
class DesktopIntegrationTest : public TempFolderTest {
protected:
    DesktopIntegrationTest()
        : defaults(temp.file(QStringLiteral("defaults.json")))
    {
        // xdg-mime picks its way of asking by this variable. Unset, the answers do not depend on
        // the desktop the tests run under.
        qunsetenv("XDG_CURRENT_DESKTOP");
        applications = platform::AppFolders::dataHome() + QStringLiteral("/applications/");
        install(QStringLiteral("tarnwick.desktop"));
        install(QStringLiteral("other-viewer.desktop"));
    }

    void install(const QString& id)
    {
        // The MimeType line makes the entry a candidate for folders. Its command is true, which
        // does nothing if it is ever started.
        writeFile(applications + id,
            "[Desktop Entry]\nType=Application\nName=" + id.toUtf8() + "\nExec=true %U\nMimeType=inode/directory;\n");
    }

    // Asks the desktop's own tool in a separate process, so a test does not rely on the
    // integration's view of its own change. The tool ends its answer with a line break, which is
    // trimmed.
    static QString queried()
    {
        const CommandOutput out
            = runCommand(QStringLiteral("/usr/bin/xdg-mime"), {"query", "default", "inode/directory"});
        return QString::fromUtf8(out.standardOutput).trimmed();
    }

    // The program path matters only to the tests that read the activation file or the autostart
    // entry. The others take the default.
    DesktopIntegration integration(const QString& executable = QStringLiteral("/usr/bin/tarnwick"))
    {
        return DesktopIntegration(defaults, {QStringLiteral("tarnwick.desktop"), executable, QStringLiteral("Vostrel")});
    }

    QString list() const { return platform::MimeApps::userListPath(); }

    platform::UserDefaults defaults;
    QString applications;
};

TEST_F(DesktopIntegrationTest, TakesTheFolderViewerAndGivesItBackExactly)
{
    // The user's own list, with keys and comments of its own.
    const QByteArray original = "# kept\n[Default Applications]\ntext/plain=other-viewer.desktop\n"
                                "inode/directory=other-viewer.desktop\n\n[Added Associations]\nimage/png=x.desktop;\n";
    writeFile(list(), original);
    // Makes sure the desktop honours the prepared list before anything is changed. Otherwise the
    // later answers would prove nothing.
    ASSERT_EQ(queried(), QStringLiteral("other-viewer.desktop"));
    DesktopIntegration viewer = integration();
    EXPECT_FALSE(viewer.isFolderViewer());

    // No value means success. A failure comes back as the text to show.
    EXPECT_EQ(viewer.setFolderViewer(true), std::nullopt);
    EXPECT_EQ(queried(), QStringLiteral("tarnwick.desktop"));
    EXPECT_TRUE(viewer.isFolderViewer());
    EXPECT_TRUE(readFile(list()).contains("text/plain=other-viewer.desktop\n"));
    // Taking the role also writes the activation file, and giving it back removes that file again.
    EXPECT_TRUE(QFileInfo::exists(DesktopIntegration::fileManagerServicePath()));
    // Asking again changes nothing and keeps the first state for the way back.
    EXPECT_EQ(viewer.setFolderViewer(true), std::nullopt);

    EXPECT_EQ(viewer.setFolderViewer(false), std::nullopt);
    EXPECT_EQ(queried(), QStringLiteral("other-viewer.desktop"));
    // The comment, the blank line and the second section must all survive the round trip, so the
    // whole file is compared.
    EXPECT_EQ(readFile(list()), original);
    EXPECT_FALSE(QFileInfo::exists(DesktopIntegration::fileManagerServicePath()));
    // The remembered state is dropped once it is used, so a later change starts from what it finds
    // then.
    EXPECT_FALSE(defaults.contains(QStringLiteral("previousFolderHandler")));
}

TEST_F(DesktopIntegrationTest, FilesThatWereNotThereAreNotThereAfterwards)
{
    // No list exists yet, so the answer is whatever the desktop picks by itself. It is noted and
    // not assumed.
    const QString before = queried();
    DesktopIntegration viewer = integration();
    ASSERT_EQ(viewer.setFolderViewer(true), std::nullopt);
    EXPECT_EQ(queried(), QStringLiteral("tarnwick.desktop"));
    // The direct call gives the role back just as setFolderViewer(false) does in the other tests.
    ASSERT_EQ(viewer.restorePreviousViewer(), std::nullopt);
    EXPECT_EQ(queried(), before);
    // The list was created by taking the role, so it is removed and not left behind empty.
    EXPECT_FALSE(QFileInfo::exists(list()));
    EXPECT_FALSE(QFileInfo::exists(DesktopIntegration::fileManagerServicePath()));
}

TEST_F(DesktopIntegrationTest, ChangesMadeMeanwhileByOthersStay)
{
    writeFile(list(), "[Default Applications]\ninode/directory=other-viewer.desktop\n");
    DesktopIntegration viewer = integration();
    ASSERT_EQ(viewer.setFolderViewer(true), std::nullopt);
    // Another program adds a key of its own while we hold the role.
    writeFile(list(), readFile(list()) + "text/html=browser.desktop\n");
    ASSERT_EQ(viewer.setFolderViewer(false), std::nullopt);
    // Putting the saved copy of the whole file back would lose the text/html line. Only the folder
    // line returns to its old value.
    EXPECT_EQ(readFile(list()),
        QByteArray("[Default Applications]\ninode/directory=other-viewer.desktop\ntext/html=browser.desktop\n"));
    EXPECT_EQ(queried(), QStringLiteral("other-viewer.desktop"));
}

TEST_F(DesktopIntegrationTest, AViewerThatIsGoneIsNotGivenTheRole)
{
    writeFile(list(), "[Default Applications]\ninode/directory=other-viewer.desktop\n");
    DesktopIntegration viewer = integration();
    ASSERT_EQ(viewer.setFolderViewer(true), std::nullopt);
    const QByteArray ours = readFile(list());
    // Removing the desktop entry is what makes a program count as no longer installed.
    QFile::remove(applications + QStringLiteral("other-viewer.desktop"));
    EXPECT_EQ(viewer.restorePreviousViewer(), QStringLiteral("The previous folder viewer is no longer installed."));
    // A refusal leaves the list as it was, so folders still have a viewer that exists.
    EXPECT_EQ(readFile(list()), ours);
    EXPECT_TRUE(viewer.isFolderViewer());
}

TEST_F(DesktopIntegrationTest, AChangeTheDesktopDoesNotTakeIsUndone)
{
    const QByteArray original = "[Default Applications]\ninode/directory=other-viewer.desktop\n";
    writeFile(list(), original);
    // The desktop does not know an entry that is not installed.
    QFile::remove(applications + QStringLiteral("tarnwick.desktop"));
    DesktopIntegration viewer = integration();
    // Writing the list is not enough for success: the desktop must also name the new viewer. Here
    // it cannot, and the list, the activation file and the saved state all go back.
    EXPECT_EQ(viewer.setFolderViewer(true), QStringLiteral("The desktop did not take the folder viewer change."));
    EXPECT_EQ(readFile(list()), original);
    EXPECT_FALSE(QFileInfo::exists(DesktopIntegration::fileManagerServicePath()));
    EXPECT_EQ(queried(), QStringLiteral("other-viewer.desktop"));
    EXPECT_FALSE(defaults.contains(QStringLiteral("previousMimeApps")));
}

TEST_F(DesktopIntegrationTest, TheActivationFileStartsThisProgramForFileManagerCalls)
{
    // A space, quotes and a percent sign test the quoting. No such program is needed, because the
    // bus only lists the service and is never asked to start it.
    const QString program = temp.file(QStringLiteral("my apps/tarnwick \"100%\""));
    ASSERT_EQ(integration(program).setFolderViewer(true), std::nullopt);
    // A session bus started now reads the user's service folder.
    QProcess daemon;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the daemon at the data folder the activation file was written to.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), platform::AppFolders::dataHome());
    daemon.setProcessEnvironment(environment);
    // Without forking the daemon stays a child that can be ended below. It prints its address on
    // standard output, where the next lines read it.
    daemon.start(QStringLiteral("/usr/bin/dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    {
        // The inner block lets go of this connection object before the named connection is closed.
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("activation-test"));
        ASSERT_TRUE(bus.isConnected());
        // Activatable names come from service files, so the name is listed although nobody owns it
        // on this bus.
        const auto names = bus.interface()->activatableServiceNames();
        ASSERT_TRUE(names.isValid());
        EXPECT_TRUE(names.value().contains(QStringLiteral("org.freedesktop.FileManager1")));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("activation-test"));
    daemon.terminate();
    daemon.waitForFinished(10000);
    const QByteArray service = readFile(model::DesktopIntegration::fileManagerServicePath());
    // The whole path stands in quotes, and each quote inside it gets two backslashes: one level is
    // undone when the file's value is read, the other when the command line is split. The percent
    // sign stays as it is.
    EXPECT_TRUE(service.contains("Exec=\"" + temp.file(QStringLiteral("my apps/tarnwick \\\\\"100%\\\\\"")).toUtf8() + "\"\n"))
        << service.toStdString();
}

TEST_F(DesktopIntegrationTest, LaunchAtLoginWritesAValidEntryAndTakesItAway)
{
    // In a desktop entry a percent sign starts a field code, and quotes and the dollar sign need
    // escaping, so a plain copy of this path would not do.
    const QString program = temp.file(QStringLiteral("it's my \"apps\"/100% $x/tarnwick"));
    DesktopIntegration login = integration(program);
    EXPECT_FALSE(login.launchesAtLogin());
    ASSERT_EQ(login.setLaunchAtLogin(true), std::nullopt);
    EXPECT_TRUE(login.launchesAtLogin());
    // The validator exits with 0 only if it finds no error in the entry.
    const CommandOutput validated = runCommand(QStringLiteral("/usr/bin/desktop-file-validate"), {login.autostartPath()});
    EXPECT_EQ(validated.exitCode, 0) << validated.standardOutput.toStdString();
    ASSERT_EQ(login.setLaunchAtLogin(false), std::nullopt);
    EXPECT_FALSE(login.launchesAtLogin());
    // There was no entry before, so switching off deletes the file.
    EXPECT_FALSE(QFileInfo::exists(login.autostartPath()));
}

TEST_F(DesktopIntegrationTest, TheUsersOwnAutostartEntryComesBack)
{
    DesktopIntegration login = integration();
    // Switched off by the desktop's settings: it does not count as on.
    const QByteArray own = "[Desktop Entry]\nType=Application\nName=Mine\nExec=/opt/mine --quiet\nHidden=true\n";
    writeFile(login.autostartPath(), own);
    // The file exists, but Hidden=true switches it off, so existence alone does not decide the
    // answer.
    EXPECT_FALSE(login.launchesAtLogin());
    ASSERT_EQ(login.setLaunchAtLogin(true), std::nullopt);
    EXPECT_TRUE(login.launchesAtLogin());
    ASSERT_EQ(login.setLaunchAtLogin(false), std::nullopt);
    // Switching off restores the entry that was replaced, its Hidden line included, and does not
    // delete it.
    EXPECT_EQ(readFile(login.autostartPath()), own);
}

TEST_F(DesktopIntegrationTest, AFolderLinkHasAnEmptyHostAndAnEncodedPath)
{
    // The empty host leaves three slashes in a row. The space becomes %20 and é its two UTF-8
    // bytes, %C3%A9, while the slashes of the path stay.
    EXPECT_EQ(model::folderLink(QStringLiteral("/home/u/My Folder/été")),
        QStringLiteral("tarnwick:///home/u/My%20Folder/%C3%A9t%C3%A9"));
    // Left bare, # would start a fragment and ? a query, and the path would end early.
    EXPECT_EQ(model::folderLink(QStringLiteral("/a/100%#?")), QStringLiteral("tarnwick:///a/100%25%23%3F"));
    // A relative path has no place in such a link, so the result is empty.
    EXPECT_EQ(model::folderLink(QStringLiteral("relative")), QString());
}

} // namespace
