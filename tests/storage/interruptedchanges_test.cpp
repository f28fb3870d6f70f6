// Changes whose process is killed at a chosen instant (a real SIGKILL of a
// child running the storage service), settled when the storage service next
// starts: nothing is lost, nothing half-done stays.

#include "storagetesting.h"

#include "platform/filestatus.h"
#include "platform/intentjournal.h"
#include "platform/itemidentity.h"
#include "platform/testhooks.h"
#include "platform/trash.h"
#include "platform/treewalk.h"

#include <QProcess>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::storage;
using namespace tarnwick::test;

namespace {

// In the child: the point to die at, how many times it is passed first, and
// the file that proves the child got there.
std::string killPoint;
// Counts down to the deadly pass: with 4, three passes go by and the fourth kills.
int passesLeft = 0;
std::string killedMarker;

// The hook that the child installs in the storage code, called with the name of each point
// reached. The test order matters: a point with another name returns before the countdown, so only
// passes of the chosen point are counted.
void killAtPoint(const char* point)
{
    if (killPoint != point || --passesLeft > 0)
        return;
    // Written before the signal, because nothing in the process runs after SIGKILL: no destructor,
    // no handler, no flush of buffers.
    writeFile(QString::fromStdString(killedMarker), "killed");
    ::kill(::getpid(), SIGKILL);
}

// Each test goes the same way: build items, interrupt() a change in a child process, restart() the
// service in this process, then compare the disk with a state noted before. Parent and child share
// nothing but the disk and the environment variables that interrupt() sets.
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
        // Tests call this in a loop, and a marker left by the round before would pass for proof
        // that this child was killed.
        QFile::remove(marker);
        // The child is this same test program, told by the filter to run InterruptedChild.Run
        // alone. Items are joined by line breaks, so no path may contain one, and the point and
        // its count travel as one text such as "copy.item:4".
        const auto output = runCommand(QFileInfo(u"/proc/self/exe"_qs).canonicalFilePath(),
            {u"--gtest_filter=InterruptedChild.Run"_qs}, 60000,
            {{u"TARNWICK_TEST_INTERRUPT"_qs, QString::fromLatin1(operation)},
                {u"TARNWICK_TEST_ITEMS"_qs, items.join(u'\n')}, {u"TARNWICK_TEST_TARGET"_qs, target},
                {u"TARNWICK_TEST_KILL"_qs, QString::fromLatin1(point) + u':' + QString::number(passes)},
                {u"TARNWICK_TEST_MARKER"_qs, marker}});
        // Without the marker the change ran to its end or broke off early, and the checks that
        // follow would prove nothing about a kill. The child's output tells which.
        ASSERT_TRUE(QFileInfo::exists(marker))
            << "not killed: " << output.standardOutput.toStdString() << output.standardError.toStdString();
    }

    // The storage service starts again and settles what was left.
    void restart()
    {
        // The copy has no items and changes nothing. It is there to be waited for, so that the
        // settling at the service's start is over before a test looks at the disk.
        StorageService service;
        await(service.perform(FileOperation::copy, {}, url(temp.path()), ConflictPolicy::keepBoth));
    }

    QString homeTrash() const { return platform::Trash::homeTrash(); }
};

// A change killed at the `passes`-th time it reaches `point`.
struct KilledChange {
    // Shown by SCOPED_TRACE when a check fails.
    const char* name;
    // The word handed to the child: "copy", "move", "trash" or "rename" in the tables below.
    const char* operation;
    // True puts source and target on different file systems, where a plain rename is impossible
    // and the change has to copy.
    bool acrossFileSystems;
    const char* point;
    // Counted from 1, so 1 dies at the first arrival.
    int passes;
    bool arrives; // the item is whole at the target, not at the source
};

// Large, nested and hidden entries, enough of them that a copy passes "copy.item" four times and
// is still unfinished.
void writeTree(const QString& root)
{
    writePatternFile(root + u"/big.bin"_qs, 3 << 20);
    writeFile(root + u"/a.txt"_qs, "a");
    writeFile(root + u"/sub/b.txt"_qs, "b");
    writeFile(root + u"/sub/deeper/c.txt"_qs, "c");
    writeFile(root + u"/.hidden"_qs, "h");
}

} // namespace

// The child's side of interrupt(). It reads its orders from the environment, starts a service,
// arms the hook and runs a single change, in the course of which it is expected to die.
TEST(InterruptedChild, Run)
{
    const char* operation = std::getenv("TARNWICK_TEST_INTERRUPT");
    // In an ordinary run of the whole suite the variable is not set, and the test steps aside.
    if (!operation)
        GTEST_SKIP() << "runs only as the child of an interrupted-change test";
    ensureCoreApplication();
    const std::string kill = std::getenv("TARNWICK_TEST_KILL");
    // Cut at the last colon: "move.placed:1" gives the point "move.placed" and the count 1.
    killPoint = kill.substr(0, kill.rfind(':'));
    passesLeft = std::stoi(kill.substr(kill.rfind(':') + 1));
    killedMarker = std::getenv("TARNWICK_TEST_MARKER");
    const QStringList items = qEnvironmentVariable("TARNWICK_TEST_ITEMS").split(u'\n');
    const QString target = qEnvironmentVariable("TARNWICK_TEST_TARGET");

    StorageService service;
    // The service finishes its start-up before the hook is installed, so passes made while
    // settling older records neither count nor kill.
    await(service.perform(FileOperation::copy, {}, url(target), ConflictPolicy::keepBoth));
    tarnwick::platform::TestHooks::install(&killAtPoint);
    const std::string which = operation;
    if (which == "install") {
        // A new version staged beside the item takes its place, the old one
        // going to the Trash.
        const QString original = items.at(1);
        // Identity, time and size are taken from the original as it stands right before the call,
        // since the install is told which version it replaces.
        const auto status = platform::fileStatus(original);
        await(service.installStaged(
            url(items.at(0)), url(original), FileIdentity::ofPath(original), status.modified(), status.size));
    } else if (which == "rename") {
        std::vector<RenameProposal> proposals;
        // Cut at the first equals sign: "/t/a=b" is the item /t/a with the new name b. The path
        // itself must therefore contain no equals sign.
        for (const QString& item : items)
            proposals.push_back({url(item.section(u'=', 0, 0)), item.section(u'=', 1)});
        await(service.bulkRename(proposals));
    } else {
        // Any word other than those handled above and "copy" or "move" means trash.
        const FileOperation kind = which == "copy" ? FileOperation::copy
            : which == "move"                      ? FileOperation::move
                                                   : FileOperation::trash;
        const auto report = await(service.perform(kind, urls(items), url(target), ConflictPolicy::keepBoth));
        // Reached only when the kill did not happen; an error is then printed for the parent to
        // show with its own failure.
        EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
    }
    std::printf("survived\n");
}

// The point where the copy takes its final name divides the cases. Killed before it, the change is
// undone: the source is whole and the target folder empty. Killed after it, the move is finished:
// the target is whole and the source gone.
TEST_F(InterruptedTest, CopyOrMoveKilledMidwayLeavesTheItemWholeInOnePlace)
{
    // A small memory file system mounted inside the temporary folder serves as the second volume.
    // Where the system refuses the mount, the test is skipped.
    TmpfsMount other(path(u"other"_qs), "size=32m,mode=0755");
    if (!other.mounted())
        GTEST_SKIP() << other.refusal().toStdString();
    makeFolder(path(u"dst"_qs));
    // "move.copied" is the narrow case: the whole tree has been copied but not yet put in place,
    // and the source still wins.
    const KilledChange cases[] = {
        {"copy, mid-copy", "copy", false, "copy.item", 4, false},
        {"move across, mid-copy", "move", true, "copy.item", 4, false},
        {"move across, copied", "move", true, "move.copied", 1, false},
        {"move across, in place", "move", true, "move.placed", 1, true},
    };
    for (const KilledChange& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = path(u"src/tree"_qs);
        writeTree(source);
        const auto before = snapshot(source);
        const QString folder = c.acrossFileSystems ? other.path() : path(u"dst"_qs);

        interrupt(c.operation, {source}, folder, c.point, c.passes);
        restart();

        const QString target = folder + u"/tree"_qs;
        EXPECT_TRUE(stagingEntries(folder).isEmpty()) << stagingEntries(folder).join(u' ').toStdString();
        // The snapshot was taken before the kill, so this compares the entire tree and not just
        // its presence.
        EXPECT_EQ(snapshot(c.arrives ? target : source), before);
        if (c.arrives) {
            EXPECT_FALSE(QFileInfo::exists(source));
        } else {
            EXPECT_TRUE(entryNames(folder).isEmpty()) << entryNames(folder).join(u' ').toStdString();
        }
        // The next round reuses both paths and expects an empty target folder, so whichever side
        // holds the tree is cleared.
        QDir(source).removeRecursively();
        QDir(target).removeRecursively();
    }
}

// A trashed item has two parts, its file under files and its description under info. After a
// restart both must be there or neither.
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
    // In the first two cases the info file exists but the item has not moved, so the info file has
    // to go. By copy, the same border holds as for a move: once in place, the item belongs to the
    // Trash.
    const Case cases[] = {
        {"same volume, info written", false, "trash.info", 1, false},
        {"same volume, info made but still empty", false, "trash.info.made", 1, false},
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
        // The trash-cli tools read the Trash independently of the code under test, so they show
        // what other programs would see.
        const auto listed = runCommand(u"/usr/bin/trash-list"_qs, {});
        if (c.arrives) {
            EXPECT_FALSE(QFileInfo::exists(item));
            EXPECT_EQ(snapshot(homeTrash() + u"/files/tree"_qs), before);
            EXPECT_TRUE(listed.standardOutput.contains(item.toUtf8())) << listed.standardOutput.toStdString();
            // It asks which of the listed items to restore: the only one.
            QProcess restore;
            restore.start(u"/usr/bin/trash-restore"_qs, {item});
            restore.write("0\n");
            // Closing the channel marks the end of input, so the tool can't go on waiting for a
            // further answer.
            restore.closeWriteChannel();
            ASSERT_TRUE(restore.waitForFinished(60000));
            ASSERT_EQ(restore.exitCode(), 0) << restore.readAllStandardError().toStdString();
            // The way there and back leaves the tree unchanged, which also proves that the info
            // file named the right original path.
            EXPECT_EQ(snapshot(item), before);
        } else {
            EXPECT_EQ(snapshot(item), before);
            EXPECT_FALSE(listed.standardOutput.contains(item.toUtf8())) << listed.standardOutput.toStdString();
        }
        // Holds in both branches: either nothing was trashed or trash-restore has just taken the
        // item out again, with its info file.
        EXPECT_TRUE(entryNames(homeTrash() + u"/files"_qs).isEmpty());
        EXPECT_TRUE(entryNames(homeTrash() + u"/info"_qs).isEmpty());
        QDir(item).removeRecursively();
    }
}

// Putting an item back from the home Trash onto another volume is a move by
// copy; killed once the copy is in place, the item ends whole at its place
// and the Trash keeps neither it nor its information.
TEST_F(InterruptedTest, PutBackKilledMidwayLeavesNoTrashEntryBehind)
{
    TmpfsMount other(path(u"other"_qs), "size=32m,mode=0755");
    if (!other.mounted())
        GTEST_SKIP() << other.refusal().toStdString();
    const QString item = path(u"src/tree"_qs);
    writeTree(item);
    const auto before = snapshot(item);
    StorageService service;
    // This first step runs in the test's own process, with no hook installed, and only sets up a
    // sound Trash entry for the child to move out.
    const auto trashed = await(service.perform(FileOperation::trash, urls({item}), {}, ConflictPolicy::keepBoth));
    ASSERT_TRUE(trashed.errors.isEmpty()) << trashed.errors.join(u'\n').toStdString();
    const QString inTrash = homeTrash() + u"/files/tree"_qs;
    ASSERT_EQ(snapshot(inTrash), before);

    // To the child this is an ordinary move whose source happens to lie in the Trash. Finishing it
    // must therefore remove the info file along with the source.
    interrupt("move", {inTrash}, other.path(), "move.placed", 1);
    restart();

    EXPECT_EQ(snapshot(other.path() + u"/tree"_qs), before);
    EXPECT_TRUE(entryNames(homeTrash() + u"/files"_qs).isEmpty()) << entryNames(homeTrash() + u"/files"_qs).join(u' ').toStdString();
    EXPECT_TRUE(entryNames(homeTrash() + u"/info"_qs).isEmpty()) << entryNames(homeTrash() + u"/info"_qs).join(u' ').toStdString();
    const auto listed = runCommand(u"/usr/bin/trash-list"_qs, {});
    EXPECT_FALSE(listed.standardOutput.contains("tree")) << listed.standardOutput.toStdString();
}

// A new version installed over an item links the old one into the Trash and
// then renames the new one over it. Killed between the two, the item is as
// it was and the Trash holds nothing the user never put there; killed after
// them, the old version is in the Trash as the edit left it.
TEST_F(InterruptedTest, InstallKilledMidwayLeavesTheTrashAsTheUserLeftIt)
{
    // "install.trashed" lies between the link and the rename, "install.placed" after both.
    for (const char* point : {"install.trashed", "install.placed"}) {
        SCOPED_TRACE(point);
        const bool placed = std::strcmp(point, "install.placed") == 0;
        const QString original = path(u"docs/report.zip"_qs);
        // The staged file lies in the same folder as the original, so a rename can put it in place
        // in one step.
        const QString staged = path(u"docs/.Tarnwick-edit-report"_qs);
        writeFile(original, "old version");
        writeFile(staged, "new version");

        // The child takes the first item as the staged file and the second as the original.
        interrupt("install", {staged, original}, path(u"docs"_qs), point, 1);
        restart();

        EXPECT_EQ(readFile(original), placed ? "new version" : "old version");
        // The link into the Trash was already made at "install.trashed", so an empty Trash here
        // means that the restart took it out again.
        const QStringList files = entryNames(homeTrash() + u"/files"_qs);
        const QStringList infos = entryNames(homeTrash() + u"/info"_qs);
        if (placed) {
            EXPECT_EQ(files, QStringList{u"report.zip"_qs});
            EXPECT_EQ(readFile(homeTrash() + u"/files/report.zip"_qs), "old version");
            EXPECT_EQ(infos, QStringList{u"report.zip.trashinfo"_qs});
        } else {
            EXPECT_TRUE(files.isEmpty()) << files.join(u' ').toStdString();
            EXPECT_TRUE(infos.isEmpty()) << infos.join(u' ').toStdString();
        }
        // A settled change leaves no record, or the next start would act on it once more.
        EXPECT_TRUE(QDir(platform::IntentJournal::folder()).entryList({u"*.json"_qs}, QDir::Files).isEmpty());
        // The next round uses the same names and counts the entries of the Trash exactly.
        for (const QString& root : {path(u"docs"_qs), homeTrash() + u"/files"_qs, homeTrash() + u"/info"_qs})
            for (const QString& name : entryNames(root))
                platform::TreeWalk::removeTree(root + u'/' + name);
    }
}

TEST_F(InterruptedTest, TrashOfManyKilledMidwayKeepsEachItemWholeWithItsInfoOrWhereItWas)
{
    // The items of one run share a journal record: killed while the n-th
    // item's info is named but the item not yet moved. With more items than
    // one run takes, the next run is ready (its info files unnamed, its
    // record written) while this one moves.
    const struct {
        // How many items are trashed in one call.
        int count;
        // The item, counted from 1, whose info file is the last thing written before the kill.
        int killedAt;
    } cases[] = {{5, 1}, {5, 3}, {5, 5}, {150, 70}};
    for (const auto [count, killedAt] : cases) {
        SCOPED_TRACE(killedAt);
        QStringList items;
        for (int i = 0; i < count; ++i) {
            items.append(path(u"src/f%1.txt"_qs.arg(i, 3, 10, QLatin1Char('0'))));
            // Each file holds its own path, so an item that ended under another's name would show.
            writeFile(items.back(), items.back().toUtf8());
        }

        interrupt("trash", items, {}, "trash.info", killedAt);
        restart();

        QStringList trashed;
        QStringList infos;
        for (int i = 0; i < count; ++i) {
            const QString name = u"f%1.txt"_qs.arg(i, 3, 10, QLatin1Char('0'));
            // Items before the deadly one are done. With 5 items killed at 3, f000 and f001 are in
            // the Trash and f002 to f004 stay; with 150 killed at 70, 69 are trashed and 81 stay.
            if (i < killedAt - 1) {
                EXPECT_FALSE(QFileInfo::exists(items[i]));
                EXPECT_EQ(readFile(homeTrash() + u"/files/"_qs + name), items[i].toUtf8());
                EXPECT_EQ(platform::Trash::infoOf(homeTrash() + u"/files/"_qs + name)->originalPath, items[i]);
                trashed.append(name);
                infos.append(name + u".trashinfo"_qs);
            } else {
                EXPECT_EQ(readFile(items[i]), items[i].toUtf8());
            }
        }
        // The lists are compared whole, so an info file left for the interrupted item or for the
        // prepared next run would fail here. Three-digit numbers keep the order of names equal to
        // the order of making.
        EXPECT_EQ(entryNames(homeTrash() + u"/files"_qs), trashed);
        EXPECT_EQ(entryNames(homeTrash() + u"/info"_qs), infos);
        EXPECT_TRUE(QDir(platform::IntentJournal::folder()).entryList({u"*.json"_qs}, QDir::Files).isEmpty());
        for (const QString& root : {path(u"src"_qs), homeTrash() + u"/files"_qs, homeTrash() + u"/info"_qs})
            for (const QString& name : entryNames(root))
                platform::TreeWalk::removeTree(root + u'/' + name);
    }
}

TEST_F(InterruptedTest, BulkRenameKilledMidwayGivesEveryItemItsOldOrItsNewName)
{
    // Twenty items renamed in a cycle: each takes the name of the next. One
    // steps aside, nineteen follow round, then it arrives: 21 renames.
    const int count = 20;
    // The remainder closes the cycle: the item after n19.txt is n00.txt again.
    const auto name = [](int i) { return u"n%1.txt"_qs.arg(i % count, 2, 10, QLatin1Char('0')); };
    // The first step, one early on, the last of those that follow round, and the final arrival.
    for (const int passes : {1, 5, count, count + 1}) {
        SCOPED_TRACE(passes);
        const QString folder = path(u"folder%1"_qs.arg(passes));
        QStringList items;
        for (int i = 0; i < count; ++i) {
            writeFile(folder + u'/' + name(i), name(i).toUtf8());
            // Each file contains its old name, so after the restart the content tells which item
            // carries which name.
            items.append(folder + u'/' + name(i) + u'=' + name(i + 1));
        }

        interrupt("rename", items, folder, "rename.step", passes);
        restart();

        // Even when killed at step 21, every item has to be back under its old name. The names
        // alone would not show a shift, since the cycle uses the same twenty before and after; the
        // contents do.
        QStringList expected;
        for (int i = 0; i < count; ++i)
            expected.append(name(i));
        ASSERT_EQ(entryNames(folder), expected);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(readFile(folder + u'/' + name(i)), name(i).toUtf8());
    }
}

TEST_F(InterruptedTest, BulkRenameOfSwapsChainsAndPlainNamesKilledAtEveryStepPutsEveryNameBack)
{
    // A swap (a and b), a chain (c takes d's name, d a free one), a plain
    // rename and a change of letter case: seven renames in all.
    const QStringList renames{u"a=b"_qs, u"b=a"_qs, u"c=d"_qs, u"d=e"_qs, u"f=g"_qs, u"X=x"_qs};
    for (int passes = 1; passes <= 7; ++passes) {
        SCOPED_TRACE(passes);
        // A folder for each round, so that leftovers of one kill can't disturb the next.
        const QString folder = path(u"batch%1"_qs.arg(passes));
        QStringList items;
        for (const QString& rename : renames) {
            const QString from = rename.section(u'=', 0, 0);
            writeFile(folder + u'/' + from, from.toUtf8());
            items.append(folder + u'/' + rename);
        }
        // Each file holds its own name, so the snapshot would also notice a and b being exchanged.
        const auto before = snapshot(folder);

        interrupt("rename", items, folder, "rename.step", passes);
        restart();

        EXPECT_EQ(snapshot(folder), before);
        EXPECT_TRUE(stagingEntries(folder).isEmpty()) << stagingEntries(folder).join(u' ').toStdString();
        EXPECT_TRUE(QDir(platform::IntentJournal::folder()).entryList({u"*.json"_qs}, QDir::Files).isEmpty());
    }
}

namespace {

using platform::Json;
using platform::IntentJournal::identityValue;
using platform::IntentJournal::pathOf;
using platform::IntentJournal::pathValue;

// QDir::System brings in FIFOs and broken links too, which the damaged-record test plants. Folders
// are left out, so the "Set aside" folder inside the journal isn't listed, and sorting makes two
// lists comparable.
QStringList recordsIn(const QString& folder)
{
    return QDir(folder).entryList({u"*.json"_qs}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Gives a null value when nothing is at the path.
Json identityOfPath(const QString& path)
{
    const auto identity = platform::tryItemIdentity(path);
    return identity ? identityValue(*identity) : Json();
}

// Puts a user's file at `path` in place of whatever is there.
void plant(const QString& path, const QByteArray& content)
{
    // exists() looks through a link and says no for a broken one, so links are asked for
    // separately.
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
        platform::TreeWalk::removeTree(path);
    writeFile(path, content);
}

// As ext4 does at once: the planted file gets the inode number of the item
// the record names. Birth time and generation still tell them apart.
void takeInodeOf(Json& identity, const QString& planted)
{
    // lstat describes the planted entry itself, even if it were a link.
    struct stat status;
    ASSERT_EQ(::lstat(QFile::encodeName(planted).constData(), &status), 0);
    if (!identity.is_object())
        return;
    // Just these two values are changed. The record keeps the birth time and generation of the
    // lost item, so settling has to compare those as well to see that the file is another one.
    identity["device"] = std::uint64_t(status.st_dev);
    identity["inode"] = std::uint64_t(status.st_ino);
}

} // namespace

// Kills a change, puts a foreign file at the paths the surviving record names and then restarts.
// Settling must leave each of these files with its content, even where device and inode number
// match the record.
TEST_F(InterruptedTest, RecordsNeverRemoveOrRenameAUsersFile)
{
    TmpfsMount other(path(u"other"_qs), "size=32m,mode=0755");
    if (!other.mounted())
        GTEST_SKIP() << other.refusal().toStdString();
    makeFolder(path(u"dst"_qs));
    const KilledChange cases[] = {
        {"copy, mid-copy", "copy", false, "copy.item", 4, false},
        {"move across, mid-copy", "move", true, "copy.item", 4, false},
        {"move across, in place", "move", true, "move.placed", 1, true},
        {"trash, info written", "trash", false, "trash.info", 1, false},
        {"rename, half-way", "rename", false, "rename.step", 3, false},
    };
    const QString journal = platform::IntentJournal::folder();
    for (const KilledChange& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = c.acrossFileSystems ? other.path() : path(u"dst"_qs);
        const QString source = path(u"src/tree"_qs);
        QStringList items{source};
        if (c.operation == std::string("rename")) {
            items.clear();
            for (int i = 0; i < 5; ++i) {
                // Five items renamed in a cycle, r0 to r1 and on to r4 to r0, killed at the third
                // step so that some have moved and some have not.
                writeFile(path(u"src/r%1"_qs.arg(i)), "r");
                items.append(path(u"src/r%1=r%2"_qs.arg(i).arg((i + 1) % 5)));
            }
        } else {
            writeTree(source);
        }
        interrupt(c.operation, items, folder, c.point, c.passes);
        const QStringList records = recordsIn(journal);
        // One change writes one record. More or fewer would mean that the paths below are read
        // from the wrong one.
        ASSERT_EQ(records.size(), 1) << records.join(u' ').toStdString();
        const QString recordPath = journal + u'/' + records[0];
        Json record = Json::parse(readFile(recordPath).toStdString());

        // A user's file at every path the record names, under the inode
        // number the record holds.
        std::map<QString, QByteArray> planted;
        // The running number makes each content unique, so a planted file that was moved onto
        // another's path would be noticed. Without an identity to adjust, only the file is
        // planted.
        const auto plantAt = [&](const QString& at, Json* identity) {
            const QByteArray content = "the user's " + QByteArray::number(planted.size());
            plant(at, content);
            planted[at] = content;
            if (identity)
                takeInodeOf(*identity, at);
        };
        const std::string kind = record.at("kind").get<std::string>();
        if (kind == "copy") {
            plantAt(pathOf(record["staging"]), &record["identity"]);
        } else if (kind == "move") {
            // A move names three places, each with an identity of its own: the unfinished copy,
            // the source and the finished copy.
            plantAt(pathOf(record["staging"]), &record["staging identity"]);
            plantAt(pathOf(record["from"]), &record["identity"]);
            plantAt(pathOf(record["to"]), &record["copy"]);
        } else if (kind == "trash") {
            // An info file not made yet is recorded by its text alone.
            for (Json& item : record["items"])
                plantAt(pathOf(item["info"]), item.contains("identity") ? &item["identity"] : nullptr);
        } else {
            // A rename record holds bare names, relative to its folder.
            const QString base = pathOf(record["folder"]) + u'/';
            for (Json& item : record["items"]) {
                plantAt(base + pathOf(item["temporary"]), &item["identity"]);
                for (const char* key : {"source", "destination"})
                    if (!planted.count(base + pathOf(item[key])))
                        plantAt(base + pathOf(item[key]), nullptr);
            }
        }
        // The record goes back under its own name with the altered identities, as if the child had
        // left it so.
        QFile file(recordPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(record.dump()));
        file.close();

        restart();

        for (const auto& [at, content] : planted)
            EXPECT_EQ(readFile(at), content) << at.toStdString();
        // Although it removed nothing, the restart must be done with the record and not meet it
        // again at each start.
        EXPECT_TRUE(recordsIn(journal).isEmpty());
        for (const QString& root : {path(u"src"_qs), folder, homeTrash()})
            for (const QString& name : entryNames(root))
                platform::TreeWalk::removeTree(root + u'/' + name);
    }
}

TEST_F(InterruptedTest, WhatCameIntoAMovedFolderAfterItsCopyStays)
{
    TmpfsMount other(path(u"other"_qs), "size=32m,mode=0755");
    if (!other.mounted())
        GTEST_SKIP() << other.refusal().toStdString();
    const QString source = path(u"src/tree"_qs);
    writeTree(source);
    const auto before = snapshot(source);
    interrupt("move", {source}, other.path(), "move.placed", 1);
    // Written between the kill and the restart: the copy is in place without this file, and the
    // old source is still waiting to be removed.
    writeFile(source + u"/sub/late.txt"_qs, "late");

    restart();

    EXPECT_EQ(snapshot(other.path() + u"/tree"_qs), before);
    EXPECT_EQ(readFile(source + u"/sub/late.txt"_qs), "late");
    // What was copied is gone from the source, big.bin, a.txt and .hidden among it. The sub folder
    // stays because it still holds the late file, and its deeper folder is gone.
    EXPECT_EQ(entryNames(source), QStringList{u"sub"_qs});
    EXPECT_EQ(entryNames(source + u"/sub"_qs), QStringList{u"late.txt"_qs});
}

// Fills the journal with records that must not be acted on, adds one that has to keep its source
// and two sound ones, then settles them all in one go. Damaged records move to the "Set aside"
// folder, each with one line of report.
TEST_F(InterruptedTest, DamagedRecordsAreSetAsideOnceAndWhatTheyNameIsKept)
{
    const QString journal = platform::IntentJournal::folder();
    makeFolder(journal);
    const QString mine = path(u"mine.txt"_qs);
    writeFile(mine, "mine");
    const QString ours = path(u".Tarnwick-copy-A"_qs);
    writeFile(ours, "made by the user");
    const Json mineIdentity = identityOfPath(mine);
    const auto record = [&](const QString& name, const Json& value) {
        writeFile(journal + u'/' + name, QByteArray::fromStdString(value.dump()));
    };
    // Each names a user's item in a way no record of ours does.
    writeFile(journal + u"/cut-short.json"_qs, R"({"kind": "copy", "stag)");
    // A relative path means nothing by itself. The current folder is set to the temporary one
    // further down, so a reader that accepted it would find and remove the user's file of that
    // name.
    record(u"relative.json"_qs, {{"kind", "copy"}, {"staging", ".Tarnwick-copy-A"}});
    // The path is whole and the file exists, but its name is not one that the program gives to its
    // unfinished copies.
    record(u"not-ours.json"_qs, {{"kind", "copy"}, {"staging", pathValue(mine)}});
    record(
        u"no-trash.json"_qs, {{"kind", "trash"}, {"info", pathValue(mine)}, {"to", pathValue(path(u"files/mine"_qs))}});
    // The identity matches the user's file, so only the temporary name, which is not of the
    // program's own kind, can give the record away.
    record(u"rename-of-mine.json"_qs,
        {{"kind", "rename"}, {"folder", pathValue(temp.path())}, {"direction", "forward"},
            {"items",
                Json::array({{{"source", "x"}, {"temporary", "mine.txt"}, {"destination", "y"},
                    {"identity", mineIdentity}}})}});
    record(u"unknown.json"_qs, {{"kind", "format"}});
    // Opening a FIFO to read normally waits until somebody writes to it, so a careless reader
    // would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(journal + u"/fifo.json"_qs).constData(), 0600), 0);
    {
        QFile huge(journal + u"/huge.json"_qs);
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        // The file gets its length of 1 GiB without any data being written, so it takes little
        // disk space, yet reading it whole would take that much memory.
        ASSERT_TRUE(huge.resize(qint64(1) << 30));
    }
    ASSERT_TRUE(QFile::link(mine, journal + u"/link.json"_qs));
    // Nine names, noted before the records below are added, because those must not be set aside.
    const QStringList damaged = recordsIn(journal);

    // A placed move whose copy is not at its place keeps its source.
    record(u"no-copy.json"_qs,
        {{"kind", "move"}, {"from", pathValue(mine)}, {"staging", pathValue(path(u".Tarnwick-copy-B"_qs))},
            {"to", pathValue(path(u"nowhere"_qs))}, {"placed", true}, {"identity", mineIdentity},
            {"device", mineIdentity["device"]}, {"inode", mineIdentity["inode"]}});

    // Sound records of an earlier version are still settled, and said so.
    const QString staging = path(u".Tarnwick-copy-D"_qs);
    writeFile(staging + u"/part"_qs, "part");
    // This record carries no identity, just the path of the unfinished copy.
    record(u"sound.json"_qs, {{"kind", "copy"}, {"staging", pathValue(staging)}});
    const QString temporary = path(u".tarnwick-rename-E"_qs);
    writeFile(temporary, "renamed");
    const Json renamed = identityOfPath(temporary);
    // Here device and inode stand directly in the item and not under "identity". The direction
    // "back" gives the file its source name, old, and not new.
    record(u"sound-rename.json"_qs,
        {{"kind", "rename"}, {"folder", pathValue(temp.path())}, {"direction", "back"},
            {"items",
                Json::array({{{"source", "old"}, {"temporary", ".tarnwick-rename-E"}, {"destination", "new"},
                    {"device", renamed["device"]}, {"inode", renamed["inode"]}}})}});

    const QString here = QDir::currentPath();
    // Makes the relative record resolve to an existing file; the former folder is restored right
    // after the call.
    QDir::setCurrent(temp.path());
    QStringList settled;
    const QStringList lines = platform::IntentJournal::reconcile(&settled);
    QDir::setCurrent(here);
    EXPECT_EQ(settled,
        (QStringList{
            path(u"old"_qs) + u": renamed from its temporary name"_qs, staging + u": removed an unfinished copy"_qs}));
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_EQ(readFile(path(u"old"_qs)), "renamed");

    EXPECT_EQ(readFile(mine), "mine");
    EXPECT_EQ(readFile(ours), "made by the user");
    EXPECT_TRUE(recordsIn(journal).isEmpty()) << recordsIn(journal).join(u' ').toStdString();
    // Set aside means moved under the same name, so the evidence is kept for a person to look at.
    EXPECT_EQ(recordsIn(journal + u"/Set aside"_qs), damaged);
    EXPECT_EQ(lines.filter(u"set aside"_qs).size(), damaged.size()) << lines.join(u'\n').toStdString();
    // The single line is for the move whose copy was missing.
    EXPECT_EQ(lines.filter(u"kept"_qs).size(), 1) << lines.join(u'\n').toStdString();
    // Said once: set aside, they are not read again.
    EXPECT_EQ(platform::IntentJournal::reconcile(), QStringList());
}

// Each record is sound but for one value, and each names the user's folder or the folder around
// it. A value that is silently converted, or treated as missing, would make the record look valid
// and put the folder at risk.
TEST_F(InterruptedTest, RecordsWithNumbersOutOfRangeOrOfTheWrongTypeAreSetAsideAndActOnNothing)
{
    const QString journal = platform::IntentJournal::folder();
    makeFolder(journal);
    // A user's folder under one of our hidden names, made before any record:
    // a record that reads a damaged number as "long ago", or a damaged
    // identity as "none yet", takes it for its own unfinished copy.
    const QString users = path(u"work/.Tarnwick-copy-U"_qs);
    writeFile(users + u"/keep.txt"_qs, "the user's");
    const Json identity = identityOfPath(users);
    ASSERT_TRUE(identity.is_object());
    const Json copy = {{"kind", "copy"}, {"staging", pathValue(users)}};
    // Adds one value to the plain copy record, which starts without "since" and without
    // "identity".
    const auto with = [&](const char* key, const Json& value) {
        Json record = copy;
        record[key] = value;
        return record;
    };
    // Starts from the folder's true identity and spoils a single part of it, so the other parts
    // would match.
    const auto withIdentity = [&](const char* key, const Json& value) {
        Json damaged = identity;
        damaged[key] = value;
        return with("identity", damaged);
    };
    // Numbers of every wrong sort: negative, not whole, too large for an integer, or of another
    // type. The far future one still fits in 64 bits, and the generation of 1 << 32 is one past
    // the largest 32-bit value and would be cut to 0.
    const std::pair<QString, Json> records[] = {
        {u"since-negative"_qs, with("since", -1)},
        {u"since-lowest"_qs, with("since", std::numeric_limits<std::int64_t>::min())},
        {u"since-true"_qs, with("since", true)},
        {u"since-fraction"_qs, with("since", 1.5)},
        {u"since-huge"_qs, with("since", 1e300)},
        {u"since-huge-negative"_qs, with("since", -1e300)},
        {u"since-far-future"_qs, with("since", std::int64_t(9'000'000'000'000'000'000))},
        {u"since-text"_qs, with("since", "2001-01-01")},
        {u"identity-text"_qs, with("identity", "inode 12")},
        {u"identity-null"_qs, with("identity", nullptr)},
        {u"identity-device-negative"_qs, withIdentity("device", -1)},
        {u"identity-inode-huge"_qs, withIdentity("inode", 1e300)},
        {u"identity-birth-huge"_qs, withIdentity("birth", 1e300)},
        {u"identity-generation-wide"_qs, withIdentity("generation", std::int64_t(1) << 32)},
        {u"placed-number"_qs,
            {{"kind", "move"}, {"from", pathValue(users)}, {"staging", pathValue(path(u"work/.Tarnwick-copy-V"_qs))},
                {"to", pathValue(users)}, {"placed", 1}, {"identity", identity}}},
        {u"rename-direction-unknown"_qs,
            {{"kind", "rename"}, {"folder", pathValue(path(u"work"_qs))}, {"direction", "sideways"},
                {"items",
                    Json::array({{{"source", "x"}, {"temporary", ".Tarnwick-copy-U"}, {"destination", "y"},
                        {"identity", identity}}})}}},
        {u"rename-items-text"_qs,
            {{"kind", "rename"}, {"folder", pathValue(path(u"work"_qs))}, {"direction", "back"}, {"items", "x"}}},
    };
    QStringList names;
    for (const auto& [name, record] : records) {
        writeFile(journal + u'/' + name + u".json"_qs, QByteArray::fromStdString(record.dump()));
        names.append(name + u".json"_qs);
    }
    // recordsIn() lists by name, so the expected names are sorted before they are compared.
    names.sort();

    QStringList settled;
    const QStringList lines = platform::IntentJournal::reconcile(&settled);

    EXPECT_EQ(readFile(users + u"/keep.txt"_qs), "the user's");
    EXPECT_EQ(entryNames(path(u"work"_qs)), QStringList{u".Tarnwick-copy-U"_qs});
    // Nothing may count as settled: each record is refused as a whole and no part of it is carried
    // out.
    EXPECT_EQ(settled, QStringList());
    EXPECT_TRUE(recordsIn(journal).isEmpty()) << recordsIn(journal).join(u' ').toStdString();
    EXPECT_EQ(recordsIn(journal + u"/Set aside"_qs), names);
    EXPECT_EQ(lines.filter(u"set aside"_qs).size(), names.size()) << lines.join(u'\n').toStdString();
}

namespace {

// The hook is a plain function pointer and can't capture the test's variables, so it reaches the
// owner and its record through these two.
platform::Intent* liveIntent = nullptr;
const Json* liveRecord = nullptr;

} // namespace

TEST_F(InterruptedTest, ARecordIsNeverSettledWhileItsOwnerLives)
{
    // Another process moves an item: its copy is in place and the source is
    // about to go. Its record names the source.
    const QString from = path(u"src/item.txt"_qs);
    const QString to = path(u"dst/item.txt"_qs);
    writeFile(from, "item");
    writeFile(to, "item");
    // The identities are real and the copy is in place, so on disk this looks just like a killed
    // move ready to be finished. The living owner is all that keeps the source from being removed.
    const Json fromIdentity = identityOfPath(from);
    const Json record{{"kind", "move"}, {"from", pathValue(from)},
        {"staging", pathValue(path(u"dst/.Tarnwick-copy-C"_qs))}, {"to", pathValue(to)}, {"placed", true},
        {"identity", fromIdentity}, {"copy", identityOfPath(to)}, {"device", fromIdentity["device"]},
        {"inode", fromIdentity["inode"]}};
    // Lives to the end of the test, so the record has its owner during the whole reconcile.
    platform::Intent intent(record);
    // The owner writes its record anew just as a reconciler opened the old one.
    liveIntent = &intent;
    liveRecord = &record;
    // The plus sign turns the lambda, which captures nothing, into a function pointer.
    platform::TestHooks::install(+[](const char* point) {
        if (liveIntent && std::strcmp(point, "reconcile.opened") == 0)
            std::exchange(liveIntent, nullptr)->update(*liveRecord);
    });
    const QStringList lines = platform::IntentJournal::reconcile();
    // Taken out before the checks, so the hook stays out of whatever runs next in this process.
    platform::TestHooks::install(nullptr);
    // Proves that the hook ran; otherwise the rewrite was never put to the test.
    ASSERT_EQ(liveIntent, nullptr);
    EXPECT_EQ(readFile(from), "item");
    // The record is neither removed nor set aside, because the owner still needs it.
    EXPECT_EQ(recordsIn(platform::IntentJournal::folder()).size(), 1);
    EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
}
