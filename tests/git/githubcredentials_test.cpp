// Runs on a private session bus: ctest starts this program under
// dbus-run-session, and the tests start a real keyring daemon on it.

#include "git/githubcredentials.h"
#include "git/gitservice.h"
#include "gittesting.h"
#include "support/keyringdaemon.h"

#include "platform/keychain.h"
#include "platform/modules.h"
#include "platform/processservice.h"
#include "platform/userdefaults.h"

#include <QDirIterator>

#include <cstdlib>

using namespace tarnwick;
using namespace tarnwick::test;
namespace Credentials = git::GitHubCredentials;
using platform::CommandResult;
using platform::ProcessService;

namespace {

class GitHubCredentialsTest : public TempFolderTest {
protected:
    static void SetUpTestSuite()
    {
        TempFolderTest::SetUpTestSuite();
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            keyring = new KeyringDaemon;
    }
    static void TearDownTestSuite()
    {
        delete keyring;
        keyring = nullptr;
    }
    void SetUp() override
    {
        if (!keyring)
            GTEST_SKIP() << "needs a session bus of its own";
        ASSERT_TRUE(keyring->ready()) << keyring->output().toStdString();
        configureGit(temp);
        Credentials::remove(defaults);
    }

    // `git credential fill` as the Git panel's commands would run it.
    CommandResult fill(const QByteArray& request)
    {
        const QStringList arguments = Credentials::gitArguments(defaults) + QStringList{u"credential"_qs, u"fill"_qs};
        return ProcessService::runBlocking(u"/usr/bin/git"_qs, arguments, std::nullopt, request,
            git::GitService::environment(), false, std::nullopt, {});
    }

    // What the helper itself answers to a request.
    static QByteArray helperAnswer(const QByteArray& request, const QString& action = u"get"_qs)
    {
        const QString helper = platform::Modules::find(Credentials::helperName);
        EXPECT_FALSE(helper.isEmpty());
        const CommandResult result
            = ProcessService::runBlocking(helper, {action}, std::nullopt, request, {}, false, std::nullopt, {});
        EXPECT_EQ(result.status, 0);
        return result.data;
    }

    static KeyringDaemon* keyring;
    platform::UserDefaults defaults{temp.file(u"defaults.json"_qs)};
};

KeyringDaemon* GitHubCredentialsTest::keyring = nullptr;

const QByteArray githubRequest = "protocol=https\nhost=" + Credentials::host().toUtf8() + "\n\n";

TEST_F(GitHubCredentialsTest, ChecksTheAccountBeforeStoringAnything)
{
    struct Case {
        QString username;
        QString token;
        bool accepted;
    };
    const Case cases[] = {
        {QString(100, u'a'), u"t"_qs, true},
        {QString(101, u'a'), u"t"_qs, false},
        {u"ann"_qs, QString(4096, u'x'), true},
        {u"ann"_qs, QString(4097, u'x'), false},
        // Counted as characters the user sees, not as code units.
        {QString(100, u'x').replace(u"x"_qs, u"e\u0301"_qs), u"t"_qs, true},
        {u"ann"_qs, u"tok=en=="_qs, true},
        {u"an=n"_qs, u"t"_qs, false},
        {u"ann "_qs, u"t"_qs, false},
        {u" ann"_qs, u"t"_qs, false},
        {QString(), u"t"_qs, false},
        {u"ann"_qs, QString(), false},
        {u"ann"_qs, u"to ken"_qs, false},
        {u"ann"_qs, u"to\nken"_qs, false},
        {u"ann"_qs, u"to\u2028ken"_qs, false},
        {u"ann"_qs, QString(u"tok\0en"_qs), false},
        // 4096 characters, but more bytes than the helper reads.
        {u"ann"_qs, QString(4096, u'\u00e9'), false},
    };
    for (const Case& c : cases) {
        const QString message = errorMessageOf([&] { Credentials::save(c.username, c.token, defaults); });
        EXPECT_EQ(message, c.accepted ? QString() : Credentials::invalidMessage) << c.username.toStdString();
        EXPECT_EQ(Credentials::username(defaults), c.accepted ? c.username : QString());
        const auto stored = platform::Keychain::find(Credentials::service, Credentials::host());
        EXPECT_EQ(stored.has_value(), c.accepted);
        if (c.accepted)
            EXPECT_EQ(*stored, c.username.toUtf8() + '\n' + c.token.toUtf8());
        Credentials::remove(defaults);
    }
}

TEST_F(GitHubCredentialsTest, SavesOneItemAndRemovesIt)
{
    Credentials::save(u"ann"_qs, u"first"_qs, defaults);
    Credentials::save(u"bob"_qs, u"second"_qs, defaults);
    EXPECT_EQ(Credentials::username(defaults), u"bob"_qs);
    const CommandOutput items = runCommand(
        u"/usr/bin/secret-tool"_qs, {u"search"_qs, u"--all"_qs, u"service"_qs, Credentials::service});
    EXPECT_EQ(items.standardOutput.count("secret = "), 1) << items.standardOutput.toStdString();
    EXPECT_TRUE(items.standardOutput.contains("secret = bob\nsecond")) << items.standardOutput.toStdString();

    Credentials::remove(defaults);
    EXPECT_FALSE(defaults.contains(Credentials::defaultsKey));
    EXPECT_FALSE(platform::Keychain::find(Credentials::service, Credentials::host()).has_value());
    Credentials::remove(defaults);
}

TEST_F(GitHubCredentialsTest, GitOptionsNameTheHelperOnlyWhileAnAccountIsSaved)
{
    EXPECT_TRUE(Credentials::gitArguments(defaults).isEmpty());
    Credentials::save(u"ann"_qs, u"tok"_qs, defaults);
    const QString helper = platform::Modules::find(Credentials::helperName);
    const QString key = u"credential.https://"_qs + Credentials::host() + u".helper="_qs;
    EXPECT_EQ(Credentials::gitArguments(defaults),
        (QStringList{u"-c"_qs, key, u"-c"_qs, key + u"!'"_qs + helper + u'\''}));
    EXPECT_EQ(Credentials::shellQuoted(u"/opt/Ann's tools/h"_qs), u"'/opt/Ann'\\''s tools/h'"_qs);

    // Deleted from outside: the options stay, and git gets no answer.
    platform::Keychain::remove(Credentials::service, Credentials::host());
    EXPECT_EQ(Credentials::gitArguments(defaults).size(), 4);
    EXPECT_NE(fill(githubRequest).status, 0);
}

TEST_F(GitHubCredentialsTest, GitGetsTheAccountFromTheHelperAndNothingElse)
{
    // A helper of the user's own for every host would answer otherwise.
    const QString store = temp.file(u"store"_qs);
    writeFile(store, "https://someone:theirs@" + Credentials::host().toUtf8() + "\nhttps://someone:other@other.example\n");
    writeFile(temp.file(u".gitconfig"_qs),
        "[credential]\n\thelper = store --file '" + QFile::encodeName(store) + "'\n");
    Credentials::save(u"ann"_qs, u"ghp_token=="_qs, defaults);

    const CommandResult answered = fill(githubRequest);
    EXPECT_EQ(answered.status, 0) << answered.data.toStdString();
    EXPECT_EQ(answered.data,
        "protocol=https\nhost=" + Credentials::host().toUtf8() + "\nusername=ann\npassword=ghp_token==\n");
    // Other hosts keep the user's own helpers.
    EXPECT_TRUE(fill("protocol=https\nhost=other.example\n\n").data.contains("password=other"));
}

TEST_F(GitHubCredentialsTest, TheHelperAnswersOnlyHttpsAndTheExactHost)
{
    Credentials::save(u"ann"_qs, u"tok"_qs, defaults);
    const QByteArray host = Credentials::host().toUtf8();
    const QByteArray answer = "username=ann\npassword=tok\n\n";
    struct Case {
        QByteArray request;
        bool answered;
    };
    const Case cases[] = {
        {"protocol=https\nhost=" + host + "\n\n", true},
        {"protocol=https\nhost=" + host + "\n", true},
        {"host=" + host + "\r\n\r\nusername=bob\npath=x\nprotocol=https\n", true},
        {"protocol=http\nhost=" + host + "\n\n", false},
        {"protocol=https\nhost=" + host + ":443\n\n", false},
        {"protocol=https\nhost=" + host.toUpper() + "\n\n", false},
        {"protocol=https\n\nhost=" + host + "\n", false},
        {"protocol=https\nhost=" + host + "\nhost=other.example\n", false},
        {QByteArray(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(helperAnswer(c.request), c.answered ? answer : QByteArray()) << c.request.toStdString();
    for (const QString& action : {u"store"_qs, u"erase"_qs, u"GET"_qs})
        EXPECT_EQ(helperAnswer(githubRequest, action), QByteArray());
}

TEST_F(GitHubCredentialsTest, TheHelperAnswersOnlyWellFormedItems)
{
    const auto stored = [](const QByteArray& secret) {
        platform::Keychain::store(Credentials::service, Credentials::host(), secret, u"test"_qs);
    };
    const QByteArray longest = "ann\n" + QByteArray(8191 - 4, 't');
    struct Case {
        QByteArray secret;
        QByteArray answer;
    };
    const Case cases[] = {
        {longest, "username=ann\npassword=" + longest.mid(4) + "\n\n"},
        {longest + 't', {}},
        {"anntok", {}},
        {"ann\nto\rk", {}},
        {"ann\nto\nk", {}},
        {"a=n\ntok", {}},
        {"\ntok", "username=\npassword=tok\n\n"},
    };
    for (const Case& c : cases) {
        stored(c.secret);
        EXPECT_EQ(helperAnswer(githubRequest), c.answer) << c.secret.left(20).toStdString();
    }
}

TEST_F(GitHubCredentialsTest, TheTokenReachesNoCommandLineEnvironmentOrFile)
{
    const QByteArray token = "ghp_SecretTokenValue1234";
    Credentials::save(u"ann"_qs, QString::fromUtf8(token), defaults);
    defaults.flush();

    // A git that writes down its command line and environment, then runs.
    const QString recorder = temp.file(u"git"_qs);
    const QString record = temp.file(u"record"_qs);
    writeFile(recorder,
        "#!/bin/sh\ncat /proc/$$/cmdline /proc/$$/environ >> '" + QFile::encodeName(record)
            + "'\nexec /usr/bin/git \"$@\"\n");
    ::chmod(QFile::encodeName(recorder).constData(), 0755);
    const git::GitService service(git::GitService::Setup{recorder, [&] { return Credentials::gitArguments(defaults); }});
    const QString repo = committedRepository(temp.file(u"repo"_qs));
    service.inspectNow(repo, {});
    service.stageNow({u"a.txt"_qs}, repo, {});
    service.cloneNow(repo, temp.file(u"copy"_qs), {});
    const QByteArray recorded = readFile(record);
    EXPECT_TRUE(recorded.contains("credential.https://")) << "the options were there";
    // git asked through the options gets the token on its standard output only.
    EXPECT_TRUE(fill(githubRequest).data.contains(token));

    QStringList holding;
    for (const QString& folder : {temp.path(), QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))}) {
        if (folder.isEmpty())
            continue;
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            QFile opened(file);
            if (opened.open(QIODevice::ReadOnly) && opened.readAll().contains(token))
                holding << file;
        }
    }
    EXPECT_TRUE(holding.isEmpty()) << holding.join(u", "_qs).toStdString();
}

} // namespace
