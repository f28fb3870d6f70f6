/*
 * Checks what a provider accepts, how it names things on the server and how its logins succeed,
 * fail or stop. The account tests need no server: they look at validation, child paths, FTP URLs
 * and the warning about passwords sent in the clear. The tests on RemoteProviderTest run with a
 * runtime and a temporary folder of their own, and most end by checking that both are empty. The
 * last group logs in over FTP and FTP with TLS and downloads a file to show that the session
 * works. Accounts are refused when used, not when built, so a test can construct a bad provider
 * first and then ask for its failure.
 */
#include "remote/remoteprovider.h"
#include "remote/sshhostservice.h"
#include "remoteservers.h"
#include "shared/storageerror.h"

#include "platform/modules.h"
#include "platform/paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::test;
using remote::RemoteConnection;
using remote::RemoteProtocol;
using remote::RemoteProvider;
namespace detail = remote::detail;

namespace {

// The account gets a new id on each call, so two providers from here do not share one. Nothing is
// checked at this point, which the tests of bad accounts depend on.
RemoteProvider provider(RemoteProtocol kind, const QString& host, std::int64_t port, const QString& user,
    const QString& password = {})
{
    return RemoteProvider(RemoteConnection{QUuid::createUuid(), u"x"_qs, kind, host, port, user, u"/"_qs}, password);
}

// A runtime folder and a temporary folder of the test's own, where a test
// can see that nothing is left behind: passwords stay in memory.
class RemoteProviderTest : public TempFolderTest {
protected:
    // The variables must be set before the test body starts a provider, and the folders exist with
    // mode 0700 first, since a runtime folder is meant for its owner alone. A failed assertion
    // here keeps the body from running.
    void SetUp() override
    {
        runtime = temp.file(u"run"_qs);
        ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
        scratch = temp.file(u"tmp"_qs);
        ASSERT_EQ(::mkdir(QFile::encodeName(scratch).constData(), 0700), 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("TMPDIR", QFile::encodeName(scratch));
    }
    // Runs after a failed test body too, so a test may shorten stallSeconds and leave; without the
    // reset the short bound would carry over into the tests that follow.
    void TearDown() override
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("TMPDIR");
        detail::stallSeconds = 30;
    }
    // Hidden and System are in the filter because leftovers may be dot files, sockets or dangling
    // links, which a plain listing would pass over.
    QStringList leftBehind() const
    {
        const auto filter = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        return QDir(runtime).entryList(filter) + QDir(scratch).entryList(filter);
    }
    QString runtime;
    QString scratch;
};

} // namespace

TEST(RemoteAccountTest, BadAccountsAreRefusedBeforeAnythingConnects)
{
    struct Case {
        // The port is wider than 16 bits so that 65536 can be stored and refused; cut to 16 bits
        // it would be 0.
        QString host;
        std::int64_t port;
        QString user;
    };
    // Each row spoils one field and keeps the others good, so a refusal can be traced to that
    // field. The ports 0 and 65536 are the nearest values outside the range.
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
            // Opening a session and listing must refuse by themselves, without a call to validate
            // first. The same message shows that no connection was tried, which would have failed
            // with another text.
            EXPECT_EQ(failureOf([&] { bad.session(); }), RemoteProvider::accountMessage);
            EXPECT_EQ(failureOf([&] { bad.listBlocking(u"/"_qs); }), RemoteProvider::accountMessage);
        }
    // The other side of the limits: FTP without a user is allowed, colons in an IPv6 host and a
    // dash inside a user name are fine, and 65535 is the highest port.
    EXPECT_NO_THROW(provider(RemoteProtocol::ftp, u"files.example"_qs, 21, {}).validate());
    EXPECT_NO_THROW(provider(RemoteProtocol::sftp, u"::1"_qs, 65535, u"a-da"_qs).validate());
}

TEST(RemoteAccountTest, ChildPathsJoinWithOneSlashAndRefuseUnusableNames)
{
    // The slash is added only where the parent lacks one, and an empty parent counts as the root:
    // "" and "x" give "/x".
    EXPECT_EQ(RemoteProvider::child(u"/srv"_qs, u"a b"_qs), u"/srv/a b"_qs);
    EXPECT_EQ(RemoteProvider::child(u"/srv/"_qs, u"x"_qs), u"/srv/x"_qs);
    EXPECT_EQ(RemoteProvider::child(u"/"_qs, u"x"_qs), u"/x"_qs);
    EXPECT_EQ(RemoteProvider::child(u""_qs, u"x"_qs), u"/x"_qs);
    for (const QString& name : {u""_qs, u"."_qs, u".."_qs, u"a/b"_qs})
        EXPECT_THROW(RemoteProvider::child(u"/srv"_qs, name), shared::StorageError) << name.toStdString();
    // These names are possible on a server but can't be put in a command, so they get the message
    // about paths and not just some storage error.
    for (const QString& name : {u"a\nb"_qs, u"a\rb"_qs, u"a"_qs + QChar(0)})
        EXPECT_EQ(failureOf([&] { RemoteProvider::child(u"/srv"_qs, name); }), RemoteProvider::pathMessage);
}

TEST(RemoteAccountTest, FtpUrlsNameAbsolutePathsByTheirBytes)
{
    const RemoteProvider ftp = provider(RemoteProtocol::ftp, u"files.example"_qs, 2121, u"ada"_qs);
    // In an FTP URL the first slash just ends the host and the path after it starts at the login
    // folder; the encoded slash %2F makes it absolute. A path given without a slash is treated the
    // same way. Folders end in a slash, and names are escaped byte by byte: é becomes %C3%A9, and
    // a byte that is not UTF-8 stays itself as %FF.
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
    // Without brackets the colons of the address would run into the one before the port.
    EXPECT_EQ(provider(RemoteProtocol::ftp, u"::1"_qs, 21, {}).remoteURL(u"/x"_qs, false), u"ftp://[::1]:21/%2Fx"_qs);
    EXPECT_EQ(failureOf([&] { ftp.remoteURL(u"/a\nb"_qs, false); }), RemoteProvider::pathMessage);
}

TEST(RemoteAccountTest, OnlyPlainFtpWithAPasswordSendsItInTheClear)
{
    EXPECT_EQ(RemoteConnection().kind, RemoteProtocol::ftps) << "a new account is encrypted";
    const std::tuple<RemoteProtocol, QString, QString, bool> clear[] = {
        {RemoteProtocol::ftp, u"ada"_qs, u"pw"_qs, true},
        {RemoteProtocol::ftp, u""_qs, u"pw"_qs, false}, // anonymous sends no password
        {RemoteProtocol::ftp, u"ada"_qs, u""_qs, false},
        {RemoteProtocol::ftps, u"ada"_qs, u"pw"_qs, false},
        {RemoteProtocol::sftp, u"ada"_qs, u"pw"_qs, false},
    };
    // The password is passed beside the connection because the connection does not hold it; the
    // warning needs plain FTP, a user name and a password together.
    for (const auto& [kind, user, password, warned] : clear)
        EXPECT_EQ(RemoteProvider::sendsPasswordInClear(provider(kind, u"h"_qs, 21, user).connection(), password), warned);
}

TEST_F(RemoteProviderTest, SftpLogsInWithAKeyOrWithItsPassphraseAndLeavesNothingBehind)
{
    SshServer& server = RemoteServers::ssh();
    REQUIRE_SERVER(server);
    const QString folder = temp.file(u"served"_qs);
    makeFolder(folder);
    writeFile(folder + u"/a"_qs, "a");
    EXPECT_EQ(server.provider().listBlocking(folder).size(), 1u);

    const QString passphrase = QString::fromUtf8(SshServer::passphrase);
    EXPECT_EQ(server.provider(passphrase, true).listBlocking(folder).size(), 1u);
    // A wrong passphrase must give the message about a refused login, not hang on a second prompt.
    EXPECT_EQ(failureOf([&] { server.provider(u"wrong"_qs, true).listBlocking(folder); }),
        RemoteProvider::sshLoginRefusedMessage);

    // One session serves one call after another.
    const RemoteProvider reused = server.provider(passphrase, true);
    // The failed listing comes first on purpose: the next one on the same provider shows that an
    // error about a folder does not use up the session.
    const QString missing = failureOf([&] { reused.listBlocking(u"/no/such/folder"_qs); });
    EXPECT_TRUE(missing.contains(u"/no/such/folder"_qs)) << missing.toStdString();
    EXPECT_EQ(reused.listBlocking(folder).size(), 1u);
    // A name from the server in a message is plain text.
    const QString odd = failureOf([&] { server.provider().listBlocking(u"/no/such\x1b[2J\tfolder"_qs); });
    // The folder name holds an escape sequence that clears a terminal, and a tab. In the message,
    // characters below the space are gone except line feeds, which may separate its lines.
    EXPECT_FALSE(std::any_of(odd.begin(), odd.end(), [](QChar c) { return c < u' ' && c != u'\n'; }))
        << odd.toStdString();

    // Cancelled before the call, so the listing must notice the token at the start, although the
    // login itself would succeed.
    platform::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(server.provider(passphrase, true).listBlocking(folder, cancel), platform::Cancelled);
    // Checked after successes, refusals and a cancel alike, so each of those ways out has to clean
    // up.
    EXPECT_TRUE(leftBehind().isEmpty()) << leftBehind().join(u' ').toStdString();
}

// A server that accepts the connection and then says nothing: the login
// ends at once when cancelled, and by itself with a message once the stall
// bound has passed.
TEST_F(RemoteProviderTest, ALoginToASilentServerEndsOnCancelAndAfterTheStallBound)
{
    LoopbackListener silent;
    // One second instead of the usual bound keeps the test short; TearDown puts it back.
    detail::stallSeconds = 1;
    for (RemoteProtocol kind : {RemoteProtocol::sftp, RemoteProtocol::ftp}) {
        SCOPED_TRACE(int(kind));
        const RemoteProvider stuck = provider(kind, u"127.0.0.1"_qs, silent.port(), u"ada"_qs, u"pw"_qs);
        platform::CancelToken cancel;
        auto future = stuck.start([cancel](const RemoteProvider& p) { return p.listBlocking(u"/"_qs, cancel); });
        // Gives the login time to start and hang. It stays below the one-second bound, so what
        // ends the wait is the cancel and not the stall.
        QTest::qWait(300);
        QElapsedTimer timer;
        timer.start();
        cancel.cancel();
        EXPECT_THROW(future.waitForFinished(), platform::Cancelled);
        EXPECT_LT(timer.elapsed(), 1500);

        timer.restart();
        // The same provider again, now without a cancel: it must end by itself and with the
        // message about a stall.
        EXPECT_EQ(failureOf([&] { stuck.listBlocking(u"/"_qs); }), detail::stalledMessage);
        // Generous for a slow machine, yet well under 30 seconds, so a login that ignored the
        // shortened bound would fail here.
        EXPECT_LT(timer.elapsed(), 10000);
    }
    EXPECT_TRUE(leftBehind().isEmpty()) << leftBehind().join(u' ').toStdString();
}

TEST_F(RemoteProviderTest, PasswordsThatCantBeTypedAreRefusedBeforeAnythingIsSent)
{
    for (const QString& password : {u"a\nb"_qs, u"a\rb"_qs, u"a"_qs + QChar(0)}) {
        // A connection to port 1 would most likely fail with an error of its own, so the message
        // about the password shows that the check comes first.
        const RemoteProvider bad = provider(RemoteProtocol::sftp, u"127.0.0.1"_qs, 1, u"ada"_qs, password);
        EXPECT_EQ(failureOf([&] { bad.listBlocking(u"/"_qs); }), RemoteProvider::sshPasswordMessage);
        // A line break would end FTP's PASS command and begin another.
        const RemoteProvider ftp = provider(RemoteProtocol::ftp, u"127.0.0.1"_qs, 1, u"ada"_qs, password);
        EXPECT_EQ(failureOf([&] { ftp.listBlocking(u"/"_qs); }), RemoteProvider::ftpPasswordMessage);
    }
    EXPECT_TRUE(leftBehind().isEmpty());
}

TEST_F(RemoteProviderTest, TheAskpassHelperGivesOnlyAPrivateFileOfOurs)
{
    const QString helper = platform::Modules::find(u"tarnwick-askpass"_qs);
    ASSERT_FALSE(helper.isEmpty());
    const QString file = temp.file(u"secret"_qs);
    writeFile(file, "s3cret\n");
    ::chmod(QFile::encodeName(file).constData(), 0600);
    // The helper learns the file's path from the environment; the secret itself is in neither the
    // arguments nor the variables.
    const Environment environment{{u"TARNWICK_ASKPASS_FILE"_qs, file}};
    CommandOutput given = runCommand(helper, {u"Password:"_qs}, 10000, environment);
    EXPECT_EQ(given.exitCode, 0);
    // The content is passed on with its line feed, unchanged.
    EXPECT_EQ(given.standardOutput, "s3cret\n");

    ::chmod(QFile::encodeName(file).constData(), 0644);
    EXPECT_NE(runCommand(helper, {}, 10000, environment).exitCode, 0) << "others may read it";
    ::chmod(QFile::encodeName(file).constData(), 0600);
    // The mode is back at 0600 by now, so the link is the one thing left to refuse; the empty
    // output shows that nothing was printed before the refusal.
    const QString link = temp.file(u"link"_qs);
    ASSERT_TRUE(QFile::link(file, link));
    const CommandOutput followed = runCommand(helper, {}, 10000, {{u"TARNWICK_ASKPASS_FILE"_qs, link}});
    EXPECT_NE(followed.exitCode, 0);
    EXPECT_TRUE(followed.standardOutput.isEmpty());
}

namespace {

// Hands the item from the server's own listing to the download, so both steps are tested together.
// The file is read before the temporary folder goes away at the return. The text for a missing
// name keeps that case apart from an empty file.
QByteArray downloaded(const RemoteProvider& provider, const QString& folder, const QString& name)
{
    TempFolder into;
    for (const remote::RemoteItem& item : provider.listBlocking(folder))
        if (item.name == name)
            return readFile(provider.download(item, folder, into.path()).path);
    return "(not listed)";
}

} // namespace

TEST(RemoteFtpTest, FtpLoginsSendTheirCredentialsWhateverTheyHold)
{
    TempFolder temp;
    PyFtpServer server(temp.path(), {});
    REQUIRE_SERVER(server);
    writeFile(temp.file(u"hello"_qs), "hi");
    EXPECT_EQ(downloaded(server.provider(), u"/"_qs, u"hello"_qs), "hi");
    // The wrong password must fail, or the success above would not show that the credentials were
    // sent and checked.
    const QString refused = failureOf([&] { server.provider(u"wrong"_qs).listBlocking(u"/"_qs); });
    EXPECT_TRUE(refused.contains(u"530"_qs)) << refused.toStdString();
}

TEST(RemoteFtpTest, FtpOverTlsVerifiesTheServersCertificate)
{
    VsftpServer& server = RemoteServers::vsftpd();
    REQUIRE_SERVER(server);
    const QString folder = server.newFolder();
    writeFile(server.root() + folder + u"/hello"_qs, "hi");
    const RemoteProvider verified = server.provider();
    EXPECT_EQ(downloaded(verified, folder, u"hello"_qs), "hi");

    // The same server without its authority: a certificate nobody vouches for.
    const RemoteProvider unknown(verified.connection(), {});
    // The password is empty as well, so a refusal that speaks of the certificate shows that the
    // connection ended there and not at the login.
    const QString refused = failureOf([&] { unknown.listBlocking(folder); });
    EXPECT_TRUE(refused.contains(u"certificate"_qs)) << refused.toStdString();
}
