// Runs on a private session bus of its own (dbus-run-session): starts the
// real program on a virtual X server, as a person would.
#include "support/testsupport.h"

#include <QDir>
#include <QProcess>

using namespace tarnwick;

namespace {

const QString program = QStringLiteral(TARNWICK_PROGRAM);

class ProgramTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        server.setProgram(QStringLiteral("/usr/bin/Xvfb"));
        server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24")});
        server.start();
        ASSERT_TRUE(server.waitForReadyRead(20'000)) << "no virtual X server";
        display = u':' + QString::fromLatin1(server.readLine().trimmed());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    void TearDown() override
    {
        server.terminate();
        server.waitForFinished(5000);
    }

    // Runs an X tool on our display and returns its output.
    QByteArray xdotool(const QStringList& arguments, int timeoutMs = 20'000)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("/usr/bin/xdotool"), arguments);
        EXPECT_TRUE(tool.waitForFinished(timeoutMs)) << arguments.join(u' ').toStdString();
        return tool.readAllStandardOutput().trimmed();
    }

    QProcess server;
    QString display;
    QProcessEnvironment environment;
};

TEST_F(ProgramTest, StartsShowsItsWindowTakesASecondLaunchAndQuitsCleanly)
{
    ASSERT_FALSE(qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty()) << "needs its own session bus";
    const QString folder = temp.file(QStringLiteral("Start Here"));
    test::writeFile(folder + QStringLiteral("/note.txt"), "x");

    QProcess tarnwick;
    tarnwick.setProcessEnvironment(environment);
    tarnwick.setProcessChannelMode(QProcess::ForwardedChannels);
    tarnwick.start(program, {folder});
    ASSERT_TRUE(tarnwick.waitForStarted());

    const QByteArray window
        = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--name"), QStringLiteral("^Vostrel$")})
              .split('\n')
              .value(0);
    ASSERT_FALSE(window.isEmpty()) << "no window shown";

    // A second launch hands its folder over and ends at once.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(program, {temp.path()});
    ASSERT_TRUE(second.waitForFinished(20'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(tarnwick.state(), QProcess::Running);

    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(window)});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    ASSERT_TRUE(tarnwick.waitForFinished(20'000)) << "did not quit";
    EXPECT_EQ(tarnwick.exitStatus(), QProcess::NormalExit) << "crashed";
    EXPECT_EQ(tarnwick.exitCode(), 0);
    EXPECT_TRUE(test::entriesOf(temp.file(QStringLiteral("home/.local/state/Tarnwick/DiagnosticReports"))).isEmpty())
        << "a crash report was left";
}

} // namespace
