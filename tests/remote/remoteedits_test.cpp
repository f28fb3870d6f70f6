/*
 * Runs one sequence of folder creation, renames, permission changes, moves and removals against an
 * SFTP and an FTP server. Each edit goes through the provider, and its effect is read straight
 * from the disk the server serves, so a wrong reply cannot pass for a done edit. The steps build
 * on each other: the file made first is renamed, given new permissions and moved, and the last
 * check expects a single folder to be left.
 */
#include "remote/remoteprovider.h"
#include "remoteservers.h"
#include "shared/storageerror.h"

#include "platform/paths.h"

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::test;
using remote::RemoteItem;
using remote::RemoteProvider;
namespace Paths = platform::Paths;

namespace {

class RemoteEditsTest : public TempFolderTest { };

} // namespace

// Each edit over SFTP and over FTP, on names that need quoting, and the
// refusals that send nothing.
TEST_F(RemoteEditsTest, EditsActOnExactlyTheNamedItem)
{
    SshServer& ssh = RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    const QString ftpRoot = temp.file(u"ftp"_qs);
    makeFolder(ftpRoot);
    PyFtpServer ftp(ftpRoot, {});
    REQUIRE_SERVER(ftp);
    const QString sshRoot = temp.file(u"ssh"_qs);
    makeFolder(sshRoot);

    // One folder under two names: disk is its local path, remote the path the server knows. They
    // are equal for SFTP, while FTP shows its root as "/", so its "/file" is file inside ftpRoot.
    struct Server {
        const char* name;
        RemoteProvider provider;
        QString disk;
        QString remote;
    };
    for (const Server& server :
        {Server{"sftp", ssh.provider(), sshRoot, sshRoot}, Server{"ftp", ftp.provider(), ftpRoot, u"/"_qs}}) {
        SCOPED_TRACE(server.name);
        const RemoteProvider& provider = server.provider;
        const QString odd = u"q\"u\\o te café"_qs;
        writeFile(server.disk + u"/file"_qs, "f");
        writeFile(server.disk + u"/full/inside"_qs, "i");

        provider.mkdir(odd, server.remote);
        EXPECT_TRUE(QFileInfo(server.disk + u'/' + odd).isDir());
        EXPECT_FALSE(errorMessageOf([&] { provider.mkdir(odd, server.remote); }).isEmpty());
        EXPECT_EQ(errorMessageOf([&] { provider.mkdir(u"a/b"_qs, server.remote); }),
            shared::StorageError::invalidName().localizedDescription());

        // Renaming to the same name counts as a clash, but a change of case alone, file to File
        // below, goes through.
        EXPECT_EQ(errorMessageOf([&] { provider.rename(listedEntry(u"file"_qs), u"file"_qs, server.remote); }),
            shared::StorageError::alreadyExists(u"file"_qs).localizedDescription());
        EXPECT_EQ(errorMessageOf([&] { provider.rename(listedEntry(u"file"_qs), odd, server.remote); }),
            shared::StorageError::alreadyExists(odd).localizedDescription());
        provider.rename(listedEntry(u"file"_qs), u"File"_qs, server.remote);

        const QString file = RemoteProvider::child(server.remote, u"File"_qs);
        // 01777 has a bit above 0777, the sticky bit, and is refused before the valid modes are
        // tried.
        EXPECT_EQ(errorMessageOf([&] { provider.setPermissions(01777, file); }),
            shared::StorageError::invalidName().localizedDescription());
        // The octal text of 0 is "0", which some FTP servers refuse.
        for (const int mode : {0644, 0}) {
            if (mode == 0 && server.remote == u"/"_qs)
                continue;
            provider.setPermissions(quint16(mode), file);
            EXPECT_EQ(permissionBits(server.disk + u"/File"_qs), mode);
        }
        // SFTP has just left the file with mode 0, which would keep an ordinary user from reading
        // it back after the move.
        provider.setPermissions(0600, file);

        // The target is the item's full new path, not a folder to put it in, so naming an existing
        // folder is a clash.
        EXPECT_EQ(errorMessageOf([&] { provider.move(file, RemoteProvider::child(server.remote, u"full"_qs)); }),
            shared::StorageError::alreadyExists(u"full"_qs).localizedDescription());
        provider.move(file, RemoteProvider::child(RemoteProvider::child(server.remote, odd), u"File"_qs));
        EXPECT_EQ(readFile(server.disk + u'/' + odd + u"/File"_qs), "f");

        // A folder that still holds something is not removed, and its content stays; it goes once
        // it has been emptied.
        EXPECT_FALSE(errorMessageOf([&] { provider.remove(listedEntry(u"full"_qs, true), server.remote); }).isEmpty());
        EXPECT_EQ(readFile(server.disk + u"/full/inside"_qs), "i");
        provider.remove(listedEntry(u"inside"_qs), RemoteProvider::child(server.remote, u"full"_qs));
        provider.remove(listedEntry(u"full"_qs, true), server.remote);
        EXPECT_EQ(entriesOf(server.disk), QStringList{odd});
    }
}
