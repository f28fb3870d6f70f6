/*
 * Checks status reading against outside witnesses: the stat tool, errno values and items made by
 * direct system calls. Each file test builds its items in a temporary folder, reads them by path,
 * by descriptor or by a name relative to an open folder, and compares the fields. Failed lookups
 * are tried both with the calls that throw and with tryFileStatus, whose result then tests false.
 * The date test at the end touches no file and works on the nanosecond conversion alone.
 */
#include "platform/filestatus.h"

#include "platform/error.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::platform;
using namespace tarnwick::test;

namespace {

// One field of `stat --format` for path, without following a final link.
QString statField(const QString& format, const QString& path)
{
    // A failed run is recorded but doesn't stop the caller, which goes on to compare with whatever
    // was printed. The trimming takes off the newline that --format adds.
    const CommandOutput out = runCommand("/usr/bin/stat", {"--format", format, path});
    EXPECT_EQ(out.exitCode, 0) << out.standardError.constData();
    return QString::fromUtf8(out.standardOutput).trimmed();
}

class FileStatusTest : public TempFolderTest { };

} // namespace

TEST_F(FileStatusTest, AgreesWithTheStatTool)
{
    const QString file = temp.file("data.bin");
    writeFile(file, QByteArray(5000, 'x'));
    // Comes after the content because a write can clear the set-user-ID bit. The mode is later
    // compared with exactly 04751, so it must keep that bit and leave out the file type bits that
    // st_mode also carries.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 04751), 0);
    // Must follow the write, which would set the modification time to now. The chmod and the link
    // change only the inode's change time, so they don't disturb it.
    ASSERT_EQ(runCommand("/usr/bin/touch", {"-m", "-d", "2020-02-03 04:05:06.123456789 UTC", file}).exitCode, 0);
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(temp.file("hard")).constData()), 0);

    const FileStatus status = fileStatus(file);
    EXPECT_EQ(status.type, FileType::regular);
    EXPECT_EQ(status.mode, 04751u);
    EXPECT_EQ(status.size, 5000);
    EXPECT_EQ(QString::number(status.inode), statField("%i", file));
    EXPECT_EQ(QString::number(status.device), statField("%d", file));
    EXPECT_EQ(QString::number(status.uid), statField("%u", file));
    EXPECT_EQ(status.linkCount, 2u);
    // The field is in bytes, while stat counts blocks of 512 bytes.
    EXPECT_EQ(QString::number(status.allocatedSize / 512), statField("%b", file));
    // 04:05:06 on that day is second 1580702706; the nine digits of the fraction follow it.
    EXPECT_EQ(status.modifiedNs, 1580702706123456789);
    // The date holds milliseconds, so .123456789 is cut to 123.
    EXPECT_EQ(status.modified(), QDateTime(QDate(2020, 2, 3), QTime(4, 5, 6, 123), Qt::UTC));
    // A file system without creation times reports "0" or "-".
    const QString birth = statField("%W", file);
    if (birth != "0" && birth != "-") {
        ASSERT_TRUE(status.birthNs);
        EXPECT_EQ(QString::number(*status.birthNs / 1'000'000'000), birth);
    }
    EXPECT_FALSE(isPackage(temp.path()));
}

TEST_F(FileStatusTest, DescribesTheLinkUnlessAskedToFollow)
{
    const QString folder = temp.file("folder");
    makeFolder(folder);
    const QString link = temp.file("link");
    ASSERT_TRUE(QFile::link(folder, link));

    const FileStatus own = fileStatus(link);
    EXPECT_EQ(own.type, FileType::symbolicLink);
    // The size of a link is the length in bytes of the path it stores, hence the UTF-8 length and
    // not the count of characters.
    EXPECT_EQ(own.size, folder.toUtf8().size());
    const FileStatus target = fileStatus(link, FollowLinks::yes);
    EXPECT_EQ(target.type, FileType::directory);
    EXPECT_EQ(target.inode, fileStatus(folder).inode);

    // A status must be read without a blocking open of the pipe for reading, which would hang here
    // as nothing writes to it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(temp.file("pipe")).constData(), 0600), 0);
    EXPECT_EQ(fileStatus(temp.file("pipe")).type, FileType::fifo);
    EXPECT_EQ(fileStatus("/dev/null").type, FileType::characterDevice);
}

TEST_F(FileStatusTest, MissingItemsThrowWithErrnoAndPath)
{
    const QString missing = temp.file("missing");
    try {
        fileStatus(missing);
        FAIL() << "no error";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.path(), missing);
    }
    EXPECT_FALSE(tryFileStatus(missing));
    EXPECT_FALSE(tryFileStatus(QString()));
    // A NUL ends the path for the system: the status would be that of
    // another item, the one named by the text before it.
    writeFile(temp.file("a"), "x");
    const QString withNul = temp.file("a") + QChar(0) + QStringLiteral("b");
    EXPECT_FALSE(tryFileStatus(withNul));
    EXPECT_THROW(fileStatus(withNul), SystemError);
    // The path is absolute, so AT_FDCWD plays no part in the lookup. As "a" exists, only a check
    // for the NUL itself can make this throw.
    EXPECT_THROW(fileStatusAt(AT_FDCWD, QFile::encodeName(withNul), FollowLinks::no, withNul), SystemError);
    // A dangling link exists itself, but not when followed.
    ASSERT_TRUE(QFile::link(missing, temp.file("dangling")));
    EXPECT_TRUE(tryFileStatus(temp.file("dangling")));
    EXPECT_FALSE(tryFileStatus(temp.file("dangling"), FollowLinks::yes));
}

TEST_F(FileStatusTest, ReadsThroughDescriptors)
{
    writeFile(temp.file("a"), "abc");
    ASSERT_TRUE(QFile::link(temp.file("a"), temp.file("l")));
    // The bare names below are looked up in this folder, not in the working directory, where "a"
    // and "l" needn't exist.
    const int folder = ::open(QFile::encodeName(temp.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(fileStatusAt(folder, "a", FollowLinks::no, temp.file("a")).size, 3);
    EXPECT_EQ(fileStatusAt(folder, "l", FollowLinks::no, temp.file("l")).type, FileType::symbolicLink);
    EXPECT_EQ(fileStatusAt(folder, "l", FollowLinks::yes, temp.file("l")).type, FileType::regular);
    EXPECT_THROW(fileStatusAt(folder, "nope", FollowLinks::no, temp.file("nope")), SystemError);
    EXPECT_EQ(fileStatus(folder, temp.path()).inode, fileStatus(temp.path()).inode);
    ::close(folder);
}

TEST_F(FileStatusTest, ReportsTheImmutableFlag)
{
    const QString file = temp.file("locked");
    writeFile(file, "x");
    EXPECT_FALSE(fileStatus(file).isImmutable());
    if (runCommand("/usr/bin/chattr", {"+i", file}).exitCode != 0)
        GTEST_SKIP() << "the file system keeps no immutable flag";
    // Kept in a variable so that the flag is cleared before the check. An immutable file can't be
    // removed, even by root, and would stay behind in the temporary folder.
    const bool immutable = fileStatus(file).isImmutable();
    runCommand("/usr/bin/chattr", {"-i", file});
    EXPECT_TRUE(immutable);
}

TEST(FileStatusDates, NanosecondsBeforeTheEpochRoundDown)
{
    // Plain integer division would cut -1 / 1,000,000 to 0 and move the date forward to the epoch;
    // rounding down gives -1. After the epoch both agree: 1,999,999 gives 1.
    EXPECT_EQ(FileStatus::dateFromNanoseconds(-1).toMSecsSinceEpoch(), -1);
    EXPECT_EQ(FileStatus::dateFromNanoseconds(1'999'999).toMSecsSinceEpoch(), 1);
    EXPECT_EQ(FileStatus::dateFromNanoseconds(0).timeSpec(), Qt::UTC);
}
