#include "remote/sshhostservice.h"
#include "remoteservers.h"

#include "platform/paths.h"

#include <QDir>

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::test;
using remote::SSHHostProposal;
namespace SSHHostService = remote::SSHHostService;

namespace {

class SSHHostServiceTest : public TempFolderTest { };

const QString keyA = u"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"_qs;
const QString keyB = u"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"_qs;
const QString keyR = u"ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABgQCrrrrrrrrrrrrrrrrrrrrrrrrrrrr"_qs;

SSHHostProposal proposal(const QString& host, std::int64_t port, const QStringList& keys)
{
    const QString name = SSHHostService::knownHostsName(host, port);
    QString lines;
    for (const QString& key : keys)
        lines += name + u' ' + key + u'\n';
    return {host, port, lines, {}};
}

struct stat statusOf(const QString& path)
{
    struct stat status { };
    EXPECT_EQ(::stat(platform::Paths::encode(path).constData(), &status), 0) << path.toStdString();
    return status;
}

} // namespace

// The key a worker reports goes into our file only when it is a key: a
// type of the known form that the blob itself names, in plain base64. The
// line and the fingerprint are made of it here.
TEST_F(SSHHostServiceTest, AReportedKeyBecomesALineOnlyWhenItIsWellFormed)
{
    const QString blob = u"AAAAC3NzaC1lZDI1NTE5AAAAIL6yLIqwkIqhVu+8CbQbxshSWFlNMktnjx0s+9rM7Hup"_qs;
    const SSHHostProposal made = SSHHostService::proposal(u"h"_qs, 2222, {u"ssh-ed25519"_qs, blob});
    EXPECT_EQ(made.keys, u"[h]:2222 ssh-ed25519 "_qs + blob + u'\n');
    EXPECT_TRUE(made.fingerprints.startsWith(u"SHA256:"_qs)) << made.fingerprints.toStdString();
    const struct {
        const char* what;
        QString type;
        QString base64;
    } refused[] = {
        {"a second line", u"ssh-ed25519\n[evil]:22 ssh-ed25519"_qs, blob},
        {"a type of no known form", u"x509v3-sign"_qs, blob},
        {"a type the blob does not name", u"ssh-rsa"_qs, blob},
        {"base64 with a space", u"ssh-ed25519"_qs, blob + u" x"_qs},
        {"a blob too short", u"ssh-ed25519"_qs, u"AAAA"_qs},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errorMessageOf([&] { SSHHostService::proposal(u"h"_qs, 22, {c.type, c.base64}); }),
            SSHHostService::invalidListMessage);
    }
}

TEST_F(SSHHostServiceTest, RefusesHostsAndPortsThatCouldReachAnOptionParser)
{
    const struct {
        QString host;
        std::int64_t port;
    } cases[] = {{u""_qs, 22}, {u"-oProxyCommand=x"_qs, 22}, {u"a b"_qs, 22}, {u"a\tb"_qs, 22}, {u"a\nb"_qs, 22},
        {u"a@b"_qs, 22}, {u"a/b"_qs, 22}, {u"a\\b"_qs, 22}, {u"a\"b"_qs, 22}, {u"a'b"_qs, 22}, {u"example.org"_qs, 0},
        {u"example.org"_qs, 65536}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.toStdString() + ":" + std::to_string(c.port));
        EXPECT_EQ(errorMessageOf([&] { SSHHostService::inspect(c.host, c.port); }), SSHHostService::invalidHostMessage);
    }
    EXPECT_EQ(SSHHostService::knownHostsName(u"h"_qs, 22), u"h"_qs);
    EXPECT_EQ(SSHHostService::knownHostsName(u"h"_qs, 2222), u"[h]:2222"_qs);
}

// What trusting a proposal does to a known-hosts file that holds this
// host's lines, other hosts' lines, or nothing.
TEST_F(SSHHostServiceTest, TrustAddsMissingKeysAndNeverReplacesAChangedOne)
{
    const QString file = temp.file(u"data/deeper/known_hosts"_qs);
    const SSHHostProposal offered = proposal(u"h.example"_qs, 22, {keyA, keyR});
    const QByteArray offeredText = offered.keys.toUtf8();

    // A missing file and folder are made private.
    SSHHostService::trust(offered, file);
    EXPECT_EQ(readFile(file), offeredText);
    EXPECT_EQ(permissionBits(file), 0600);
    EXPECT_EQ(permissionBits(temp.file(u"data/deeper"_qs)), 0700);
    EXPECT_EQ(permissionBits(temp.file(u"data"_qs)), 0700);

    // Nothing new: the file is not written, its permissions stay.
    ::chmod(platform::Paths::encode(file).constData(), 0644);
    const auto before = statusOf(file);
    SSHHostService::trust(offered, file);
    EXPECT_EQ(statusOf(file).st_ino, before.st_ino);
    EXPECT_EQ(permissionBits(file), 0644);

    const QByteArray others = "[h.example]:2222 " + keyB.toUtf8() + "\n" + "h.example,10.0.0.1 " + keyB.toUtf8() + "\n"
        + "|1|c2FsdA==|aGFzaA== " + keyB.toUtf8() + "\n" + "other.example " + keyB.toUtf8() + "\n" + "# h.example "
        + keyB.toUtf8() + "\n" + "odd\xff\xfe bytes stay " + "\n";
    const struct {
        const char* name;
        QByteArray existing;
        QByteArray expected; // empty: refused, the file unchanged
    } cases[] = {
        {"other names neither block nor satisfy", others.chopped(1), others + offeredText},
        {"one of the current keys passes and gains the other", "h.example " + keyA.toUtf8() + "\n",
            "h.example " + keyA.toUtf8() + "\nh.example " + keyR.toUtf8() + "\n"},
        {"a changed key", "h.example " + keyB.toUtf8() + "\n", {}},
        {"a current key beside a key the server dropped",
            "h.example " + keyA.toUtf8() + "\nh.example " + keyB.toUtf8() + "\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, c.existing);
        const QString failure = errorMessageOf([&] { SSHHostService::trust(offered, file); });
        if (c.expected.isEmpty()) {
            EXPECT_EQ(failure, SSHHostService::changedKeyMessage);
            EXPECT_EQ(readFile(file), c.existing);
        } else {
            EXPECT_EQ(failure, QString());
            EXPECT_EQ(readFile(file), c.expected);
        }
    }
}

// A host is known when our file (hashed names too) or a file given in its
// place names a key for it, whatever key.
TEST_F(SSHHostServiceTest, AHostIsKnownWhenAFileSshReadsNamesIt)
{
    const QString ours = SSHHostService::knownHosts();
    const QString given = temp.file(u"given_hosts"_qs);
    EXPECT_FALSE(SSHHostService::isKnown(u"h.example"_qs, 2222, std::nullopt));

    writeFile(ours, "[h.example]:2222 " + keyA.toUtf8() + "\n");
    EXPECT_TRUE(SSHHostService::isKnown(u"h.example"_qs, 2222, std::nullopt));
    EXPECT_FALSE(SSHHostService::isKnown(u"h.example"_qs, 22, std::nullopt));
    EXPECT_FALSE(SSHHostService::isKnown(u"h.example"_qs, 2222, given));

    writeFile(ours, "other.example " + keyB.toUtf8() + "\nh.example " + keyB.toUtf8() + "\n");
    ASSERT_EQ(runCommand(u"/usr/bin/ssh-keygen"_qs, {u"-H"_qs, u"-f"_qs, ours}).exitCode, 0);
    ASSERT_FALSE(readFile(ours).contains("h.example"));
    EXPECT_TRUE(SSHHostService::isKnown(u"h.example"_qs, 22, std::nullopt));
    EXPECT_FALSE(SSHHostService::isKnown(u"h2.example"_qs, 22, std::nullopt));

    writeFile(given, "h2.example " + keyA.toUtf8() + "\n");
    EXPECT_TRUE(SSHHostService::isKnown(u"h2.example"_qs, 22, given));
    EXPECT_EQ(errorMessageOf([&] { SSHHostService::isKnown(u"-oProxyCommand=x"_qs, 22, std::nullopt); }),
        SSHHostService::invalidHostMessage);
}

// On a full disk trusting fails, and every key trusted before stays; an
// inspection writes no file at all, there or anywhere.
// A save that fails, on a full volume or a read-only one, keeps the earlier
// file as it was and leaves no file and no descriptor of its own behind.
TEST_F(SSHHostServiceTest, AFailedSaveKeepsTheKnownHostsAndLeavesNothingOpen)
{
    const QByteArray earlier = "other.example " + keyB.toUtf8() + "\n";
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "read-only");
        TmpfsMount volume(temp.file(full ? u"full"_qs : u"read-only"_qs), "size=64k,mode=0755");
        if (!volume.mounted())
            GTEST_SKIP() << volume.refusal().toStdString();
        const QString file = volume.path() + u"/known_hosts"_qs;
        writeFile(file, earlier);
        if (full)
            fillVolume(volume.path());
        else
            ASSERT_EQ(runCommand(u"/bin/mount"_qs, {u"-o"_qs, u"remount,ro"_qs, volume.path()}).exitCode, 0);
        const QStringList before = entriesOf(u"/proc/self/fd"_qs);
        EXPECT_FALSE(errorMessageOf([&] { SSHHostService::trust(proposal(u"h.example"_qs, 22, {keyA}), file); })
                         .isEmpty());
        EXPECT_EQ(entriesOf(u"/proc/self/fd"_qs), before);
        EXPECT_EQ(readFile(file), earlier);
        EXPECT_EQ(entriesOf(volume.path()), full ? (QStringList{u"filler"_qs, u"known_hosts"_qs}) : QStringList{u"known_hosts"_qs});
        if (!full)
            continue;

        SshServer& server = RemoteServers::ssh();
        REQUIRE_SERVER(server);
        qputenv("TMPDIR", platform::Paths::encode(volume.path()));
        const auto restore = qScopeGuard([] { qunsetenv("TMPDIR"); });
        EXPECT_FALSE(SSHHostService::inspect(u"127.0.0.1"_qs, server.port()).keys.isEmpty());
        EXPECT_EQ(entriesOf(volume.path()), (QStringList{u"filler"_qs, u"known_hosts"_qs}));
    }
}

// The first connection to a server: refused until the user trusted the key
// shown, then found by ssh itself; after the server's key changed, refused
// again, and the changed key can't be trusted over the old one.
TEST_F(SSHHostServiceTest, FirstUseNeedsTrustAndAChangedKeyBlocks)
{
    SshServer server;
    REQUIRE_SERVER(server);
    const QString name = SSHHostService::knownHostsName(u"127.0.0.1"_qs, server.port());
    const QString known = SSHHostService::knownHosts();
    const QString folder = temp.file(u"served"_qs);
    writeFile(folder + u"/a.txt"_qs, "a");
    // Our own known-hosts file, as a connection made by the program reads
    // it; each provider makes a connection of its own.
    const auto provider = [&] {
        return remote::RemoteProvider(testConnection(remote::RemoteProtocol::sftp, server.port(), currentUserName()),
            {}, std::nullopt, server.userConfig());
    };

    EXPECT_EQ(errorMessageOf([&] { provider().listBlocking(folder); }),
        remote::RemoteProvider::unknownHostKeyMessage(name));

    const SSHHostProposal found = SSHHostService::inspect(u"127.0.0.1"_qs, server.port());
    EXPECT_EQ(found.host, u"127.0.0.1"_qs);
    const QStringList hostKey = QString::fromUtf8(readFile(server.hostPublicKey())).split(u' ');
    EXPECT_EQ(found.keys, name + u' ' + hostKey[0] + u' ' + hostKey[1] + u'\n');
    const QString expectedFingerprint = QString::fromUtf8(
        runCommand(u"/usr/bin/ssh-keygen"_qs, {u"-lf"_qs, server.hostPublicKey(), u"-E"_qs, u"sha256"_qs})
            .standardOutput)
                                            .split(u' ')[1];
    EXPECT_TRUE(expectedFingerprint.startsWith(u"SHA256:"_qs));
    EXPECT_TRUE(found.fingerprints.contains(expectedFingerprint)) << found.fingerprints.toStdString();
    const auto leftovers = QDir(QDir::tempPath()).entryList({u"Tarnwick-host-*"_qs}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(u' ').toStdString();

    SSHHostService::trust(found, known);
    const auto lookedUp = runCommand(u"/usr/bin/ssh-keygen"_qs, {u"-F"_qs, name, u"-f"_qs, known});
    EXPECT_EQ(lookedUp.exitCode, 0);
    EXPECT_TRUE(lookedUp.standardOutput.contains(hostKey[1].toUtf8()));
    ASSERT_EQ(provider().listBlocking(folder).size(), 1u);

    ASSERT_TRUE(server.replaceHostKey());
    const QString refused = errorMessageOf([&] { provider().listBlocking(folder); });
    EXPECT_TRUE(refused.contains(u"Host key verification failed"_qs)) << refused.toStdString();
    const QByteArray trusted = readFile(known);
    const SSHHostProposal changed = SSHHostService::inspect(u"127.0.0.1"_qs, server.port());
    EXPECT_NE(changed.keys, found.keys);
    EXPECT_EQ(errorMessageOf([&] { SSHHostService::trust(changed, known); }), SSHHostService::changedKeyMessage);
    EXPECT_EQ(readFile(known), trusted);
    EXPECT_FALSE(errorMessageOf([&] { provider().listBlocking(folder); }).isEmpty());
}
