/*
 * Moves real files into the home Trash and into Trashes on other volumes, then checks the result
 * on disk, through the class's own reading methods and through the trash-cli tools. The rule
 * behind the tests is that an item in files/ and its record in info/ come and go together, also on
 * name collisions, failures and stops midway. TrashTest works in the home Trash below the
 * temporary folder; VolumeTrashTest adds a mounted volume, to show which Trash is chosen and when
 * the home Trash takes over. Records are treated as untrusted input: a path that leads off its
 * drive is refused.
 */
#include "platform/trash.h"

#include "platform/error.h"
#include "platform/filemove.h"
#include "platform/intentjournal.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::test::entriesOf;
using tarnwick::test::makeFolder;
using tarnwick::test::readFile;
using tarnwick::test::writeFile;

namespace {

// What trash-cli sees of the items from below `folder`: its lines are
// "<date> <time> <original path>". Other tests running at the same time
// may have volume Trashes of their own mounted.
QStringList trashListPaths(const QString& folder)
{
    const auto output = test::runCommand(QStringLiteral("/usr/bin/trash-list"), {});
    EXPECT_EQ(output.exitCode, 0) << output.standardError.toStdString();
    QStringList paths;
    for (const QByteArray& line : output.standardOutput.split('\n')) {
        // Cuts after the second space, so spaces in the path itself survive: "2024-01-02 03:04:05
        // /t/a b" gives "/t/a b".
        const QString path = QString::fromUtf8(line.mid(line.indexOf(' ', line.indexOf(' ') + 1) + 1));
        // The slash keeps out a sibling folder whose name merely begins with the same text. The
        // empty piece after the last newline has no spaces and drops out here.
        if (line.count(' ') >= 2 && path.startsWith(folder + QLatin1Char('/')))
            paths.append(path);
    }
    // Sorting frees the comparisons from the order in which the tool lists the items.
    paths.sort();
    return paths;
}

// Uses lstat, so a link is described itself and not what it points to. On failure the test is
// marked as failed and the zeroed status is returned.
struct stat linkStatus(const QString& path)
{
    struct stat status { };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status;
}

class TrashTest : public test::TempFolderTest {
protected:
    // The place where the tests expect the home Trash; it is worked out here without asking the
    // class under test.
    QString home() const { return temp.file(QStringLiteral("home/.local/share/Trash")); }
};

TEST_F(TrashTest, TrashedItemIsListedByTrashCliWithItsOriginalPath)
{
    const QString item = temp.file(QStringLiteral("docs/Grüße & 100%.txt"));
    writeFile(item, "hello");
    // The record keeps whole seconds, so the date read back can lie up to a second before the
    // moment of the move.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    const QString location = Trash::moveToTrash(item);
    EXPECT_EQ(location, home() + QStringLiteral("/files/Grüße & 100%.txt"));
    EXPECT_FALSE(QFileInfo::exists(item));
    EXPECT_EQ(readFile(location), "hello");

    const QString infoPath = home() + QStringLiteral("/info/Grüße & 100%.txt.trashinfo");
    const QByteArray info = readFile(infoPath);
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info.toStdString();
    // The path is percent-encoded byte by byte from UTF-8: "ü" is C3 BC and "ß" is C3 9F. The "%"
    // must become %25, or it would be taken for the start of an escape when read back.
    EXPECT_TRUE(info.contains("Gr%C3%BC%C3%9Fe%20%26%20100%25.txt")) << info.toStdString();
    // The record tells where the user's files were, so nobody but its owner may read it.
    EXPECT_EQ(linkStatus(infoPath).st_mode & 0777, 0600u);

    EXPECT_EQ(trashListPaths(temp.path()), QStringList{item});
    EXPECT_EQ(Trash::trashDirectoryOf(location), home());
    const auto read = Trash::infoOf(location);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->originalPath, item);
    EXPECT_GE(read->deletionDate, before);
    EXPECT_LE(read->deletionDate, QDateTime::currentDateTime().addSecs(1));
    // Volume Trashes of tests running at the same time may show up too.
    const QStringList trashes = Trash::trashDirectories();
    // The home Trash comes first in the list, before any volume Trash.
    EXPECT_EQ(trashes.first(), home());
    EXPECT_EQ(trashes.filter(temp.path()), QStringList{home()});
}

TEST_F(TrashTest, NameCollisionsGetFreeNamesInFilesAndInfo)
{
    QStringList originals;
    QStringList locations;
    for (const QString& folder : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        const QString item = temp.file(folder + QStringLiteral("/report.pdf"));
        writeFile(item, folder.toUtf8());
        originals.append(item);
        locations.append(Trash::moveToTrash(item));
    }
    // The first item keeps its name; later ones get a number before the extension, counting from
    // 2.
    EXPECT_EQ(locations,
        QStringList({home() + QStringLiteral("/files/report.pdf"), home() + QStringLiteral("/files/report (2).pdf"),
            home() + QStringLiteral("/files/report (3).pdf")}));
    EXPECT_EQ(readFile(locations.at(1)), "b");
    // The info name is the whole name in files/ plus .trashinfo. A space sorts before a dot, which
    // puts the numbered names first.
    EXPECT_EQ(entriesOf(home() + QStringLiteral("/info")),
        QStringList({"report (2).pdf.trashinfo", "report (3).pdf.trashinfo", "report.pdf.trashinfo"}));
    EXPECT_EQ(trashListPaths(temp.path()), originals);

    // A stale info file without its item, and an item without info, both
    // keep their names taken.
    writeFile(home() + QStringLiteral("/info/x.trashinfo"), "[Trash Info]\nPath=/elsewhere/x\n");
    writeFile(home() + QStringLiteral("/files/x (2)"), "orphan");
    writeFile(temp.file(QStringLiteral("x")), "new");
    // "x" is taken in info/ and "x (2)" in files/, so the first name free in both is "x (3)".
    EXPECT_EQ(Trash::moveToTrash(temp.file(QStringLiteral("x"))), home() + QStringLiteral("/files/x (3)"));
    EXPECT_EQ(readFile(home() + QStringLiteral("/files/x (2)")), "orphan");
}

TEST_F(TrashTest, OneCallOverManyItemsReportsEachInOrderUnderAFreeName)
{
    // Same names within one call, a stale info file that takes a name the
    // item's files/ entry leaves free, a missing item, and a stop before
    // the last item; in a Trash read whole first, and in one big enough
    // beside the call that each name is asked about.
    for (const int others : {0, 200}) {
        SCOPED_TRACE(others);
        // Both rounds start from an empty Trash; leftovers of the first would shift the numbers
        // and counts checked below.
        for (const QString& folder : {home() + QStringLiteral("/files"), home() + QStringLiteral("/info")})
            QDir(folder).removeRecursively();
        makeFolder(home() + QStringLiteral("/files"));
        for (int i = 0; i < others; ++i) {
            writeFile(home() + QStringLiteral("/files/other %1").arg(i), "other");
            writeFile(home() + QStringLiteral("/info/other %1.trashinfo").arg(i), "[Trash Info]\nPath=/other\n");
        }
        // Only info/ holds this name, so looking at files/ alone would hand out "report (2).pdf"
        // to the second item.
        writeFile(home() + QStringLiteral("/info/report (2).pdf.trashinfo"), "[Trash Info]\nPath=/elsewhere\n");
        const QStringList items{temp.file(QStringLiteral("a/report.pdf")), temp.file(QStringLiteral("b/report.pdf")),
            temp.file(QStringLiteral("missing.pdf")), temp.file(QStringLiteral("c/report.pdf")),
            temp.file(QStringLiteral("d/report.pdf"))};
        for (const QString& item : items)
            if (!item.contains(QStringLiteral("missing")))
                writeFile(item, item.toUtf8());
        QStringList placed;
        QList<std::size_t> failed;
        // The third argument is asked by index whether to go on. It refuses index 4, so the fifth
        // item is neither moved nor reported, while the missing file at index 2 is reported as
        // failed and does not end the call.
        Trash::Mover().moveAll(
            std::vector<QString>(items.begin(), items.end()), {}, [](std::size_t index) { return index < 4; },
            [&](std::size_t index, const QString& trashed, const std::optional<platform::ItemIdentity>& identity,
                std::exception_ptr error) {
                // Failed items add an empty string to placed, so its size is always the index that
                // has to be reported next. This is what proves that reports come in order and
                // without gaps.
                EXPECT_EQ(index, std::size_t(placed.size()));
                // A moved item is reported with the identity it has at its new place, a failed one
                // with none.
                EXPECT_EQ(identity, trashed.isEmpty() ? std::nullopt : platform::tryItemIdentity(trashed));
                placed.append(trashed);
                if (error)
                    failed.append(index);
            });
        const QString files = home() + QStringLiteral("/files/");
        // The first item takes the plain name, the second skips "(2)" because of the stale record
        // and gets "(3)", the missing one gives an empty path, and the next gets "(4)". The failed
        // item uses up no number.
        EXPECT_EQ(placed,
            QStringList({files + QStringLiteral("report.pdf"), files + QStringLiteral("report (3).pdf"), QString(),
                files + QStringLiteral("report (4).pdf")}));
        EXPECT_EQ(failed, QList<std::size_t>{2});
        for (const int i : {0, 1, 3}) {
            EXPECT_EQ(readFile(placed[i]), items[i].toUtf8());
            EXPECT_EQ(Trash::infoOf(placed[i])->originalPath, items[i]);
        }
        EXPECT_EQ(readFile(items[4]), items[4].toUtf8());
        // Three records of moved items and the stale one come on top of the others. The failed
        // item leaves no record behind.
        EXPECT_EQ(entriesOf(home() + QStringLiteral("/info")).size(), others + 4);
        EXPECT_EQ(entriesOf(home() + QStringLiteral("/files")).size(), others + 3);
        QDir(temp.file(QStringLiteral("d"))).removeRecursively();
    }
}

TEST_F(TrashTest, ACallOfManyRunsGivesEachItemItsOwnNameAndInfo)
{
    // The names of later items are picked while earlier ones are still on
    // their way: three folders of the same 60 names, and a name in the
    // middle already taken in files/ alone.
    QStringList items;
    // Makes 180 items, ordered by folder first, so the same name comes back 60 places later.
    for (const char* folder : {"a", "b", "c"})
        for (int i = 0; i < 60; ++i) {
            items.append(temp.file(QStringLiteral("%1/f%2.txt").arg(QLatin1String(folder)).arg(i)));
            writeFile(items.back(), items.back().toUtf8());
        }
    writeFile(home() + QStringLiteral("/files/f30 (2).txt"), "orphan");
    QStringList placed;
    Trash::Mover().moveAll(
        std::vector<QString>(items.begin(), items.end()), {}, [](std::size_t) { return true; },
        [&](std::size_t index, const QString& trashed, const std::optional<platform::ItemIdentity>&,
            std::exception_ptr error) {
            EXPECT_EQ(index, std::size_t(placed.size()));
            EXPECT_FALSE(error);
            placed.append(trashed);
        });
    ASSERT_EQ(placed.size(), items.size());
    for (int i = 0; i < int(items.size()); ++i) {
        const int copy = i / 60;
        const QString name = QStringLiteral("f%1").arg(i % 60);
        // n is the number the name should carry, where 1 means the plain name. Item 90 is the
        // second f30.txt: copy is 1 and "(2)" is taken by the orphan, so n is 1 + 1 + 1 = 3. Item
        // 150 gets 4 in the same way, while item 30 keeps the plain name.
        const int n = copy == 0 ? 1 : copy + 1 + (i % 60 == 30 ? 1 : 0);
        EXPECT_EQ(placed[i],
            home() + QStringLiteral("/files/") + name + (n == 1 ? QString() : QStringLiteral(" (%1)").arg(n))
                + QStringLiteral(".txt"));
        EXPECT_EQ(readFile(placed[i]), items[i].toUtf8());
        EXPECT_EQ(Trash::infoOf(placed[i])->originalPath, items[i]);
        EXPECT_FALSE(QFileInfo::exists(items[i]));
    }
    // The orphan has no record and must not be given one, so info/ holds exactly one file for each
    // moved item.
    EXPECT_EQ(entriesOf(home() + QStringLiteral("/info")).size(), items.size());
    EXPECT_EQ(readFile(home() + QStringLiteral("/files/f30 (2).txt")), "orphan");
}

TEST_F(TrashTest, ACallOfManyRunsStoppedMidwayLeavesNoInfoOfItemsNotMoved)
{
    // Later runs have their info files made while earlier ones move: a
    // stop takes back every one whose item stayed, and every record.
    QStringList items;
    for (int i = 0; i < 300; ++i) {
        items.append(temp.file(QStringLiteral("src/f%1.txt").arg(i)));
        writeFile(items.back(), items.back().toUtf8());
    }
    // One stop falls well inside the list, the other leaves just the last item behind.
    for (const std::size_t stop : {std::size_t(70), std::size_t(299)}) {
        SCOPED_TRACE(stop);
        std::size_t moved = 0;
        // Indexes below stop are let through, so exactly stop items must move, and a stop is not
        // reported as an error.
        Trash::Mover().moveAll(
            std::vector<QString>(items.begin(), items.end()), {}, [&](std::size_t index) { return index < stop; },
            [&](std::size_t, const QString& trashed, const std::optional<platform::ItemIdentity>&,
                std::exception_ptr error) {
                EXPECT_FALSE(error);
                moved += !trashed.isEmpty();
            });
        EXPECT_EQ(moved, stop);
        EXPECT_EQ(entriesOf(home() + QStringLiteral("/files")).size(), stop);
        // Equal counts in files/ and info/ mean that no record made ahead of its item was left
        // over.
        EXPECT_EQ(entriesOf(home() + QStringLiteral("/info")).size(), stop);
        // The journal holds a JSON file for work under way; one left here would describe a move
        // that is no longer going on.
        EXPECT_TRUE(QDir(IntentJournal::folder()).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty());
        for (std::size_t i = stop; i < std::size_t(items.size()); ++i)
            EXPECT_EQ(readFile(items[int(i)]), items[int(i)].toUtf8());
        // Puts the moved items back, so that the second round again finds 300 files in place and
        // an empty Trash. Without this its counts would include the first round.
        for (const QString& name : entriesOf(home() + QStringLiteral("/files"))) {
            // Read before the item is put back, since putting it back removes the record.
            const QString original = Trash::infoOf(home() + QStringLiteral("/files/") + name)->originalPath;
            ASSERT_TRUE(Trash::putBack(home() + QStringLiteral("/files/") + name) == original);
        }
    }
}

TEST_F(TrashTest, InfoIsReadFromItsOwnGroupOnly)
{
    const QString infoPath = temp.file(QStringLiteral("info/x.trashinfo"));
    // A null path marks a text that must be refused. The wrong paths stand in groups before and
    // after the right one, so neither the first nor the last Path in the file may simply be taken.
    const struct {
        const char* text;
        const char* path;
    } cases[] = {
        {"[Other]\nPath=/wrong\nDeletionDate=1999-01-01T00:00:00\n"
         "[Trash Info]\nPath=/right/x\nDeletionDate=2024-01-02T03:04:05\n",
            "/right/x"},
        {"[Trash Info]\nPath=/right/x\nDeletionDate=2024-01-02T03:04:05\n[Later]\nPath=/wrong\n", "/right/x"},
        {"[Other]\nPath=/wrong\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(infoPath, c.text);
        if (!c.path) {
            EXPECT_THROW(Trash::readInfo(infoPath), Error);
            continue;
        }
        const Trash::Info info = Trash::readInfo(infoPath);
        EXPECT_EQ(info.originalPath, QString::fromLatin1(c.path));
        // The stored date names no time zone and is read as local time.
        EXPECT_EQ(info.deletionDate, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    }
}

TEST_F(TrashTest, InfoOfADrivesTrashNamesOnlyPlacesOnThatDrive)
{
    // A stranger's drive: its Trash names the items' places relative to the
    // drive's top folder, and nothing it says leads off the drive.
    const QString drive = temp.file(QStringLiteral("drive"));
    const QString infoPath = drive + QStringLiteral("/.Trash-0/info/x.trashinfo");
    // Paths are judged after percent-decoding: "%2E%2E" is ".." and climbs like the plain form.
    // "." is refused as well, since it names the drive's top folder and no item in it. A decoded
    // NUL is refused because system calls would end the path there and act on a different place
    // than the one that was checked.
    const struct {
        const char* path;
        const char* read; // relative to the drive; null: refused
    } cases[] = {
        {"dir/a%20b.txt", "dir/a b.txt"},
        {"../../etc/passwd", nullptr},
        {"dir/../../x", nullptr},
        {"dir/%2E%2E/%2E%2E/x", nullptr},
        {"..", nullptr},
        {".", nullptr},
        {"a%00/../../x", nullptr},
        {"/abs%00/x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        writeFile(infoPath, "[Trash Info]\nPath=" + QByteArray(c.path) + "\nDeletionDate=2024-01-02T03:04:05\n");
        if (!c.read) {
            EXPECT_THROW(Trash::readInfo(infoPath), Error);
            continue;
        }
        // The relative path is joined to the folder that holds .Trash-0. The drive here is a plain
        // folder, not a mount, so the place of the info file decides.
        EXPECT_EQ(Trash::readInfo(infoPath).originalPath, drive + u'/' + QString::fromUtf8(c.read));
    }
}

TEST_F(TrashTest, EveryWayOutOfTheTrashRemovesTheInfoFile)
{
    const QString first = temp.file(QStringLiteral("first.txt"));
    const QString second = temp.file(QStringLiteral("second.txt"));
    const QString third = temp.file(QStringLiteral("third"));
    writeFile(first, "1");
    writeFile(second, "2");
    // A folder with content, so that removing it for good has to go through its entries too.
    writeFile(third + QStringLiteral("/inside"), "3");
    const QString trashedFirst = Trash::moveToTrash(first);
    const QString trashedSecond = Trash::moveToTrash(second);
    const QString trashedThird = Trash::moveToTrash(third);

    // Put back.
    EXPECT_EQ(Trash::putBack(trashedFirst), first);
    EXPECT_EQ(readFile(first), "1");
    // A move elsewhere (undo of a trash step moves the item back this way).
    FileMove::move(trashedSecond, temp.file(QStringLiteral("elsewhere.txt")));
    // Deleted for good.
    FileMove::remove(trashedThird);

    // FileMove is given nothing but paths, yet the records must go as well. A record left behind
    // would keep the name taken, and trash-cli would still list an item that is gone.
    EXPECT_TRUE(entriesOf(home() + QStringLiteral("/files")).isEmpty());
    EXPECT_TRUE(entriesOf(home() + QStringLiteral("/info")).isEmpty());
    EXPECT_TRUE(trashListPaths(temp.path()).isEmpty());
}

TEST_F(TrashTest, PutBackNeverReplacesAndKeepsTheInfoWhenItFails)
{
    const QString item = temp.file(QStringLiteral("note.txt"));
    writeFile(item, "trashed");
    const QString trashed = Trash::moveToTrash(item);
    // A new file now stands at the original place, so putting the item back would overwrite it.
    writeFile(item, "newer");
    try {
        Trash::putBack(trashed);
        FAIL() << "put back over a newer item";
    } catch (const SystemError& error) {
        // The code tells a caller that the place is taken, as opposed to some other failure.
        EXPECT_EQ(error.code(), EEXIST);
    }
    EXPECT_EQ(readFile(item), "newer");
    EXPECT_EQ(readFile(trashed), "trashed");
    // The record must outlive the failed attempt, or the item could not be put back later.
    EXPECT_TRUE(Trash::infoOf(trashed).has_value());

    // Outside a Trash there is nothing to read.
    EXPECT_FALSE(Trash::trashDirectoryOf(item).has_value());
    EXPECT_FALSE(Trash::infoOf(item).has_value());
    // Reading gives nullopt for an item outside a Trash, but putting back throws, since without a
    // record there is no place to go.
    EXPECT_THROW(Trash::putBack(item), Error);
    // A damaged info file is refused.
    writeFile(temp.file(QStringLiteral("bad.trashinfo")), "Path=/x\n");
    // The Path line is there, but no [Trash Info] group comes before it, so it does not count.
    EXPECT_THROW(Trash::readInfo(temp.file(QStringLiteral("bad.trashinfo"))), Error);
}

TEST_F(TrashTest, LinkIsTrashedAsTheLinkItself)
{
    writeFile(temp.file(QStringLiteral("target/keep.txt")), "keep");
    const QString link = temp.file(QStringLiteral("link"));
    // The target is relative, so the link points nowhere once it lies in files/. It has to be
    // moved as it is, without looking at its target.
    ASSERT_EQ(::symlink("target", QFile::encodeName(link)), 0);
    const QString trashed = Trash::moveToTrash(link);
    EXPECT_TRUE(QFileInfo(trashed).isSymLink());
    EXPECT_EQ(readFile(temp.file(QStringLiteral("target/keep.txt"))), "keep");
    EXPECT_THROW(Trash::moveToTrash(temp.file(QStringLiteral("missing"))), SystemError);
}

// Items on another volume go to that volume's Trash, under the rules for
// ".Trash" (sticky, not a link) and ".Trash-$uid" (ours, not a link).
class VolumeTrashTest : public TrashTest {
protected:
    void SetUp() override
    {
        volume = std::make_unique<test::TmpfsMount>(temp.file(QStringLiteral("volume")));
        // Mounting may be refused on this machine. A skip in SetUp also keeps the test body from
        // running, so no test goes on with an empty top.
        if (!volume->mounted())
            GTEST_SKIP() << volume->refusal().toStdString();
        top = volume->path();
        uid = QString::number(::getuid());
    }

    // Writes the relative path into the file as its content, so a test can tell by reading which
    // item arrived. Returns the place in the Trash.
    QString trashItem(const QString& relative)
    {
        const QString item = top + QLatin1Char('/') + relative;
        writeFile(item, relative.toUtf8());
        return Trash::moveToTrash(item);
    }

    // Held for the whole test. As a member of the derived fixture it is destroyed before the
    // members of the base fixture, so the mount object goes before the folder it was mounted in.
    std::unique_ptr<test::TmpfsMount> volume;
    QString top;
    QString uid;
};

TEST_F(VolumeTrashTest, UsesAPrivateTrashFolderCreatedOnTheVolume)
{
    const QString location = trashItem(QStringLiteral("dir/file.txt"));
    const QString trash = top + QStringLiteral("/.Trash-") + uid;
    EXPECT_EQ(location, trash + QStringLiteral("/files/file.txt"));
    // The mask takes in the sticky and set-id bits too, so the mode must be exactly 0700.
    EXPECT_EQ(linkStatus(trash).st_mode & 07777, 0700u);
    // The path is stored relative to the volume's top folder.
    EXPECT_TRUE(readFile(trash + QStringLiteral("/info/file.txt.trashinfo")).contains("\nPath=dir/file.txt\n"));
    // Reading joins the stored relative path to the volume's current top folder, so a record stays
    // valid when the drive is mounted elsewhere.
    EXPECT_EQ(Trash::infoOf(location)->originalPath, top + QStringLiteral("/dir/file.txt"));
    EXPECT_TRUE(trashListPaths(temp.path()).contains(top + QStringLiteral("/dir/file.txt")));
    EXPECT_TRUE(Trash::trashDirectories().contains(trash));
    EXPECT_EQ(Trash::putBack(location), top + QStringLiteral("/dir/file.txt"));
    EXPECT_TRUE(entriesOf(trash + QStringLiteral("/info")).isEmpty());
}

TEST_F(VolumeTrashTest, OneCallOverSeveralFoldersAndVolumesPutsEachItemInItsOwnTrash)
{
    // Items alternate between folders and volumes, so that what one call
    // keeps from an item before must not carry over to the next.
    const QStringList items{temp.file(QStringLiteral("a/one.txt")), top + QStringLiteral("/dir/two.txt"),
        temp.file(QStringLiteral("b/three.txt")), top + QStringLiteral("/dir/four.txt"), top + QStringLiteral("/five.txt"),
        temp.file(QStringLiteral("a/six.txt"))};
    for (const QString& item : items)
        writeFile(item, item.toUtf8());
    const QString volumeTrash = top + QStringLiteral("/.Trash-") + uid;
    // One Mover serves all six items, and with it whatever it remembers about a folder or a
    // volume.
    Trash::Mover mover;
    for (const QString& item : items) {
        SCOPED_TRACE(item.toStdString());
        const QString location = mover.move(item);
        const QString trash = item.startsWith(top + QLatin1Char('/')) ? volumeTrash : home();
        EXPECT_EQ(location, trash + QStringLiteral("/files/") + QFileInfo(item).fileName());
        EXPECT_EQ(readFile(location), item.toUtf8());
        EXPECT_EQ(Trash::infoOf(location)->originalPath, item);
    }
    // For an item right in the top folder the relative path is just its name.
    EXPECT_TRUE(readFile(volumeTrash + QStringLiteral("/info/five.txt.trashinfo")).contains("\nPath=five.txt\n"));
}

TEST_F(VolumeTrashTest, UsesTheSharedTrashOnlyWhenItIsARealStickyFolder)
{
    makeFolder(top + QStringLiteral("/.Trash"));
    // The sticky bit lets users delete only their own entries in a folder that everyone may write
    // to. chmod sets the mode exactly, whatever the umask took away when the folder was made.
    ASSERT_EQ(::chmod(QFile::encodeName(top + QStringLiteral("/.Trash")), 01777), 0);
    EXPECT_EQ(
        trashItem(QStringLiteral("a.txt")), top + QStringLiteral("/.Trash/") + uid + QStringLiteral("/files/a.txt"));
    // This Trash lies one level deeper than .Trash-$uid, yet the path must still be resolved from
    // the volume's top folder and not from .Trash.
    EXPECT_EQ(Trash::infoOf(top + QStringLiteral("/.Trash/") + uid + QStringLiteral("/files/a.txt"))->originalPath,
        top + QStringLiteral("/a.txt"));

    // Without the sticky bit the shared folder is not used.
    ASSERT_EQ(::chmod(QFile::encodeName(top + QStringLiteral("/.Trash")), 0777), 0);
    // Both kinds can exist side by side: the earlier item stays in the shared Trash while this one
    // goes to the private one.
    EXPECT_EQ(
        trashItem(QStringLiteral("b.txt")), top + QStringLiteral("/.Trash-") + uid + QStringLiteral("/files/b.txt"));

    // Nor when ".Trash" is a link to a sticky folder.
    ASSERT_EQ(::rename(QFile::encodeName(top + QStringLiteral("/.Trash")),
                  QFile::encodeName(top + QStringLiteral("/real-trash"))),
        0);
    // Sets the sticky bit again after the step before took it away. The link is now the only
    // reason left to refuse the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(top + QStringLiteral("/real-trash")), 01777), 0);
    ASSERT_EQ(::symlink("real-trash", QFile::encodeName(top + QStringLiteral("/.Trash"))), 0);
    EXPECT_EQ(
        trashItem(QStringLiteral("c.txt")), top + QStringLiteral("/.Trash-") + uid + QStringLiteral("/files/c.txt"));
    // The user's folder from the first step moved along with the rename, so a trash that followed
    // the link would find a ready place for "c.txt".
    EXPECT_TRUE(entriesOf(top + QStringLiteral("/real-trash/") + uid + QStringLiteral("/files"))
                    .contains(QStringLiteral("a.txt")));
    EXPECT_FALSE(QFileInfo::exists(top + QStringLiteral("/real-trash/") + uid + QStringLiteral("/files/c.txt")));
}

TEST_F(VolumeTrashTest, UnsafePrivateTrashFallsBackToTheHomeTrash)
{
    struct Case {
        const char* name;
        // Puts something unusable at the path of the private Trash, before the item is trashed.
        std::function<void(const QString&)> spoil;
    };
    const Case cases[] = {
        {"a link",
            [&](const QString& trash) {
                makeFolder(top + QStringLiteral("/elsewhere"));
                ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(trash)), 0);
            }},
        {"owned by someone else",
            [](const QString& trash) {
                makeFolder(trash);
                // Giving the folder away needs the right to change owners. A failed ASSERT leaves
                // only this lambda, so the loop would go on with the test marked as failed.
                ASSERT_EQ(::chown(QFile::encodeName(trash), 65534, 65534), 0);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same path, so it is cleared after each one: unlink takes away the
        // link, rmdir the folder, and the call that does not fit fails without effect.
        const QString trash = top + QStringLiteral("/.Trash-") + uid;
        c.spoil(trash);
        const QString location = trashItem(QStringLiteral("moved.txt"));
        // Only the start of the name is compared: the first case leaves "moved.txt" in the home
        // Trash, so the second one gets a number.
        EXPECT_TRUE(location.startsWith(home() + QStringLiteral("/files/moved"))) << location.toStdString();
        EXPECT_EQ(readFile(location), "moved.txt");
        EXPECT_FALSE(QFileInfo::exists(top + QStringLiteral("/moved.txt")));
        // The item comes from another volume than its Trash, so the record has to lead back there.
        EXPECT_EQ(Trash::infoOf(location)->originalPath, top + QStringLiteral("/moved.txt"));
        // Nothing was written through the link or into the foreign folder.
        EXPECT_FALSE(QFileInfo::exists(top + QStringLiteral("/elsewhere/files")));
        ::unlink(QFile::encodeName(trash));
        ::rmdir(QFile::encodeName(trash));
    }
}

TEST_F(VolumeTrashTest, TrashByCopyThatCannotRemoveTheOriginalLeavesItWholeInOnePlace)
{
    // No private Trash on the volume: items go to the home Trash by copy.
    writeFile(top + QStringLiteral("/.Trash-") + uid, "not a folder");
    struct Case {
        const char* name;
        const char* immutable; // below the item; its removal is refused
    };
    // Refused before copying (a folder that keeps its entries), and only
    // while removing (one file that can't go).
    const Case cases[] = {{"immutable folder", "/b/locked"}, {"immutable file", "/b/c.txt"}};
    // Across volumes a move is a copy followed by a removal. If the removal fails partway, the
    // item could end up split over both places, and that is what the two cases try to bring about.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString item = top + QStringLiteral("/item");
        writeFile(item + QStringLiteral("/a.txt"), "a");
        writeFile(item + QStringLiteral("/b/c.txt"), "c");
        writeFile(item + QStringLiteral("/b/locked/d.txt"), "d");
        writeFile(item + QStringLiteral("/e/f.txt"), "f");
        // Takes path, type, size and mode of each entry below the item, as text. The lines are
        // sorted because find gives them in directory order, which may change when entries are
        // removed and restored.
        const auto listing = [&] {
            auto lines = test::runCommand(QStringLiteral("/usr/bin/find"), {item, "-printf", "%P %y %s %m\n"})
                             .standardOutput.split('\n');
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        // Taken before the flag is set, as the state that must be found again after the failed
        // move.
        const auto before = listing();
        const QString locked = item + QLatin1String(c.immutable);
        const auto chattr = test::runCommand(QStringLiteral("/usr/bin/chattr"), {"+i", locked});
        // The flag needs support from the file system and the right to set it; without it the
        // removal would succeed and there would be nothing to test.
        if (chattr.exitCode != 0)
            GTEST_SKIP() << "no immutable flag here: " << chattr.standardError.toStdString();

        try {
            Trash::moveToTrash(item);
            // ADD_FAILURE goes on where FAIL would return, so the flag is still cleared below.
            ADD_FAILURE() << "trashed an item that could not be removed";
        } catch (const Error& error) {
            EXPECT_FALSE(error.localizedDescription().isEmpty());
        }
        // The flag has to go before the folder is removed at the end of the round, or the next
        // case could not build its item afresh.
        test::runCommand(QStringLiteral("/usr/bin/chattr"), {"-i", locked});
        // Whole at its place, nothing in the Trash.
        EXPECT_EQ(listing(), before);
        EXPECT_TRUE(entriesOf(home() + QStringLiteral("/files")).isEmpty());
        EXPECT_TRUE(entriesOf(home() + QStringLiteral("/info")).isEmpty());
        EXPECT_TRUE(trashListPaths(temp.path()).isEmpty());
        QDir(item).removeRecursively();
    }
}

} // namespace

// Listing looks at both kinds of volume Trash, but only at folders that pass
// the checks: a link or a folder of another user could show or take items
// that are not the user's.
TEST_F(TrashTest, ListsOnlyTheVolumeTrashesThatPassTheChecks)
{
    const QString uid = QString::number(::getuid());
    // Gives the top folder of a named volume. These are plain folders handed over as a list, so no
    // mount is needed.
    auto top = [&](const QString& name) { return temp.file(QStringLiteral("volumes/") + name); };
    auto own = [&](const QString& path) { makeFolder(path + QStringLiteral("/files")); };
    // Sets the mode with chmod, since the umask would cut the bits of a newly made folder.
    auto shared = [&](const QString& path, mode_t mode) {
        makeFolder(path);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    };
    auto symlink = [](const QString& target, const QString& link) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    };
    // Changes the owner of this one folder, not of what it holds.
    auto giveAway = [](const QString& path) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    };
    own(home());
    own(top(QStringLiteral("private")) + QStringLiteral("/.Trash-") + uid);
    // This volume has both kinds in good order, and both must be listed.
    shared(top(QStringLiteral("both")) + QStringLiteral("/.Trash"), 01777);
    own(top(QStringLiteral("both")) + QStringLiteral("/.Trash/") + uid);
    own(top(QStringLiteral("both")) + QStringLiteral("/.Trash-") + uid);
    shared(top(QStringLiteral("notSticky")) + QStringLiteral("/.Trash"), 0777);
    // The user's own folder inside is in order, so the missing sticky bit above it is the only
    // reason to leave it out.
    own(top(QStringLiteral("notSticky")) + QStringLiteral("/.Trash/") + uid);
    makeFolder(top(QStringLiteral("sharedLink")));
    // The link leads to a shared Trash that passes the checks itself, so following it would list
    // that Trash a second time under another path.
    symlink(top(QStringLiteral("both")) + QStringLiteral("/.Trash"), top(QStringLiteral("sharedLink")) + QStringLiteral("/.Trash"));
    makeFolder(top(QStringLiteral("privateLink")));
    symlink(top(QStringLiteral("private")) + QStringLiteral("/.Trash-") + uid,
        top(QStringLiteral("privateLink")) + QStringLiteral("/.Trash-") + uid);
    own(top(QStringLiteral("stranger")) + QStringLiteral("/.Trash-") + uid);
    giveAway(top(QStringLiteral("stranger")) + QStringLiteral("/.Trash-") + uid);
    shared(top(QStringLiteral("strangerShared")) + QStringLiteral("/.Trash"), 01777);
    own(top(QStringLiteral("strangerShared")) + QStringLiteral("/.Trash/") + uid);
    // The shared folder passes here, but the folder with the user's number inside belongs to
    // someone else, so both levels have to be checked.
    giveAway(top(QStringLiteral("strangerShared")) + QStringLiteral("/.Trash/") + uid);

    QStringList tops;
    // "missing" is never created: a top folder that does not exist is passed over without an
    // error.
    for (const char* name :
        {"private", "both", "notSticky", "sharedLink", "privateLink", "stranger", "strangerShared", "missing"})
        tops.append(top(QString::fromUtf8(name)));
    // The home Trash leads although it is not among the tops. The others follow in the order of
    // the tops, and within one volume the shared Trash comes before the private one.
    EXPECT_EQ(Trash::trashDirectoriesOn(tops),
        (QStringList{home(), top(QStringLiteral("private")) + QStringLiteral("/.Trash-") + uid,
            top(QStringLiteral("both")) + QStringLiteral("/.Trash/") + uid,
            top(QStringLiteral("both")) + QStringLiteral("/.Trash-") + uid}));
}
