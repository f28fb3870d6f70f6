// The operation log: private, line by line, and cut at a line start once it
// grows past its limit.

#include "model/modeltesting.h"

#include "model/window/diagnosticsstore.h"

#include <QFileInfo>

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

unsigned modeOf(const QString& path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

} // namespace

TEST_F(TempFolderTest, OperationLogIsPrivateAndKeepsWholeLinesWhenCut)
{
    model::DiagnosticsStore::append(QStringLiteral("Queued Copying"));
    model::DiagnosticsStore::flush();
    const QString path = model::DiagnosticsStore::logPath();
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700u);
    EXPECT_TRUE(readFile(path).endsWith(" Queued Copying\n"));

    QByteArray big;
    for (int n = 0; big.size() < 999'990; ++n)
        big += "line " + QByteArray::number(n) + " of the operation log\n";
    writeFile(path, big);
    model::DiagnosticsStore::append(QStringLiteral("Completed 3 items; 0 errors"));
    model::DiagnosticsStore::flush();
    const QByteArray kept = readFile(path);
    EXPECT_LE(kept.size(), 500'000);
    EXPECT_GT(kept.size(), 499'000);
    EXPECT_TRUE(kept.startsWith("line ")) << "cut at a line start";
    EXPECT_TRUE(kept.endsWith(" Completed 3 items; 0 errors\n"));
}

// A child of the test below: logs lines and ends right after its application
// object goes, without any exit hook.
constexpr char childData[] = "TARNWICK_LOG_CHILD_DATA";

TEST(OperationLogChild, LogsAndEnds)
{
    if (qEnvironmentVariableIsEmpty(childData))
        GTEST_SKIP() << "started by OperationLog.LinesLoggedWhileQuittingAreWritten";
    static int argc = 1;
    static char name[] = "child";
    static char* argv[] = {name, nullptr};
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    for (int n = 0; n < 40; ++n)
        model::DiagnosticsStore::append(QStringLiteral("line %1").arg(n));
    application.reset();
    ::_exit(0);
}

TEST_F(TempFolderTest, OperationLogLinesLoggedWhileQuittingAreWritten)
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString data = temp.file(QStringLiteral("data"));
    const auto child = runCommand(self, {QStringLiteral("--gtest_filter=OperationLogChild.LogsAndEnds")}, 60000,
        {{QString::fromLatin1(childData), data}, {QStringLiteral("XDG_DATA_HOME"), data}});
    ASSERT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    const QString log = data + QStringLiteral("/Tarnwick/Logs/operations.log");
    EXPECT_TRUE(readFile(log).endsWith(" line 39\n")) << readFile(log).right(200).toStdString();
}
