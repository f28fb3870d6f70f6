// Changes whose process is killed at a chosen instant (a real SIGKILL of a
// child running the storage service), settled when the storage service next
// starts: nothing is lost, nothing half-done stays.

#include "storagetesting.h"

#include "platform/testhooks.h"
#include "platform/trash.h"

#include <QProcess>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::storage;
using namespace tarnwick::test;

namespace {

// In the child: the point to die at, how many times it is passed first, and
// the file that proves the child got there.
std::string killPoint;
int passesLeft = 0;
std::string killedMarker;

void killAtPoint(const char* point)
{
    if (killPoint != point || --passesLeft > 0)
        return;
    writeFile(QString::fromStdString(killedMarker), "killed");
    ::kill(::getpid(), SIGKILL);
}

class InterruptedTest : public TempFolderTest {
protected:
    QString path(const QString& relative) const { return temp.file(relative); }

    // Runs `operation` on `items` in a child that is killed at the
    // `passes`-th time it reaches `point`. For "rename", items are
    // "<path>=<new name>".
    void interrupt(
        const char* operation, const QStringList& items, const QString& target, const char* point, int passes)
    {
        const QString marker = path(u"killed"_qs);
        QFile::remove(marker);
        const auto output = runCommand(QFileInfo(u"/proc/self/exe"_qs).canonicalFilePath(),
            {u"--gtest_filter=InterruptedChild.Run"_qs}, 60000,
            {{u"TARNWICK_TEST_INTERRUPT"_qs, QString::fromLatin1(operation)},
                {u"TARNWICK_TEST_ITEMS"_qs, items.join(u'\n')}, {u"TARNWICK_TEST_TARGET"_qs, target},
                {u"TARNWICK_TEST_KILL"_qs, QString::fromLatin1(point) + u':' + QString::number(passes)},
                {u"TARNWICK_TEST_MARKER"_qs, marker}});
        ASSERT_TRUE(QFileInfo::exists(marker))
            << "not killed: " << output.standardOutput.toStdString() << output.standardError.toStdString();
    }

    // The storage service starts again and settles what was left.
    void restart()
    {
        StorageService service;
        await(service.perform(FileOperation::copy, {}, url(temp.path()), ConflictPolicy::keepBoth));
    }

    QString homeTrash() const { return platform::Trash::homeTrash(); }
};

void writeTree(const QString& root)
{
    writePatternFile(root + u"/big.bin"_qs, 3 << 20);
    writeFile(root + u"/a.txt"_qs, "a");
    writeFile(root + u"/sub/b.txt"_qs, "b");
    writeFile(root + u"/sub/deeper/c.txt"_qs, "c");
    writeFile(root + u"/.hidden"_qs, "h");
}

} // namespace

TEST(InterruptedChild, Run)
{
    const char* operation = std::getenv("TARNWICK_TEST_INTERRUPT");
    if (!operation)
        GTEST_SKIP() << "runs only as the child of an interrupted-change test";
    ensureCoreApplication();
    const std::string kill = std::getenv("TARNWICK_TEST_KILL");
    killPoint = kill.substr(0, kill.rfind(':'));
    passesLeft = std::stoi(kill.substr(kill.rfind(':') + 1));
    killedMarker = std::getenv("TARNWICK_TEST_MARKER");
    const QStringList items = qEnvironmentVariable("TARNWICK_TEST_ITEMS").split(u'\n');
    const QString target = qEnvironmentVariable("TARNWICK_TEST_TARGET");

    StorageService service;
    await(service.perform(FileOperation::copy, {}, url(target), ConflictPolicy::keepBoth));
    tarnwick::platform::TestHooks::install(&killAtPoint);
    const std::string which = operation;
    if (which == "rename") {
        std::vector<RenameProposal> proposals;
        for (const QString& item : items)
            proposals.push_back({url(item.section(u'=', 0, 0)), item.section(u'=', 1)});
        await(service.bulkRename(proposals));
    } else {
        const FileOperation kind = which == "copy" ? FileOperation::copy
            : which == "move"                      ? FileOperation::move
                                                   : FileOperation::trash;
        const auto report = await(service.perform(kind, urls(items), url(target), ConflictPolicy::keepBoth));
        EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
    }
    std::printf("survived\n");
}

TEST_F(InterruptedTest, CopyOrMoveKilledMidwayLeavesTheItemWholeInOnePlace)
{
    TmpfsMount other(path(u"other"_qs), "size=32m,mode=0755");
    if (!other.mounted())
        GTEST_SKIP() << other.refusal().toStdString();
    makeFolder(path(u"dst"_qs));
    struct Case {
        const char* name;
        const char* operation;
        bool acrossFileSystems;
        const char* point;
        int passes;
        bool arrives; // the item is whole at the target, not at the source
    };
    const Case cases[] = {
        {"copy, mid-copy", "copy", false, "copy.item", 4, false},
        {"move across, mid-copy", "move", true, "copy.item", 4, false},
        {"move across, copied", "move", true, "move.copied", 1, false},
        {"move across, in place", "move", true, "move.placed", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = path(u"src/tree"_qs);
        writeTree(source);
        const auto before = snapshot(source);
        const QString folder = c.acrossFileSystems ? other.path() : path(u"dst"_qs);

        interrupt(c.operation, {source}, folder, c.point, c.passes);
        restart();

        const QString target = folder + u"/tree"_qs;
        EXPECT_TRUE(stagingEntries(folder).isEmpty()) << stagingEntries(folder).join(u' ').toStdString();
        EXPECT_EQ(snapshot(c.arrives ? target : source), before);
        if (c.arrives) {
            EXPECT_FALSE(QFileInfo::exists(source));
        } else {
            EXPECT_TRUE(entryNames(folder).isEmpty()) << entryNames(folder).join(u' ').toStdString();
        }
        QDir(source).removeRecursively();
        QDir(target).removeRecursively();
    }
}

TEST_F(InterruptedTest, TrashKilledMidwayLeavesNoInfoWithoutItsItem)
{
    TmpfsMount other(path(u"other"_qs), "size=32m,mode=0755");
    if (!other.mounted())
        GTEST_SKIP() << other.refusal().toStdString();
    // No private Trash on the other volume: its items go to the home Trash
    // by copy.
    writeFile(other.path() + u"/.Trash-"_qs + QString::number(::getuid()), "not a folder");
    struct Case {
        const char* name;
        bool acrossFileSystems;
        const char* point;
        int passes;
        bool arrives;
    };
    const Case cases[] = {
        {"same volume, info written", false, "trash.info", 1, false},
        {"by copy, mid-copy", true, "copy.item", 3, false},
        {"by copy, in place", true, "move.placed", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString item = (c.acrossFileSystems ? other.path() : path(u"src"_qs)) + u"/tree"_qs;
        writeTree(item);
        const auto before = snapshot(item);

        interrupt("trash", {item}, {}, c.point, c.passes);
        restart();

        EXPECT_TRUE(stagingEntries(homeTrash()).isEmpty());
        const auto listed = runCommand(u"/usr/bin/trash-list"_qs, {});
        if (c.arrives) {
            EXPECT_FALSE(QFileInfo::exists(item));
            EXPECT_EQ(snapshot(homeTrash() + u"/files/tree"_qs), before);
            EXPECT_TRUE(listed.standardOutput.contains(item.toUtf8())) << listed.standardOutput.toStdString();
            // It asks which of the listed items to restore: the only one.
            QProcess restore;
            restore.start(u"/usr/bin/trash-restore"_qs, {item});
            restore.write("0\n");
            restore.closeWriteChannel();
            ASSERT_TRUE(restore.waitForFinished(60000));
            ASSERT_EQ(restore.exitCode(), 0) << restore.readAllStandardError().toStdString();
            EXPECT_EQ(snapshot(item), before);
        } else {
            EXPECT_EQ(snapshot(item), before);
            EXPECT_FALSE(listed.standardOutput.contains(item.toUtf8())) << listed.standardOutput.toStdString();
        }
        EXPECT_TRUE(entryNames(homeTrash() + u"/files"_qs).isEmpty());
        EXPECT_TRUE(entryNames(homeTrash() + u"/info"_qs).isEmpty());
        QDir(item).removeRecursively();
    }
}

TEST_F(InterruptedTest, BulkRenameKilledMidwayGivesEveryItemItsOldOrItsNewName)
{
    // Twenty items renamed in a cycle: each takes the name of the next.
    const int count = 20;
    const auto name = [](int i) { return u"n%1.txt"_qs.arg(i % count, 2, 10, QLatin1Char('0')); };
    struct Case {
        int passes; // renames done before the kill: leaving, then arriving
        bool renamed;
    };
    for (const Case& c : {Case{5, false}, Case{count, false}, Case{count + 1, true}, Case{2 * count - 1, true}}) {
        SCOPED_TRACE(c.passes);
        const QString folder = path(u"folder%1"_qs.arg(c.passes));
        QStringList items;
        for (int i = 0; i < count; ++i) {
            writeFile(folder + u'/' + name(i), name(i).toUtf8());
            items.append(folder + u'/' + name(i) + u'=' + name(i + 1));
        }

        interrupt("rename", items, folder, "rename.step", c.passes);
        restart();

        QStringList expected;
        for (int i = 0; i < count; ++i)
            expected.append(name(i));
        ASSERT_EQ(entryNames(folder), expected);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(readFile(folder + u'/' + name(c.renamed ? i + 1 : i)), name(i).toUtf8());
    }
}
