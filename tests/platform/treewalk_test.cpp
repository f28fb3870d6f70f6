/*
 * Runs TreeWalk's removing, summing, walking and listing of names against real files, symbolic
 * links and hard links. The fixture lays out a small tree for each test, beside an outside folder
 * that must stay untouched although links lead to it. Sums are held against du and against totals
 * counted by hand. One case needs a process that is bound by file permissions, so this program
 * starts itself again as nobody, and the hook below prints the sum and exits while globals are
 * still being initialised.
 */
#include "platform/treewalk.h"

#include "platform/paths.h"

#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::test::makeFolder;
using tarnwick::test::writeFile;

namespace {

// Re-executed as nobody: "sum" prints "<entries> <regular bytes> <errno> <path>".
const int childHook = [] {
    const char* mode = std::getenv("TARNWICK_TEST_CHILD");
    if (!mode || std::string(mode) != "sum")
        return 0;
    const auto totals = TreeWalk::sum(QString::fromUtf8(std::getenv("TARNWICK_TEST_SOURCE")));
    // Without an error the last two fields are 0 and "-", so the line has four fields either way.
    std::printf("%llu %llu %d %s\n", static_cast<unsigned long long>(totals.entries),
        static_cast<unsigned long long>(totals.regularFileBytes), totals.lastError ? totals.lastError->code() : 0,
        totals.lastError ? totals.lastError->path().toUtf8().constData() : "-");
    // _Exit does not flush the C streams, so without this the line would be lost when stdout is a
    // pipe.
    std::fflush(stdout);
    std::_Exit(0);
}();

class TreeWalkTest : public test::TempFolderTest {
protected:
    // root/a/one.txt, root/a/b/two.bin, root/empty/, root/top.txt,
    // root/link-to-outside -> ../outside, root/dangling -> nowhere,
    // root/a/hard (a second name of top.txt), outside/keep.txt
    void SetUp() override
    {
        root = temp.file(QStringLiteral("root"));
        outside = temp.file(QStringLiteral("outside"));
        writeFile(root + QStringLiteral("/a/one.txt"), "one");
        writeFile(root + QStringLiteral("/a/b/two.bin"), QByteArray(5000, 'x'));
        makeFolder(root + QStringLiteral("/empty"));
        writeFile(root + QStringLiteral("/top.txt"), "0123456789");
        writeFile(outside + QStringLiteral("/keep.txt"), "keep");
        // The target is relative to the folder that holds the link, so from root it leads to the
        // sibling folder. symlink fails on a name that already exists, so SetUp needs a temporary
        // folder without an earlier root.
        ASSERT_EQ(::symlink("../outside", QFile::encodeName(root + QStringLiteral("/link-to-outside"))), 0);
        ASSERT_EQ(::symlink("nowhere", QFile::encodeName(root + QStringLiteral("/dangling"))), 0);
        ASSERT_EQ(::link(QFile::encodeName(root + QStringLiteral("/top.txt")),
                      QFile::encodeName(root + QStringLiteral("/a/hard"))),
            0);
    }

    QString root;
    QString outside;
};

TEST_F(TreeWalkTest, RemoveTreeUnlinksLinksWithoutFollowingThem)
{
    // Also a link to the outside folder's file, and the walk starting point
    // itself given with a trailing slash.
    ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/keep.txt")),
                  QFile::encodeName(root + QStringLiteral("/a/b/link-to-file"))),
        0);
    TreeWalk::removeTree(root + QLatin1Char('/'));
    EXPECT_FALSE(QFileInfo::exists(root));
    // The file could be reached through the link to its folder and the link to itself, so its
    // contents show that neither was followed.
    EXPECT_EQ(test::readFile(outside + QStringLiteral("/keep.txt")), "keep");
}

TEST_F(TreeWalkTest, RemoveTreeOfALinkRemovesOnlyTheLink)
{
    TreeWalk::removeTree(root + QStringLiteral("/link-to-outside"));
    // QFileInfo::exists follows links and would also say no for one whose target is gone;
    // isSymLink looks at the link itself.
    EXPECT_FALSE(QFileInfo(root + QStringLiteral("/link-to-outside")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));

    try {
        TreeWalk::removeTree(root + QStringLiteral("/missing"));
        FAIL() << "removing a missing item must throw";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.path(), root + QStringLiteral("/missing"));
    }
}

TEST_F(TreeWalkTest, RemoveTreeStopsWhenCancelled)
{
    CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(TreeWalk::removeTree(root, cancel), Cancelled);
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/top.txt")));
}

TEST_F(TreeWalkTest, ApparentSizeEqualsDuAndCountsFollowTheFileRules)
{
    // A sparse file: apparent size, not allocated blocks.
    {
        // resize sets the length without writing data, so the file has 50,000,000 apparent bytes.
        // The inner scope closes it before the sum.
        QFile sparse(root + QStringLiteral("/a/sparse"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(50'000'000));
    }
    const TreeWalk::Totals totals = TreeWalk::sum(root);
    const test::CommandOutput du = test::runCommand(QStringLiteral("/usr/bin/du"), {QStringLiteral("-sb"), root});
    ASSERT_EQ(du.exitCode, 0) << du.standardError.toStdString();
    EXPECT_EQ(totals.apparentBytes, du.standardOutput.split('\t').first().toULongLong());

    // Regular files only, once per name: one.txt, two.bin, top.txt, hard, sparse.
    EXPECT_EQ(totals.regularFileBytes, 3u + 5000u + 10u + 10u + 50'000'000u);
    // a, a/one.txt, a/b, a/b/two.bin, a/hard, a/sparse, empty, top.txt, two links.
    EXPECT_EQ(totals.entries, 10u);
    EXPECT_FALSE(totals.lastError.has_value());
}

TEST_F(TreeWalkTest, WideTreesAndLongFoldersSumAsDuDoesOnEveryRun)
{
    // Summed on several threads: 40 folders, one of 1,000 files, and files
    // with a second name in the next folder, which du counts once.
    const QString wide = temp.file(QStringLiteral("wide"));
    std::uint64_t fileBytes = 0;
    for (int f = 0; f < 40; ++f) {
        const QString folder = wide + QStringLiteral("/f%1").arg(f);
        for (int i = 0; i < (f == 7 ? 1000 : 10); ++i) {
            const QByteArray data(f + i, 'x');
            writeFile(folder + QStringLiteral("/%1").arg(i), data);
            fileBytes += std::uint64_t(data.size());
        }
        // Folder f gets a second name for file 0 of folder f - 1, which has f - 1 bytes:
        // f8/second-name is f7/0 with 7 bytes. The first folder has none before it, which leaves
        // 39 such names. Threads that sum neighbouring folders can thus meet the same inode at
        // once.
        if (f > 0) {
            ASSERT_EQ(::link(QFile::encodeName(wide + QStringLiteral("/f%1/0").arg(f - 1)),
                          QFile::encodeName(folder + QStringLiteral("/second-name"))),
                0);
            fileBytes += std::uint64_t(f - 1);
        }
    }
    const test::CommandOutput du = test::runCommand(QStringLiteral("/usr/bin/du"), {QStringLiteral("-sb"), wide});
    ASSERT_EQ(du.exitCode, 0) << du.standardError.toStdString();
    for (int run = 0; run < 20; ++run) {
        const TreeWalk::Totals totals = TreeWalk::sum(wide);
        ASSERT_EQ(totals.apparentBytes, du.standardOutput.split('\t').first().toULongLong()) << run;
        ASSERT_EQ(totals.regularFileBytes, fileBytes) << run;
        // 40 folders, 39 of them with 10 files, one with 1,000, and 39 second names: 1,469.
        ASSERT_EQ(totals.entries, 40u + 39u * 10u + 1000u + 39u) << run;
        ASSERT_FALSE(totals.lastError.has_value());
    }
    // Cancelled at any moment, every thread of the sum stops: the call
    // throws or, when it finished first, has the whole total.
    for (int run = 0; run < 60; ++run) {
        CancelToken cancel;
        std::thread canceller([&] {
            // The delay grows from 0 to 2,950 microseconds over the runs, so that the cancel can
            // land at different stages of the sum.
            std::this_thread::sleep_for(std::chrono::microseconds(run * 50));
            cancel.cancel();
        });
        try {
            EXPECT_EQ(TreeWalk::sum(wide, cancel).regularFileBytes, fileBytes) << run;
        } catch (const Cancelled&) {
        }
        // Reached after either outcome. The thread refers to cancel and run, which are locals of
        // this loop, so it must end before they go.
        canceller.join();
    }
}

TEST_F(TreeWalkTest, SumOfSmallCases)
{
    const QString folder = temp.file(QStringLiteral("small"));
    writeFile(folder + QStringLiteral("/ten"), "0123456789");
    makeFolder(folder + QStringLiteral("/sub"));
    const auto totals = TreeWalk::sum(folder);
    EXPECT_EQ(totals.regularFileBytes, 10u);
    EXPECT_EQ(totals.entries, 2u);

    const auto file = TreeWalk::sum(folder + QStringLiteral("/ten"));
    EXPECT_EQ(file.apparentBytes, 10u);
    EXPECT_EQ(file.entries, 0u);

    // A link to a folder is summed as the link, never as the folder.
    const auto link = TreeWalk::sum(root + QStringLiteral("/link-to-outside"));
    EXPECT_EQ(link.apparentBytes, 10u); // "../outside"
    EXPECT_EQ(link.entries, 0u);

    CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(TreeWalk::sum(root, cancel), Cancelled);
    // A missing starting point throws, whereas an unreadable folder further down is noted in
    // lastError, as the next test shows.
    EXPECT_THROW(TreeWalk::sum(temp.file(QStringLiteral("missing"))), SystemError);
}

TEST_F(TreeWalkTest, UnreadableFolderIsReportedAfterTheRestIsSummed)
{
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()), 0755), 0);
    const QString folder = temp.file(QStringLiteral("mixed"));
    writeFile(folder + QStringLiteral("/seen.txt"), "12345");
    writeFile(folder + QStringLiteral("/closed/hidden.txt"), "hidden");
    // Only the owner may list this folder. The sum has to run without root's rights, since root is
    // not stopped by permission bits.
    ASSERT_EQ(::chmod(QFile::encodeName(folder + QStringLiteral("/closed")), 0700), 0);
    // env puts the two variables into the child's environment and then starts this test program.
    // /proc/self/exe is resolved here, because inside env it would name env.
    const auto output = test::runAsNobody(QStringLiteral("/usr/bin/env"),
        {QStringLiteral("TARNWICK_TEST_CHILD=sum"), QStringLiteral("TARNWICK_TEST_SOURCE=") + folder,
            QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()});
    // Two entries, seen.txt and closed itself, and the 5 bytes of seen.txt; hidden.txt adds
    // nothing. The error carries the path of the folder that could not be read.
    EXPECT_EQ(output.standardOutput.trimmed(),
        "2 5 " + QByteArray::number(EACCES) + ' ' + (folder + QStringLiteral("/closed")).toUtf8())
        << output.standardError.toStdString();
}

TEST_F(TreeWalkTest, WalkVisitsFoldersBeforeTheirContentsAndHonoursSkip)
{
    QStringList seen;
    TreeWalk::walk(root,
        [&](const TreeWalk::Entry& entry) {
            const QString relative = QFile::decodeName(entry.path).mid(root.size() + 1);
            seen.append(relative + QLatin1Char('@') + QString::number(entry.depth));
            return QFile::decodeName(entry.name) == QLatin1String("b") ? TreeWalk::Action::skipChildren
                                                                       : TreeWalk::Action::proceed;
        },
        {});
    // The order of names within a folder is up to the file system, so the list is sorted; "a/b@2"
    // precedes "a@1" because '/' sorts before '@'.
    seen.sort();
    EXPECT_EQ(seen,
        QStringList(
            {"a/b@2", "a/hard@2", "a/one.txt@2", "a@1", "dangling@1", "empty@1", "link-to-outside@1", "top.txt@1"}));
}

// The walk has listed folder "a" and is about to enter it when "a" is
// swapped for a link to the outside folder: the walk must not go there.
TEST_F(TreeWalkTest, FolderSwappedForALinkMidWalkIsNotFollowed)
{
    QStringList seen;
    QList<int> errors;
    TreeWalk::walk(
        root,
        [&](const TreeWalk::Entry& entry) {
            seen.append(QFile::decodeName(entry.name));
            // The callback for "a" runs before the walk opens it, so the swap falls between
            // listing and entering. The names are resolved against folderFd, the open folder that
            // holds the entry.
            if (entry.name == "a") {
                EXPECT_EQ(::renameat(entry.folderFd, "a", entry.folderFd, "a-moved"), 0);
                EXPECT_EQ(::symlinkat("../outside", entry.folderFd, "a"), 0);
            }
            return TreeWalk::Action::proceed;
        },
        {},
        [&](const SystemError& error) {
            errors.append(error.code());
            return true;
        });
    EXPECT_FALSE(seen.contains(QStringLiteral("keep.txt")));
    EXPECT_FALSE(seen.contains(QStringLiteral("one.txt")));
    ASSERT_EQ(errors.size(), 1);
    // Opening a link without following it fails with ELOOP, or with ENOTDIR when a folder is asked
    // for as well.
    EXPECT_TRUE(errors.first() == ELOOP || errors.first() == ENOTDIR) << errors.first();

    // Without a handler the same error is thrown.
    ::unlink(QFile::encodeName(root + QStringLiteral("/a")));
    // The real folder is now called a-moved, so the swap is repeated on that name.
    EXPECT_THROW(TreeWalk::walk(root,
                     [&](const TreeWalk::Entry& entry) {
                         if (entry.name == "a-moved") {
                             ::renameat(entry.folderFd, "a-moved", entry.folderFd, "a-gone");
                             ::symlinkat("../outside", entry.folderFd, "a-moved");
                         }
                         return TreeWalk::Action::proceed;
                     },
                     {}),
        SystemError);
}

TEST_F(TreeWalkTest, EntryNamesKeepHiddenAndUndecodableNamesAndRefuseALinkWhenAsked)
{
    writeFile(root + QStringLiteral("/.hidden"), "h");
    // The byte 0xff never occurs in valid UTF-8, so a plain conversion to QString would lose it.
    // The path is therefore built from bytes.
    const QByteArray undecodable = QFile::encodeName(root) + "/bad-\xff-name";
    // If open fails, close gets -1 and returns -1 too, so this one check covers both calls.
    ASSERT_EQ(::close(::open(undecodable.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644)), 0);
    QStringList names = TreeWalk::entryNames(root, false);
    names.sort();
    const QString bad = Paths::decode("bad-\xff-name");
    EXPECT_EQ(names, QStringList({".hidden", "a", bad, "dangling", "empty", "link-to-outside", "top.txt"}));
    // The name maps back to the very bytes on disk.
    EXPECT_EQ(Paths::encode(bad), QByteArray("bad-\xff-name"));

    const QString link = root + QStringLiteral("/link-to-outside");
    EXPECT_EQ(TreeWalk::entryNames(link, true), QStringList{QStringLiteral("keep.txt")});
    try {
        TreeWalk::entryNames(link, false);
        ADD_FAILURE() << "a link was followed";
    } catch (const SystemError& error) {
        EXPECT_TRUE(error.code() == ELOOP || error.code() == ENOTDIR) << error.code();
    }
    EXPECT_THROW(TreeWalk::entryNames(root + QStringLiteral("/top.txt")), SystemError);
}

} // namespace

TEST(TreeWalkRoot, ChildrenOfTheRootHaveOneSeparator)
{
    QByteArray first;
    TreeWalk::walk(QStringLiteral("/"),
        [&](const TreeWalk::Entry& entry) {
            first = entry.path;
            // One entry is enough; going on would walk the whole file system.
            return TreeWalk::Action::stop;
        },
        {});
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(first.startsWith('/') && !first.startsWith("//")) << first.constData();
}
