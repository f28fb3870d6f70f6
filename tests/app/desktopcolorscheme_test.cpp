// Runs on a private session bus of its own (dbus-run-session): a settings
// portal on that bus, and GNOME's setting through the real gsettings tool
// over a key file of the test's own, decide and change the preferred colour
// scheme. Also the restarted instance's wait for the old one.
#include "app/desktopcolorscheme.h"
#include "app/instancerestart.h"

#include "support/testsupport.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick;
using app::DesktopColorScheme;
using model::DesktopScheme;

namespace {

// The settings interface of a desktop portal, serving the one key.
class SettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 1;

public slots:
    QDBusVariant ReadOne(const QString& group, const QString& key)
    {
        if (group != u"org.freedesktop.appearance" || key != u"color-scheme")
            return QDBusVariant(QVariant());
        return QDBusVariant(QVariant::fromValue(scheme));
    }

signals:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

public:
    void change(uint value)
    {
        scheme = value;
        emit SettingChanged(u"org.freedesktop.appearance"_qs, u"color-scheme"_qs, QDBusVariant(QVariant::fromValue(value)));
    }
};

class DesktopColorSchemeTest : public test::TempFolderTest {
protected:
    ~DesktopColorSchemeTest() override
    {
        if (portalThread.isRunning()) {
            portalBus.unregisterObject(u"/org/freedesktop/portal/desktop"_qs);
            portalBus.unregisterService(u"org.freedesktop.portal.Desktop"_qs);
            portalThread.quit();
            portalThread.wait();
        }
        QDBusConnection::disconnectFromBus(u"portal"_qs);
    }

    // The portal answers on a connection and thread of its own, as another
    // process would, while the watcher waits for its answer.
    void startPortal()
    {
        portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"portal"_qs);
        ASSERT_TRUE(portalBus.isConnected());
        // Registered first: the bus gives the object helpers of its own,
        // which move with it.
        ASSERT_TRUE(portalBus.registerObject(
            u"/org/freedesktop/portal/desktop"_qs, &portal, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(portalBus.registerService(u"org.freedesktop.portal.Desktop"_qs));
        portal.moveToThread(&portalThread);
        portalThread.start();
    }

    QThread portalThread;
    SettingsPortal portal;
    QDBusConnection portalBus{u"none"_qs};
};

TEST_F(DesktopColorSchemeTest, ThePortalsPreferenceIsReadAndFollowed)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    startPortal();
    DesktopColorScheme watcher(QDBusConnection::sessionBus(), {});
    EXPECT_EQ(watcher.source(), u"portal");
    EXPECT_EQ(watcher.scheme(), DesktopScheme::dark);

    QSignalSpy changed(&watcher, &DesktopColorScheme::schemeChanged);
    const struct {
        uint portal;
        DesktopScheme scheme;
    } steps[] = {{2, DesktopScheme::light}, {0, DesktopScheme::noPreference}, {7, DesktopScheme::noPreference},
        {1, DesktopScheme::dark}};
    for (const auto& step : steps) {
        QMetaObject::invokeMethod(&portal, [this, value = step.portal] { portal.change(value); });
        if (step.scheme != watcher.scheme())
            ASSERT_TRUE(changed.wait(10000)) << step.portal;
        EXPECT_EQ(watcher.scheme(), step.scheme) << step.portal;
    }
    EXPECT_EQ(changed.count(), 3) << "an unchanged preference says nothing";
}

TEST_F(DesktopColorSchemeTest, WithoutAPortalGnomesSettingIsReadAndFollowed)
{
    // GNOME's setting in a key file of the test's own (its configuration
    // folder is inside the temporary folder).
    qputenv("GSETTINGS_BACKEND", "keyfile");
    const auto restore = qScopeGuard([] { qunsetenv("GSETTINGS_BACKEND"); });
    const auto set = [](const char* value) {
        QProcess process;
        process.start(u"/usr/bin/gsettings"_qs,
            {u"set"_qs, u"org.gnome.desktop.interface"_qs, u"color-scheme"_qs, QString::fromLatin1(value)});
        return process.waitForFinished(10000) && process.exitCode() == 0;
    };
    ASSERT_TRUE(set("prefer-dark"));
    DesktopColorScheme watcher(QDBusConnection::sessionBus(), u"/usr/bin/gsettings"_qs);
    EXPECT_EQ(watcher.source(), u"gnome");
    EXPECT_EQ(watcher.scheme(), DesktopScheme::dark);

    // The monitor starts on its own time: change until it has seen one.
    QSignalSpy changed(&watcher, &DesktopColorScheme::schemeChanged);
    bool following = false;
    for (int attempt = 0; attempt < 100 && !following; ++attempt) {
        ASSERT_TRUE(set(attempt % 2 ? "prefer-dark" : "prefer-light"));
        following = changed.wait(300);
    }
    ASSERT_TRUE(following);
    ASSERT_TRUE(set("prefer-light"));
    if (watcher.scheme() != DesktopScheme::light)
        ASSERT_TRUE(changed.wait(10000));
    EXPECT_EQ(watcher.scheme(), DesktopScheme::light);
    ASSERT_TRUE(set("default"));
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_EQ(watcher.scheme(), DesktopScheme::noPreference);
}

// The watcher in a program that is killed: started by
// TheMonitorDiesWithAKilledProgram, over a stand-in gsettings.
TEST(DesktopColorSchemeKilledChild, WatchesUntilKilled)
{
    const QByteArray tool = qgetenv("TARNWICK_TEST_GSETTINGS");
    if (tool.isEmpty())
        GTEST_SKIP() << "started by TheMonitorDiesWithAKilledProgram";
    static int argc = 1;
    static char name[] = "child";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    DesktopColorScheme watcher(QDBusConnection::sessionBus(), QString::fromLocal8Bit(tool));
    application.exec();
}

TEST_F(DesktopColorSchemeTest, TheMonitorDiesWithAKilledProgram)
{
    const auto eventually = [](const std::function<bool()>& condition) {
        const QDeadlineTimer deadline(20000);
        while (!condition() && !deadline.hasExpired())
            QThread::msleep(20);
        return condition();
    };
    // A gsettings that answers "get" and, as "monitor", says its process
    // number and waits for ever.
    const QString tool = temp.file(u"gsettings"_qs);
    const QString monitorPid = temp.file(u"monitor.pid"_qs);
    test::writeFile(tool, "#!/bin/sh\nif [ \"$1\" = get ]; then echo \"'prefer-dark'\"; exit 0; fi\n"
                          "echo $$ > \"" + QFile::encodeName(monitorPid) + "\"\nexec sleep 600\n");
    ASSERT_EQ(::chmod(QFile::encodeName(tool).constData(), 0700), 0);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TARNWICK_TEST_GSETTINGS"_qs, tool);
    child.setProcessEnvironment(environment);
    child.start(QFileInfo(u"/proc/self/exe"_qs).symLinkTarget(), {u"--gtest_filter=DesktopColorSchemeKilledChild.*"_qs});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(eventually([&] { return !test::readFile(monitorPid).trimmed().isEmpty(); }));
    const pid_t monitor = pid_t(test::readFile(monitorPid).trimmed().toInt());
    ASSERT_GT(monitor, 0);
    ASSERT_EQ(::kill(monitor, 0), 0);
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(20000));
    // Gone, not just orphaned (a zombie is reaped by whoever adopts it).
    EXPECT_TRUE(eventually([&] { return ::kill(monitor, 0) != 0; })) << "the monitor outlived the program";
}

TEST_F(DesktopColorSchemeTest, NeitherPortalNorGnomeMeansNoPreference)
{
    DesktopColorScheme watcher(QDBusConnection::sessionBus(), temp.file(u"no-gsettings"_qs));
    EXPECT_EQ(watcher.source(), u"none");
    EXPECT_EQ(watcher.scheme(), DesktopScheme::noPreference);
}

TEST(InstanceRestartTest, TheNewInstanceWaitsUntilTheOldOneHasEnded)
{
    // The old instance: a child that ends when told.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t old = ::fork();
    if (old == 0) {
        char byte;
        ::close(pipe[1]);
        [[maybe_unused]] auto got = ::read(pipe[0], &byte, 1);
        ::_exit(0);
    }
    ::close(pipe[0]);

    QStringList arguments{u"/data"_qs, app::InstanceRestart::option, QString::number(old)};
    EXPECT_FALSE(app::InstanceRestart::awaitPredecessor(arguments, QDeadlineTimer(200)))
        << "still running at the deadline";
    EXPECT_EQ(arguments, QStringList{u"/data"_qs}) << "the option is no folder to open";

    // It ends (and is reaped) while we wait.
    [[maybe_unused]] auto wrote = ::write(pipe[1], "x", 1);
    ::close(pipe[1]);
    ::waitpid(old, nullptr, 0);
    arguments = QStringList{app::InstanceRestart::option, QString::number(old)};
    EXPECT_TRUE(app::InstanceRestart::awaitPredecessor(arguments, QDeadlineTimer(10000)));
    EXPECT_TRUE(arguments.isEmpty());

    // Without the option nothing waits; a malformed id is dropped.
    arguments = QStringList{u"/data"_qs};
    EXPECT_TRUE(app::InstanceRestart::awaitPredecessor(arguments));
    arguments = QStringList{app::InstanceRestart::option, u"nope"_qs};
    EXPECT_TRUE(app::InstanceRestart::awaitPredecessor(arguments));
    EXPECT_EQ(arguments, QStringList{u"nope"_qs});
}

} // namespace

#include "desktopcolorscheme_test.moc"
