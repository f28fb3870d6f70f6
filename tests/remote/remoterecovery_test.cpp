/*
 * Runs removal, undo and redo of remote items against live SFTP and FTP servers and checks the
 * result on the local disk, where the served folders can be reached too. A removal moves the item
 * into `.Tarnwick-Recovery` beside it and reports steps. `undoRemote` carries such steps out and
 * returns the steps that reverse them, so its result can be fed to it again. Paths come in two
 * forms that must not be mixed: `disk` for the test's own file access, `remote` for what the
 * provider is told. The sshd is shared by the whole test program, so its tests work in temporary
 * folders of their own.
 */
#include "remote/remoteprovider.h"
#include "remoteservers.h"
#include "shared/storageerror.h"
#include "storage/storagerecords.h"

#include "platform/paths.h"

#include <QDir>
#include <QRegularExpression>

#include <fcntl.h>

using namespace tarnwick;
using namespace tarnwick::test;
using remote::RemoteItem;
using remote::RemoteProvider;
using remote::RemoteUndoStep;

namespace {

// Keeps the FTP server of `servers()` running until the test ends, since the providers handed out
// need it. A second call within one test would replace that server and leave the earlier FTP
// provider without one.
class RemoteRecoveryTest : public TempFolderTest {
protected:
    // Over SFTP `remote` equals `disk`, as files go by their full path there; the FTP server shows
    // the served folder as `/`.
    struct Server {
        const char* name;
        RemoteProvider provider;
        QString disk; // the served folder on disk
        QString remote; // the same folder as the server names it
    };

    // The same folder served over SFTP and over FTP.
    std::vector<Server> servers()
    {
        SshServer& ssh = RemoteServers::ssh();
        // ADD_FAILURE records the failure and goes on; the empty list then makes the caller's loop
        // over the servers do nothing.
        if (!ssh.missing().empty() || !ssh.failure().empty()) {
            ADD_FAILURE() << ssh.missing() << ssh.failure();
            return {};
        }
        makeFolder(temp.file(u"ssh"_qs));
        makeFolder(temp.file(u"ftp"_qs));
        m_ftp = std::make_unique<PyFtpServer>(temp.file(u"ftp"_qs), PyFtpServer::Options{});
        if (!m_ftp->failure().empty() || !m_ftp->missing().empty()) {
            ADD_FAILURE() << m_ftp->missing() << m_ftp->failure();
            return {};
        }
        return {Server{"sftp", ssh.provider(), temp.file(u"ssh"_qs), temp.file(u"ssh"_qs)},
            Server{"ftp", m_ftp->provider(), temp.file(u"ftp"_qs), u"/"_qs}};
    }

    // The one entry of the recovery folder of `folder` on disk.
    static QString recovered(const QString& folder)
    {
        // A wrong count fails the test without ending it: no entry gives an empty path, several
        // give the first.
        const QStringList names = entriesOf(folder + u"/.Tarnwick-Recovery"_qs);
        EXPECT_EQ(names.size(), 1) << names.join(u' ').toStdString();
        return names.isEmpty() ? QString() : folder + u"/.Tarnwick-Recovery/"_qs + names.first();
    }

private:
    std::unique_ptr<PyFtpServer> m_ftp;
};

// Bytes that make a lost or shifted block visible. The `i / 251` part keeps them from repeating
// every 256 bytes: byte 0 is 0, byte 256 is (1792 + 1) & 0xff = 1.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

} // namespace

// A removal goes into the recovery folder; undo brings it back exactly, redo
// takes it there again under the same name.
TEST_F(RemoteRecoveryTest, RemovedItemsComeBackByteForByte)
{
    for (const Server& server : servers()) {
        SCOPED_TRACE(server.name);
        const RemoteProvider& provider = server.provider;
        // Space, quotes and a letter outside ASCII have to survive the command syntax of both
        // protocols.
        const QString name = u"a \"b\" café.bin"_qs;
        writeFile(server.disk + u'/' + name, pattern(300000));
        writeFile(server.disk + u"/dir/.hidden"_qs, "h");
        writeFile(server.disk + u"/dir/inner/c.txt"_qs, "c");

        const auto report = provider.trash(listedEntry(name), server.remote);
        EXPECT_FALSE(report.skipped);
        EXPECT_FALSE(report.destination);
        ASSERT_EQ(report.undo.size(), 1u);
        const QString inRecovery = recovered(server.disk);
        const QString recoveryName = platform::Paths::lastComponent(inRecovery);
        // The UUID in front keeps two removed items of the same name apart in the recovery folder.
        EXPECT_TRUE(QRegularExpression(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-"_qs)
                        .match(recoveryName)
                        .hasMatch())
            << recoveryName.toStdString();
        EXPECT_TRUE(recoveryName.endsWith(u'-' + name));
        // A step is written in the direction undo moves the item: out of the recovery folder, back
        // to its old place.
        EXPECT_EQ(report.undo[0].from,
            RemoteProvider::child(RemoteProvider::child(server.remote, u".Tarnwick-Recovery"_qs), recoveryName));
        EXPECT_EQ(report.undo[0].to, RemoteProvider::child(server.remote, name));
        EXPECT_EQ(readFile(inRecovery), pattern(300000));
        EXPECT_FALSE(QFileInfo::exists(server.disk + u'/' + name));

        // Each call returns the way back from what it just did, so the three calls move the file
        // out, in and out again. `inRecovery` stays valid throughout because the steps carry the
        // recovery name; no new UUID is drawn.
        const auto redo = provider.undoRemote(report.undo);
        EXPECT_EQ(readFile(server.disk + u'/' + name), pattern(300000));
        EXPECT_EQ(entriesOf(server.disk + u"/.Tarnwick-Recovery"_qs), QStringList());
        const auto undoAgain = provider.undoRemote(redo);
        EXPECT_EQ(readFile(inRecovery), pattern(300000));
        provider.undoRemote(undoAgain);
        EXPECT_EQ(readFile(server.disk + u'/' + name), pattern(300000));

        // A folder, with what is inside it.
        const auto folder = provider.trash(listedEntry(u"dir"_qs, true), server.remote);
        EXPECT_FALSE(QFileInfo::exists(server.disk + u"/dir"_qs));
        provider.undoRemote(folder.undo);
        EXPECT_EQ(entriesOf(server.disk + u"/dir"_qs), (QStringList{u".hidden"_qs, u"inner"_qs}));
        EXPECT_EQ(readFile(server.disk + u"/dir/inner/c.txt"_qs), "c");
    }
}

// Undo never brings back something else than what was removed, and never
// over an item that took the name meanwhile.
TEST_F(RemoteRecoveryTest, UndoRefusesAChangedRecoveryItemOrATakenName)
{
    for (const Server& server : servers()) {
        SCOPED_TRACE(server.name);
        const RemoteProvider& provider = server.provider;
        // `change` runs between removal and undo. The first two cases alter the item in the
        // recovery folder, the third leaves it alone and occupies its old place. The expected
        // messages speak of `x`, the name the user knows, not of the longer recovery name.
        const struct {
            const char* name;
            std::function<void(const QString& inRecovery)> change;
            QString expected;
        } cases[] = {
            {"file grew", [](const QString& at) { writeFile(at, "longer than before"); },
                shared::StorageError::changedItem(u"x"_qs).localizedDescription()},
            {"file replaced by a folder",
                [](const QString& at) {
                    // The file has to go first, as no folder can be made under a name that is in
                    // use.
                    QFile::remove(at);
                    makeFolder(at);
                },
                shared::StorageError::changedItem(u"x"_qs).localizedDescription()},
            {"the name was taken", [&](const QString&) { writeFile(server.disk + u"/x"_qs, "new"); },
                shared::StorageError::alreadyExists(u"x"_qs).localizedDescription()},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            writeFile(server.disk + u"/x"_qs, "old");
            const auto report = provider.trash(listedEntry(u"x"_qs), server.remote);
            const QString inRecovery = recovered(server.disk);
            c.change(inRecovery);
            const QString failure = errorMessageOf([&] { provider.undoRemote(report.undo); });
            EXPECT_EQ(failure, c.expected);
            // A refused undo must leave the removed item where it is, or it would be lost.
            EXPECT_TRUE(QFileInfo::exists(inRecovery));
            // Clears both places for the next case: `recovered()` expects a single entry, and a
            // leftover `x` would block the next undo. Where the undo was refused with `x` absent,
            // the second removal finds nothing.
            QDir(server.disk + u"/.Tarnwick-Recovery"_qs).removeRecursively();
            QFile::remove(server.disk + u"/x"_qs);
        }
        // A folder with a file added inside it.
        writeFile(server.disk + u"/d/f"_qs, "f");
        const auto report = provider.trash(listedEntry(u"d"_qs, true), server.remote);
        writeFile(recovered(server.disk) + u"/added"_qs, "a");
        // The folder itself is still a folder under the same name; the undo has to notice the
        // change in what it holds. Any error message will do here.
        EXPECT_FALSE(errorMessageOf([&] { provider.undoRemote(report.undo); }).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(server.disk + u"/d"_qs));
        QDir(server.disk + u"/.Tarnwick-Recovery"_qs).removeRecursively();

        // A plain file now occupies the name of the recovery folder. The removal must then fail
        // and keep `y`, not delete it for good.
        writeFile(server.disk + u"/.Tarnwick-Recovery"_qs, "a file");
        writeFile(server.disk + u"/y"_qs, "y");
        EXPECT_EQ(errorMessageOf([&] { provider.trash(listedEntry(u"y"_qs), server.remote); }),
            RemoteProvider::recoveryOccupiedMessage);
        EXPECT_EQ(readFile(server.disk + u"/y"_qs), "y");
        QFile::remove(server.disk + u"/.Tarnwick-Recovery"_qs);
    }
}

// Steps run last first; the first failure puts back what the call moved.
TEST_F(RemoteRecoveryTest, UndoRunsStepsLastFirstAndRollsBackOnFailure)
{
    SshServer& ssh = RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    const RemoteProvider provider = ssh.provider();
    const QString folder = temp.file(u"served"_qs);
    // SFTP paths are disk paths here, so the same `path` serves to write files and to check steps.
    const auto path = [&](const QString& name) { return RemoteProvider::child(folder, name); };
    for (const QString& name : {u"a"_qs, u"b"_qs, u"c"_qs})
        writeFile(path(name), name.toUtf8());
    std::vector<RemoteUndoStep> steps;
    // The steps are gathered in the order a, b, c, each leading from the new name back to the old
    // one. `at(0)` throws if a rename reported no step.
    for (const QString& name : {u"a"_qs, u"b"_qs, u"c"_qs})
        steps.push_back(provider.renameWithUndo(listedEntry(name), name + u'2', folder).undo.at(0));
    EXPECT_EQ(entriesOf(folder), (QStringList{u"a2"_qs, u"b2"_qs, u"c2"_qs}));

    const auto redo = provider.undoRemote(steps);
    ASSERT_EQ(redo.size(), 3u);
    // Undo began with the last step, so the way back lists c first and a last. Passed to
    // `undoRemote` again it also runs from its end, which takes a first.
    EXPECT_EQ(redo[0].from, path(u"c"_qs));
    EXPECT_EQ(redo[0].to, path(u"c2"_qs));
    EXPECT_EQ(redo[2].from, path(u"a"_qs));
    EXPECT_EQ(entriesOf(folder), (QStringList{u"a"_qs, u"b"_qs, u"c"_qs}));
    provider.undoRemote(redo);
    EXPECT_EQ(entriesOf(folder), (QStringList{u"a2"_qs, u"b2"_qs, u"c2"_qs}));

    // b's way back is taken: c, already moved back, goes forward again.
    writeFile(path(u"b"_qs), "other");
    EXPECT_EQ(errorMessageOf([&] { provider.undoRemote(steps); }),
        shared::StorageError::alreadyExists(u"b"_qs).localizedDescription());
    // a was not reached before b failed, c is `c2` again, and the file that took b's name stands
    // untouched beside `b2`.
    EXPECT_EQ(entriesOf(folder), (QStringList{u"a2"_qs, u"b"_qs, u"b2"_qs, u"c2"_qs}));

    platform::CancelToken cancelled;
    cancelled.cancel();
    // With no steps a cancelled token is no error. With steps it ends in `Cancelled`, not in the
    // message about the taken `b`, and the folder stays as it was.
    EXPECT_TRUE(provider.undoRemote({}, cancelled).empty());
    EXPECT_THROW(provider.undoRemote(steps, cancelled), platform::Cancelled);
    EXPECT_EQ(entriesOf(folder), (QStringList{u"a2"_qs, u"b"_qs, u"b2"_qs, u"c2"_qs}));
}

// A removal whose name is not UTF-8 is stored with the undo journal, read
// back as after a restart and undone through a new connection: the item
// comes back under exactly its own bytes. Forms written before keep loading.
TEST_F(RemoteRecoveryTest, AStoredStepKeepsTheBytesOfANameThatIsNotUtf8)
{
    // 0xE9 opens a three-byte UTF-8 sequence, but the name ends there, so it is not valid UTF-8.
    // The escape has to stand last in the literal: it would take in any hex digit that followed.
    const QByteArray bytes("caf\xe9");
    const QString name = platform::Paths::decode(bytes);
    for (const Server& server : servers()) {
        SCOPED_TRACE(server.name);
        // Made by its bytes: QFile would write another name.
        const QByteArray path = platform::Paths::encode(server.disk) + '/' + bytes;
        // O_EXCL makes the call fail if the file is already there, so a leftover cannot pass for
        // the new one.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "bytes", 5), 5);
        ::close(fd);
        const auto report = server.provider.trash(listedEntry(name), server.remote);
        // Asked by bytes as well, since a look through QFileInfo would search for another name.
        ASSERT_NE(::access(path.constData(), F_OK), 0);
        const QByteArray stored
            = platform::encodeBytes(storage::UndoStep::remote(QUuid::createUuid(), report.undo));

        const auto restored = platform::decodeBytes<storage::UndoStep>(stored);
        // `get_if` gives null when the journal entry came back as another kind of step.
        const auto* remote = std::get_if<storage::UndoStep::Remote>(&restored.value());
        ASSERT_TRUE(remote);
        // Takes over the settings of the first provider and nothing else, so the undo has to
        // manage with what was stored.
        const RemoteProvider reconnected(server.provider.connection(), server.provider.password(),
            server.provider.knownHostsOverride(), server.provider.sshConfigOverride(),
            server.provider.certificateAuthority());
        reconnected.undoRemote(remote->steps);
        QFile back;
        const int again = ::open(path.constData(), O_RDONLY);
        ASSERT_GE(again, 0);
        // AutoCloseHandle passes the descriptor to `back`, which closes it at the end of the turn.
        ASSERT_TRUE(back.open(again, QIODevice::ReadOnly, QFile::AutoCloseHandle));
        EXPECT_EQ(back.readAll(), "bytes");
        ::unlink(path.constData());
    }

    const auto old = platform::decodeBytes<RemoteUndoStep>(R"({"from":"/r/caf\u00e9","to":"/caf\u00e9"})");
    EXPECT_EQ(old.from, u"/r/café"_qs);
    EXPECT_EQ(old.to, u"/café"_qs);
    EXPECT_FALSE(old.state);
    // Damaged bytes are an error even though `from` is readable: falling back to the text could
    // move another item.
    EXPECT_THROW(platform::decodeBytes<RemoteUndoStep>(R"({"from":"/a","fromBytes":"not base64!","to":"/b"})"),
        platform::DecodingError);
}

// A name near the 255-byte limit still fits into the recovery folder: the
// kept part is cut short, whole characters only, and undo restores the
// full name.
TEST_F(RemoteRecoveryTest, ALongNameFitsIntoTheRecoveryFolder)
{
    for (const Server& server : servers()) {
        SCOPED_TRACE(server.name);
        // The lengths make the limit fall inside a character. After the UUID and hyphen 255 - 37 =
        // 218 bytes are left; 19 go to the x, and the other 199 hold 99 two-byte letters with one
        // byte to spare.
        const QString name = QString(19, u'x') + QString(115, u'é');
        ASSERT_EQ(name.toUtf8().size(), 249);
        writeFile(server.disk + u'/' + name, "long");
        const auto report = server.provider.trash(listedEntry(name), server.remote);
        const QString kept = platform::Paths::lastComponent(recovered(server.disk));
        // 37 bytes of UUID and hyphen, then 217 of the name: one more
        // character would pass 255.
        EXPECT_EQ(platform::Paths::encode(kept).size(), 254);
        EXPECT_TRUE(kept.endsWith(u'-' + QString(19, u'x') + QString(99, u'é'))) << kept.toStdString();
        // The recovery name no longer holds the whole name, so undo has to take it from the step.
        server.provider.undoRemote(report.undo);
        EXPECT_EQ(readFile(server.disk + u'/' + name), "long");
    }
}

// A recovery folder another account made (and so could empty) takes
// nothing; one of the account's own does. Over FTP the owners come from
// LIST lines: MLSD names none unless asked.
TEST_F(RemoteRecoveryTest, ARecoveryFolderOfAnotherAccountIsRefused)
{
    SshServer& ssh = RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    makeFolder(temp.file(u"ssh"_qs));
    makeFolder(temp.file(u"ftp"_qs));
    // The other options keep their defaults.
    PyFtpServer ftp(temp.file(u"ftp"_qs), {.mlsd = false});
    REQUIRE_SERVER(ftp);
    const Server cases[] = {Server{"sftp", ssh.provider(), temp.file(u"ssh"_qs), temp.file(u"ssh"_qs)},
        Server{"ftp", ftp.provider(), temp.file(u"ftp"_qs), u"/"_qs}};
    for (const Server& server : cases) {
        SCOPED_TRACE(server.name);
        const QByteArray recovery = platform::Paths::encode(server.disk + u"/.Tarnwick-Recovery"_qs);
        makeFolder(server.disk + u"/.Tarnwick-Recovery"_qs);
        // Giving a folder to another user needs root's rights; without them the assertion ends the
        // test here.
        ASSERT_EQ(::chown(recovery.constData(), 65534, 65534), 0);
        writeFile(server.disk + u"/x"_qs, "x");
        EXPECT_EQ(errorMessageOf([&] { server.provider.trash(listedEntry(u"x"_qs), server.remote); }),
            u"The server recovery folder belongs to another account."_qs);
        // The refusal comes before anything is moved: `x` is still in place and the recovery
        // folder is empty.
        EXPECT_EQ(entriesOf(server.disk), (QStringList{u".Tarnwick-Recovery"_qs, u"x"_qs}));
        EXPECT_EQ(entriesOf(server.disk + u"/.Tarnwick-Recovery"_qs), QStringList());

        // The same folder, handed back to the user the tests run as, is accepted, so it was the
        // owner alone that caused the refusal.
        ASSERT_EQ(::chown(recovery.constData(), ::geteuid(), ::getegid()), 0);
        server.provider.trash(listedEntry(u"x"_qs), server.remote);
        EXPECT_EQ(entriesOf(server.disk), QStringList{u".Tarnwick-Recovery"_qs});
    }
}
