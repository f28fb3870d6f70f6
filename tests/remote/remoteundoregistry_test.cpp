/*
 * Checks that a registry gives each remote account one lasting token, and that an undo step
 * holding such a token still works in a later process. The restart is real: the second test runs
 * this same executable again, filtered down to the child test at the end. The child registers an
 * account, removes a file on the server and writes the undo step to a hand-over file. The parent
 * then reads that step and the defaults file the child used, the two things that carry the token
 * across.
 */
#include "remote/remoteundoregistry.h"
#include "remoteservers.h"

#include "platform/userdefaults.h"
#include "storage/remoteundo.h"
#include "storage/storageservice.h"

#include <cstdlib>

using namespace tarnwick;
using namespace tarnwick::test;
using remote::RemoteConnection;
using remote::RemoteProtocol;
using remote::RemoteProvider;
using remote::RemoteUndoRegistry;

namespace {

class RemoteUndoRegistryTest : public TempFolderTest {
protected:
    platform::UserDefaults defaults{temp.file(u"defaults.json"_qs)};
};

RemoteProvider providerFor(RemoteProtocol kind, const QString& host, std::int64_t port, const QString& user)
{
    // The id is new on every call and the name is fixed, so equal tokens can come only from the
    // four arguments.
    return RemoteProvider({QUuid::createUuid(), u"Name"_qs, kind, host, port, user, u"/"_qs}, {});
}

} // namespace

TEST_F(RemoteUndoRegistryTest, OneTokenPerKindHostPortAndUser)
{
    RemoteUndoRegistry registry(defaults, storage::RemoteUndoRegistry::shared());
    const QUuid token = registry.registerProvider(providerFor(RemoteProtocol::sftp, u"h"_qs, 22, u"ann"_qs));
    EXPECT_EQ(registry.registerProvider(providerFor(RemoteProtocol::sftp, u"h"_qs, 22, u"ann"_qs)), token);
    // Each differs from the first in one thing: port, protocol, case of the host, case of the
    // user. With the first that makes the 5 endpoints expected below.
    for (const RemoteProvider& other : {providerFor(RemoteProtocol::sftp, u"h"_qs, 2222, u"ann"_qs),
             providerFor(RemoteProtocol::ftps, u"h"_qs, 22, u"ann"_qs),
             providerFor(RemoteProtocol::sftp, u"H"_qs, 22, u"ann"_qs),
             providerFor(RemoteProtocol::sftp, u"h"_qs, 22, u"Ann"_qs)})
        EXPECT_NE(registry.registerProvider(other), token);
    EXPECT_EQ(registry.endpoints().size(), 5u);

    const RemoteUndoRegistry again(defaults, storage::RemoteUndoRegistry::shared());
    EXPECT_EQ(again.endpoints().size(), 5u);
    EXPECT_EQ(again.endpoints().at(token).host, u"h"_qs);

    // Cut-off JSON, a key that is no UUID, an array in place of an object, and a string in place
    // of bytes.
    for (const QVariant& damaged : {QVariant(QByteArray("{not json")), QVariant(QByteArray("{\"x\": {}}")),
             QVariant(QByteArray("[]")), QVariant(u"{}"_qs)}) {
        defaults.set(RemoteUndoRegistry::defaultsKey, damaged);
        RemoteUndoRegistry fresh(defaults, storage::RemoteUndoRegistry::shared());
        EXPECT_TRUE(fresh.endpoints().empty());
        // Loading leaves an unreadable value as it was; the registration that follows replaces it.
        EXPECT_EQ(defaults.value(RemoteUndoRegistry::defaultsKey), damaged);
        const QUuid first = fresh.registerProvider(providerFor(RemoteProtocol::sftp, u"h"_qs, 22, u"ann"_qs));
        EXPECT_EQ(RemoteUndoRegistry(defaults, storage::RemoteUndoRegistry::shared()).endpoints().count(first), 1u);
    }
}

// A removal made by one run of the program is undone by the next, through
// the undo journal's remote step, once the same account connected again.
TEST_F(RemoteUndoRegistryTest, UndoWorksAfterARestartOnceTheAccountConnects)
{
    SshServer& ssh = RemoteServers::ssh();
    REQUIRE_SERVER(ssh);
    QByteArray content(200000, Qt::Uninitialized);
    // The cast keeps the low byte, so i = 20 gives 260, stored as 4.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 13);
    writeFile(temp.file(u"served/kept.bin"_qs), content);
    const QString handOver = temp.file(u"hand-over.json"_qs);

    const auto child = runCommand(QFileInfo(u"/proc/self/exe"_qs).canonicalFilePath(),
        {u"--gtest_filter=RemoteUndoRegistryChild.*"_qs}, 60000,
        sshChildEnvironment(ssh)
            + Environment{{u"TEST_REGISTRY_CHILD"_qs, u"1"_qs}, {u"TEST_DEFAULTS"_qs, defaults.filePath()},
                {u"TEST_FOLDER"_qs, temp.file(u"served"_qs)}, {u"TEST_HAND_OVER"_qs, handOver}});
    // A skipped child would also exit without failure, so the count of passed tests is what shows
    // that it ran.
    ASSERT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
    EXPECT_FALSE(QFileInfo::exists(temp.file(u"served/kept.bin"_qs)));
    const storage::UndoStep step = platform::decodeBytes<storage::UndoStep>(readFile(handOver));
    const auto* remoteStep = step.as<storage::UndoStep::Remote>();
    ASSERT_TRUE(remoteStep);

    // Opened after the child ended, unlike the fixture's object, which was made before the child
    // wrote to the file.
    platform::UserDefaults restarted(defaults.filePath());
    RemoteUndoRegistry registry(restarted, storage::RemoteUndoRegistry::shared());
    storage::StorageService storage;
    // Gives reported and thrown errors alike as text; an empty string means the undo succeeded.
    const auto undo = [&] {
        try {
            return platform::await(storage.undo({step})).errors.join(u'\n');
        } catch (const platform::Error& error) {
            return error.localizedDescription();
        }
    };
    // The token is known from the file, but no provider has been registered for it in this
    // process.
    EXPECT_EQ(undo(), storage::RemoteUndoRegistry::reconnectMessage());
    EXPECT_FALSE(QFileInfo::exists(temp.file(u"served/kept.bin"_qs)));

    // Another connection to the same account: a new id and name, the same
    // server and user.
    RemoteProvider again = ssh.provider();
    // Must come before the next undo, which reaches the server through this provider. The failed
    // attempt did not use up the step, so the same one is run again.
    EXPECT_EQ(registry.registerProvider(again), remoteStep->token);
    EXPECT_EQ(undo(), QString());
    EXPECT_EQ(readFile(temp.file(u"served/kept.bin"_qs)), content);
}

TEST(RemoteUndoRegistryChild, RemoveAndHandOver)
{
    if (!std::getenv("TEST_REGISTRY_CHILD"))
        GTEST_SKIP() << "runs only as the child of a registry test";
    ensureCoreApplication();
    platform::UserDefaults defaults(qEnvironmentVariable("TEST_DEFAULTS"));
    RemoteUndoRegistry registry(defaults, storage::RemoteUndoRegistry::shared());
    const RemoteProvider provider = sshProviderFromEnvironment();
    const QUuid token = registry.registerProvider(provider);
    const auto report = provider.trash(listedEntry(u"kept.bin"_qs), qEnvironmentVariable("TEST_FOLDER"));
    writeFile(
        qEnvironmentVariable("TEST_HAND_OVER"), platform::encodeBytes(storage::UndoStep::remote(token, report.undo)));
}
