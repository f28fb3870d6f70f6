/*
 * Exercises moves inside one file system, where an occupied target must be refused, and between
 * two, where a move is a copy followed by removal of the source. A tmpfs mounted in the temporary
 * folder serves as the second file system, and tests that need it are skipped when it cannot be
 * mounted. Two tests start this same binary again with TARNWICK_TEST_CHILD set: childHook then
 * does one move before main() and exits, which lets that move run as another user or under strace.
 * The parent reads the result from the child's output.
 */
#include "platform/filemove.h"

#include "platform/error.h"
#include "platform/testhooks.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::test::entriesOf;
using tarnwick::test::makeFolder;
using tarnwick::test::readFile;
using tarnwick::test::writeFile;

namespace {

// Tests call mountOther() first and skip when it returns false. The object is kept even then,
// because refusal() supplies the reason for the skip.
class FileMoveTest : public test::TempFolderTest {
protected:
    // A second file system inside the temporary folder.
    bool mountOther(const QByteArray& options = "size=16m")
    {
        other = std::make_unique<test::TmpfsMount>(temp.file(QStringLiteral("other")), options);
        return other->mounted();
    }
    // Declared in the derived class, so it is destroyed before the base class's temporary folder,
    // in which it is mounted.
    std::unique_ptr<test::TmpfsMount> other;
};

TEST_F(FileMoveTest, RenameNeverReplacesAnOccupiedTarget)
{
    writeFile(temp.file(QStringLiteral("a.txt")), "a");
    writeFile(temp.file(QStringLiteral("b.txt")), "b");
    // Both ways to move must refuse alike. The lambda hides the further parameters of move(), and
    // the plus sign turns it into a function pointer, so that both list elements have one type.
    for (auto call : {&FileMove::renameNoReplace, +[](const QString&f, const QString&t) { FileMove::move(f, t); }}) {
        try {
            call(temp.file(QStringLiteral("a.txt")), temp.file(QStringLiteral("b.txt")));
            FAIL() << "replaced b.txt";
        } catch (const SystemError& error) {
            EXPECT_EQ(error.code(), EEXIST);
            // The error names the occupied target, not the source.
            EXPECT_EQ(error.path(), temp.file(QStringLiteral("b.txt")));
        }
        EXPECT_EQ(readFile(temp.file(QStringLiteral("a.txt"))), "a");
        EXPECT_EQ(readFile(temp.file(QStringLiteral("b.txt"))), "b");
    }
    // A dangling link occupies its name too.
    ASSERT_EQ(::symlink("gone", QFile::encodeName(temp.file(QStringLiteral("link")))), 0);
    // QFileInfo::exists() follows links and would call this name free, so a check of that kind
    // before the move would not be enough.
    EXPECT_THROW(FileMove::move(temp.file(QStringLiteral("a.txt")), temp.file(QStringLiteral("link"))), SystemError);

    FileMove::move(temp.file(QStringLiteral("a.txt")), temp.file(QStringLiteral("c.txt")));
    EXPECT_FALSE(QFileInfo::exists(temp.file(QStringLiteral("a.txt"))));
    EXPECT_EQ(readFile(temp.file(QStringLiteral("c.txt"))), "a");
}

TEST_F(FileMoveTest, ExchangeSwapsTwoItems)
{
    writeFile(temp.file(QStringLiteral("new")), "new");
    makeFolder(temp.file(QStringLiteral("old/inner")));
    // A file and a folder with contents change places, which a plain rename refuses. Both names
    // must exist, as the last check shows.
    FileMove::exchange(temp.file(QStringLiteral("new")), temp.file(QStringLiteral("old")));
    EXPECT_TRUE(QFileInfo(temp.file(QStringLiteral("new"))).isDir());
    EXPECT_EQ(readFile(temp.file(QStringLiteral("old"))), "new");
    EXPECT_THROW(
        FileMove::exchange(temp.file(QStringLiteral("old")), temp.file(QStringLiteral("missing"))), SystemError);
}

TEST_F(FileMoveTest, AcrossFileSystemsCopiesThenRemovesTheSource)
{
    if (!mountOther())
        GTEST_SKIP() << other->refusal().toStdString();
    const QString tree = temp.file(QStringLiteral("tree"));
    writeFile(tree + QStringLiteral("/one.txt"), "one");
    writeFile(tree + QStringLiteral("/sub/two.txt"), "two");
    ASSERT_EQ(::symlink("one.txt", QFile::encodeName(tree + QStringLiteral("/sub/link"))), 0);
    // An unusual mode, so that it cannot arrive by way of the defaults for new folders.
    ASSERT_EQ(::chmod(QFile::encodeName(tree + QStringLiteral("/sub")), 0711), 0);
    test::runCommand(QStringLiteral("/usr/bin/setfattr"), {"-n", "user.xdg.tags", "-v", "Blue", tree});

    std::uint64_t progress = 0;
    FileMove::move(tree, other->path() + QStringLiteral("/tree"), {}, [&](std::uint64_t bytes) { progress = bytes; });
    // The callback gets a running total: the last value is 3 bytes of "one" plus 3 of "two", and
    // the link adds nothing. Amounts per step would have left 3 here.
    EXPECT_EQ(progress, 6u);
    EXPECT_FALSE(QFileInfo::exists(tree));
    const QString moved = other->path() + QStringLiteral("/tree");
    EXPECT_EQ(readFile(moved + QStringLiteral("/sub/two.txt")), "two");
    EXPECT_TRUE(QFileInfo(moved + QStringLiteral("/sub/link")).isSymLink());
    struct stat status { };
    // lstat() does not follow links, and the mask below cuts the file type off st_mode, leaving
    // the permission bits.
    ASSERT_EQ(::lstat(QFile::encodeName(moved + QStringLiteral("/sub")).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0711u);
    const auto tags
        = test::runCommand(QStringLiteral("/usr/bin/getfattr"), {"--only-values", "-n", "user.xdg.tags", moved});
    EXPECT_EQ(tags.standardOutput, "Blue");
    // No staging entry stays beside the moved tree.
    EXPECT_EQ(entriesOf(other->path()), QStringList{QStringLiteral("tree")});
}

TEST_F(FileMoveTest, FailuresAcrossFileSystemsLeaveTheSourceAndNoStagingEntry)
{
    if (!mountOther("size=1m"))
        GTEST_SKIP() << other->refusal().toStdString();
    const QString source = temp.file(QStringLiteral("big"));
    writeFile(source + QStringLiteral("/a.txt"), "small");
    writeFile(source + QStringLiteral("/b.bin"), QByteArray(2 * 1024 * 1024, 'b'));
    // Taken before the failing moves, to show at the end that the source's contents are untouched.
    const QByteArray sum = test::runCommand(QStringLiteral("/usr/bin/sha256sum"), {source + "/b.bin"}).standardOutput;

    // Half-way: the target file system fills up during the second file.
    try {
        FileMove::move(source, other->path() + QStringLiteral("/big"));
        FAIL() << "2 MiB fitted into 1 MiB";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ENOSPC);
    }
    // Cancelled half-way through the copy.
    writeFile(temp.file(QStringLiteral("medium.bin")), QByteArray(600 * 1024, 'm'));
    // 600 KiB fits into the 1 MiB target, provided the failed move gave its space back, so that
    // only the cancellation can stop this copy. The first progress call cancels, which means that
    // the token must be looked at again after it.
    CancelToken cancel;
    EXPECT_THROW(FileMove::move(temp.file(QStringLiteral("medium.bin")), other->path() + QStringLiteral("/m.bin"),
                     cancel, [&](std::uint64_t) { cancel.cancel(); }),
        Cancelled);
    // The target appeared: nothing is copied at all.
    writeFile(other->path() + QStringLiteral("/taken.txt"), "taken");
    EXPECT_THROW(
        FileMove::move(source + QStringLiteral("/a.txt"), other->path() + QStringLiteral("/taken.txt")), SystemError);

    // One listing covers all three failures: the full disk, the cancellation and the taken name
    // left nothing behind.
    EXPECT_EQ(entriesOf(other->path()), QStringList{QStringLiteral("taken.txt")});
    EXPECT_EQ(readFile(other->path() + QStringLiteral("/taken.txt")), "taken");
    EXPECT_EQ(entriesOf(source), QStringList({QStringLiteral("a.txt"), QStringLiteral("b.bin")}));
    EXPECT_EQ(test::runCommand(QStringLiteral("/usr/bin/sha256sum"), {source + "/b.bin"}).standardOutput, sum);
    EXPECT_EQ(QFileInfo(temp.file(QStringLiteral("medium.bin"))).size(), 600 * 1024);
}

TEST_F(FileMoveTest, SourceFolderThatRefusesRemovalIsCheckedBeforeCopying)
{
    if (!mountOther())
        GTEST_SKIP() << other->refusal().toStdString();
    // The unprivileged user may read the item but not remove it from its
    // folder; the move across file systems must not leave a copy behind.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()), 0755), 0);
    writeFile(temp.file(QStringLiteral("locked/item.txt")), "item");
    // Anyone may write to the target, so a refusal can come only from the source's folder.
    ASSERT_EQ(::chmod(QFile::encodeName(other->path()), 0777), 0);
    // Run our own move as nobody through the test binary.
    const auto output = test::runAsNobody(QStringLiteral("/usr/bin/env"),
        {QStringLiteral("TARNWICK_TEST_CHILD=move"),
            QStringLiteral("TARNWICK_TEST_SOURCE=") + temp.file(QStringLiteral("locked/item.txt")),
            QStringLiteral("TARNWICK_TEST_DESTINATION=") + other->path() + QStringLiteral("/item.txt"),
            QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()});
    // The child prints the error code as a decimal number, or "ok" had the move gone through.
    EXPECT_EQ(output.standardOutput.trimmed(), QByteArray::number(EACCES)) << output.standardError.toStdString();
    // Empty, so the refusal left neither a finished copy nor a staging entry.
    EXPECT_TRUE(entriesOf(other->path()).isEmpty());
    EXPECT_EQ(readFile(temp.file(QStringLiteral("locked/item.txt"))), "item");
}

TEST_F(FileMoveTest, AcrossFileSystemsActsOnTheFoldersItOpened)
{
    if (!mountOther())
        GTEST_SKIP() << other->refusal().toStdString();
    const QString folder = temp.file(QStringLiteral("src"));
    writeFile(folder + QStringLiteral("/item/a.txt"), "a");
    // A second hard link to the same file, to see whether the copy keeps the two names together.
    ASSERT_EQ(::link(QFile::encodeName(folder + QStringLiteral("/item/a.txt")),
                  QFile::encodeName(folder + QStringLiteral("/item/b.txt"))),
        0);
    // The bait: after the swap, src/item leads here. A move that looked its source up by path
    // again would delete this item in place of the one it copied.
    writeFile(temp.file(QStringLiteral("victim/item/keep.txt")), "keep");
    makeFolder(other->path() + QStringLiteral("/dest"));

    // While the copy runs, the source's folder is replaced by a link to
    // another folder holding an item of the same name, and the target folder
    // is renamed.
    bool swapped = false;
    // Progress may be reported several times, but the renames can succeed only once, so later
    // calls return at once. A failed ASSERT_EQ leaves only this lambda, not the test.
    const auto swap = [&](std::uint64_t) {
        if (std::exchange(swapped, true))
            return;
        ASSERT_EQ(::rename(QFile::encodeName(folder), QFile::encodeName(folder + QStringLiteral("-moved"))), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(temp.file(QStringLiteral("victim"))), QFile::encodeName(folder)), 0);
        ASSERT_EQ(::rename(QFile::encodeName(other->path() + QStringLiteral("/dest")),
                      QFile::encodeName(other->path() + QStringLiteral("/renamed"))),
            0);
    };
    // Both paths stop leading to the original folders while this call runs, so it must go on
    // through the folders it opened at the start.
    FileMove::move(folder + QStringLiteral("/item"), other->path() + QStringLiteral("/dest/item"), {}, swap);

    // Had progress not been reported, nothing would have been swapped and the checks below would
    // prove nothing.
    ASSERT_TRUE(swapped);
    EXPECT_EQ(readFile(temp.file(QStringLiteral("victim/item/keep.txt"))), "keep");
    // The item was removed from the folder it was read from, although that folder now has another
    // name.
    EXPECT_TRUE(entriesOf(folder + QStringLiteral("-moved")).isEmpty());
    EXPECT_EQ(entriesOf(other->path()), QStringList{QStringLiteral("renamed")});
    const QString moved = other->path() + QStringLiteral("/renamed/item");
    EXPECT_EQ(entriesOf(other->path() + QStringLiteral("/renamed")), QStringList{QStringLiteral("item")});
    EXPECT_EQ(readFile(moved + QStringLiteral("/b.txt")), "a");
    // The two names of one file stay one file.
    struct stat a { }, b { };
    ASSERT_EQ(::lstat(QFile::encodeName(moved + QStringLiteral("/a.txt")).constData(), &a), 0);
    ASSERT_EQ(::lstat(QFile::encodeName(moved + QStringLiteral("/b.txt")).constData(), &b), 0);
    // Both names lie on one file system, so equal inode numbers are enough to show one file.
    EXPECT_EQ(a.st_ino, b.st_ino);
}

TEST_F(FileMoveTest, AcrossFileSystemsRemovesTheSourceOnlyOnceTheCopyIsOnDisk)
{
    if (!mountOther())
        GTEST_SKIP() << other->refusal().toStdString();
    writeFile(temp.file(QStringLiteral("item.txt")), "item");
    const QString log = temp.file(QStringLiteral("calls"));
    // strace follows child processes and threads (-f) and logs just the calls whose order matters.
    // env sets the variables for the child and then runs this binary in its own place.
    const auto output = test::runCommand(QStringLiteral("/usr/bin/strace"),
        {QStringLiteral("-f"), QStringLiteral("-o"), log, QStringLiteral("-e"),
            QStringLiteral("trace=syncfs,fsync,renameat2,unlinkat"), QStringLiteral("/usr/bin/env"),
            QStringLiteral("TARNWICK_TEST_CHILD=move"),
            QStringLiteral("TARNWICK_TEST_SOURCE=") + temp.file(QStringLiteral("item.txt")),
            QStringLiteral("TARNWICK_TEST_DESTINATION=") + other->path() + QStringLiteral("/item.txt"),
            QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()});
    ASSERT_EQ(output.standardOutput.trimmed(), "ok") << output.standardError.toStdString();
    const QList<QByteArray> calls = readFile(log).split('\n');
    // The index of the first successful call that contains both texts, searched from the given
    // line on; failed calls do not end in "= 0". When there is none it returns calls.size(), which
    // is greater than any real index.
    const auto first = [&](const char* call, const char* detail, qsizetype from = 0) {
        for (qsizetype i = from; i < calls.size(); ++i)
            if (calls[i].contains(call) && calls[i].contains(detail) && calls[i].endsWith("= 0"))
                return i;
        return qsizetype(calls.size());
    };
    // Data on disk, then into place, then the entry on disk, then the source
    // goes.
    const qsizetype synced = first("syncfs(", "");
    // The staging name tells the rename into place from other renameat2 calls.
    const qsizetype placed = first("renameat2(", ".Tarnwick-copy-");
    // Searched from the rename on, since an earlier fsync says nothing about the new entry.
    const qsizetype entry = first("fsync(", "", placed);
    // The quotes are part of the match: strace prints names in quotes, so a longer name that
    // merely ends in item.txt does not count.
    const qsizetype removed = first("unlinkat(", "\"item.txt\"");
    EXPECT_LT(synced, placed);
    EXPECT_LT(placed, entry);
    EXPECT_LT(entry, removed);
    // Together with the comparisons above, this proves that all four calls were found: a missing
    // one would have the index calls.size() and break the chain.
    EXPECT_LT(removed, calls.size());
    EXPECT_EQ(readFile(other->path() + QStringLiteral("/item.txt")), "item");
}

// Where a file is put into the moved folder while it is being moved.
QString latePath;

TEST_F(FileMoveTest, AcrossFileSystemsRemovesOnlyWhatWasCopied)
{
    if (!mountOther())
        GTEST_SKIP() << other->refusal().toStdString();
    const QString tree = temp.file(QStringLiteral("tree"));
    writeFile(tree + QStringLiteral("/one.txt"), "one");
    writeFile(tree + QStringLiteral("/sub/two.txt"), "two");
    writeFile(tree + QStringLiteral("/empty/.keep"), "");
    latePath = tree + QStringLiteral("/sub/late.txt");
    // The hook is a plain function pointer and cannot capture, so the path reaches it through
    // latePath. It adds the file once the copying is done, too late to be part of the copy but
    // before the source is removed.
    TestHooks::install(+[](const char* point) {
        if (std::string_view(point) == "move.copied")
            writeFile(latePath, "late");
    });
    const QString moved = other->path() + QStringLiteral("/tree");
    try {
        FileMove::move(tree, moved);
        // ADD_FAILURE() lets the test go on, so that the hook is taken out below even then.
        ADD_FAILURE() << "the folder left with what came late";
    } catch (const FileMove::SourceNotRemoved& error) {
        // The code is that of a folder that is not empty, while the path names the late file that
        // kept it so. The target is given as well, since the copy is complete and in place.
        EXPECT_EQ(error.code(), ENOTEMPTY);
        EXPECT_EQ(error.path(), latePath);
        EXPECT_EQ(error.target(), moved);
    }
    // The hook is shared by the whole process, and later moves would write the late file again.
    TestHooks::install(nullptr);
    EXPECT_EQ(readFile(latePath), "late");
    // What was copied is gone, the folder "empty" included; sub stays only because it holds the
    // late file.
    EXPECT_EQ(entriesOf(tree), QStringList{QStringLiteral("sub")});
    EXPECT_EQ(entriesOf(tree + QStringLiteral("/sub")), QStringList{QStringLiteral("late.txt")});
    EXPECT_EQ(readFile(moved + QStringLiteral("/sub/two.txt")), "two");
    EXPECT_EQ(readFile(moved + QStringLiteral("/one.txt")), "one");
    EXPECT_FALSE(QFileInfo::exists(moved + QStringLiteral("/sub/late.txt")));
}

// Re-executed as nobody: "move" prints the errno of the failure, or "ok".
const int childHook = [] {
    // Runs while globals are initialized, before main(). In an ordinary run the variable is
    // missing, the lambda returns 0 and the tests follow.
    const char* mode = std::getenv("TARNWICK_TEST_CHILD");
    if (!mode || std::string(mode) != "move")
        return 0;
    try {
        FileMove::move(QString::fromUtf8(std::getenv("TARNWICK_TEST_SOURCE")),
            QString::fromUtf8(std::getenv("TARNWICK_TEST_DESTINATION")));
        std::printf("ok\n");
    } catch (const SystemError& error) {
        std::printf("%d\n", error.code());
    }
    // _Exit() does not flush stdio buffers, so without this the parent, reading through a pipe,
    // could get no output.
    std::fflush(stdout);
    // Ends the child here, so that it does not go on to run the whole test suite.
    std::_Exit(0);
}();

} // namespace
