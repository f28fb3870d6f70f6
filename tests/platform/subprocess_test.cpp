#include "platform/subprocess.h"

#include "support/testsupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

using namespace tarnwick;
using namespace tarnwick::platform;

namespace {

SubprocessRequest shellRequest(const QString& text)
{
    SubprocessRequest request;
    request.program = QStringLiteral("/bin/sh");
    request.arguments = {QStringLiteral("-c"), text};
    return request;
}

// A tool that fills standard error before it writes standard output would
// block forever on a runner that reads one stream to its end first.
TEST(SubprocessTest, SeparateStreamsAreDrainedTogether)
{
    SubprocessRequest request
        = shellRequest(QStringLiteral("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; echo done >&2"));
    request.mergeStandardError = false;
    const SubprocessResult result = Subprocess::run(request);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.size(), 2000000);
    EXPECT_EQ(result.errorOutput.size(), 3000005);
    EXPECT_TRUE(result.errorOutput.endsWith("done\n"));
    EXPECT_FALSE(result.cancelled);
}

// ssh makes its standard error non-blocking. Shared with the standard output
// of the program that started it (sftp), that made sftp's writes to a full
// pipe fail, and listings lost lines under load.
TEST(SubprocessTest, MergedStreamsStayBlockingWhenTheChildMakesOneNonBlocking)
{
    SubprocessRequest request;
    request.program = QStringLiteral("/usr/bin/python3");
    request.arguments = {QStringLiteral("-c"),
        QStringLiteral("import fcntl, os, sys\n"
                       "fcntl.fcntl(2, fcntl.F_SETFL, fcntl.fcntl(2, fcntl.F_GETFL) | os.O_NONBLOCK)\n"
                       "os.write(2, b'first\\n')\n"
                       "if fcntl.fcntl(1, fcntl.F_GETFL) & os.O_NONBLOCK: sys.exit(3)\n"
                       "sys.stdout.buffer.write(b'x' * (4 << 20))\n")};
    const SubprocessResult result = Subprocess::run(request);
    EXPECT_EQ(result.status, 0) << result.output.left(200).toStdString();
    EXPECT_EQ(result.output.size(), 6 + (4 << 20));
    EXPECT_TRUE(result.output.startsWith("first\n"));
}

TEST(SubprocessTest, CapIsPerStreamAndFlagged)
{
    SubprocessRequest request = shellRequest(QStringLiteral("head -c 100 /dev/zero; printf abc >&2"));
    request.mergeStandardError = false;
    request.captureLimit = 10;
    const SubprocessResult result = Subprocess::run(request);
    EXPECT_EQ(result.output.size(), 10);
    EXPECT_TRUE(result.outputOverflowed);
    EXPECT_EQ(result.errorOutput, "abc");
    EXPECT_FALSE(result.errorOutputOverflowed);
}

TEST(SubprocessTest, SignalledChildAndCancellationAreReported)
{
    const SubprocessResult killed = Subprocess::run(shellRequest(QStringLiteral("kill -TERM $$")));
    EXPECT_TRUE(killed.signalled);
    EXPECT_EQ(killed.status, 128 + 15);

    // The extra predicate cancels like the token; the result says so.
    // Cancelled once the tool ignores SIGTERM: it takes the SIGKILL.
    QTemporaryDir folder;
    const QString ready = folder.filePath(QStringLiteral("ready"));
    SubprocessRequest request = shellRequest(QStringLiteral("trap '' TERM; touch '%1'; exec sleep 30").arg(ready));
    request.terminateGrace = std::chrono::milliseconds(200);
    const SubprocessResult stopped = Subprocess::run(request, {}, [&] { return QFileInfo::exists(ready); });
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_TRUE(stopped.signalled);
    EXPECT_EQ(stopped.status, 128 + 9);
}

} // namespace
