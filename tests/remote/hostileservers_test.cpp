// Servers that lie or stop: a file listed smaller than it is, a listing
// never answered, a server that stops answering in the middle of a
// session, and a program killed while it waits on one. Every wait ends with
// a message within its bound, no download passes its budget, and nothing
// of ours is left running or written.

#include "remote/remoteprovider.h"
#include "remoteservers.h"

#include "platform/paths.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <csignal>
#include <cstdlib>

using namespace tarnwick;
using namespace tarnwick::test;
using remote::RemoteItem;
using remote::RemoteProvider;
namespace detail = remote::detail;
namespace Paths = platform::Paths;

namespace {

class HostileServerTest : public TempFolderTest {
protected:
    void TearDown() override { detail::stallSeconds = 30; }
};

// Every file below `folder` that holds `secret`.
QStringList holding(const QString& folder, const QByteArray& secret)
{
    QStringList found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (readFile(file).contains(secret))
            found << file;
    }
    return found;
}

} // namespace

// A file listed as 10 bytes that is 16 MiB: its download stops as the bytes
// pass the listed size and a margin, with our message, on a volume far
// smaller than the file, and leaves nothing.
TEST_F(HostileServerTest, AFileWhoseListedSizeLiesStopsAtItsBudget)
{
    const QString root = temp.file(u"root"_qs);
    writeFile(root + u"/big"_qs, QByteArray(16 * 1024 * 1024, 'b'));
    writeFile(temp.file(u"listing"_qs), "-rw-r--r-- 1 0 0 10 Jan  2 03:04 big\r\n");
    PyFtpServer server(root, {.mlsd = false, .listing = temp.file(u"listing"_qs)});
    REQUIRE_SERVER(server);
    const RemoteProvider provider = server.provider();
    const auto listed = provider.listBlocking(u"/"_qs);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().size, 10);
    TmpfsMount small(temp.file(u"small"_qs), "size=1m,mode=0755");
    if (!small.mounted())
        GTEST_SKIP() << small.refusal().toStdString();
    EXPECT_EQ(errorMessageOf([&] { provider.download(listed.front(), u"/"_qs, small.path()); }),
        RemoteProvider::changedDuringDownloadMessage(u"big"_qs));
    EXPECT_TRUE(entriesOf(small.path()).isEmpty());
}

// A listing the server never answers, and a server that stops answering
// in the middle of a session: over FTP and SFTP the call ends with the
// stall message soon after the bound, and a cancel ends it at once.
TEST_F(HostileServerTest, AServerThatStopsAnsweringEndsTheCallWithAMessage)
{
    detail::stallSeconds = 1;
    const QString root = temp.file(u"root"_qs);
    writeFile(root + u"/folder/file"_qs, "f");
    {
        SCOPED_TRACE("a listing never answered");
        PyFtpServer server(root, {.stall = true});
        REQUIRE_SERVER(server);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(failureOf([&] { server.provider().listBlocking(u"/"_qs); }), detail::stalledMessage);
        EXPECT_LT(timer.elapsed(), 10000);
    }
    const auto stopped = [&](const RemoteProvider& provider, const QString& folder,
                             const std::function<QList<qint64>()>& serving) {
        ASSERT_EQ(provider.listBlocking(folder).size(), 1u);
        const QList<qint64> processes = serving();
        ASSERT_FALSE(processes.isEmpty());
        signalAll(processes, SIGSTOP);
        const auto resume = qScopeGuard([&] { signalAll(processes, SIGCONT); });
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(failureOf([&] { provider.listBlocking(folder); }), detail::stalledMessage);
        EXPECT_LT(timer.elapsed(), 10000);

        platform::CancelToken cancel;
        auto future = provider.list(folder, cancel);
        QThread::msleep(200);
        timer.restart();
        cancel.cancel();
        EXPECT_THROW(future.waitForFinished(), platform::Cancelled);
        EXPECT_LT(timer.elapsed(), 1000);
    };
    {
        SCOPED_TRACE("FTP");
        PyFtpServer server(root, {});
        REQUIRE_SERVER(server);
        stopped(server.provider(), u"/folder"_qs, [&] { return QList<qint64>{server.pid()}; });
    }
    {
        SCOPED_TRACE("SFTP");
        SshServer server;
        REQUIRE_SERVER(server);
        // The process that serves the connection, and the one that listens:
        // a new connection then waits too.
        stopped(server.provider(), root + u"/folder"_qs,
            [&] { return descendants(server.pid()) + QList<qint64>{server.pid()}; });
    }
}

// A child process that logs in with a key's passphrase and then waits on a
// server that stopped answering is killed: nothing it started runs on, and
// no file anywhere holds the passphrase.
TEST(HostileServerKillChild, Run)
{
    if (!std::getenv("TEST_HOSTILE_CHILD"))
        GTEST_SKIP() << "runs only as the child of a kill test";
    ensureCoreApplication();
    const RemoteProvider provider(testConnection(remote::RemoteProtocol::sftp,
                                      quint16(qEnvironmentVariableIntValue("TEST_SSH_PORT")), currentUserName()),
        QString::fromUtf8(SshServer::passphrase), qEnvironmentVariable("TEST_SSH_KNOWN_HOSTS"),
        qEnvironmentVariable("TEST_SSH_LOCKED_CONFIG"));
    const QString folder = qEnvironmentVariable("TEST_FOLDER");
    provider.listBlocking(folder);
    writeFile(qEnvironmentVariable("TEST_MARKER"), "connected");
    // Waits on the stopped server until killed.
    for (;;)
        provider.listBlocking(folder);
}

TEST_F(HostileServerTest, AKilledProgramLeavesNoProcessAndNoSecret)
{
    SshServer server;
    REQUIRE_SERVER(server);
    const QString folder = temp.file(u"served"_qs);
    writeFile(folder + u"/file"_qs, "f");
    const QString runtime = temp.file(u"run"_qs);
    const QString scratch = temp.file(u"tmp"_qs);
    makeFolder(runtime);
    makeFolder(scratch);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    const QString marker = temp.file(u"marker"_qs);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : sshChildEnvironment(server))
        environment.insert(name, value);
    environment.insert(u"TEST_SSH_LOCKED_CONFIG"_qs, Paths::parentOf(server.userConfig()) + u"/locked.config"_qs);
    environment.insert(u"TEST_HOSTILE_CHILD"_qs, u"1"_qs);
    environment.insert(u"TEST_FOLDER"_qs, folder);
    environment.insert(u"TEST_MARKER"_qs, marker);
    environment.insert(u"XDG_RUNTIME_DIR"_qs, runtime);
    environment.insert(u"TMPDIR"_qs, scratch);
    child.setProcessEnvironment(environment);
    child.start(QFileInfo(u"/proc/self/exe"_qs).canonicalFilePath(), {u"--gtest_filter=HostileServerKillChild.Run"_qs});
    ASSERT_TRUE(child.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(marker) && timer.elapsed() < 30000 && child.state() == QProcess::Running)
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo::exists(marker)) << child.readAllStandardError().toStdString();
    const QList<qint64> serving = descendants(server.pid());
    signalAll(serving, SIGSTOP);
    const auto resume = qScopeGuard([&] { signalAll(serving, SIGCONT); });
    QThread::msleep(300);
    // Its one worker alone runs beside it, stopped here so that it can
    // notice nothing: the program's death still ends it.
    const QList<qint64> ours = descendants(child.processId());
    ASSERT_EQ(ours.size(), 1);
    EXPECT_EQ(readFile(QStringLiteral("/proc/%1/comm").arg(ours.front())), "tarnwick-remote\n");
    signalAll(ours, SIGSTOP);
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    QElapsedTimer ending;
    ending.start();
    while (!processEnded(ours.front()) && ending.elapsed() < 10000)
        QThread::msleep(20);
    EXPECT_TRUE(processEnded(ours.front())) << "the worker outlived the program";
    const QByteArray secret(SshServer::passphrase);
    EXPECT_TRUE(holding(runtime, secret).isEmpty());
    EXPECT_TRUE(holding(scratch, secret).isEmpty());
    EXPECT_TRUE(holding(temp.path(), secret).isEmpty()) << holding(temp.path(), secret).join(u' ').toStdString();
}
