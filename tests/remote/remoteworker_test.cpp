// The worker process that holds an account's sessions: one killed or
// stopped in the middle of a listing or a transfer fails that call with a
// message, soon, and leaves nothing; the next call gets a new worker. The
// worker is handed descriptors, never the path of a local file.

#include "remote/remoteprovider.h"
#include "remote/remoteworker.h"
#include "remoteservers.h"

#include "platform/paths.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>

#include <csignal>
#include <future>

using namespace tarnwick;
using namespace tarnwick::test;
using remote::RemoteProvider;
namespace detail = remote::detail;

namespace {

class RemoteWorkerTest : public TempFolderTest {
protected:
    void TearDown() override { detail::workerSilenceMilliseconds = 5000; }
};

QList<qint64> workers()
{
    QList<qint64> found;
    for (const pid_t pid : detail::runningWorkers())
        found << pid;
    return found;
}

// The size of the one file in `folder` (a download's staging file), -1
// while there is none.
qint64 stagedBytes(const QString& folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    return entries.size() == 1 ? entries.front().size() : -1;
}

} // namespace

TEST_F(RemoteWorkerTest, AWorkerKilledOrStoppedMidCallFailsThatCallAloneAndTheNextGetsANewOne)
{
    detail::workerSilenceMilliseconds = 1000;
    const QString served = temp.file(u"served"_qs);
    writeFile(served + u"/folder/file"_qs, "f");
    // Sparse on the server: only what arrives before the worker ends is
    // written here.
    {
        QFile big(served + u"/big"_qs);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(qint64(2) << 30));
    }
    SshServer server;
    REQUIRE_SERVER(server);
    for (const int signal : {SIGKILL, SIGSTOP}) {
        for (const bool listing : {true, false}) {
            SCOPED_TRACE(std::string(signal == SIGKILL ? "killed" : "stopped") + (listing ? " listing" : " download"));
            const RemoteProvider provider = server.provider();
            ASSERT_EQ(provider.listBlocking(served + u"/folder"_qs).size(), 1u);
            ASSERT_EQ(workers().size(), 1);
            const qint64 worker = workers().front();
            const QString local = temp.file(u"local-%1-%2"_qs.arg(signal).arg(listing));
            makeFolder(local);
            // A listing waits on a server that stopped; a download is cut
            // while its bytes arrive.
            QList<qint64> serving;
            if (listing) {
                serving = descendants(server.pid());
                signalAll(serving, SIGSTOP);
            }
            const auto resume = qScopeGuard([&] { signalAll(serving, SIGCONT); });
            auto failure = std::async(std::launch::async, [&] {
                return failureOf([&] {
                    if (listing) {
                        provider.listBlocking(served + u"/folder"_qs);
                    } else {
                        remote::RemoteItem item = listedEntry(u"big"_qs);
                        item.size = qint64(2) << 30;
                        provider.download(item, served, local, {}, 1);
                    }
                });
            });
            QElapsedTimer waited;
            waited.start();
            if (listing)
                QThread::msleep(300);
            else
                while (stagedBytes(local) <= 0 && waited.elapsed() < 20000)
                    QThread::usleep(200);
            ASSERT_NE(failure.wait_for(std::chrono::seconds(0)), std::future_status::ready)
                << failure.get().toStdString();
            QElapsedTimer timer;
            timer.start();
            ::kill(pid_t(worker), signal);
            EXPECT_EQ(failure.get(), signal == SIGKILL ? detail::workerLostMessage : detail::workerHungMessage);
            EXPECT_LT(timer.elapsed(), signal == SIGKILL ? 1000 : 4000);
            QElapsedTimer ending;
            ending.start();
            while (!processEnded(worker) && ending.elapsed() < 2000)
                QThread::msleep(5);
            EXPECT_TRUE(processEnded(worker));
            EXPECT_TRUE(entriesOf(local).isEmpty()) << "a cut download leaves nothing";
            signalAll(serving, SIGCONT);
            serving.clear();
            EXPECT_EQ(provider.listBlocking(served + u"/folder"_qs).size(), 1u);
            ASSERT_EQ(workers().size(), 1);
            EXPECT_NE(workers().front(), worker);
            provider.close();
        }
    }
}

// Everything the program tells a worker while trees go up and come down,
// over SFTP and FTP: remote paths, the account and descriptors; no
// local path, in any encoding.
TEST_F(RemoteWorkerTest, TheWorkerIsNeverToldTheNameOfALocalFile)
{
    static std::mutex mutex;
    static QList<QByteArray> requests;
    detail::onWorkerRequest = [](const platform::HelperMessage& request) {
        const std::lock_guard lock(mutex);
        requests << request.bytes;
    };
    const auto unhook = qScopeGuard([] { detail::onWorkerRequest = nullptr; });
    const QString marker = u"only-here-3f9c"_qs;
    const QString local = temp.file(marker);
    writeFile(local + u"/tree/a.txt"_qs, "a");
    writeFile(local + u"/tree/sub/b.txt"_qs, "b");
    SshServer ssh;
    REQUIRE_SERVER(ssh);
    const QString sshRoot = temp.file(u"ssh-served"_qs);
    makeFolder(sshRoot);
    const QString ftpRoot = temp.file(u"ftp-served"_qs);
    makeFolder(ftpRoot);
    PyFtpServer ftp(ftpRoot, {});
    REQUIRE_SERVER(ftp);
    for (const auto& [provider, folder] :
        {std::pair{ssh.provider(), sshRoot}, std::pair{ftp.provider(), QStringLiteral("/")}}) {
        provider.upload(local + u"/tree"_qs, folder);
        const QString back = local + u"/back-"_qs + QString::number(int(provider.connection().kind));
        makeFolder(back);
        provider.download(listedEntry(u"tree"_qs, true), folder, back);
        EXPECT_EQ(readFile(back + u"/tree/sub/b.txt"_qs), "b");
    }
    const std::lock_guard lock(mutex);
    EXPECT_GT(requests.size(), 10);
    QByteArray wide;
    for (const QChar c : marker)
        wide += QByteArray(1, '\0') + char(c.unicode());
    for (const QByteArray& request : std::as_const(requests)) {
        EXPECT_FALSE(request.contains(marker.toUtf8()));
        EXPECT_FALSE(request.contains(wide));
    }
}

// A listing reaches the program in batches bounded by their size as well
// as their count: 3,000 links whose targets are 3,000 bytes each make
// 2,048 entries far larger than the largest message the wire takes.
TEST_F(RemoteWorkerTest, AListingOfLongLinkTargetsArrivesWhole)
{
    const QString served = temp.file(u"links"_qs);
    makeFolder(served);
    const QByteArray target = QByteArray(2999, 't') + '/';
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(
            ::symlink(target.constData(), platform::Paths::encode(served + u"/l"_qs + QString::number(i)).constData()),
            0);
    SshServer server;
    REQUIRE_SERVER(server);
    const auto items = server.provider().listBlocking(served);
    ASSERT_EQ(items.size(), 3000u);
    for (const remote::RemoteItem& item : items)
        ASSERT_EQ(item.linkTarget, QString::fromLatin1(target));
}

// Closing the provider, as closing a pane or quitting does, ends every
// transfer in flight at once; the worker lets go of the files it was
// writing soon after, and nothing is left of them.
TEST_F(RemoteWorkerTest, ClosingEndsEveryTransferAtOnce)
{
    const QString served = temp.file(u"served"_qs);
    makeFolder(served);
    for (const QString& name : {u"one"_qs, u"two"_qs}) {
        QFile big(served + u'/' + name);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(qint64(2) << 30));
    }
    SshServer server;
    REQUIRE_SERVER(server);
    const RemoteProvider provider = server.provider();
    std::vector<std::future<QString>> transfers;
    QStringList locals;
    for (const QString& name : {u"one"_qs, u"two"_qs}) {
        const QString local = temp.file(u"local-"_qs + name);
        makeFolder(local);
        locals << local;
        transfers.push_back(std::async(std::launch::async, [&provider, name, local, &served] {
            remote::RemoteItem item = listedEntry(name);
            item.size = qint64(2) << 30;
            try {
                provider.download(item, served, local, {}, 1);
            } catch (const platform::Cancelled&) {
                return u"cancelled"_qs;
            }
            return u"finished"_qs;
        }));
    }
    QElapsedTimer waited;
    waited.start();
    while ((stagedBytes(locals[0]) <= 0 || stagedBytes(locals[1]) <= 0) && waited.elapsed() < 20000)
        QThread::usleep(200);
    ASSERT_EQ(workers().size(), 1);
    const qint64 worker = workers().front();
    QElapsedTimer timer;
    timer.start();
    provider.close();
    for (auto& transfer : transfers)
        EXPECT_EQ(transfer.get(), u"cancelled"_qs);
    EXPECT_LT(timer.elapsed(), 1000);
    for (const QString& local : locals)
        EXPECT_TRUE(entriesOf(local).isEmpty());
    const auto holdsALocalFile = [&] {
        const QByteArray root = platform::Paths::encode(temp.path());
        QDirIterator descriptors(
            QStringLiteral("/proc/%1/fd").arg(worker), QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        while (descriptors.hasNext()) {
            char target[4096];
            const ssize_t length
                = ::readlink(platform::Paths::encode(descriptors.next()).constData(), target, sizeof target);
            if (length > 0 && QByteArray(target, length).startsWith(root))
                return true;
        }
        return false;
    };
    timer.restart();
    while (holdsALocalFile() && timer.elapsed() < 5000)
        QThread::msleep(10);
    EXPECT_FALSE(holdsALocalFile());
}
