// The operation log: private, line by line, and cut at a line start once it
// grows past its limit.

#include "modeltesting.h"

#include "model/diagnosticsstore.h"

#include <QFileInfo>

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// Drives the operation log through append and flush, then looks at the file's bytes and mode bits,
// so flush has to come before each look.
unsigned modeOf(const QString& path)
{
    struct stat status;
    // The mask drops the file type and keeps the mode bits; a failed stat gives 0, which matches
    // neither expected mode.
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
    // Together the two bounds leave under 1'000 bytes for finding a line start, so a cut that
    // drops far too much fails as well.
    EXPECT_GT(kept.size(), 499'000);
    EXPECT_TRUE(kept.startsWith("line ")) << "cut at a line start";
    EXPECT_TRUE(kept.endsWith(" Completed 3 items; 0 errors\n"));
}
