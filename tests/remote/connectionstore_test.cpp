// Runs on a private session bus: ctest starts this program under
// dbus-run-session, and the tests start a real keyring daemon on it.

#include "remote/connectionstore.h"
#include "remoteservers.h"
#include "support/keyringdaemon.h"

#include "platform/userdefaults.h"

#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::test;
using remote::ConnectionStore;
using remote::RemoteConnection;
using remote::RemoteProtocol;

namespace {

class ConnectionStoreTest : public TempFolderTest {
protected:
    static void SetUpTestSuite()
    {
        TempFolderTest::SetUpTestSuite();
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") && !std::getenv("TARNWICK_TEST_NO_KEYRING"))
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
    }

    static KeyringDaemon* keyring;
    platform::UserDefaults defaults{temp.file(u"defaults.json"_qs)};
};

KeyringDaemon* ConnectionStoreTest::keyring = nullptr;

RemoteConnection account(const QString& name)
{
    return {QUuid::createUuid(), name, RemoteProtocol::sftp, u"files.example"_qs, 22, u"ann"_qs, u"/home/ann"_qs};
}

QString idText(const RemoteConnection& connection)
{
    return connection.id.toString(QUuid::WithoutBraces).toUpper();
}

// What the keyring itself holds for the account, asked with its own tool.
CommandOutput keyringLookup(const RemoteConnection& connection)
{
    return runCommand(u"/usr/bin/secret-tool"_qs,
        {u"lookup"_qs, u"service"_qs, ConnectionStore::service, u"account"_qs, idText(connection)});
}

// The files under `folder` that hold `secret`.
QStringList filesHolding(const QString& folder, const QByteArray& secret)
{
    QStringList holding;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (readFile(file).contains(secret))
            holding << file;
    }
    return holding;
}

QList<QUuid> idsOf(const std::vector<RemoteConnection>& connections)
{
    QList<QUuid> ids;
    for (const RemoteConnection& connection : connections)
        ids << connection.id;
    return ids;
}

} // namespace

TEST_F(ConnectionStoreTest, PasswordsLiveInTheKeyringAndNowhereElse)
{
    const QString secret = u"pässwörd ☃ \"quoted\" \\ end"_qs;
    RemoteConnection first = account(u"First"_qs);
    const RemoteConnection second = account(u"Second"_qs);
    {
        ConnectionStore store(defaults);
        QSignalSpy changed(&store, &ConnectionStore::changed);
        store.save(first, secret).waitForFinished();
        store.save(second, std::nullopt).waitForFinished();
        EXPECT_EQ(changed.count(), 2);
        EXPECT_EQ(store.password(first).result(), secret);
        EXPECT_EQ(store.password(second).result(), QString());
        EXPECT_EQ(store.password(account(u"Never saved"_qs)).result(), QString());
    }
    const auto lookup = keyringLookup(first);
    EXPECT_EQ(lookup.exitCode, 0);
    EXPECT_EQ(lookup.standardOutput, secret.toUtf8());
    EXPECT_EQ(filesHolding(temp.path(), secret.toUtf8()), QStringList());

    // Read back as a new start reads it; a save moves the account last.
    ConnectionStore store(defaults);
    EXPECT_EQ(idsOf(store.connections()), (QList<QUuid>{first.id, second.id}));
    first.name = u"Renamed"_qs;
    store.save(first, u"new secret"_qs).waitForFinished();
    EXPECT_EQ(idsOf(store.connections()), (QList<QUuid>{second.id, first.id}));
    EXPECT_EQ(store.connections().back().name, u"Renamed"_qs);
    EXPECT_EQ(keyringLookup(first).standardOutput, "new secret");

    // An empty password is kept as one; none removes the stored one.
    store.save(first, QString()).waitForFinished();
    EXPECT_EQ(keyringLookup(first).exitCode, 0);
    EXPECT_EQ(store.password(first).result(), QString());
    store.save(first, u"again"_qs).waitForFinished();
    store.save(first, std::nullopt).waitForFinished();
    EXPECT_NE(keyringLookup(first).exitCode, 0);

    store.save(first, u"to be removed"_qs).waitForFinished();
    store.remove(account(u"Not saved"_qs));
    store.remove(first);
    EXPECT_EQ(idsOf(store.connections()), QList<QUuid>{second.id});
    EXPECT_EQ(idsOf(ConnectionStore(defaults).connections()), QList<QUuid>{second.id});
    // Asked after the removal, so answered after it.
    EXPECT_EQ(store.password(first).result(), QString());
    EXPECT_NE(keyringLookup(first).exitCode, 0);
}

// A keyring that takes its time (stopped here, as it is while it asks the
// user to unlock it) holds up no caller: the list changes at once, and the
// password is stored and read once the keyring answers, in call order.
TEST_F(ConnectionStoreTest, AKeyringThatTakesItsTimeHoldsUpNoCaller)
{
    ConnectionStore store(defaults);
    const RemoteConnection connection = account(u"Slow"_qs);
    // The service is found before the keyring stops.
    EXPECT_EQ(store.password(connection).result(), QString());
    const pid_t daemon = keyring->pid();
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    // Should a call wait for the keyring after all, the keyring goes on
    // after a while, so that the test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        returned.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
        ::kill(daemon, SIGCONT);
    });
    QFuture<void> saved = store.save(connection, u"slow secret"_qs);
    QFuture<QString> read = store.password(connection);
    const bool pending = !saved.isFinished() && !read.isFinished();
    const auto listed = idsOf(store.connections());
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_one();
    watchdog.join();
    EXPECT_TRUE(pending);
    EXPECT_EQ(listed, QList<QUuid>{connection.id});
    saved.waitForFinished();
    EXPECT_EQ(read.result(), u"slow secret"_qs);
    EXPECT_EQ(keyringLookup(connection).standardOutput, "slow secret");
}

TEST_F(ConnectionStoreTest, ADamagedStoredListGivesNoConnectionsAndStaysUntilTheNextSave)
{
    platform::Json incomplete = account(u"A"_qs).toJson();
    incomplete.erase("initialPath");
    const platform::Json good = account(u"B"_qs).toJson();
    const struct {
        const char* name;
        QVariant stored;
    } cases[] = {
        {"not JSON", QByteArray("[{")},
        {"one bad entry", platform::dumpJson(platform::Json::array({good, incomplete}))},
        {"an object, not a list", platform::dumpJson(good)},
        {"text where data belongs", QString::fromUtf8(platform::dumpJson(platform::Json::array({good})))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.set(ConnectionStore::defaultsKey, c.stored);
        ConnectionStore store(defaults);
        EXPECT_TRUE(store.connections().empty());
        EXPECT_EQ(defaults.value(ConnectionStore::defaultsKey), c.stored);
        store.save(account(u"C"_qs), std::nullopt).waitForFinished();
        EXPECT_EQ(ConnectionStore(defaults).connections().size(), 1u);
    }
}

// Without a keyring the user is told, and the password is nowhere.
TEST_F(ConnectionStoreTest, WithoutAKeyringThePasswordIsRefusedNotWrittenElsewhere)
{
    const auto child = runCommand(QFileInfo(u"/proc/self/exe"_qs).canonicalFilePath(),
        {u"--gtest_filter=ConnectionStoreChild.*"_qs}, 60000,
        {{u"TARNWICK_TEST_NO_KEYRING"_qs, u"1"_qs},
            {u"DBUS_SESSION_BUS_ADDRESS"_qs, u"unix:path="_qs + temp.file(u"no-bus"_qs)}, {u"DISPLAY"_qs, {}}});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
}

TEST(ConnectionStoreChild, NoKeyring)
{
    if (!std::getenv("TARNWICK_TEST_NO_KEYRING"))
        GTEST_SKIP() << "runs only as the child of a keyring test";
    ensureCoreApplication();
    TempFolder temp;
    platform::UserDefaults defaults(temp.file(u"defaults.json"_qs));
    ConnectionStore store(defaults);
    const RemoteConnection connection = account(u"A"_qs);
    const QString failure = errorMessageOf([&] { store.save(connection, u"plain secret"_qs).waitForFinished(); });
    EXPECT_TRUE(failure.startsWith(u"Could not save the password in Keychain ("_qs)) << failure.toStdString();
    EXPECT_EQ(idsOf(store.connections()), QList<QUuid>{connection.id});
    EXPECT_EQ(store.password(connection).result(), QString());
    EXPECT_EQ(filesHolding(temp.path(), "plain secret"), QStringList());
}
