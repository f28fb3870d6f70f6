#include "remote/passwordfile.h"
#include "remote/remoteprovider.h"
#include "remote/sshhostservice.h"
#include "remoteservers.h"
#include "shared/storageerror.h"

#include "platform/modules.h"
#include "platform/paths.h"

#include <QDir>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>
#include <utime.h>

using namespace tarnwick;
using namespace tarnwick::test;
using remote::RemoteConnection;
using remote::RemoteProtocol;
using remote::RemoteProvider;

namespace {

RemoteProvider provider(RemoteProtocol kind, const QString& host, std::int64_t port, const QString& user,
    const QString& password = {})
{
    return RemoteProvider(RemoteConnection{QUuid::createUuid(), u"x"_qs, kind, host, port, user, u"/"_qs}, password);
}

int modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return int(info.st_mode & 07777);
}

// Password files go to a runtime folder of the test's own, where a test can
// see what is left behind.
class RemoteProviderTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        runtime = temp.file(u"run"_qs);
        ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    void TearDown() override { qunsetenv("XDG_RUNTIME_DIR"); }
    QStringList passwordFiles() const
    {
        return QDir(runtime).entryList({u"Tarnwick-ssh-*"_qs}, QDir::Files | QDir::Hidden | QDir::System);
    }
    QString runtime;
};

} // namespace

TEST(RemoteAccountTest, BadAccountsAreRefusedBeforeAnyToolStarts)
{
    struct Case {
        QString host;
        std::int64_t port;
        QString user;
    };
    const Case refused[] = {
        {u""_qs, 22, u"ada"_qs},
        {u"-oProxyCommand=x"_qs, 22, u"ada"_qs},
        {u"files example"_qs, 22, u"ada"_qs},
        {u"ada@files"_qs, 22, u"ada"_qs},
        {u"files/x"_qs, 22, u"ada"_qs},
        {u"files\u2028x"_qs, 22, u"ada"_qs},
        {u"files"_qs, 22, u"a\"da"_qs},
        {u"files"_qs, 22, u"a\\da"_qs},
        {u"files"_qs, 22, u"a\tda"_qs},
        // ssh reads "-oProxyCommand=...@files" as an option.
        {u"files"_qs, 22, u"-oProxyCommand=touch /tmp/x"_qs},
        {u"files"_qs, 0, u"ada"_qs},
        {u"files"_qs, 65536, u"ada"_qs},
    };
    for (const Case& account : refused)
        for (RemoteProtocol kind : {RemoteProtocol::ftp, RemoteProtocol::sftp}) {
            const RemoteProvider bad = provider(kind, account.host, account.port, account.user);
            EXPECT_EQ(failureOf([&] { bad.validate(); }), RemoteProvider::accountMessage) << account.host.toStdString()
                                                                                          << " " << account.user.toStdString();
            EXPECT_EQ(failureOf([&] { bad.curl({u"--version"_qs}); }), RemoteProvider::accountMessage);
            EXPECT_EQ(failureOf([&] { bad.sftp({"pwd"}); }), RemoteProvider::accountMessage);
        }
    EXPECT_NO_THROW(provider(RemoteProtocol::ftp, u"files.example"_qs, 21, {}).validate());
    EXPECT_NO_THROW(provider(RemoteProtocol::sftp, u"::1"_qs, 65535, u"a-da"_qs).validate());
}

TEST(RemoteAccountTest, ChildPathsJoinWithOneSlashAndRefuseUnusableNames)
{
    EXPECT_EQ(RemoteProvider::child(u"/srv"_qs, u"a b"_qs), u"/srv/a b"_qs);
    EXPECT_EQ(RemoteProvider::child(u"/srv/"_qs, u"x"_qs), u"/srv/x"_qs);
    EXPECT_EQ(RemoteProvider::child(u"/"_qs, u"x"_qs), u"/x"_qs);
    EXPECT_EQ(RemoteProvider::child(u""_qs, u"x"_qs), u"/x"_qs);
    for (const QString& name : {u""_qs, u"."_qs, u".."_qs, u"a/b"_qs})
        EXPECT_THROW(RemoteProvider::child(u"/srv"_qs, name), shared::StorageError) << name.toStdString();
    for (const QString& name : {u"a\nb"_qs, u"a\rb"_qs, u"a"_qs + QChar(0)})
        EXPECT_EQ(failureOf([&] { RemoteProvider::child(u"/srv"_qs, name); }), RemoteProvider::pathMessage);
}

TEST(RemoteAccountTest, FtpUrlsNameAbsolutePathsByTheirBytes)
{
    const RemoteProvider ftp = provider(RemoteProtocol::ftp, u"files.example"_qs, 2121, u"ada"_qs);
    const std::tuple<QString, bool, QString> cases[] = {
        {u"pub/a b"_qs, true, u"ftp://files.example:2121/%2Fpub/a%20b/"_qs},
        {u"/pub/file"_qs, false, u"ftp://files.example:2121/%2Fpub/file"_qs},
        {u"/"_qs, true, u"ftp://files.example:2121/%2F/"_qs},
        {u"/50%?#;x"_qs, false, u"ftp://files.example:2121/%2F50%25%3F%23%3Bx"_qs},
        {u"/café"_qs, false, u"ftp://files.example:2121/%2Fcaf%C3%A9"_qs},
        {platform::Paths::decode("/bad\xff"), false, u"ftp://files.example:2121/%2Fbad%FF"_qs},
    };
    for (const auto& [path, directory, url] : cases)
        EXPECT_EQ(ftp.remoteURL(path, directory), url) << path.toStdString();
    EXPECT_EQ(provider(RemoteProtocol::ftp, u"::1"_qs, 21, {}).remoteURL(u"/x"_qs, false), u"ftp://[::1]:21/%2Fx"_qs);
    EXPECT_EQ(failureOf([&] { ftp.remoteURL(u"/a\nb"_qs, false); }), RemoteProvider::pathMessage);
}

TEST(RemoteAccountTest, CurlReadsTheCredentialsFromItsInputOnly)
{
    EXPECT_EQ(provider(RemoteProtocol::ftp, u"h"_qs, 21, {}, u"unused"_qs).curlConfiguration(),
        "user = \"anonymous:\"\n");
    EXPECT_EQ(provider(RemoteProtocol::ftp, u"h"_qs, 21, u"ada"_qs, u"a\"b\\c\nd\re"_qs).curlConfiguration(),
        "user = \"ada:a\\\"b\\\\c\\nd\\re\"\n");

    const RemoteProvider secret = provider(RemoteProtocol::ftps, u"h"_qs, 21, u"ada"_qs, u"hunter2"_qs);
    const QStringList arguments = secret.curlArguments({u"URL"_qs});
    EXPECT_EQ(arguments.first(), u"--disable"_qs);
    EXPECT_EQ(arguments.last(), u"URL"_qs);
    EXPECT_TRUE(arguments.contains(u"--ssl-reqd"_qs));
    EXPECT_FALSE(arguments.join(u' ').contains(u"hunter2"_qs));
    for (const QString& insecure : {u"--insecure"_qs, u"-k"_qs})
        EXPECT_FALSE(arguments.contains(insecure));
    const RemoteProvider withAuthority(RemoteConnection{{}, {}, RemoteProtocol::ftps, u"h"_qs, 21, {}, {}}, {},
        std::nullopt, std::nullopt, u"/ca.pem"_qs);
    const QStringList verified = withAuthority.curlArguments({});
    EXPECT_EQ(verified.mid(verified.indexOf(u"--config"_qs)),
        (QStringList{u"--config"_qs, u"-"_qs, u"--ssl-reqd"_qs, u"--cacert"_qs, u"/ca.pem"_qs}));
    EXPECT_FALSE(provider(RemoteProtocol::ftp, u"h"_qs, 21, {}).curlArguments({}).contains(u"--ssl-reqd"_qs));

    EXPECT_EQ(RemoteConnection().kind, RemoteProtocol::ftps) << "a new account is encrypted";
    const std::tuple<RemoteProtocol, QString, QString, bool> clear[] = {
        {RemoteProtocol::ftp, u"ada"_qs, u"pw"_qs, true},
        {RemoteProtocol::ftp, u""_qs, u"pw"_qs, false}, // anonymous sends no password
        {RemoteProtocol::ftp, u"ada"_qs, u""_qs, false},
        {RemoteProtocol::ftps, u"ada"_qs, u"pw"_qs, false},
        {RemoteProtocol::sftp, u"ada"_qs, u"pw"_qs, false},
    };
    for (const auto& [kind, user, password, warned] : clear)
        EXPECT_EQ(RemoteProvider::sendsPasswordInClear(provider(kind, u"h"_qs, 21, user).connection(), password), warned);
}

TEST_F(RemoteProviderTest, SftpArgumentsNameTheAccountAndTheKnownHostsThatExist)
{
    RemoteProvider ipv6 = provider(RemoteProtocol::sftp, u"fe80::1"_qs, 2222, u"ada"_qs);
    auto invocation = ipv6.sftpInvocation({});
    EXPECT_EQ(invocation.arguments.first(), u"-oBatchMode=yes"_qs);
    EXPECT_EQ(invocation.arguments.mid(invocation.arguments.size() - 5),
        (QStringList{u"-b"_qs, u"-"_qs, u"-P"_qs, u"2222"_qs, u"ada@[fe80::1]"_qs}));
    EXPECT_EQ(invocation.environment.keys(), QStringList{u"LC_ALL"_qs});
    EXPECT_FALSE(invocation.arguments.join(u' ').contains(u"UserKnownHostsFile"_qs)) << "no known-hosts file yet";

    writeFile(remote::SSHHostService::knownHosts(), "");
    invocation = ipv6.sftpInvocation({});
    EXPECT_TRUE(invocation.arguments.contains(u"-oUserKnownHostsFile=\""_qs + remote::SSHHostService::knownHosts()
        + u"\" ~/.ssh/known_hosts ~/.ssh/known_hosts2"_qs));

    const QString odd = temp.file(u"100% \"sure\"/known"_qs);
    writeFile(odd, "");
    const RemoteProvider own(RemoteConnection{{}, {}, RemoteProtocol::sftp, u"h"_qs, 22, {}, {}}, u"pw"_qs, odd,
        u"/etc/x.conf"_qs);
    invocation = own.sftpInvocation(u"/run/file"_qs);
    EXPECT_EQ(invocation.arguments.first(), u"-oBatchMode=no"_qs);
    EXPECT_TRUE(invocation.arguments.contains(u"-oUserKnownHostsFile=\""_qs + temp.path()
        + u"/100%% \\\"sure\\\"/known\""_qs));
    EXPECT_EQ(invocation.arguments.mid(invocation.arguments.indexOf(u"-F"_qs), 2),
        (QStringList{u"-F"_qs, u"/etc/x.conf"_qs}));
    EXPECT_EQ(invocation.arguments.last(), u"h"_qs);
    EXPECT_EQ(invocation.environment.value(u"SSH_ASKPASS_REQUIRE"_qs), u"force"_qs);
    EXPECT_EQ(invocation.environment.value(u"TARNWICK_ASKPASS_FILE"_qs), u"/run/file"_qs);
    EXPECT_TRUE(QFileInfo(invocation.environment.value(u"SSH_ASKPASS"_qs)).isExecutable());
}

TEST_F(RemoteProviderTest, SftpLogsInWithAKeyOrWithItsPassphraseAndLeavesNoPasswordFile)
{
    SshServer& server = RemoteServers::ssh();
    REQUIRE_SERVER(server);
    EXPECT_TRUE(server.provider().sftp({"pwd"}).output().contains(u"Remote working directory: /"_qs));

    const QString passphrase = QString::fromUtf8(SshServer::passphrase);
    EXPECT_EQ(server.provider(passphrase, true).sftp({"pwd"}).status, 0);
    EXPECT_TRUE(passwordFiles().isEmpty());

    const QString refused = failureOf([&] { server.provider(u"wrong"_qs, true).sftp({"pwd"}); });
    EXPECT_TRUE(refused.contains(u"Permission denied"_qs)) << refused.toStdString();
    EXPECT_TRUE(passwordFiles().isEmpty());

    // A failing command ends the batch and the run with sftp's message.
    const QString missing = failureOf([&] { server.provider(passphrase, true).sftp({"cd \"/no/such/folder\"", "pwd"}); });
    EXPECT_TRUE(missing.contains(u"/no/such/folder"_qs)) << missing.toStdString();
    EXPECT_TRUE(passwordFiles().isEmpty());
    // Its message is whole plain lines, even where sftp repeats a name
    // from the server that holds controls.
    const QString odd = failureOf([&] { server.provider().sftp({"cd \"/no/such\x1b[2J\rfolder\tname\"", "pwd"}); });
    EXPECT_TRUE(odd.contains(u"folder name"_qs)) << odd.toStdString();
    EXPECT_FALSE(std::any_of(odd.begin(), odd.end(), [](QChar c) { return c < u' ' && c != u'\n'; }))
        << odd.toStdString();

    platform::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(server.provider(passphrase, true).sftp({"pwd"}, cancel), platform::Cancelled);
    EXPECT_TRUE(passwordFiles().isEmpty());
}

TEST_F(RemoteProviderTest, ASftpRunCancelledWhileItWaitsRemovesItsPasswordFile)
{
    // A server that never answers the login: a listener that accepts nothing.
    LoopbackListener silent;
    const RemoteProvider stuck = provider(RemoteProtocol::sftp, u"127.0.0.1"_qs, silent.port(), u"ada"_qs, u"pw"_qs);
    platform::CancelToken cancel;
    auto future = stuck.start([cancel](const RemoteProvider& p) { return p.sftp({"pwd"}, cancel); });
    // The file appears before its password is written into it.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return passwordFiles().size() == 1 && readFile(runtime + u'/' + passwordFiles().first()) == "pw\n";
    }, 20000));
    const QString file = runtime + u'/' + passwordFiles().first();
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(readFile(file), "pw\n");
    cancel.cancel();
    EXPECT_THROW(future.waitForFinished(), platform::Cancelled);
    EXPECT_TRUE(passwordFiles().isEmpty());
}

TEST_F(RemoteProviderTest, PasswordsThatCantBeTypedAreRefusedBeforeAnythingIsMade)
{
    for (const QString& password : {u"a\nb"_qs, u"a\rb"_qs, u"a"_qs + QChar(0)}) {
        const RemoteProvider bad = provider(RemoteProtocol::sftp, u"127.0.0.1"_qs, 1, u"ada"_qs, password);
        EXPECT_EQ(failureOf([&] { bad.sftp({"pwd"}); }), RemoteProvider::sshPasswordMessage);
    }
    EXPECT_TRUE(passwordFiles().isEmpty());
}

TEST_F(RemoteProviderTest, AFileLeftByAProcessThatDiedGoesWithTheNextRun)
{
    // What a killed program leaves: an unlocked file, older than a run's
    // first moments.
    const QString abandoned = runtime + u"/Tarnwick-ssh-ABANDONED"_qs;
    writeFile(abandoned, "old\n");
    ::chmod(QFile::encodeName(abandoned).constData(), 0600);
    const utimbuf old{time(nullptr) - 60, time(nullptr) - 60};
    ASSERT_EQ(::utime(QFile::encodeName(abandoned).constData(), &old), 0);
    {
        remote::PasswordFile live("new\n");
        EXPECT_EQ(passwordFiles(), QStringList{QFileInfo(live.path()).fileName()});
        // A second run beside a live one leaves it alone: it is locked.
        ASSERT_EQ(::utime(QFile::encodeName(live.path()).constData(), &old), 0);
        remote::PasswordFile other("other\n");
        EXPECT_EQ(passwordFiles().size(), 2);
    }
    EXPECT_TRUE(passwordFiles().isEmpty());
}

TEST_F(RemoteProviderTest, WithoutARuntimeFolderThePasswordGoesToAPrivateFolderOfOurs)
{
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const auto restore = qScopeGuard([] { qunsetenv("TMPDIR"); });
    remote::PasswordFile file("pw\n");
    const QFileInfo folder(QFileInfo(file.path()).absolutePath());
    EXPECT_EQ(folder.absolutePath(), temp.path());
    EXPECT_EQ(modeOf(folder.absoluteFilePath()), 0700);
    EXPECT_EQ(modeOf(file.path()), 0600);

    // A folder of that name that others may enter is not ours to use.
    const QString open = temp.file(u"open"_qs);
    makeFolder(open);
    ::chmod(QFile::encodeName(open).constData(), 0777);
    qputenv("TMPDIR", QFile::encodeName(open));
    makeFolder(open + u"/tarnwick-"_qs + QString::number(geteuid()));
    ::chmod(QFile::encodeName(open + u"/tarnwick-"_qs + QString::number(geteuid())).constData(), 0777);
    EXPECT_EQ(failureOf([] { remote::PasswordFile refused("pw\n"); }), RemoteProvider::sshPrepareMessage);
}

TEST_F(RemoteProviderTest, TheAskpassHelperGivesOnlyAPrivateFileOfOurs)
{
    const QString helper = platform::Modules::find(u"tarnwick-askpass"_qs);
    ASSERT_FALSE(helper.isEmpty());
    const QString file = runtime + u"/secret"_qs;
    writeFile(file, "s3cret\n");
    ::chmod(QFile::encodeName(file).constData(), 0600);
    const Environment environment{{u"TARNWICK_ASKPASS_FILE"_qs, file}};
    CommandOutput given = runCommand(helper, {u"Password:"_qs}, 10000, environment);
    EXPECT_EQ(given.exitCode, 0);
    EXPECT_EQ(given.standardOutput, "s3cret\n");

    ::chmod(QFile::encodeName(file).constData(), 0644);
    EXPECT_NE(runCommand(helper, {}, 10000, environment).exitCode, 0) << "others may read it";
    ::chmod(QFile::encodeName(file).constData(), 0600);
    const QString link = runtime + u"/link"_qs;
    ASSERT_TRUE(QFile::link(file, link));
    const CommandOutput followed = runCommand(helper, {}, 10000, {{u"TARNWICK_ASKPASS_FILE"_qs, link}});
    EXPECT_NE(followed.exitCode, 0);
    EXPECT_TRUE(followed.standardOutput.isEmpty());
}

TEST(RemoteCurlTest, FtpLoginsSendTheirCredentialsWhateverTheyHold)
{
    TempFolder temp;
    PyFtpServer server(temp.path(), {});
    REQUIRE_SERVER(server);
    writeFile(temp.file(u"hello"_qs), "hi");
    const RemoteProvider ftp = server.provider();
    EXPECT_EQ(ftp.curl({ftp.remoteURL(u"/hello"_qs, false)}).data, "hi");
    const QString refused = failureOf([&] { server.provider(u"wrong"_qs).curl({ftp.remoteURL(u"/hello"_qs, false)}); });
    EXPECT_TRUE(refused.contains(u"curl: (67)"_qs)) << refused.toStdString();
}

TEST(RemoteCurlTest, FtpOverTlsVerifiesTheServersCertificate)
{
    VsftpServer& server = RemoteServers::vsftpd();
    REQUIRE_SERVER(server);
    const QString folder = server.newFolder();
    writeFile(server.root() + folder + u"/hello"_qs, "hi");
    const RemoteProvider verified = server.provider();
    EXPECT_EQ(verified.curl({verified.remoteURL(folder + u"/hello"_qs, false)}).data, "hi");

    // The same server without its authority: a certificate nobody vouches for.
    const RemoteProvider unknown(verified.connection(), {});
    const QString refused = failureOf([&] { unknown.curl({unknown.remoteURL(folder + u"/hello"_qs, false)}); });
    EXPECT_TRUE(refused.contains(u"certificate"_qs)) << refused.toStdString();
}
