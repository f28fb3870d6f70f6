// Runs on a private session bus of its own (dbus-run-session): starts the
// real program on a virtual X server, as a person would.
#include "platform/userdefaults.h"
#include "support/testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

using namespace tarnwick;

namespace {

const QString program = QStringLiteral(TARNWICK_PROGRAM);

class ProgramTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        server.setProgram(QStringLiteral("/usr/bin/Xvfb"));
        server.setArguments(test::virtualDisplayArguments());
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

    // Waits until the condition holds, looking every 50 ms.
    static bool eventually(const std::function<bool()>& condition, int timeoutMs = 20'000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(50);
        }
        return true;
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

// What a benchmark waits for from outside: asked by the environment, the
// program says when its window is shown and when the folder's rows are, in
// that order, with their number.
TEST_F(ProgramTest, ReportsWhenItsWindowAndThenItsRowsAreShown)
{
    const QString folder = temp.file(QStringLiteral("Three"));
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        test::writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x");
    QProcessEnvironment asked = environment;
    asked.insert(QStringLiteral("TARNWICK_REPORT_SHOWN"), QStringLiteral("1"));
    QProcess tarnwick;
    tarnwick.setProcessEnvironment(asked);
    tarnwick.setReadChannel(QProcess::StandardError);
    tarnwick.start(program, {folder});
    QStringList reports;
    while (reports.size() < 2 && tarnwick.waitForReadyRead(20'000))
        while (tarnwick.canReadLine())
            if (const QString line = QString::fromUtf8(tarnwick.readLine()).trimmed(); line.startsWith(u"tarnwick: "))
                reports.append(line);
    tarnwick.terminate();
    ASSERT_TRUE(tarnwick.waitForFinished(20'000));
    EXPECT_EQ(reports, (QStringList{QStringLiteral("tarnwick: window shown"), QStringLiteral("tarnwick: rows shown 3")}));
}

// The road a new user takes first: type a folder's path into the address
// bar, go up, back and forward, then type a path that does not exist and be
// told so. The stored session says where the window is.
TEST_F(ProgramTest, TheFirstRoadTypesAPathMovesAroundAndIsToldOfAMissingOne)
{
    const QString start = temp.file(QStringLiteral("Start Here"));
    const QString photos = start + QStringLiteral("/Photos 2026");
    test::writeFile(start + QStringLiteral("/note.txt"), "x");
    test::writeFile(photos + QStringLiteral("/beach.jpg"), "x");
    const QString defaults = temp.file(QStringLiteral("home/.config/Tarnwick/defaults.json"));
    // The folder of the last tab, the one the folder opened in.
    const auto shown = [&] {
        const QJsonObject stored = QJsonDocument::fromJson(test::readFile(defaults)).object();
        const QJsonArray tabs
            = stored.value(QStringLiteral("sessionTabs")).toObject().value(QStringLiteral("value")).toArray();
        return tabs.last().toObject().value(QStringLiteral("value")).toString();
    };

    // Past the first-run sheet, which would take the typed keys.
    {
        platform::UserDefaults stored(defaults);
        stored.set(QStringLiteral("accessSetupCompletedV1"), true);
        stored.flush();
    }

    QProcess tarnwick;
    tarnwick.setProcessEnvironment(environment);
    tarnwick.setProcessChannelMode(QProcess::ForwardedChannels);
    tarnwick.start(program, {start});
    ASSERT_TRUE(tarnwick.waitForStarted());
    const QString pid = QString::number(tarnwick.processId());
    const auto windows = [&] {
        const QByteArray found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--pid"), pid, QStringLiteral("--name"), QStringLiteral(".")});
        return found.isEmpty() ? QList<QByteArray>() : found.split('\n');
    };
    ASSERT_TRUE(eventually([&] { return windows().size() == 1; })) << "no window shown";
    const QString window = QString::fromLatin1(windows().first());
    // A person looks before typing; keys sent while the window is still
    // being mapped can reach no widget at all.
    QThread::msleep(500);
    const auto keys = [&](const QStringList& chords) {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} + chords);
    };
    const auto typePath = [&](const QString& path) {
        keys({QStringLiteral("ctrl+l")});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), path});
        keys({QStringLiteral("Return")});
    };

    typePath(photos);
    EXPECT_TRUE(eventually([&] { return shown() == photos; })) << shown().toStdString();
    keys({QStringLiteral("ctrl+Up")});
    EXPECT_TRUE(eventually([&] { return shown() == start; })) << shown().toStdString();
    keys({QStringLiteral("ctrl+bracketleft")});
    EXPECT_TRUE(eventually([&] { return shown() == photos; })) << shown().toStdString();
    keys({QStringLiteral("ctrl+bracketright")});
    EXPECT_TRUE(eventually([&] { return shown() == start; })) << shown().toStdString();

    // A folder that is not there: an alert, and the window stays where it was.
    typePath(temp.file(QStringLiteral("No Such Folder")));
    ASSERT_TRUE(eventually([&] { return windows().size() == 2; })) << "no alert shown";
    for (const QByteArray& shownWindow : windows())
        if (QString::fromLatin1(shownWindow) != window)
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(shownWindow)});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(eventually([&] { return windows().size() == 1; })) << "the alert stayed";
    EXPECT_EQ(shown(), start);

    keys({QStringLiteral("ctrl+q")});
    ASSERT_TRUE(tarnwick.waitForFinished(20'000)) << "did not quit";
    EXPECT_EQ(tarnwick.exitStatus(), QProcess::NormalExit) << "crashed";
    EXPECT_EQ(tarnwick.exitCode(), 0);
}

} // namespace
