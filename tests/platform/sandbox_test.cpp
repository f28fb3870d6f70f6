#include "platform/sandbox.h"

#include "platform/modules.h"
#include "platform/sandboxedhelper.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <poll.h>
#include <sys/stat.h>

#include <thread>


using namespace tarnwick;
using namespace tarnwick::platform;

namespace {

class SandboxTest : public test::TempFolderTest {
protected:
    void SetUp() override { ASSERT_TRUE(Sandbox::available()) << qPrintable(Sandbox::unavailableReason()); }

    SubprocessResult shell(const QString& script, const SandboxBinds& binds, const QString& folder = {})
    {
        SubprocessRequest request;
        request.program = QStringLiteral("/usr/bin/bash");
        request.arguments = { QStringLiteral("-c"), script };
        request.workingDirectory = folder;
        request.mergeStandardError = false;
        return Subprocess::run(Sandbox::wrap(request, binds));
    }
};

// What a tool sees: its binds at their own paths, read-only where asked,
// nothing else of the user's, and only the environment it was given.
TEST_F(SandboxTest, ToolSeesOnlyItsBindsAndItsEnvironment)
{
    const QString input = temp.file(QStringLiteral("in/archive.7z"));
    const QString staging = temp.file(QStringLiteral("staging"));
    const QString secret = temp.file(QStringLiteral("secret"));
    test::writeFile(input, "payload");
    test::makeFolder(staging);
    test::writeFile(secret, "key");
    qputenv("TARNWICK_SANDBOX_TEST_SECRET", "leaked");

    SubprocessRequest request;
    request.program = QStringLiteral("/usr/bin/bash");
    request.arguments = { QStringLiteral("-c"),
        QStringLiteral("cat \"$1\" > out; echo \"[$GIVEN][$TARNWICK_SANDBOX_TEST_SECRET]\"; pwd;"
                       "test -e \"$2\" && echo home-visible; test -e \"$3\" && echo secret-visible;"
                       "echo x >> \"$1\" 2>/dev/null && echo input-writable; true"),
        QStringLiteral("sh"), input, QDir::homePath(), secret };
    request.workingDirectory = staging;
    request.environment = { { QStringLiteral("GIVEN"), QStringLiteral("yes") } };
    request.mergeStandardError = false;
    const SubprocessResult result = Subprocess::run(Sandbox::wrap(request, { { input }, { staging } }));

    EXPECT_EQ(result.status, 0) << result.output.constData();
    EXPECT_EQ(result.output.toStdString(), "[yes][]\n" + staging.toStdString() + "\n");
    EXPECT_EQ(test::readFile(staging + QStringLiteral("/out")), "payload");
    EXPECT_EQ(test::readFile(input), "payload");
}

// A tool that was taken over cannot reach the network, not even a server
// on our own loopback, nor trace or read another process.
TEST_F(SandboxTest, NetworkAndOtherProcessesAreOutOfReach)
{
    test::LoopbackListener listener;
    const SubprocessResult result = shell(
        QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1 && echo connected;"
                       "grep -q . /proc/1/mem 2>/dev/null && echo read-mem;"
                       "ls /proc | grep -c '^[0-9]'")
            .arg(listener.port()),
        {});
    EXPECT_FALSE(result.output.contains("connected")) << result.output.constData();
    EXPECT_FALSE(result.output.contains("read-mem"));
    // bwrap, bash, ls and grep: no process of ours is visible.
    EXPECT_LE(result.output.trimmed().toInt(), 5) << result.output.constData();
    EXPECT_FALSE(listener.accepted());
}

// A helper that others may change could be swapped for any program: it is
// refused, and so is one in a folder others may change.
TEST_F(SandboxTest, HelperThatOthersMayChangeIsRefused)
{
    const QString folder = temp.file(QStringLiteral("helpers"));
    test::makeFolder(folder);
    const QString helper = folder + QStringLiteral("/tarnwick-example-helper");
    test::writeFile(helper, "#!/bin/sh\n");
    const QByteArray helpers = qgetenv("TARNWICK_TEST_HELPER_DIR");
    const auto restore = qScopeGuard([&] { qputenv("TARNWICK_TEST_HELPER_DIR", helpers); });
    qputenv("TARNWICK_TEST_HELPER_DIR", QFile::encodeName(folder));

    struct Case {
        QFile::Permissions file;
        QFile::Permissions folder;
        bool found;
    };
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions others = QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    for (const Case& c : { Case { owner | others, owner | others, true },
             Case { owner | others | QFile::WriteGroup, owner | others, false },
             Case { owner | others | QFile::WriteOther, owner | others, false },
             Case { owner | others, owner | others | QFile::WriteOther, false } }) {
        ASSERT_TRUE(QFile::setPermissions(helper, c.file));
        ASSERT_TRUE(QFile::setPermissions(folder, c.folder));
        EXPECT_EQ(Modules::find(QStringLiteral("tarnwick-example-helper")).isEmpty(), !c.found)
            << int(c.file) << ' ' << int(c.folder);
    }
    EXPECT_TRUE(Modules::find(QStringLiteral("tarnwick-missing-helper")).isEmpty());
}

// An ordinary user's sandbox needs user namespaces, which root's does not:
// the same tests run again as "nobody".
TEST_F(SandboxTest, AnOrdinaryUserGetsTheSameSandbox)
{
    const test::CommandOutput child = test::runTestsAsNobody(
        QStringLiteral("SandboxTest.ToolSeesOnlyItsBindsAndItsEnvironment:SandboxTest.NetworkAndOtherProcessesAreOutOfReach"),
        {});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.constData() << child.standardError.constData();
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 2 tests")) << child.standardOutput.constData();
}

// A decoder is handed only a regular file: a FIFO would hang it, a device
// or socket is no file's content. Each is refused at once.
TEST_F(SandboxTest, OnlyRegularFilesAreHandedToAHelper)
{
    const QString picture = temp.file(QStringLiteral("photo.png"));
    test::writeFile(picture, "png");
    const QString fifo = temp.file(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = temp.file(QStringLiteral("link.png"));
    ASSERT_TRUE(QFile::link(picture, link));
    struct Case {
        QString path;
        bool opened;
    };
    for (const Case& c : { Case { picture, true }, Case { link, true }, Case { fifo, false },
             Case { QStringLiteral("/dev/zero"), false }, Case { temp.file(QStringLiteral("missing.png")), false } }) {
        const auto input = SandboxedHelper::openInput(QFile::encodeName(c.path));
        EXPECT_EQ(std::holds_alternative<FileDescriptor>(input), c.opened) << c.path.toStdString();
    }
}

} // namespace

// A round trip through the helper: the request and the passed file reach
// it, one helper serves many calls, and a helper that hangs, ends or
// announces too much is stopped with the reason and replaced by the next
// call.
TEST_F(SandboxTest, TheHelperAnswersAndIsReplacedWhenItFails)
{
    const QString input = temp.file(QStringLiteral("input"));
    test::writeFile(input, "world");
    const auto call = [&](SandboxedHelper& helper, char kind, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto file = SandboxedHelper::openInput(QFile::encodeName(input));
        EXPECT_TRUE(std::holds_alternative<FileDescriptor>(file));
        return helper.call({kind, QByteArrayLiteral("hello")}, std::get<FileDescriptor>(file).get(), limit);
    };
    const auto answerOf = [](const std::variant<HelperMessage, QString>& result) {
        return std::holds_alternative<HelperMessage>(result) ? std::get<HelperMessage>(result).bytes
                                                             : std::get<QString>(result).toUtf8();
    };
    SandboxedHelperOptions options;
    options.program = QStringLiteral(ECHO_HELPER);
    options.memoryLimitMB = 256;
    SandboxedHelper helper(options);

    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(answerOf(call(helper, 'E')), QByteArrayLiteral("hello|world"));
    EXPECT_EQ(helper.started(), 1);

    // Only the hang meets its time limit; the others end well before theirs.
    const struct {
        char kind;
        std::chrono::milliseconds limit;
        const char* reason;
    } failures[] = {
        {'S', std::chrono::milliseconds(300), "Reading the file took too long."},
        {'X', std::chrono::seconds(60), "The helper stopped while reading the file."},
        {'B', std::chrono::seconds(60), "The helper stopped while reading the file."},
    };
    int started = 1;
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.kind);
        EXPECT_EQ(answerOf(call(helper, failure.kind, failure.limit)), QByteArray(failure.reason));
        EXPECT_FALSE(helper.running());
        EXPECT_EQ(answerOf(call(helper, 'E')), QByteArrayLiteral("hello|world"));
        EXPECT_EQ(helper.started(), ++started);
    }

    // A helper lives as long as the program, not as the thread that started
    // it: one started from a short-lived thread still serves the next call.
    SandboxedHelper pooled(options);
    std::thread([&] { EXPECT_EQ(answerOf(call(pooled, 'E')), QByteArrayLiteral("hello|world")); }).join();
    pollfd ended { pooled.socket(), POLLIN, 0 };
    EXPECT_EQ(::poll(&ended, 1, 1000), 0) << "the helper died with the thread that started it";
    EXPECT_EQ(answerOf(call(pooled, 'E')), QByteArrayLiteral("hello|world"));
    EXPECT_EQ(pooled.started(), 1);

    options.program = temp.file(QStringLiteral("missing"));
    SandboxedHelper missing(options);
    EXPECT_EQ(answerOf(call(missing, 'E')), QByteArrayLiteral("The helper that reads files cannot be started."));
}

