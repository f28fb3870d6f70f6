/*
 * Compresses and extracts real files in a temporary folder, then checks which names appear, what
 * stays untouched and what is left behind. Archives to be extracted are made directly with
 * Archives::compress and unpacked through ArchiveWorkflows. Each test calls result() on what a
 * workflow returns before looking at the disk, since the report or the failure is taken from
 * there. Leftovers are looked for as Tarnwick-* entries in the folders that hold temporary work.
 */
#include "archive/archiveservice.h"
#include "archive/archiveworkflows.h"
#include "archive/workfolder.h"
#include "archivefixtures.h"
#include "platform/treewalk.h"
#include "storage/storageservice.h"

using namespace tarnwick;
using namespace tarnwick::archive;
using tarnwick::test::entriesOf;
using tarnwick::test::makeFolder;
using tarnwick::test::readFile;
using tarnwick::test::writeFile;

class ArchiveWorkflowsTest : public tarnwick::test::TempFolderTest {
protected:
    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(temp.file(relative)); }
    // Must stay declared before workflows, which is constructed from it: members are initialised
    // in declaration order and destroyed in reverse.
    storage::StorageService storage;
    ArchiveWorkflows workflows{storage};
};

TEST_F(ArchiveWorkflowsTest, NewArchivesAreNamedAfterTheirItemsAndNeverReplace)
{
    writeFile(temp.file("Project/notes.txt"), "n");
    writeFile(temp.file("Project/notes.zip"), "taken");
    writeFile(temp.file("Project/notes (2).zip"), "taken");
    writeFile(temp.file("Project/Photos/a.jpg"), "a");
    writeFile(temp.file("Project/Photos.tar.gz"), "taken");
    // With notes.zip and notes (2).zip taken, the next free name is notes (3).zip. The number goes
    // before the whole ".tar.gz", giving Photos (2).tar.gz. Two items together take the name of
    // Project, here both their parent and the destination.
    const struct {
        QList<QUrl> items;
        ArchiveFormat format;
        const char* created;
    } cases[] = {
        {{url("Project/notes.txt")}, ArchiveFormat::zip, "notes (3).zip"},
        {{url("Project/Photos")}, ArchiveFormat::gzip, "Photos (2).tar.gz"},
        {{url("Project/notes.txt"), url("Project/Photos")}, ArchiveFormat::sevenZip, "Project.7z"},
    };
    for (const auto& c : cases) {
        const auto report = workflows.compress(c.items, url("Project"), c.format).result();
        ASSERT_EQ(report.completed.size(), 1u);
        EXPECT_EQ(report.completed.front(), url(QStringLiteral("Project/") + c.created));
    }
    // An empty selection is no error: the report comes back with nothing completed.
    EXPECT_TRUE(workflows.compress({}, url("Project"), ArchiveFormat::zip).result().completed.empty());
}

TEST_F(ArchiveWorkflowsTest, PlacementsPutTheContentsWhereAsked)
{
    writeFile(temp.file("one/docs/a.txt"), "a");
    writeFile(temp.file("one/docs/b.txt"), "b");
    writeFile(temp.file("two/a.txt"), "a");
    writeFile(temp.file("two/readme.txt"), "new readme");
    // single.zip has one top-level entry, the folder docs, while pair.zip has two files. Smart
    // placement turns on that difference.
    Archives::compress({temp.file("one/docs")}, temp.file("single.zip"), ArchiveFormat::zip, {});
    Archives::compress({temp.file("two/a.txt"), temp.file("two/readme.txt")}, temp.file("pair.zip"), ArchiveFormat::zip, {});
    // Smart placement puts the lone docs folder straight into the target but wraps the two files
    // in "pair". Placing pair.zip here meets the existing readme.txt, so the new one becomes
    // "readme (2).txt" and counts as one rename. A child folder is made even for a single
    // top-level entry.
    const struct {
        const char* archive;
        ExtractionPlacement placement;
        QStringList entries;
        int renamed;
    } cases[] = {
        {"single.zip", ExtractionPlacement::smart, {"docs", "readme.txt"}, 0},
        {"pair.zip", ExtractionPlacement::smart, {"pair", "readme.txt"}, 0},
        {"pair.zip", ExtractionPlacement::here, {"a.txt", "readme (2).txt", "readme.txt"}, 1},
        {"single.zip", ExtractionPlacement::childFolder, {"readme.txt", "single"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + rawValue(c.placement).toStdString());
        const QString target = temp.file("target");
        // Each row starts from a target holding only the old readme; entries left by the row
        // before would change both the listing and the rename count.
        QDir(target).removeRecursively();
        writeFile(target + "/readme.txt", "old readme");
        const auto report = workflows.extract(url(c.archive), QUrl::fromLocalFile(target), c.placement, {}).result();
        EXPECT_EQ(entriesOf(target), c.entries);
        EXPECT_EQ(report.renamedCount, c.renamed);
        EXPECT_EQ(readFile(target + "/readme.txt"), "old readme");
    }
    EXPECT_EQ(QDir(WorkFolder::parentFolder()).entryList({QStringLiteral("Tarnwick-*")}, QDir::AllEntries | QDir::Hidden),
        QStringList());
}

// An encrypted archive's contents reach the destination through memory
// only: never through the cache, and not at all where the session has no
// memory folder.
TEST_F(ArchiveWorkflowsTest, AnEncryptedArchiveIsPlacedThroughMemoryOnly)
{
    writeFile(temp.file("two/a.txt"), "a");
    writeFile(temp.file("two/b.txt"), "b");
    Archives::compress({temp.file("two/a.txt"), temp.file("two/b.txt")}, temp.file("sealed.zip"), ArchiveFormat::zip,
        QStringLiteral("pw"));
    const QString target = temp.file("target");
    makeFolder(target);
    const tarnwick::test::RuntimeFolder runtime;
    workflows.extract(url("sealed.zip"), QUrl::fromLocalFile(target), ExtractionPlacement::here, "pw").result();
    EXPECT_EQ(entriesOf(target), QStringList({"a.txt", "b.txt"}));
    EXPECT_EQ(QDir(runtime.path() + "/Tarnwick").entryList({QStringLiteral("Tarnwick-*")}, QDir::AllEntries),
        QStringList());

    // Emptied so that files from the successful run can't be mistaken for output of the one that
    // must fail.
    QDir(target).removeRecursively();
    makeFolder(target);
    makeFolder(temp.file("disk-runtime"));
    // Points the session's runtime folder at an ordinary folder under the test's own. The outcome
    // changes within one process, so the variable has to be read again after this point, not
    // remembered from the first extraction.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(temp.file("disk-runtime")));
    EXPECT_THROW(
        workflows.extract(url("sealed.zip"), QUrl::fromLocalFile(target), ExtractionPlacement::here, "pw").result(),
        ArchiveFailure);
    // The refusal must come before anything is placed, and the next check shows that no work
    // folder stays behind in the usual location either.
    EXPECT_EQ(entriesOf(target), QStringList());
    EXPECT_EQ(QDir(WorkFolder::parentFolder()).entryList({QStringLiteral("Tarnwick-*")}, QDir::AllEntries | QDir::Hidden),
        QStringList());
}

TEST_F(ArchiveWorkflowsTest, AnUnreadableArchiveWritesNothing)
{
    // The extension is a supported one, so the failure comes from the contents and not from the
    // name.
    writeFile(temp.file("broken.zip"), "not a zip");
    makeFolder(temp.file("target"));
    for (const auto placement : {ExtractionPlacement::here, ExtractionPlacement::smart}) {
        EXPECT_THROW(workflows.extract(url("broken.zip"), url("target"), placement, {}).result(), platform::Error);
        // An empty listing also rules out a leftover folder named after the archive.
        EXPECT_EQ(entriesOf(temp.file("target")), QStringList());
    }
}

TEST(ExtractionPlacement, RawValuesAreExact)
{
    EXPECT_EQ(extractionPlacementFromRawValue("childFolder"), ExtractionPlacement::childFolder);
    // Matching is case-sensitive, and an unknown value gives nullopt instead of a default
    // placement.
    EXPECT_EQ(extractionPlacementFromRawValue("Smart"), std::nullopt);
}
