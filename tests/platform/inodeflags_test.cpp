/*
 * Opens an item once as a PinnedItem and checks that changes of mode, owner and immutable flag
 * reach that inode, whatever happens to its name afterwards. The results are read back by other
 * means, lstat and lsattr. The fixture makes a fresh file for each of its tests and clears
 * immutable flags at the end. One test runs InodeFlagsChild as nobody and passes the file's path
 * in an environment variable; without that variable the child test skips itself. The owner changes
 * need the main run to be root.
 */
#include "platform/inodeflags.h"

#include "platform/error.h"
#include "support/testsupport.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <functional>

using namespace tarnwick;
using platform::PinnedItem;
namespace InodeFlags = platform::InodeFlags;

namespace {

const char* const childTarget = "TARNWICK_INODEFLAGS_CHILD_TARGET";

// Doesn't follow a link. The mask drops the file type, so 0100644 gives 0644; if lstat fails, the
// zeroed struct makes the result 0 and the failure is recorded.
mode_t modeOf(const QString& path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 07777;
}

// lsattr's flag column for the item, e.g. "----i---------e-------".
QByteArray lsattrFlags(const QString& path, bool folder)
{
    // Without -d, lsattr lists what a folder contains instead of the folder itself.
    QStringList arguments;
    if (folder)
        arguments << QStringLiteral("-d");
    arguments << path;
    const auto out = test::runCommand(QStringLiteral("/usr/bin/lsattr"), arguments);
    return out.standardOutput.split(' ').value(0);
}

class InodeFlagsTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        file = temp.file(QStringLiteral("file"));
        test::writeFile(file, "data");
    }
    // Runs after a failed assertion or a skip too, so a test that stops halfway with the flag set
    // is still cleaned up.
    void TearDown() override
    {
        // Leave nothing immutable behind for the temporary folder's removal.
        test::runCommand(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("-R"), QStringLiteral("-i"), temp.path()});
    }
    QString file;
};

TEST_F(InodeFlagsTest, PinnedItemActsOnTheInodeItOpened)
{
    const PinnedItem pinned(file);
    // Someone swaps the name for another file after we opened it.
    const QString moved = temp.file(QStringLiteral("moved"));
    // A rename keeps the inode, so the pinned item is now called "moved", and the file written
    // next under the old name is a different inode.
    ASSERT_TRUE(QFile::rename(file, moved));
    test::writeFile(file, "impostor");
    // Read before the change, since the mode of a new file depends on the umask.
    const mode_t impostorMode = modeOf(file);

    pinned.setMode(0600);
    EXPECT_EQ(modeOf(moved), mode_t(0600));
    EXPECT_EQ(modeOf(file), impostorMode);

    pinned.setOwner(65534, 65534);
    struct stat info { };
    ASSERT_EQ(::lstat(QFile::encodeName(moved).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
}

TEST_F(InodeFlagsTest, LinksArePinnedThemselves)
{
    const QString link = temp.file(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(file, link));
    const PinnedItem pinned(link);
    EXPECT_TRUE(pinned.isSymbolicLink());
    try {
        // The refusal must name the link itself. Passing the change on to the target would succeed
        // and alter a file nobody asked for.
        pinned.setMode(0777);
        ADD_FAILURE() << "changed a link's mode";
    } catch (const platform::SystemError& error) {
        EXPECT_EQ(error.code(), EOPNOTSUPP);
        EXPECT_EQ(error.path(), link);
    }
    // Unlike the mode, the owner of a link can be set. The lstat below sees the link's new owner;
    // the stat follows it and must still find root, who created the target.
    pinned.setOwner(65534, 65534);
    struct stat linkInfo { };
    struct stat targetInfo { };
    ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &linkInfo), 0);
    ASSERT_EQ(::stat(QFile::encodeName(link).constData(), &targetInfo), 0);
    EXPECT_EQ(linkInfo.st_uid, 65534u);
    EXPECT_EQ(targetInfo.st_uid, 0u);
    EXPECT_FALSE(InodeFlags::isImmutable(pinned));

    // A trailing separator doesn't lead through a link to a folder.
    const QString folder = temp.file(QStringLiteral("folder"));
    test::makeFolder(folder);
    const QString folderLink = temp.file(QStringLiteral("folder-link"));
    ASSERT_TRUE(QFile::link(folder, folderLink));
    EXPECT_TRUE(PinnedItem(folderLink + QStringLiteral("/")).isSymbolicLink());
    EXPECT_TRUE(PinnedItem(folder + QStringLiteral("//")).isDirectory());

    try {
        // The item is opened in the constructor, so a missing one throws here and not at the first
        // change.
        PinnedItem missing(temp.file(QStringLiteral("missing")));
        ADD_FAILURE() << "opened a missing item";
    } catch (const platform::SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}

TEST_F(InodeFlagsTest, ImmutableFlagAgreesWithLsattr)
{
    // Tries the flag once with the tool itself, as it takes both a file system that stores it and
    // the privilege to set it. It is cleared again below so that the loop starts from a known
    // state.
    const auto probe = test::runCommand(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("+i"), file});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "the temporary file system keeps no inode flags: " << probe.standardError.toStdString();
    test::runCommand(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("-i"), file});

    const QString folder = temp.file(QStringLiteral("folder"));
    test::makeFolder(folder);
    for (const QString& path : {file, folder}) {
        SCOPED_TRACE(path.toStdString());
        const bool isFolder = path == folder;
        // One pin both sets and clears the flag, so clearing must work through a descriptor opened
        // before the inode became immutable.
        const PinnedItem pinned(path);
        EXPECT_FALSE(InodeFlags::isImmutable(pinned));
        InodeFlags::setImmutable(pinned, true);
        EXPECT_TRUE(lsattrFlags(path, isFolder).contains('i'));
        EXPECT_TRUE(InodeFlags::isImmutable(path));
        // Other flags (such as extents) survive.
        const QByteArray before = lsattrFlags(path, isFolder);
        InodeFlags::setImmutable(pinned, false);
        QByteArray after = lsattrFlags(path, isFolder);
        EXPECT_FALSE(after.contains('i'));
        // Only the 'i' may differ: "----i---------e-------" must become "--------------e-------".
        // Writing back a bare zero instead of the old flags without that bit would fail here.
        EXPECT_EQ(after, QByteArray(before).replace('i', '-'));
    }

    // Set by another tool, seen by us.
    test::runCommand(QStringLiteral("/usr/bin/chattr"), {QStringLiteral("+i"), file});
    EXPECT_TRUE(InodeFlags::isImmutable(file));
}

TEST_F(InodeFlagsTest, UnprivilegedChangesAreRefused)
{
    // Nobody must be able to pass through the folder to reach the file; otherwise the child would
    // fail on opening it and never get to the changes.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    const auto child = test::runTestsAsNobody(QStringLiteral("InodeFlagsChild.*"), {{childTarget, file}});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    // A skipped test also exits with 0, but then the summary counts no passed test. This line
    // shows that the child received its variable and really ran.
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
    EXPECT_EQ(modeOf(file), mode_t(0644));
    EXPECT_FALSE(InodeFlags::isImmutable(file));
}

// Runs only in the child of UnprivilegedChangesAreRefused, as nobody.
TEST(InodeFlagsChild, RefusalsCarryTheSystemError)
{
    const QString target = qEnvironmentVariable(childTarget);
    if (target.isEmpty())
        GTEST_SKIP() << "runs as nobody in a child of UnprivilegedChangesAreRefused";
    // As root the changes below would succeed and alter the parent's file, so the test stops here.
    ASSERT_NE(::getuid(), 0u);
    const PinnedItem pinned(target);
    // Each lambda has a type of its own; std::function gives both the one type the list needs. The
    // owner change is refused even though nobody would be giving the file to itself.
    for (const auto& change : {std::function<void()>([&] { pinned.setMode(0777); }),
             std::function<void()>([&] { pinned.setOwner(65534, 65534); })}) {
        try {
            change();
            ADD_FAILURE() << "nobody changed root's file";
        } catch (const platform::SystemError& error) {
            EXPECT_EQ(error.code(), EPERM);
            EXPECT_EQ(error.path(), target);
        }
    }
    // The flag ioctl needs a readable descriptor and the owner (or
    // CAP_LINUX_IMMUTABLE); both are missing here.
    EXPECT_THROW(platform::InodeFlags::setImmutable(pinned, true), platform::SystemError);
}

} // namespace
