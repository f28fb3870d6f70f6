/*
 * Runs uploads and downloads of RemoteProvider against live SFTP, FTPS and FTP servers and judges
 * them by what lies on disk afterwards. The served folders are on this machine, so a test builds
 * its files directly, moves them through the provider and reads both ends without it. A download
 * starts from a RemoteItem, mostly taken from a listing by itemOf, and the size in that item is
 * what the transfer is held to. Trees are compared by TransferFingerprint digest, failures by
 * their exact message where it is fixed, and the destination is then listed to show that no
 * partial or staged file stayed behind.
 */
#include "remote/remoteprovider.h"
#include "shared/transferfingerprint.h"
#include "remoteservers.h"
#include "remote/remotedetail.h"

#include "platform/treewalk.h"
#include "shared/storageerror.h"

#include "platform/paths.h"

#include <QDir>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::test;
using remote::RemoteItem;
using remote::RemoteProtocol;
using remote::RemoteProvider;
using shared::TransferFingerprint;
namespace Paths = platform::Paths;

namespace {

// Builds the expected text from the error type itself, so the tests follow a change of wording and
// pin only which error comes and which name it carries.
QString alreadyExists(const QString& name)
{
    return shared::StorageError::alreadyExists(name).localizedDescription();
}

// The path goes through Paths::encode to the system call, so a name that is not UTF-8 reaches the
// disk with its bytes unchanged. The parent folder must exist already. A failed ASSERT returns
// from this helper only, and the calling test goes on.
void rawFile(const QString& path, const QByteArray& content)
{
    // O_EXCL makes an existing file a failure instead of a silent overwrite, so a caller that
    // wants new content must remove the old file first.
    const int fd = ::open(Paths::encode(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, content.constData(), std::size_t(content.size())), content.size());
    ::close(fd);
}

// Makes a symbolic link, the target first and the link's own path second, as symlink takes them.
// The target is stored as given and need not exist, which lets tests make links that dangle or
// lead outside.
void link(const QString& target, const QString& path)
{
    ASSERT_EQ(::symlink(Paths::encode(target).constData(), Paths::encode(path).constData()), 0) << path.toStdString();
}

QString linkTarget(const QString& path)
{
    char buffer[4096];
    // readlink writes no terminating zero, so the returned length alone says where the target
    // ends. A missing path or one that is not a link gives a null string, which then fails the
    // caller's comparison.
    const ssize_t length = ::readlink(Paths::encode(path).constData(), buffer, sizeof buffer);
    return length < 0 ? QString() : Paths::decode(QByteArray(buffer, length));
}

// Asks the server for a new listing at each call, so the item has the size the server reports now.
// A name that is not listed marks the test as failed but does not stop it: the caller goes on with
// a default item.
RemoteItem itemOf(const RemoteProvider& provider, const QString& folder, const QString& name)
{
    for (const RemoteItem& item : provider.listBlocking(folder))
        if (item.name == name)
            return item;
    ADD_FAILURE() << "not listed: " << name.toStdString();
    return {};
}

// The tree every protocol carries: hidden names, an accented name, a name
// that is not UTF-8 (where the server keeps bytes), empty files and folders,
// and a file larger than one read.
void makeTree(const QString& top, bool rawName)
{
    writeFile(top + u"/.hidden"_qs, "dot");
    writeFile(top + u"/café"_qs, "accent");
    writeFile(top + u"/with space"_qs, "");
    makeFolder(top + u"/empty"_qs);
    // 3145733 bytes, five past a whole number of mebibytes, so the last read is a short one.
    QByteArray large(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    // i * 31 alone repeats every 256 bytes, and blocks of 64 KiB would all look alike. Adding i /
    // 977 sets them apart: byte 0 is 0, while byte 65536 is 0 + 67, so a block written at the
    // wrong offset changes the digest.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 31 + i / 977);
    writeFile(top + u"/deep/er/large.bin"_qs, large);
    if (rawName)
        rawFile(top + u'/' + Paths::decode("raw-\xff"), "raw");
}

class RemoteTransfersTest : public TempFolderTest {
protected:
    // Unlike temp.file, which only gives a path, this also makes the folder, ready to be a
    // server's root or a download's destination.
    QString local(const QString& name)
    {
        const QString path = temp.file(name);
        makeFolder(path);
        return path;
    }
};

// One row of the protocol table. The provider is a function, so it is made when its round begins
// and not while the table is built. The two paths name one folder from both sides: for FTP the
// disk path is ftp-root and the remote path is "/".
struct Server {
    const char* name;
    std::function<RemoteProvider()> provider;
    // Where a remote folder for the test lies on this machine, and its path
    // on the server.
    QString disk;
    QString remote;
};

} // namespace

TEST_F(RemoteTransfersTest, TreesGoUpAndComeBackWholeOverEveryProtocol)
{
    SshServer& ssh = RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    VsftpServer& vsftpd = RemoteServers::vsftpd();
    REQUIRE_SERVER(vsftpd);
    const QString ftpRoot = local(u"ftp-root"_qs);
    PyFtpServer pyftp(ftpRoot, {});
    REQUIRE_SERVER(pyftp);

    const QString sshFolder = local(u"ssh-folder"_qs);
    const QString vsFolder = vsftpd.newFolder();
    // The SSH server sees this machine's own paths, so its two paths are equal. The FTPS folder
    // lies below the server's root, and the FTP server shows its root folder as "/".
    const std::vector<Server> servers{
        {"sftp", [&] { return ssh.provider(); }, sshFolder, sshFolder},
        {"ftps", [&] { return vsftpd.provider(); }, vsftpd.root() + vsFolder, vsFolder},
        {"ftp", [&] { return pyftp.provider(); }, ftpRoot, u"/"_qs},
    };
    for (const Server& server : servers) {
        SCOPED_TRACE(server.name);
        // The parent folder carries the protocol's name to keep the rounds apart, while the last
        // part stays "tree", the name the upload takes on the server.
        const QString source = temp.file(QStringLiteral("source-%1/tree").arg(QLatin1String(server.name)));
        // The comparison is false only for the FTPS row, so the name that is not UTF-8 is left out
        // there and sent over SFTP and plain FTP.
        makeTree(source, server.remote != vsFolder);
        // Has to follow makeTree, which creates the source folder on the way to the tree; rawFile
        // makes no folders.
        rawFile(temp.file(QStringLiteral("source-%1/single").arg(QLatin1String(server.name))), "one file");
        const RemoteProvider provider = server.provider();
        provider.upload(source, server.remote);
        provider.upload(Paths::parentOf(source) + u"/single"_qs, server.remote);
        EXPECT_EQ(TransferFingerprint::digest(server.disk + u"/tree"_qs), TransferFingerprint::digest(source));

        const QString back = local(QStringLiteral("back-%1").arg(QLatin1String(server.name)));
        for (const QString& name : {u"tree"_qs, u"single"_qs}) {
            // Heard from the watching thread while it runs, then at the end.
            std::mutex mutex;
            std::vector<std::pair<std::int64_t, std::int64_t>> heard;
            const auto download = provider.download(itemOf(provider, server.remote, name), server.remote, back, {}, 1,
                [&](std::int64_t done, std::int64_t total) {
                    std::lock_guard lock(mutex);
                    heard.emplace_back(done, total);
                });
            EXPECT_EQ(download.path, back + u'/' + name);
            EXPECT_TRUE(download.skippedLinks.isEmpty());
            // The total counts regular files only, not folders. With the raw name the tree has 3 +
            // 6 + 0 + 3145733 + 3 = 3145745 bytes, and the last report must give that number as
            // both done and total.
            const std::int64_t size = std::int64_t(platform::TreeWalk::sum(download.path).regularFileBytes);
            ASSERT_FALSE(heard.empty());
            EXPECT_EQ(heard.back(), std::pair(size, size));
            // Progress may repeat a value but may not go back.
            for (size_t i = 1; i < heard.size(); ++i)
                EXPECT_LE(heard[i - 1].first, heard[i].first);
        }
        EXPECT_EQ(TransferFingerprint::digest(back + u"/tree"_qs), TransferFingerprint::digest(source));
        EXPECT_EQ(readFile(back + u"/single"_qs), "one file");
        // The two targets are all that is listed, so no staging name outlived its download.
        EXPECT_EQ(entriesOf(back), (QStringList{u"single"_qs, u"tree"_qs}));

        // Neither direction replaces what is there.
        EXPECT_EQ(errorMessageOf([&] { provider.upload(source, server.remote); }), alreadyExists(u"tree"_qs));
        const QString changed = Paths::parentOf(source) + u"/single"_qs;
        // The new file differs from the one already sent, so an upload that overwrote it would
        // show "changed" on the server where "one file" is expected.
        ASSERT_TRUE(QFile::remove(changed));
        rawFile(changed, "changed");
        EXPECT_EQ(errorMessageOf([&] { provider.upload(changed, server.remote); }), alreadyExists(u"single"_qs));
        EXPECT_EQ(readFile(server.disk + u"/single"_qs), "one file");
        EXPECT_EQ(errorMessageOf(
                      [&] { provider.download(itemOf(provider, server.remote, u"single"_qs), server.remote, back); }),
            alreadyExists(u"single"_qs));
        EXPECT_EQ(readFile(back + u"/single"_qs), "one file");
    }
}

// Files come down with nothing asked per file but the file: curl's SIZE
// before each RETR made it wait for a 200 ms timer per file over FTPS on
// servers that begin a data connection's TLS only at the RETR, and the
// sizes are checked against the listing anyway.
TEST_F(RemoteTransfersTest, FtpDownloadsAskNothingPerFileButTheFile)
{
    const QString root = local(u"root"_qs);
    // Each file holds its own name, so contents swapped between files would change the digest.
    for (const QString& name : {u"a"_qs, u"b"_qs, u"c"_qs})
        writeFile(root + u"/folder/"_qs + name, name.toUtf8());
    writeFile(root + u"/single"_qs, "single");
    const QString log = temp.file(u"commands"_qs);
    PyFtpServer server(root, {.logCommands = log});
    REQUIRE_SERVER(server);
    const RemoteProvider provider = server.provider();
    const QString destination = local(u"destination"_qs);
    for (const QString& name : {u"folder"_qs, u"single"_qs})
        provider.download(itemOf(provider, u"/"_qs, name), u"/"_qs, destination);
    EXPECT_EQ(TransferFingerprint::digest(destination + u"/folder"_qs), TransferFingerprint::digest(root + u"/folder"_qs));
    EXPECT_EQ(readFile(destination + u"/single"_qs), "single");
    const QList<QByteArray> commands = readFile(log).split('\n');
    // Three files in the folder and the single one make four RETR commands.
    EXPECT_EQ(commands.count("RETR"), 4);
    EXPECT_EQ(commands.count("SIZE"), 0);
}

// A folder's files come over two connections at once, the one that listed
// the folder among them; a server that takes one connection from an address
// refuses the second, and the first then takes every file.
TEST_F(RemoteTransfersTest, FtpFolderDownloadsUseTwoConnectionsWhereTheServerAllowsThem)
{
    const QString root = local(u"root"_qs);
    // The files spread over seven subfolders, and sizes run from 0 for the first to 199 * 37 =
    // 7363 bytes, so empty files and many small ones are both shared out between the connections.
    for (int i = 0; i < 200; ++i)
        writeFile(root + QStringLiteral("/folder/%1/file-%2").arg(i % 7).arg(i), QByteArray(i * 37, char(i)));
    // 0 stands for no limit, 1 for a single connection. Log and destination are named after the
    // value, so one round's logins are not counted in the other's.
    for (const int connections : {0, 1}) {
        SCOPED_TRACE(connections);
        const QString log = temp.file(QStringLiteral("commands-%1").arg(connections));
        PyFtpServer server(root, {.logCommands = log, .connectionsPerAddress = connections});
        REQUIRE_SERVER(server);
        const RemoteProvider provider = server.provider();
        const QString destination = local(QStringLiteral("destination-%1").arg(connections));
        provider.download(itemOf(provider, u"/"_qs, u"folder"_qs), u"/"_qs, destination);
        EXPECT_EQ(
            TransferFingerprint::digest(destination + u"/folder"_qs), TransferFingerprint::digest(root + u"/folder"_qs));
        EXPECT_EQ(entriesOf(destination), QStringList{u"folder"_qs});
        // The refused connection never got to log in.
        EXPECT_EQ(readFile(log).split('\n').count("USER"), connections == 0 ? 2 : 1);
    }
}

TEST_F(RemoteTransfersTest, AFolderWhoseFtpListingNeverEndsStopsAtTheListingLimitAndLeavesNothing)
{
    const QString root = local(u"root"_qs);
    writeFile(root + u"/folder/only"_qs, "only");
    PyFtpServer server(root, {.entries = 1000000});
    REQUIRE_SERVER(server);
    // Made by hand, because itemOf would first have to read a listing from this same server. The
    // download needs only the name and the directory flag to start.
    RemoteItem folder;
    folder.name = u"folder"_qs;
    folder.directory = true;
    const QString destination = local(u"destination"_qs);
    EXPECT_EQ(errorMessageOf([&] { server.provider().download(folder, u"/"_qs, destination); }),
        platform::ProcessService::overflowMessage);
    EXPECT_TRUE(entriesOf(destination).isEmpty());
}

// Whatever ends a download early, nothing is left under the target's name
// or a staging name, and the message says what happened.
TEST_F(RemoteTransfersTest, AFailedDownloadLeavesNothing)
{
    const QString root = local(u"root"_qs);
    // Large enough to be still on its way when stopMidway sees the first bytes, and far too large
    // for the 1 MiB mount.
    QByteArray big(64 * 1024 * 1024, 'b');
    writeFile(root + u"/big"_qs, big);
    writeFile(root + u"/folder/one"_qs, "1");
    writeFile(root + u"/folder/two"_qs, "22");
    writeFile(root + u"/folder/three"_qs, "333");
    writeFile(root + u"/small"_qs, "small");
    PyFtpServer server(root, {});
    REQUIRE_SERVER(server);
    const RemoteProvider provider = server.provider();
    // Listed while everything is still in order: later blocks change the files, use a login that
    // cannot list, or pass the same items to the SFTP provider with root as the folder.
    const RemoteItem listedFolder = itemOf(provider, u"/"_qs, u"folder"_qs);
    const RemoteItem listedBig = itemOf(provider, u"/"_qs, u"big"_qs);
    const RemoteItem listedSmall = itemOf(provider, u"/"_qs, u"small"_qs);
    platform::CancelToken cancel;

    {
        SCOPED_TRACE("wrong password");
        const QString destination = local(u"wrong-password"_qs);
        const QString failure
            = errorMessageOf([&] { server.provider(u"wrong"_qs).download(listedFolder, u"/"_qs, destination); });
        // 530 is FTP's reply to a refused login, so the server's own answer has to reach the
        // message.
        EXPECT_TRUE(failure.contains(u"530"_qs)) << failure.toStdString();
        EXPECT_TRUE(entriesOf(destination).isEmpty());
    }
    SshServer& ssh = RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    {
        SCOPED_TRACE("a file changed after it was listed");
        // Grown a little, grown past what a download takes, shrunk below
        // the reads an SFTP download keeps in flight.
        writeFile(root + u"/middle"_qs, QByteArray(3 * 1024 * 1024 + 3, 'm'));
        const RemoteItem listedMiddle = itemOf(provider, u"/"_qs, u"middle"_qs);
        // The items keep the sizes they were listed with. small was 5 bytes and becomes 20, then
        // 204800; middle was 3145731 and becomes 1048583. The second change of small is still
        // measured against the 5 of the first listing.
        const std::vector<std::pair<const RemoteItem*, QByteArray>> changes{
            {&listedSmall, "small, and then more"},
            {&listedSmall, QByteArray(200 * 1024, 's')},
            {&listedMiddle, QByteArray(1024 * 1024 + 7, 'm')},
        };
        for (const auto& [listed, content] : changes)
            for (const auto& [through, folder] : {std::pair(provider, u"/"_qs), std::pair(ssh.provider(), root)}) {
                SCOPED_TRACE(content.size());
                QFile::remove(root + u'/' + listed->name);
                writeFile(root + u'/' + listed->name, content);
                const QString destination = local(u"changed"_qs);
                EXPECT_EQ(errorMessageOf([&] { through.download(*listed, folder, destination); }),
                    RemoteProvider::changedDuringDownloadMessage(listed->name));
                EXPECT_TRUE(entriesOf(destination).isEmpty());
                // The session goes on.
                EXPECT_EQ(itemOf(through, folder, listed->name).size, content.size());
            }
    }
    {
        SCOPED_TRACE("full disk");
        TmpfsMount small(temp.file(u"small"_qs), "size=1m,mode=0755");
        // GTEST_SKIP returns from the whole test, so where no tmpfs can be mounted the blocks
        // further down do not run either.
        if (!small.mounted())
            GTEST_SKIP() << small.refusal().toStdString();
        EXPECT_FALSE(errorMessageOf([&] { provider.download(listedBig, u"/"_qs, small.path()); }).isEmpty());
        EXPECT_TRUE(entriesOf(small.path()).isEmpty());
    }
    // Stopped once the data flows: by cutting the connection, and by
    // cancelling the download.
    {
        SCOPED_TRACE("wrong passphrase");
        const QString destination = local(u"wrong-passphrase"_qs);
        EXPECT_FALSE(errorMessageOf([&] {
            ssh.provider(u"wrong"_qs, true).download(listedFolder, root, destination);
        }).isEmpty());
        EXPECT_TRUE(entriesOf(destination).isEmpty());
    }
    // Downloads the big file on a worker thread, waits here until bytes have reached the disk,
    // then calls stop and joins. The caller chooses how the transfer ends; this checks that it
    // failed with a message and left the destination empty.
    const auto stopMidway = [&](const RemoteProvider& through, const QString& folder, const QString& destination,
                                const std::function<void()>& stop) {
        // Ends the wait below when the download fails before any data arrives; without it that
        // loop would spin for good.
        std::atomic<bool> ended = false;
        QString failure;
        std::thread worker([&] {
            failure = errorMessageOf([&] { through.download(listedBig, folder, destination, cancel); });
            ended = true;
        });
        const auto flowing = [&] {
            // Any non-empty file counts, whatever its name, since data may arrive under a staging
            // name. QDir::Hidden is needed for names that begin with a dot.
            for (const QString& name : QDir(destination).entryList(QDir::Files | QDir::Hidden))
                if (QFileInfo(destination + u'/' + name).size() > 0)
                    return true;
            return false;
        };
        while (!ended && !flowing())
            std::this_thread::yield();
        stop();
        // failure is a plain QString written by the worker, so it may be read only after the join.
        worker.join();
        EXPECT_FALSE(failure.isEmpty());
        EXPECT_TRUE(entriesOf(destination).isEmpty()) << entriesOf(destination).join(u' ').toStdString();
        return failure;
    };
    {
        SCOPED_TRACE("cancelled");
        stopMidway(ssh.provider(), root, local(u"cancelled"_qs), [&] { cancel.cancel(); });
    }
    {
        SCOPED_TRACE("connection cut");
        // The token was cancelled by the block above and would stop this download at once, so it
        // is replaced. The earlier worker has been joined by then and no longer uses it.
        cancel = {};
        // Comes last because it stops the FTP server that the earlier blocks depend on.
        stopMidway(provider, u"/"_qs, local(u"cut"_qs), [&] { server.stop(); });
    }
}

// A server that refuses a write partway through a large SFTP upload, with
// more writes on their way: the upload fails with the server's word, and
// the next operations of the provider work.
TEST_F(RemoteTransfersTest, AnUploadTheServerRefusesMidwayFailsAndTheNextWorks)
{
    SshServer& ssh = RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    TmpfsMount small(temp.file(u"small"_qs), "size=1m,mode=0755");
    if (!small.mounted())
        GTEST_SKIP() << small.refusal().toStdString();
    const QString big = temp.file(u"big"_qs);
    // Four times what the mount holds, so the server accepts the first part and refuses a later
    // write.
    writeFile(big, QByteArray(4 * 1024 * 1024, 'b'));
    const QString little = temp.file(u"little"_qs);
    writeFile(little, "little");
    const RemoteProvider provider = ssh.provider();
    // The message is the remote path followed by the server's status text.
    EXPECT_EQ(errorMessageOf([&] { provider.upload(big, small.path()); }), small.path() + u"/big: Failure"_qs);
    // Makes room on the full mount for the next upload. The result is not checked, so the test
    // does not say whether a refused upload leaves a partial file.
    QFile::remove(small.path() + u"/big"_qs);
    provider.upload(little, small.path());
    EXPECT_EQ(readFile(small.path() + u"/little"_qs), "little");
    EXPECT_EQ(itemOf(provider, small.path(), u"little"_qs).size, 6);
}

// A server names the targets of the links it lists; inside a downloaded
// folder only those that stay inside it are made, also through other links.
TEST_F(RemoteTransfersTest, LinksInADownloadedFolderStayInsideIt)
{
    const QString root = local(u"root"_qs);
    const QString top = root + u"/top"_qs;
    writeFile(top + u"/sub/file"_qs, "f");
    link(u"sub/file"_qs, top + u"/inside"_qs);
    // Leads from sub back to top itself, which still counts as inside.
    link(u".."_qs, top + u"/sub/back"_qs);
    link(u"/etc/passwd"_qs, top + u"/absolute"_qs);
    link(u"../../outside"_qs, top + u"/escaping"_qs);
    // Read as text, sub/back/.. comes to sub and looks harmless. Followed on disk, sub/back is
    // top, and the .. after it is root, outside the folder. Only a check that goes through the
    // other link finds this.
    link(u"sub/back/.."_qs, top + u"/chained"_qs);
    PyFtpServer server(root, {.mlsd = false});
    REQUIRE_SERVER(server);
    const RemoteProvider provider = server.provider();
    const QString destination = local(u"destination"_qs);
    const auto download = provider.download(itemOf(provider, u"/"_qs, u"top"_qs), u"/"_qs, destination);
    QStringList skipped = download.skippedLinks;
    // The order in which links are skipped is not part of the promise, so the list is sorted
    // before it is compared.
    skipped.sort();
    EXPECT_EQ(skipped, (QStringList{u"top/absolute"_qs, u"top/chained"_qs, u"top/escaping"_qs}));
    EXPECT_EQ(linkTarget(destination + u"/top/inside"_qs), u"sub/file"_qs);
    EXPECT_EQ(linkTarget(destination + u"/top/sub/back"_qs), u".."_qs);
    // The skipped links are absent altogether, not left as empty files or broken links.
    EXPECT_EQ(entriesOf(destination + u"/top"_qs), (QStringList{u"inside"_qs, u"sub"_qs}));

    // Alone, a link holds nothing its target may name: whatever the server
    // says it leads to, nothing is made among the user's files.
    link(u"/"_qs, root + u"/linkroot"_qs);
    // Its target, top, does exist beside it in the destination by now, and the link is refused all
    // the same.
    link(u"top"_qs, root + u"/sibling"_qs);
    for (const QString& name : {u"linkroot"_qs, u"sibling"_qs}) {
        SCOPED_TRACE(name.toStdString());
        const RemoteItem lone = itemOf(provider, u"/"_qs, name);
        // Shows that the listing gave a target, so the refusal below is about a link and not about
        // an ordinary item.
        ASSERT_TRUE(lone.linkTarget);
        EXPECT_EQ(errorMessageOf([&] { provider.download(lone, u"/"_qs, destination); }),
            RemoteProvider::skippedLinkMessage(name));
    }
    EXPECT_EQ(entriesOf(destination), QStringList{u"top"_qs});

    SshServer& ssh = RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    const RemoteProvider sftp = ssh.provider();
    const QString sshDestination = local(u"ssh-destination"_qs);
    // The same tree over SFTP must skip the same three links, so the rule does not depend on the
    // protocol.
    const auto sshDownload = sftp.download(itemOf(sftp, root, u"top"_qs), root, sshDestination);
    skipped = sshDownload.skippedLinks;
    skipped.sort();
    EXPECT_EQ(skipped, (QStringList{u"top/absolute"_qs, u"top/chained"_qs, u"top/escaping"_qs}));
    EXPECT_EQ(readFile(sshDestination + u"/top/sub/file"_qs), "f");
    EXPECT_EQ(linkTarget(sshDestination + u"/top/inside"_qs), u"sub/file"_qs);
}

TEST_F(RemoteTransfersTest, UploadsRefuseWhatTheyCannotSendBeforeSendingAnything)
{
    const QString root = local(u"root"_qs);
    PyFtpServer server(root, {});
    REQUIRE_SERVER(server);
    SshServer& ssh = RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    const QString sshFolder = local(u"ssh-folder"_qs);

    // Both folders hold a plain file next to the item that cannot go. An upload that sent files
    // while still looking would leave a there, and the empty listings below would catch it.
    const QString withLink = temp.file(u"with-link"_qs);
    writeFile(withLink + u"/a"_qs, "a");
    link(u"a"_qs, withLink + u"/l"_qs);
    const QString withPipe = temp.file(u"with-pipe"_qs);
    writeFile(withPipe + u"/a"_qs, "a");
    ASSERT_EQ(::mkfifo(Paths::encode(withPipe + u"/pipe"_qs).constData(), 0600), 0);

    EXPECT_EQ(errorMessageOf([&] { server.provider().upload(withLink, u"/"_qs); }), RemoteProvider::ftpLinkMessage);
    EXPECT_EQ(errorMessageOf([&] { server.provider().upload(withPipe, u"/"_qs); }), RemoteProvider::uploadKindMessage);
    EXPECT_EQ(errorMessageOf([&] { ssh.provider().upload(withPipe, sshFolder); }), RemoteProvider::uploadKindMessage);
    EXPECT_TRUE(entriesOf(root).isEmpty());
    EXPECT_TRUE(entriesOf(sshFolder).isEmpty());

    // Over SFTP a link goes up as a link with its own target.
    ssh.provider().upload(withLink, sshFolder);
    EXPECT_EQ(linkTarget(sshFolder + u"/with-link/l"_qs), u"a"_qs);

    // An item swapped for another kind after it was looked at and before it
    // is read: the read's own failure, and nothing sent.
    static QString swapped;
    static bool intoLink = false;
    // Runs between the look at a local item and its read, and puts another kind of item in place
    // of the one named in swapped. Other paths pass untouched.
    remote::detail::afterLocalLook = [](const QString& path) {
        if (path != swapped)
            return;
        platform::TreeWalk::removeTree(path);
        if (intoLink)
            ASSERT_EQ(::symlink("/", Paths::encode(path).constData()), 0);
        else
            writeFile(path, "a file now");
    };
    // Clears the hook however the test is left, also through a failed ASSERT; otherwise it would
    // act on uploads of later tests in the same process.
    const auto restore = qScopeGuard([] { remote::detail::afterLocalLook = nullptr; });
    const QString swaps = temp.file(u"swaps"_qs);
    writeFile(swaps + u"/a"_qs, "a");
    link(u"a"_qs, swaps + u"/l"_qs);
    writeFile(swaps + u"/folder/inside"_qs, "inside");
    const QString folderSwapped = platform::SystemError(ENOTDIR).localizedDescription();
    // The link becomes a regular file, on which readlink fails with EINVAL. The folder becomes a
    // link to "/", and ENOTDIR shows that it was not followed; following it would have begun to
    // read the root folder. In the second round l is still the plain file left by the first.
    for (const auto& [name, toLink, failure] :
        {std::tuple(u"l"_qs, false, platform::SystemError(EINVAL, swaps + u"/l"_qs).localizedDescription()),
            std::tuple(u"folder"_qs, true, folderSwapped)}) {
        SCOPED_TRACE(name.toStdString());
        swapped = swaps + u'/' + name;
        intoLink = toLink;
        const QString into = local(u"swap-into-"_qs + name);
        EXPECT_EQ(errorMessageOf([&] { ssh.provider().upload(swaps, into); }), failure);
        EXPECT_TRUE(entriesOf(into).isEmpty());
    }
}

// curl reads an FTP URL's path from the login folder, the commands sent
// with it from the root: both must name the same item when the login
// folder is not the root.
TEST_F(RemoteTransfersTest, PathsNameTheSameItemWhateverTheLoginFolder)
{
    const QString root = local(u"root"_qs);
    // Two files share the path a/file, one from the root and one from the login folder. Their
    // contents tell which was reached: "inner" would mean that /a/file was taken as /home/a/file.
    writeFile(root + u"/a/file"_qs, "outer");
    writeFile(root + u"/home/a/file"_qs, "inner");
    PyFtpServer server(root, {.loginFolder = u"/home"_qs});
    REQUIRE_SERVER(server);
    const RemoteProvider provider = server.provider();
    const QString destination = local(u"destination"_qs);
    provider.download(itemOf(provider, u"/a"_qs, u"file"_qs), u"/a"_qs, destination);
    EXPECT_EQ(readFile(destination + u"/file"_qs), "outer");

    const QString upload = temp.file(u"up"_qs);
    writeFile(upload, "up");
    // One operation of each kind on absolute paths. In /a only renamed is left at the end: file is
    // removed and made is moved up to the root.
    provider.upload(upload, u"/a"_qs);
    provider.mkdir(u"made"_qs, u"/a"_qs);
    provider.rename(itemOf(provider, u"/a"_qs, u"up"_qs), u"renamed"_qs, u"/a"_qs);
    provider.setPermissions(0600, u"/a/renamed"_qs);
    provider.remove(itemOf(provider, u"/a"_qs, u"file"_qs), u"/a"_qs);
    provider.move(u"/a/made"_qs, u"/moved"_qs);
    EXPECT_EQ(entriesOf(root + u"/a"_qs), (QStringList{u"renamed"_qs}));
    EXPECT_EQ(permissionBits(root + u"/a/renamed"_qs), 0600);
    EXPECT_TRUE(QFileInfo(root + u"/moved"_qs).isDir());
    // The folder of the same name under the login folder must be untouched, which shows that no
    // command was resolved from there.
    EXPECT_EQ(entriesOf(root + u"/home/a"_qs), (QStringList{u"file"_qs}));
    EXPECT_EQ(readFile(root + u"/home/a/file"_qs), "inner");
}

// A name holding a control character (ESC here) is fetched over FTP as any
// other, alone and inside a folder, and stays as it was on the server.
TEST_F(RemoteTransfersTest, FtpNamesWithControlCharactersDownload)
{
    const QString root = local(u"root"_qs);
    // The hex escape ends at the bracket, which is no hex digit, so the name is a, ESC, [31m and
    // b.
    const QString name = u"a\x1b[31mb"_qs;
    writeFile(root + u'/' + name, "escaped");
    writeFile(root + u"/dir/"_qs + name, "inside");
    writeFile(root + u"/dir/plain"_qs, "plain");
    PyFtpServer server(root, {});
    REQUIRE_SERVER(server);
    const RemoteProvider provider = server.provider();
    const QString destination = local(u"destination"_qs);
    provider.download(itemOf(provider, u"/"_qs, name), u"/"_qs, destination);
    provider.download(itemOf(provider, u"/"_qs, u"dir"_qs), u"/"_qs, destination);
    EXPECT_EQ(readFile(destination + u'/' + name), "escaped");
    EXPECT_EQ(readFile(destination + u"/dir/"_qs + name), "inside");
    EXPECT_EQ(readFile(destination + u"/dir/plain"_qs), "plain");
    // Listed on the server's disk, so a download that renamed or removed the source would show
    // here.
    EXPECT_EQ(entriesOf(root), (QStringList{name, u"dir"_qs}));
    EXPECT_EQ(entriesOf(root + u"/dir"_qs), (QStringList{name, u"plain"_qs}));
}
