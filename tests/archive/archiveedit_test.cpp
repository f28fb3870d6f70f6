/*
 * Checks that editing an archive changes what was asked and nothing else, and that a refusal, a
 * change by another program or a kill leaves a whole archive and no stray files. Most tests go
 * through Archives::edit and compare listings, raw ZIP member bytes or what the 7zz tool reads.
 * The kill tests start this same program again with a filter and environment variables; a test
 * hook in that child raises SIGKILL, and the parent then does the next start's cleanup and
 * inspects the disk. The child tests skip themselves when their variables are not set.
 */
#include "archive/archiveservice.h"
#include "archive/staging.h"
#include "archive/workfolder.h"
#include "archive/zipdirectory.h"
#include "archivefixtures.h"
#include "platform/intentjournal.h"
#include "platform/appfolders.h"
#include "platform/paths.h"
#include "platform/testhooks.h"
#include "platform/trash.h"
#include "platform/treewalk.h"
#include "storage/processservice.h"
#include "storage/storageservice.h"

#include <QDirIterator>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::archive;
using tarnwick::test::entriesOf;
using tarnwick::test::makeFolder;
using tarnwick::test::readFile;
using tarnwick::test::writeFile;

namespace {

// Member path (without a trailing "/") → its stored bits.
std::map<QString, int> modesOf(const QString& archive, const QString& password = {})
{
    // A map, so the result is ordered by path and a name listed twice appears once.
    std::map<QString, int> modes;
    for (const ArchiveMember& member : Archives::list(archive, password)) {
        QString path = member.path;
        // Folders may be listed as "docs/"; without the slash they compare equal to the names the
        // tests write.
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // -1 marks a member without stored bits, which no real mode equals.
        modes[path] = member.posixPermissions.value_or(-1);
    }
    return modes;
}

QStringList pathsOf(const QString& archive, const QString& password = {})
{
    QStringList paths;
    // The paths come out sorted, capitals before small letters, so "README" precedes "a.txt".
    // Expected lists have to be in that order.
    for (const auto& [path, mode] : modesOf(archive, password))
        paths << path;
    return paths;
}

// Work folders left in the cache.
QStringList leftovers()
{
    // The pattern does not match the lock files, whose names start with a dot.
    return QDir(WorkFolder::parentFolder()).entryList({QStringLiteral("Tarnwick-*")}, QDir::AllEntries | QDir::Hidden);
}

// The ASSERT leaves only this helper when chmod fails; the failure is recorded, but the calling
// test goes on.
void setMode(const QString& path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// Each member's bytes in a ZIP (header, data, descriptor) by its name.
std::map<std::string, QByteArray> memberBytes(const QString& archive)
{
    const QByteArray bytes = readFile(archive);
    std::map<std::string, QByteArray> members;
    const zip::Directory directory = zip::read(
        std::uint64_t(bytes.size()), [&](std::uint64_t offset, std::uint8_t* out, std::size_t size) {
            // Offsets come from the archive itself, so a damaged one ends in an exception instead
            // of a read past the buffer.
            if (offset + size > std::uint64_t(bytes.size()))
                throw zip::Unsupported("past the end");
            std::memcpy(out, bytes.constData() + offset, size);
        });
    for (const zip::Member& member : directory.members)
        members[member.name] = bytes.mid(qsizetype(member.localOffset), qsizetype(member.length()));
    return members;
}

// Names in a folder that start with a dot: staging left behind.
QStringList hiddenIn(const QString& folder)
{
    // "." and ".." would match the pattern as well, so they are left out by the flag.
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Turns the error of a call into its text, so a refusal can be compared with the message a user
// sees. A call that does not fail gives "no failure", and an exception of another type passes
// through and fails the test.
QString messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const platform::Error& error) {
        return error.localizedDescription();
    }
    return QStringLiteral("no failure");
}

// Each member's data as stored (encrypted where it is), without its header.
std::map<std::string, QByteArray> memberData(const QString& archive)
{
    const QByteArray bytes = readFile(archive);
    std::map<std::string, QByteArray> members;
    const zip::Directory directory = zip::read(
        std::uint64_t(bytes.size()), [&](std::uint64_t offset, std::uint8_t* out, std::size_t size) {
            if (offset + size > std::uint64_t(bytes.size()))
                throw zip::Unsupported("past the end");
            std::memcpy(out, bytes.constData() + offset, size);
        });
    // The slice starts at dataOffset, behind the local header. That header holds the name, so
    // whole members could not be compared across a rename while these slices can.
    for (const zip::Member& member : directory.members)
        members[member.name] = bytes.mid(qsizetype(member.dataOffset), qsizetype(member.end - member.dataOffset));
    return members;
}

// The contents of one member as 7zz reads it with the password.
QByteArray contentOf(const QString& archive, const QString& member, const QString& password)
{
    // Reads through a separate tool, so the check does not rely on the code being tested. "-so"
    // sends the contents to standard output and "--" keeps a name that starts with a dash from
    // being taken for a switch.
    const auto out = tarnwick::test::runCommand(
        "/usr/bin/7zz", {"x", "-so", "-bd", "-p" + password, "--", archive, member});
    EXPECT_EQ(out.exitCode, 0) << out.standardError.toStdString();
    return out.standardOutput;
}

// Regular files below `root` whose bytes hold `marker`.
QStringList filesHolding(const QString& root, const QByteArray& marker)
{
    QStringList found;
    // Hidden is needed here: staging files start with a dot and would otherwise be passed over.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readFile(path).contains(marker))
            found << path;
    }
    return found;
}

QByteArray attributeOf(const QString& path, const char* name)
{
    // An attribute that is missing, or longer than the 4096 bytes of this buffer, gives an empty
    // array.
    QByteArray value(4096, Qt::Uninitialized);
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), name, value.data(), std::size_t(value.size()));
    return size < 0 ? QByteArray() : value.left(size);
}

} // namespace

// Gives each test its own sample.zip in "work", packed from "tree", and some items in "new" to add
// to it. "work" holds nothing but archives, so a hidden name in it can only be something an edit
// left there.
class ArchiveEditTest : public tarnwick::test::TempFolderTest {
protected:
    void SetUp() override
    {
        writeFile(temp.file("tree/docs/a.txt"), "alpha");
        writeFile(temp.file("tree/docs/report.pdf"), "old report");
        // With this name taken too, the next free one for an added report.pdf is "report (3).pdf".
        writeFile(temp.file("tree/docs/report (2).pdf"), "older report");
        writeFile(temp.file("tree/bin/tool"), "#!/bin/sh\n");
        // Set before the archive is made, so that these bits are the ones stored in it.
        setMode(temp.file("tree/bin/tool"), 0750);
        // A link inside the archive, relative to its folder. The refusal tests use it as a path an
        // edit must not go through.
        ASSERT_EQ(::symlink("docs", QFile::encodeName(temp.file("tree/shortcut")).constData()), 0);
        archive = temp.file("work/sample.zip");
        makeFolder(temp.file("work"));
        Archives::compress({temp.file("tree/docs"), temp.file("tree/bin"), temp.file("tree/shortcut")}, archive,
            ArchiveFormat::zip, {});
        writeFile(temp.file("new/report.pdf"), "new report");
        writeFile(temp.file("new/README"), "read me");
        writeFile(temp.file("new/backup.tar.gz"), "gz");
    }

    // Edits whatever `archive` names at the time; a test may point it at another file first.
    storage::OperationReport edit(const ArchiveEdit& change, const QString& password = {})
    {
        return Archives::edit(archive, change, password, storage);
    }

    QString archive;
    storage::StorageService storage;
    // A test that points XDG_RUNTIME_DIR elsewhere has to set it back to this folder's path.
    tarnwick::test::RuntimeFolder runtime;
};

// The ending alone decides. A compressed tar needs its double ending or "tgz": "a.tar.bz2" can be
// edited while "a.tbz2" and "a.gz" cannot. "zip" without a dot is a name, not an ending.
TEST(ArchiveEditFormat, FollowsTheNameInAnyCase)
{
    const std::pair<const char*, std::optional<ArchiveFormat>> cases[] = {
        {"photos.TAR.GZ", ArchiveFormat::gzip}, {"a.TGZ", ArchiveFormat::gzip}, {"a.Tar.Bz2", ArchiveFormat::bzip},
        {"A.ZIP", ArchiveFormat::zip}, {"a.7Z", ArchiveFormat::sevenZip}, {"a.tar", ArchiveFormat::tar},
        {"a.tar.xz", std::nullopt}, {"a.tbz2", std::nullopt}, {"a.gz", std::nullopt}, {"a.rar", std::nullopt},
        {"a.7z.001", std::nullopt}, {"a.iso", std::nullopt}, {"zip", std::nullopt}};
    for (const auto& [name, format] : cases)
        EXPECT_EQ(editableFormat(QStringLiteral("/x/") + QLatin1String(name)), format) << name;
}

// The cases share one archive: undoing each change brings back the original bytes, so the next
// case starts from the same state.
TEST_F(ArchiveEditTest, EachChangeIsRebuiltAndInstalledWithUndo)
{
    const QByteArray original = readFile(archive);
    struct Case {
        const char* title;
        ArchiveEdit change;
        QStringList expected;
    };
    const QStringList before{"bin", "bin/tool", "docs", "docs/a.txt", "docs/report (2).pdf", "docs/report.pdf", "shortcut"};
    // Removing "docs" already covers "docs/a.txt", so naming both is no error: four of the seven
    // entries go and three stay. In the last case "./docs//" means "docs", and report.pdf becomes
    // "report (3).pdf" because the plain name and "(2)" are taken.
    const Case cases[] = {
        {"remove nested paths once", {ArchiveEdit::Remove{{"docs", "docs/a.txt"}}}, {"bin", "bin/tool", "shortcut"}},
        {"rename", {ArchiveEdit::Rename{"docs/a.txt", "b.txt"}},
            {"bin", "bin/tool", "docs", "docs/b.txt", "docs/report (2).pdf", "docs/report.pdf", "shortcut"}},
        {"rename a link entry", {ArchiveEdit::Rename{"shortcut", "link"}},
            {"bin", "bin/tool", "docs", "docs/a.txt", "docs/report (2).pdf", "docs/report.pdf", "link"}},
        {"create a file", {ArchiveEdit::Create{"notes.txt", "docs/", false}}, before + QStringList{"docs/notes.txt"}},
        {"create a folder", {ArchiveEdit::Create{"empty", "", true}}, before + QStringList{"empty"}},
        {"keep both names",
            {ArchiveEdit::Add{{QUrl::fromLocalFile(temp.file("new/report.pdf")), QUrl::fromLocalFile(temp.file("new/README")),
                                  QUrl::fromLocalFile(temp.file("new/backup.tar.gz"))},
                "./docs//", storage::ConflictPolicy::keepBoth, true}},
            before + QStringList{"docs/README", "docs/backup.tar.gz", "docs/report (3).pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const storage::OperationReport report = edit(c.change);
        QStringList expected = c.expected;
        // Cases that append to `before` are out of order, while pathsOf() returns sorted names.
        expected.sort();
        EXPECT_EQ(pathsOf(archive), expected);
        EXPECT_TRUE(report.errors.empty());
        // Stops here without an undo, since the later cases would start from a changed archive.
        ASSERT_FALSE(report.undo.empty());
        const storage::OperationReport undone = storage.undo(report.undo).result();
        // The message is built only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(undone.errors.empty()) << undone.errors.front().toStdString();
        // The same bytes, not just the same entries: undo brings back the former file instead of
        // building one like it.
        EXPECT_EQ(readFile(archive), original);
    }
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(ArchiveEditTest, AddReportsWhatWentInUnderEachPolicy)
{
    const QUrl report = QUrl::fromLocalFile(temp.file("new/report.pdf"));
    const storage::OperationReport skipped = edit({ArchiveEdit::Add{{report}, "docs", storage::ConflictPolicy::skip}});
    // The name is taken and the policy is to skip, so nothing went in and nothing is reported.
    EXPECT_TRUE(skipped.completed.empty());
    const storage::OperationReport replaced
        = edit({ArchiveEdit::Add{{report}, "docs", storage::ConflictPolicy::replace, true}});
    // What is reported is the source that was added, not its path in the archive.
    EXPECT_EQ(replaced.completed, std::vector<QUrl>{report});
    const QString out = temp.file("out");
    makeFolder(out);
    // Extraction puts the entries into a folder named after the archive, hence "sample" in the
    // path below.
    Archives::extract(archive, out, {"docs/report.pdf"}, {});
    EXPECT_EQ(readFile(out + "/sample/docs/report.pdf"), "new report");
}

// Both rebuilds, in process and by the 7-Zip tool (an encrypted 7z), keep
// the stored bits of every entry the change leaves alone.
TEST_F(ArchiveEditTest, PermissionsChangeOnlyTheNamedEntries)
{
    // Modes that no default would give, so an entry reset along the way shows. sample.zip was
    // packed in SetUp with the earlier bits; only the 7z made below carries these, which is why
    // the last two checks look at it alone.
    setMode(temp.file("tree/docs/a.txt"), 0604);
    setMode(temp.file("tree/docs"), 0710);
    const QString sealed = temp.file("work/sealed.7z");
    Archives::compress({temp.file("tree/docs"), temp.file("tree/bin")}, sealed, ArchiveFormat::sevenZip,
        QStringLiteral("pw"));
    for (const auto& [path, password] : {std::pair{archive, QString()}, std::pair{sealed, QStringLiteral("pw")}}) {
        SCOPED_TRACE(path.toStdString());
        // The whole listing from before the edit with a single value replaced, so a change to any
        // other entry, or a lost one, fails the comparison.
        auto expected = modesOf(path, password);
        // Makes sure 0705 really is a change.
        ASSERT_EQ(expected["bin/tool"], 0750);
        expected["bin/tool"] = 0705;
        Archives::edit(path, {ArchiveEdit::Permissions{{"bin/tool"}, 0705}}, password, storage);
        EXPECT_EQ(modesOf(path, password), expected);
    }
    EXPECT_EQ(modesOf(sealed, QStringLiteral("pw")).at("docs"), 0710);
    EXPECT_EQ(modesOf(sealed, QStringLiteral("pw")).at("docs/a.txt"), 0604);
}

TEST_F(ArchiveEditTest, RefusalsLeaveTheArchiveAndNoWorkFolder)
{
    const QByteArray original = readFile(archive);
    // Its content is no archive at all; the refusal comes from the name.
    writeFile(temp.file("work/plain.tar.xz"), "x");
    // Points at the fixture's archive, so an edit that followed the link would show in the bytes
    // compared below.
    ASSERT_EQ(::symlink("sample.zip", QFile::encodeName(temp.file("work/alias.zip")).constData()), 0);
    const QString exists = "‘b.txt’ already exists. Choose a different name.";
    writeFile(temp.file("tree2/docs/b.txt"), "b");
    const struct {
        QString archive;
        ArchiveEdit change;
        QString message;
    } cases[] = {
        {temp.file("work/plain.tar.xz"), {ArchiveEdit::Remove{{"x"}}},
            "This archive format is read-only. Extract it and create a ZIP or 7z archive to edit its contents."},
        {temp.file("work/alias.zip"), {ArchiveEdit::Remove{{"docs"}}}, "Edit the archive target instead of a symbolic link."},
        {archive, {ArchiveEdit::Remove{{}}}, "Select archive entries to remove."},
        {archive, {ArchiveEdit::Remove{{"./"}}}, "Cannot remove the archive root."},
        {archive, {ArchiveEdit::Rename{"", "x"}}, "Cannot rename the archive root."},
        {archive, {ArchiveEdit::Rename{"docs/a.txt", "a.txt"}}, "‘a.txt’ already exists. Choose a different name."},
        {archive, {ArchiveEdit::Rename{"docs/a.txt", "x\\y"}}, storage::StorageError::invalidName().localizedDescription()},
        {archive, {ArchiveEdit::Rename{"docs/a.txt", ".."}}, storage::StorageError::invalidName().localizedDescription()},
        {archive, {ArchiveEdit::Create{"x", "shortcut/", false}}, "Archive editing cannot traverse symbolic links."},
        {archive, {ArchiveEdit::Permissions{{"shortcut"}, 0644}}, "Archive editing cannot traverse symbolic links."},
        {archive, {ArchiveEdit::Permissions{{"bin/tool"}, 01000}}, storage::StorageError::invalidName().localizedDescription()},
        {archive, {ArchiveEdit::Add{{}, "docs/a.txt"}}, storage::StorageError::notDirectory().localizedDescription()},
        {archive, {ArchiveEdit::Remove{{"../etc"}}}, "Archive path escapes the destination: ../etc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(messageOf([&] { Archives::edit(c.archive, c.change, {}, storage); }), c.message);
        // Reads the fixture's archive in each case, including those that name another file: it has
        // to stay untouched there as well.
        EXPECT_EQ(readFile(archive), original);
        EXPECT_EQ(leftovers(), QStringList());
    }
}

// Another program replacing the archive during the edit, or an added item
// that changed before it was checked: each says what happened to the edit.
TEST_F(ArchiveEditTest, ChangesDuringTheEditAreReportedAsSuch)
{
    // Static because the hook below is a lambda without captures and could not reach a local
    // variable.
    static QString touch;
    // Called with the name of each point it passes. The one it acts on lies after the new version
    // was built and before it is installed, which is when another program's change matters.
    platform::TestHooks::install([](const char* point) {
        if (QByteArray(point) == "archiveEdit.rebuilt")
            writeFile(touch, "changed meanwhile");
    });
    // From here on the hook overwrites the archive that is being edited.
    touch = archive;
    EXPECT_EQ(messageOf([&] { edit({ArchiveEdit::Create{"n.txt", "", false}}); }),
        "‘sample.zip’ was changed by another program during the edit. Its current version was kept.");
    // The other program's content wins; the edit is given up instead of replacing it.
    EXPECT_EQ(readFile(archive), "changed meanwhile");

    // sample.zip now holds plain text, so the second half needs a new archive.
    Archives::compress({temp.file("tree/docs")}, temp.file("work/fresh.zip"), ArchiveFormat::zip, {});
    archive = temp.file("work/fresh.zip");
    const QByteArray fresh = readFile(archive);
    // Now the source of the added item changes: "read me", 7 bytes, becomes "changed meanwhile",
    // 17 bytes, after the first was packed.
    touch = temp.file("new/README");
    // The last value asks for the added items to be compared with their sources, and that
    // comparison is what fails here.
    EXPECT_EQ(messageOf([&] { edit({ArchiveEdit::Add{{QUrl::fromLocalFile(touch)}, "", {}, true}}); }),
        "An added item did not match its source after the archive was rebuilt. The archive was not changed.");
    // The hook belongs to the whole process, so it has to be gone before other tests run edits.
    platform::TestHooks::install(nullptr);
    EXPECT_EQ(readFile(archive), fresh);
    EXPECT_EQ(leftovers(), QStringList());
}

// When the new version could not be installed, nothing was added.
TEST_F(ArchiveEditTest, AddReportsNothingWhenTheNewVersionWasNotInstalled)
{
    // Refuses the work by returning a report with an error, not by throwing. An edit therefore has
    // to read the report to know that nothing was installed.
    class RefusingStorage : public storage::StorageService {
        storage::OperationReport performNow(storage::FileOperation, const std::vector<QUrl>&,
            const std::optional<QUrl>&, storage::ConflictPolicy, const storage::StorageProgress&,
            const platform::CancelToken&) override
        {
            return refused();
        }
        storage::OperationReport installStagedNow(const QUrl&, const QUrl&,
            const std::optional<storage::FileIdentity>&, const std::optional<QDateTime>&, qint64) override
        {
            return refused();
        }
        // `completed` stays empty and a single error is set; both are checked at the end.
        static storage::OperationReport refused()
        {
            storage::OperationReport report;
            report.errors << QStringLiteral("sample.zip: The new version was not installed.");
            return report;
        }
    } refusing;
    const storage::OperationReport report = Archives::edit(archive,
        {ArchiveEdit::Add{{QUrl::fromLocalFile(temp.file("new/README"))}, "", storage::ConflictPolicy::keepBoth}}, {},
        refusing);
    EXPECT_TRUE(report.completed.empty());
    // The storage error is passed on once, without a second one from the edit.
    EXPECT_EQ(report.errors.size(), 1);
}

// Folders the archive never listed come back with the usual bits, not the
// 0700 the extraction gave them.
TEST_F(ArchiveEditTest, ImpliedFoldersGetTheUsualBits)
{
    const QString bare = temp.file("work/bare.zip");
    // Holds a single entry, "a/b/c.txt", so "a" and "a/b" exist only as parts of its path. The
    // upper 16 bits of external_attr are the Unix mode, here 0640.
    tarnwick::test::makeWithPython(bare, R"(
with zipfile.ZipFile(path, 'w') as z:
    i = zipfile.ZipInfo('a/b/c.txt'); i.external_attr = 0o640 << 16; z.writestr(i, 'c')
)");
    Archives::edit(bare, {ArchiveEdit::Create{"d.txt", "", false}}, {}, storage);
    const auto modes = modesOf(bare);
    // What a newly made folder gets: with a umask of 022 this is 0755, with 027 it is 0750.
    const int usual = 0755 & ~int(detail::currentUmask());
    EXPECT_EQ(modes.at("a"), usual);
    EXPECT_EQ(modes.at("a/b"), usual);
    // The entry that was listed keeps its own bits, whatever the umask.
    EXPECT_EQ(modes.at("a/b/c.txt"), 0640);
}

// An archive that stores items without the owner's access is edited as an
// ordinary user: the rebuilt archive keeps those bits, and no work folder
// (with the decrypted contents) stays behind, also after a refusal.
TEST_F(ArchiveEditTest, LockedEntriesAsAnOrdinaryUser)
{
    writeFile(temp.file("locked-tree/locked/secret.txt"), "secret");
    writeFile(temp.file("locked-tree/sealed.txt"), "sealed");
    // Mode 0 gives no access even to the owner. Stored in the ZIP, it is what the child has to get
    // past when it unpacks, and has to write back unchanged.
    setMode(temp.file("locked-tree/sealed.txt"), 0);
    setMode(temp.file("locked-tree/locked"), 0);
    const QString shared = temp.file("shared");
    makeFolder(shared);
    // The child runs as another user: it needs to create the new version beside the archive, and
    // to pass through the temporary folder above it.
    setMode(shared, 0777);
    setMode(temp.path(), 0755);
    const QString locked = shared + "/locked.zip";
    Archives::compress({temp.file("locked-tree/locked"), temp.file("locked-tree/sealed.txt")}, locked,
        ArchiveFormat::zip, QStringLiteral("pw"));
    // Open to all, so that the child may read and replace it.
    setMode(locked, 0666);
    writeFile(shared + "/added.txt", "added");
    setMode(shared + "/added.txt", 0644);
    const QString home = temp.file("nobody-home");
    makeFolder(home);
    setMode(home, 0777);
    // Others may pass through the runtime folder but not list it; the child gets a folder of its
    // own inside.
    setMode(runtime.path(), 0711);
    makeFolder(runtime.path() + "/nobody");
    setMode(runtime.path() + "/nobody", 0777);
    // Every folder variable points to a place the child can write to, since the ones it would
    // inherit belong to the user running this test.
    const auto child = tarnwick::test::runTestsAsNobody("ArchiveEditChild.*",
        {{"TARNWICK_LOCKED_ARCHIVE", locked}, {"HOME", home}, {"XDG_CACHE_HOME", home + "/cache"},
            {"XDG_RUNTIME_DIR", runtime.path() + "/nobody"},
            {"XDG_DATA_HOME", home + "/data"}, {"XDG_STATE_HOME", home + "/state"},
            {"XDG_CONFIG_HOME", home + "/config"}});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    // An exit code of 0 is not enough: a run in which the test was skipped, or matched no filter,
    // ends with 0 as well. Only a test that ran and passed gives this line.
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
    const auto modes = modesOf(locked, QStringLiteral("pw"));
    // Both locked entries still have no access at all, so the bits used for unpacking did not get
    // into the new archive.
    EXPECT_EQ(modes.at("locked"), 0);
    EXPECT_EQ(modes.at("sealed.txt"), 0);
    EXPECT_EQ(modes.at("added.txt"), 0644);
    // The child's lock file stays for the next start's sweep; no work folder does.
    EXPECT_EQ(QDir(home + "/cache/Tarnwick")
                  .entryList({QStringLiteral("Tarnwick-*")}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
}

// Adding to or removing from a ZIP leaves every other member's bytes as they
// were, whichever tool wrote it, keeps the archive's mode, and undo brings
// the previous version back from the Trash.
TEST_F(ArchiveEditTest, AddingOrRemovingKeepsTheOtherMembersBytes)
{
    // The second of three writers: the fixture's archive is the program's own, this one the
    // tool's, and the next comes from Python with ZIP64 fields and an archive comment.
    tarnwick::test::runTool("/usr/bin/7zz", {"a", "-tzip", "-bd", temp.file("work/7zz.zip"), "docs", "bin"},
        temp.file("tree"));
    tarnwick::test::makeWithPython(temp.file("work/zip64.zip"), R"(
z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)
for name in ['docs/a.txt', 'docs/report.pdf', 'docs/report (2).pdf', 'bin/tool']:
    with z.open(name, 'w', force_zip64=True) as f: f.write(name.encode() * 40)
z.comment = b'made for the test'
z.close()
)");
    const QUrl report = QUrl::fromLocalFile(temp.file("new/report.pdf"));
    const QUrl readme = QUrl::fromLocalFile(temp.file("new/README"));
    for (const QString& zip : {archive, temp.file("work/7zz.zip"), temp.file("work/zip64.zip")}) {
        SCOPED_TRACE(zip.toStdString());
        // A mode set on purpose, so that the check after both edits shows whether the new file
        // took it over.
        setMode(zip, 0640);
        const QByteArray original = readFile(zip);
        const auto before = memberBytes(zip);
        const QStringList paths = pathsOf(zip);

        const storage::OperationReport added = Archives::edit(
            zip, {ArchiveEdit::Add{{report, readme}, "docs", storage::ConflictPolicy::keepBoth, true}}, {}, storage);
        EXPECT_EQ(added.completed, (std::vector<QUrl>{report, readme}));
        // All three archives already hold "report (2).pdf", so the added report becomes "(3)" in
        // each.
        QStringList expected = paths + QStringList{"docs/README", "docs/report (3).pdf"};
        expected.sort();
        EXPECT_EQ(pathsOf(zip), expected);
        const auto after = memberBytes(zip);
        // at() throws for a member that is gone, so a lost member fails the test just as changed
        // bytes do.
        for (const auto& [name, bytes] : before)
            EXPECT_EQ(after.at(name), bytes) << name;
        // The version from before the edit lies in the Trash under the archive's own name, where
        // undo can fetch it.
        EXPECT_EQ(platform::Trash::infoOf(platform::Trash::homeTrash() + "/files/" + platform::Paths::lastComponent(zip))
                      .has_value(),
            true);
        const QString out = temp.file("out");
        makeFolder(out);
        Archives::extract(zip, out, {"docs/report (3).pdf"}, {});
        EXPECT_EQ(readFile(out + "/" + ArchivePaths::resultName(zip).section('/', -1) + "/docs/report (3).pdf"),
            "new report");
        // Removed so that the next archive in the loop extracts into an empty folder.
        platform::TreeWalk::removeTree(out);

        const QByteArray withAdded = readFile(zip);
        const storage::OperationReport removed = Archives::edit(zip, {ArchiveEdit::Remove{{"docs/a.txt"}}}, {}, storage);
        EXPECT_FALSE(pathsOf(zip).contains("docs/a.txt"));
        // Goes over what is left, not over `after`, which still holds the removed member.
        for (const auto& [name, bytes] : memberBytes(zip))
            EXPECT_EQ(after.at(name), bytes) << name;
        EXPECT_EQ(tarnwick::test::permissionBits(zip), 0640);
        EXPECT_EQ(hiddenIn(temp.file("work")), QStringList());
        EXPECT_EQ(leftovers(), QStringList());

        // The edits are undone in reverse order, the removal first. Each undo has to bring back
        // exactly the bytes from before its own edit.
        EXPECT_TRUE(storage.undo(removed.undo).result().errors.empty());
        EXPECT_EQ(readFile(zip), withAdded);
        EXPECT_TRUE(storage.undo(added.undo).result().errors.empty());
        EXPECT_EQ(readFile(zip), original);
    }
}

// A ZIP with bytes before its first member (a self-extracting one) is not
// laid out plainly: the edit rebuilds it whole, and it still works.
TEST_F(ArchiveEditTest, AZipTheQuickWayRefusesIsRebuilt)
{
    // The ZipFile starts writing where the script text ends, so the first member does not lie at
    // offset 0.
    const QString prefixed = temp.file("work/prefixed.zip");
    tarnwick::test::makeWithPython(prefixed, R"(
f = open(path, 'wb')
f.write(b'#!/bin/sh\nexit 0\n')
z = zipfile.ZipFile(f, 'w')
z.writestr('a.txt', 'alpha')
z.close()
)");
    // The listing has to cope with the leading bytes first; otherwise the edit would prove
    // nothing.
    ASSERT_EQ(pathsOf(prefixed), QStringList{"a.txt"});
    Archives::edit(prefixed, {ArchiveEdit::Add{{QUrl::fromLocalFile(temp.file("new/README"))}, ""}}, {}, storage);
    EXPECT_EQ(pathsOf(prefixed), (QStringList{"README", "a.txt"}));
    // The leading bytes are gone, which shows that the archive was built anew and not extended in
    // place.
    EXPECT_FALSE(readFile(prefixed).startsWith("#!"));
}

// The work folder of an edit killed after the rebuild (the archive's whole
// contents in the clear) goes at the next start; a folder of a running
// process (this one) and one that is not private stay.
TEST_F(ArchiveEditTest, AKilledEditsWorkFolderIsSweptAtTheNextStart)
{
    const QByteArray original = readFile(archive);
    // Stays alive until the test ends, as the folder of a running process that the sweep has to
    // leave alone.
    const WorkFolder running(WorkFolder::previewPrefix);
    // The filter matches all the killed-child tests, but with only this variable set just
    // EditsUntilKilled goes on; the others skip.
    const auto child = tarnwick::test::runCommand(tarnwick::test::thisTestProgram(),
        {"--gtest_filter=ArchiveEditKilledChild.*"}, 60000, {{"TARNWICK_KILLED_ARCHIVE", archive}});
    EXPECT_NE(child.exitCode, 0) << child.standardOutput.toStdString();
    // The child died before the installation, so the archive is untouched.
    EXPECT_EQ(readFile(archive), original);
    QStringList left = leftovers();
    left.removeOne(platform::Paths::lastComponent(running.path()));
    // With this process's own folder taken out, exactly one is left, and it must be the child's.
    ASSERT_EQ(left.size(), 1) << child.standardOutput.toStdString();
    const QString killed = WorkFolder::parentFolder() + "/" + left.front();
    // Proves that unpacked contents were really left behind; otherwise the sweep would have
    // nothing to show.
    ASSERT_TRUE(QFileInfo::exists(killed + "/contents/sample/docs/a.txt"));

    // Open to others, the folder is not taken for one of the program's own and stays. With 0700
    // the same folder goes, so the mode alone makes the difference.
    setMode(killed, 0755);
    WorkFolder::sweepAbandoned();
    EXPECT_TRUE(QFileInfo::exists(killed));
    setMode(killed, 0700);
    WorkFolder::sweepAbandoned();
    EXPECT_EQ(leftovers(), QStringList{platform::Paths::lastComponent(running.path())});
    // One lock file is left, that of this running process; the one of the killed child went with
    // its folder.
    EXPECT_EQ(QDir(WorkFolder::parentFolder()).entryList({".Tarnwick-owner-*"}, QDir::Files | QDir::Hidden).size(), 1);
}

namespace {

// Counts the hook points passed in this process. It is atomic so that points reached on different
// threads still get different numbers.
std::atomic<int> reached{0};
// The number of the point to die at. Counting starts at 1, so 0 means no kill.
int killAt = 0;

// Counts each point whatever its name. With killAt at 3 the first two calls return and the third
// ends the process. SIGKILL cannot be caught, so no destructor or other cleanup runs.
void killOnReach(const char*)
{
    if (++reached == killAt)
        ::raise(SIGKILL);
}

} // namespace

// An edit of a ZIP killed at each instant in turn, from the new version's
// staging to its installation: the archive is always the old version or
// the new one, whole, and the next start leaves no staging beside it.
TEST_F(ArchiveEditTest, AQuickEditKilledAtAnyInstantLeavesTheOldOrTheNewArchive)
{
    const QByteArray original = readFile(archive);
    bool completed = false;
    int instants = 0;
    // Each round kills one point later. The loop ends when the child finishes because the edit has
    // fewer points than `instant`; the bound of 50 only keeps it from running on.
    for (int instant = 1; instant < 50 && !completed; ++instant) {
        SCOPED_TRACE(instant);
        const auto child = tarnwick::test::runCommand(tarnwick::test::thisTestProgram(),
            {"--gtest_filter=ArchiveEditKilledChild.AddsUntilKilled"}, 60000,
            {{"TARNWICK_KILLED_ARCHIVE", archive}, {"TARNWICK_KILL_AT", QString::number(instant)},
                {"TARNWICK_ADDED", temp.file("new/README")}});
        completed = child.exitCode == 0;
        // A killed child prints no "FAILED". One that does has failed by itself, which must not
        // pass for a kill.
        ASSERT_TRUE(completed || !child.standardOutput.contains("FAILED")) << child.standardOutput.toStdString();
        // The next start.
        platform::IntentJournal::reconcile();
        WorkFolder::sweepAbandoned();
        EXPECT_EQ(hiddenIn(temp.file("work")), QStringList());
        EXPECT_EQ(leftovers(), QStringList());
        const QByteArray now = readFile(archive);
        // Anything other than the old bytes has to be the finished new version: it lists the added
        // file, and old and new contents can both be extracted.
        if (now != original) {
            EXPECT_TRUE(pathsOf(archive).contains("README"));
            const QString out = temp.file("out");
            makeFolder(out);
            Archives::extract(archive, out, {}, {});
            EXPECT_EQ(readFile(out + "/sample/README"), "read me");
            EXPECT_EQ(readFile(out + "/sample/docs/a.txt"), "alpha");
            platform::TreeWalk::removeTree(out);
            // Puts the old version back, so that the next round starts from the same archive.
            tarnwick::test::writeFile(archive, original);
        }
        instants = instant;
    }
    EXPECT_TRUE(completed);
    // The last round is the one that finished, so a count of 4 means at least three kills before
    // it.
    EXPECT_GE(instants, 4) << "the child was killed at several instants";
}

// An encrypted ZIP, ours (AES) or the 7-Zip tool's (AES or the traditional
// cipher), is renamed, trimmed and added to without decrypting anything:
// every other member's bytes stay as they were, the renamed member's data
// too, and what is added is encrypted as the others are, with the password.
TEST_F(ArchiveEditTest, EncryptedZipsAreEditedWithoutDecrypting)
{
    // Three encrypted archives follow: the program's own, one from the tool with its default
    // cipher, and one from the tool with AES. The flag in the loop says which cipher an added
    // entry has to use.
    const QString ours = temp.file("work/ours.zip");
    Archives::compress({temp.file("tree/docs"), temp.file("tree/bin")}, ours, ArchiveFormat::zip, "pw");
    const QString traditional = temp.file("work/traditional.zip");
    const QString aes = temp.file("work/aes.zip");
    tarnwick::test::runTool("/usr/bin/7zz", {"a", "-tzip", "-bd", "-ppw", traditional, "docs", "bin"}, temp.file("tree"));
    tarnwick::test::runTool(
        "/usr/bin/7zz", {"a", "-tzip", "-bd", "-ppw", "-mem=AES256", aes, "docs", "bin"}, temp.file("tree"));
    const QUrl readme = QUrl::fromLocalFile(temp.file("new/README"));
    for (const auto& [zipPath, isAes] : {std::pair{ours, true}, std::pair{traditional, false}, std::pair{aes, true}}) {
        SCOPED_TRACE(zipPath.toStdString());
        // Data without headers, because the renames below change the names in the headers.
        const auto before = memberData(zipPath);
        ASSERT_TRUE(before.count("docs/a.txt"));

        Archives::edit(zipPath, {ArchiveEdit::Rename{"docs/a.txt", "b.txt"}}, "pw", storage);
        auto after = memberData(zipPath);
        EXPECT_FALSE(after.count("docs/a.txt"));
        // The same encrypted bytes under the new name: had the member been decrypted and encrypted
        // again, a new salt would have changed them.
        EXPECT_EQ(after.at("docs/b.txt"), before.at("docs/a.txt"));
        for (const auto& [name, bytes] : before) {
            if (name != "docs/a.txt") {
                EXPECT_EQ(after.at(name), bytes) << name;
            }
        }
        // The password still opens the renamed member, so it is not only the same bytes but still
        // readable.
        EXPECT_EQ(contentOf(zipPath, "docs/b.txt", "pw"), "alpha");

        // Renaming a folder moves every member below it, so "docs/b.txt" becomes "papers/b.txt".
        Archives::edit(zipPath, {ArchiveEdit::Rename{"docs", "papers"}}, "pw", storage);
        EXPECT_EQ(contentOf(zipPath, "papers/report.pdf", "pw"), "old report");
        // Still the data from before the first edit, after two renames.
        EXPECT_EQ(memberData(zipPath).at("papers/b.txt"), before.at("docs/a.txt"));

        Archives::edit(zipPath, {ArchiveEdit::Remove{{"papers/report.pdf"}}}, "pw", storage);
        after = memberData(zipPath);
        EXPECT_FALSE(after.count("papers/report.pdf"));
        EXPECT_EQ(after.at("bin/tool"), before.at("bin/tool"));

        Archives::edit(zipPath, {ArchiveEdit::Add{{readme}, "", storage::ConflictPolicy::keepBoth, true}}, "pw", storage);
        EXPECT_EQ(contentOf(zipPath, "README", "pw"), "read me");
        EXPECT_EQ(memberData(zipPath).at("bin/tool"), before.at("bin/tool"));
        for (const ArchiveMember& member : Archives::list(zipPath, "pw")) {
            // Folders have no contents to encrypt, so they are left out.
            if (!member.directory) {
                EXPECT_TRUE(member.encrypted) << member.path.toStdString();
            }
        }
        const auto added = tarnwick::test::runCommand("/usr/bin/7zz", {"l", "-slt", "-ppw", "--", zipPath, "README"});
        // Checked in both directions: the added entry uses AES in the AES archives, and must not
        // use it in the traditional one.
        EXPECT_EQ(added.standardOutput.contains("Method = AES"), isAes) << added.standardOutput.toStdString();
        EXPECT_EQ(leftovers(), QStringList());
    }
    // Looks at the place for work folders in memory too, where decrypted contents would have been
    // put.
    EXPECT_EQ(QDir(WorkFolder::parentFolder(WorkFolder::Place::memory))
                  .entryList({QStringLiteral("Tarnwick-*")}, QDir::AllEntries | QDir::Hidden),
        QStringList());
}

// A 7z, plain or with a password and hidden names, is renamed, trimmed and
// added to by the tool's own commands: the members left alone keep their
// method (no recompression into the rebuild's), an encrypted archive is
// edited with no memory folder to decrypt into, and it keeps its password
// and hidden names.
TEST_F(ArchiveEditTest, SevenZipsAreEditedByTheToolWithoutDecompressing)
{
    const QString plain = temp.file("work/plain.7z");
    const QString sealed = temp.file("work/sealed.7z");
    // Not solid: the tool repacks a solid block that loses a member.
    tarnwick::test::runTool(
        "/usr/bin/7zz", {"a", "-t7z", "-bd", "-ms=off", "-m0=PPMd", plain, "docs", "bin"}, temp.file("tree"));
    // "-mhe=on" encrypts the list of names as well, so not even a listing works without the
    // password. PPMd is set as the method so that a member packed again with another one would
    // stand out.
    tarnwick::test::runTool("/usr/bin/7zz",
        {"a", "-t7z", "-bd", "-ms=off", "-m0=PPMd", "-ppw", "-mhe=on", sealed, "docs", "bin"}, temp.file("tree"));
    const QUrl readme = QUrl::fromLocalFile(temp.file("new/README"));
    const QUrl report = QUrl::fromLocalFile(temp.file("new/report.pdf"));
    // The rebuild of an encrypted archive would need this folder in memory.
    const QString onDisk = temp.file("disk-runtime");
    makeFolder(onDisk);
    for (const auto& [path, password] : {std::pair{plain, QString()}, std::pair{sealed, QStringLiteral("pw")}}) {
        SCOPED_TRACE(path.toStdString());
        // For the encrypted archive the runtime folder is an ordinary one on disk. An edit that
        // fell back to the rebuild would find no memory to decrypt into, so these edits pass only
        // by way of the tool.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(password.isEmpty() ? runtime.path() : onDisk));
        Archives::edit(path, {ArchiveEdit::Rename{"docs/a.txt", "b.txt"}}, password, storage);
        Archives::edit(path, {ArchiveEdit::Rename{"docs", "papers"}}, password, storage);
        Archives::edit(path, {ArchiveEdit::Remove{{"papers/report.pdf"}}}, password, storage);
        // The check of what was added would decrypt it, in memory only.
        Archives::edit(path,
            {ArchiveEdit::Add{{readme, report}, "papers", storage::ConflictPolicy::keepBoth, password.isEmpty()}},
            password, storage);
        // The earlier removal freed "report.pdf", so the first add took that name. This one finds
        // it and "report (2).pdf" taken, and becomes "report (3).pdf".
        Archives::edit(
            path, {ArchiveEdit::Add{{report}, "papers", storage::ConflictPolicy::keepBoth}}, password, storage);
        Archives::edit(path, {ArchiveEdit::Add{{readme}, "", storage::ConflictPolicy::keepBoth}}, password, storage);
        EXPECT_EQ(pathsOf(path, password), QStringList({"README", "bin", "bin/tool", "papers", "papers/README",
                                               "papers/b.txt", "papers/report (2).pdf", "papers/report (3).pdf",
                                               "papers/report.pdf"}));
        EXPECT_EQ(contentOf(path, "papers/b.txt", password), "alpha");
        // The contents tell the two apart: "report.pdf" is the added file, while "report (2).pdf"
        // is the member that was there from the start.
        EXPECT_EQ(contentOf(path, "papers/report.pdf", password), "new report");
        EXPECT_EQ(contentOf(path, "papers/report (2).pdf", password), "older report");
        EXPECT_EQ(contentOf(path, "README", password), "read me");
        const auto kept = tarnwick::test::runCommand(
            "/usr/bin/7zz", {"l", "-slt", "-p" + password, "--", path, "bin/tool", "papers/b.txt"});
        // One line for each of the two members. "papers/b.txt" was renamed twice and still has the
        // method it was first packed with.
        EXPECT_EQ(kept.standardOutput.count("Method = PPMD"), 2) << kept.standardOutput.toStdString();
        if (!password.isEmpty()) {
            for (const ArchiveMember& member : Archives::list(path, password)) {
                if (!member.directory) {
                    EXPECT_TRUE(member.encrypted) << member.path.toStdString();
                }
            }
            // Names stay hidden: without the password the listing itself is refused.
            EXPECT_EQ(messageOf([&] { Archives::list(path, {}); }), "This archive is encrypted. Enter its password.");
        }
        EXPECT_EQ(hiddenIn(temp.file("work")), QStringList());
        EXPECT_EQ(leftovers(), QStringList());
    }
    // Back to the fixture's folder, because the plain edits below and the cleanup work there.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QByteArray before = readFile(plain);
    // A rename starts on a staged copy before the listing is there; one the
    // listing then refuses leaves the archive as it was and nothing beside.
    const struct {
        ArchiveEdit::Rename change;
        QString message;
    } refused[] = {
        {{"README", "bin"}, "‘bin’ already exists. Choose a different name."},
        {{"missing.txt", "found.txt"}, "No such file or directory."},
    };
    // The first name is taken by the folder "bin"; the second names an entry that does not exist.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.change.path.toStdString());
        EXPECT_EQ(messageOf([&] { Archives::edit(plain, {c.change}, {}, storage); }), c.message);
        EXPECT_EQ(readFile(plain), before);
        EXPECT_EQ(hiddenIn(temp.file("work")), QStringList());
        EXPECT_EQ(leftovers(), QStringList());
    }
    // A name the tool cannot hold is said, and changes nothing.
    EXPECT_EQ(messageOf([&] {
        // The byte 0xFF cannot occur in UTF-8. The message shows the replacement character in its
        // place.
        Archives::edit(plain, {ArchiveEdit::Rename{"README", platform::Paths::decode("a\xff.txt")}}, {}, storage);
    }),
        "‘a\uFFFD.txt’ is not valid UTF-8, which a 7z archive cannot hold. The archive was not changed.");
    EXPECT_EQ(readFile(plain), before);
    // 0xE9 is "é" in Latin-1 but not valid UTF-8 here, so the path is put together from raw bytes.
    const QByteArray oddName = QFile::encodeName(temp.file("odd/")) + "caf\xe9.txt";
    makeFolder(temp.file("odd"));
    // Created through the system call with those raw bytes. If open() fails, close(-1) fails as
    // well, so one check covers both.
    ASSERT_EQ(::close(::open(oddName.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644)), 0);
    EXPECT_EQ(messageOf([&] {
        // The folder's own name is valid; the file inside it is not, so the check has to go down
        // into what is added.
        Archives::edit(plain, {ArchiveEdit::Add{{QUrl::fromLocalFile(temp.file("odd"))}, ""}}, {}, storage);
    }),
        "This name is not valid UTF-8, which a 7z archive cannot hold: ‘odd/caf\uFFFD.txt’. Rename it, or create a "
        "tar archive.");
    EXPECT_EQ(readFile(plain), before);
}

// The archive file's tags, other extended attributes, ACL and mode are the
// user's, not the contents': every kind keeps them through each change.
TEST_F(ArchiveEditTest, TheArchiveKeepsItsTagsAclAndModeThroughEveryChange)
{
    const QByteArray tags = QByteArray("Red\nProjects");
    const QUrl readme = QUrl::fromLocalFile(temp.file("new/README"));
    // Applied in this order to the same archive, without an undo between them, so attributes have
    // to survive three replacements of the file.
    const std::pair<const char*, ArchiveEdit> changes[] = {
        {"add", {ArchiveEdit::Add{{readme}, "docs", storage::ConflictPolicy::keepBoth}}},
        {"remove", {ArchiveEdit::Remove{{"docs/report.pdf"}}}},
        {"rename", {ArchiveEdit::Rename{"docs/a.txt", "b.txt"}}},
    };
    // Five kinds with three changes each, 15 edits in all.
    for (const char* kind : {"zip", "7z", "tar", "tar.gz", "tar.bz2"}) {
        const QString path = temp.file(QStringLiteral("work/kept.%1").arg(QLatin1String(kind)));
        // The format follows from the ending; all five endings can be edited, so there is a value
        // to read.
        Archives::compress(
            {temp.file("tree/docs"), temp.file("tree/bin")}, path, *editableFormat(path), {});
        // Set before the ACL. With an ACL the group bits show its mask: group read and read for
        // "nobody" give a mask of r--, so the mode still reads 0640 below.
        setMode(path, 0640);
        ASSERT_EQ(::setxattr(QFile::encodeName(path).constData(), "user.xdg.tags", tags.constData(),
                      std::size_t(tags.size()), 0),
            0);
        tarnwick::test::runTool("/usr/bin/setfacl", {"-m", "u:nobody:r", path});
        for (const auto& [title, change] : changes) {
            SCOPED_TRACE(std::string(kind) + " " + title);
            Archives::edit(path, change, {}, storage);
            EXPECT_EQ(attributeOf(path, "user.xdg.tags"), tags);
            // "-c" leaves out the header with the file's name and owner, so only the entries are
            // searched.
            const auto acl = tarnwick::test::runCommand("/usr/bin/getfacl", {"-c", path});
            EXPECT_TRUE(acl.standardOutput.contains("user:nobody:r--")) << acl.standardOutput.toStdString();
            EXPECT_EQ(tarnwick::test::permissionBits(path), 0640);
        }
        // The result of all three changes together: README added, report.pdf removed and a.txt now
        // b.txt.
        QStringList expected{"bin", "bin/tool", "docs", "docs/README", "docs/b.txt", "docs/report (2).pdf"};
        EXPECT_EQ(pathsOf(path), expected) << kind;
    }
}

// Runs only in the child of AnEncryptedEditKilledLeavesNoPlaintextOnDisk.
TEST(ArchiveEditKilledChild, EditsEncryptedUntilKilled)
{
    const QString archive = qEnvironmentVariable("TARNWICK_ENCRYPTED_ARCHIVE");
    if (archive.isEmpty())
        GTEST_SKIP() << "runs only as the child of the plaintext test";
    tarnwick::test::ensureCoreApplication();
    // Set before the hook is installed, so that counting starts with the right target. The child
    // is a new process, so `reached` starts at 0.
    killAt = qEnvironmentVariableIntValue("TARNWICK_KILL_AT");
    platform::TestHooks::install(killOnReach);
    storage::StorageService storage;
    // The parent picks the path to test: a rename of an existing entry, or a new entry in the
    // "secret" folder.
    if (qEnvironmentVariable("TARNWICK_CHANGE") == "rename")
        Archives::edit(archive, {ArchiveEdit::Rename{"secret/a.txt", "renamed.txt"}}, "pw", storage);
    else
        Archives::edit(archive, {ArchiveEdit::Create{"new.txt", "secret", false}}, "pw", storage);
}

// An encrypted ZIP renamed (no decryption at all) or given a new entry (its
// contents decrypted, in memory only), killed at instants spread over the
// edit: no disk file below the home, the cache, the temporary folder or the
// archive's folder ever holds a decrypted byte, and the next start leaves
// nothing in memory either.
TEST_F(ArchiveEditTest, AnEncryptedEditKilledLeavesNoPlaintextOnDisk)
{
    // A string to search for in every file afterwards. Wherever it appears, contents were written
    // in the clear.
    const QByteArray marker = "PLAINTEXT-MARKER-41c7e2";
    // The sources themselves live in memory, so that only a leak can put
    // the marker on the disk.
    const QString sources = runtime.path() + "/sources";
    writeFile(sources + "/secret/a.txt", marker + " alpha");
    // Twelve more files, so that there is a good deal to decrypt. The marker has 23 bytes, which
    // makes them 4600 to 4853 bytes long.
    for (int i = 0; i < 12; ++i)
        writeFile(sources + QStringLiteral("/secret/%1.txt").arg(i), marker.repeated(200 + i));
    const QString sealedZip = temp.file("work/sealed.zip");
    const QString sealed7z = temp.file("work/sealed.7z");
    // "-mx=0" stores without compressing, so only the encryption hides the marker.
    tarnwick::test::runTool("/usr/bin/7zz", {"a", "-tzip", "-bd", "-ppw", "-mx=0", sealedZip, "secret"}, sources);
    tarnwick::test::runTool(
        "/usr/bin/7zz", {"a", "-t7z", "-bd", "-ppw", "-mhe=on", "-mx=0", sealed7z, "secret"}, sources);
    // The sources hold the marker themselves, and the runtime folder is searched below, so they
    // have to go first.
    platform::TreeWalk::removeTree(sources);
    // The child gets this as TMPDIR. It lies below the test's folder, so the search covers
    // temporary files too.
    makeFolder(temp.file("tmp"));
    for (const auto& [sealed, change] : {std::pair{sealedZip, "rename"}, std::pair{sealedZip, "create"},
             std::pair{sealed7z, "rename"}, std::pair{sealed7z, "create"}}) {
        const QByteArray original = readFile(sealed);
        // Shows that the marker cannot be seen in the archive itself; otherwise each search would
        // find it there.
        ASSERT_FALSE(original.contains(marker));
        bool completed = false;
        int instants = 0;
        // Every second point, 1, 3, 5 and so on, since each round starts a process and searches
        // the disk.
        for (int instant = 1; instant < 80 && !completed; instant += 2) {
            SCOPED_TRACE(sealed.toStdString() + " " + change + " killed at " + std::to_string(instant));
            const auto child = tarnwick::test::runCommand(tarnwick::test::thisTestProgram(),
                {"--gtest_filter=ArchiveEditKilledChild.EditsEncryptedUntilKilled"}, 60000,
                {{"TARNWICK_ENCRYPTED_ARCHIVE", sealed}, {"TARNWICK_KILL_AT", QString::number(instant)},
                    {"TARNWICK_CHANGE", change}, {"TMPDIR", temp.file("tmp")}});
            completed = child.exitCode == 0;
            ASSERT_TRUE(completed || !child.standardOutput.contains("FAILED")) << child.standardOutput.toStdString();
            // Searched before the cleanup, so a leak that the next start would remove is still
            // found.
            EXPECT_EQ(filesHolding(temp.path(), marker), QStringList());
            // The next start.
            platform::IntentJournal::reconcile();
            WorkFolder::sweepAbandoned();
            // After the cleanup the folder in memory must be clear as well; only until then may it
            // hold decrypted contents.
            EXPECT_EQ(filesHolding(runtime.path(), marker), QStringList());
            EXPECT_EQ(leftovers(), QStringList());
            const QByteArray now = readFile(sealed);
            if (now != original) {
                // The password is given because the 7z hides its names. An archive that changed
                // must list the new entry, so a half-finished version fails here.
                const QByteArray listed
                    = tarnwick::test::runCommand("/usr/bin/7zz", {"l", "-ba", "-ppw", "--", sealed}).standardOutput;
                EXPECT_TRUE(listed.contains("secret/renamed.txt") || listed.contains("secret/new.txt")) << listed.toStdString();
                // The next round, and the next kind of change, start from the old version again.
                tarnwick::test::writeFile(sealed, original);
            }
            instants = instant;
        }
        EXPECT_TRUE(completed) << change;
        // The rounds go 1, 3, 5, so a value of 3 means that at least the first round ended in a
        // kill.
        EXPECT_GE(instants, 3) << change;
    }
}

// Runs only in the child of AQuickEditKilledAtAnyInstantLeavesTheOldOrTheNewArchive.
TEST(ArchiveEditKilledChild, AddsUntilKilled)
{
    const QString archive = qEnvironmentVariable("TARNWICK_KILLED_ARCHIVE");
    // Needs both variables. The sweep test sets only the first, and its wider filter matches this
    // test too.
    if (archive.isEmpty() || !qEnvironmentVariableIsSet("TARNWICK_KILL_AT"))
        GTEST_SKIP() << "runs only as the child of the kill test";
    tarnwick::test::ensureCoreApplication();
    killAt = qEnvironmentVariableIntValue("TARNWICK_KILL_AT");
    platform::TestHooks::install(killOnReach);
    storage::StorageService storage;
    // Nothing is checked after the edit: reaching the end gives exit code 0, by which the parent
    // knows that the kill point was not reached.
    Archives::edit(archive,
        {ArchiveEdit::Add{{QUrl::fromLocalFile(qEnvironmentVariable("TARNWICK_ADDED"))}, "", storage::ConflictPolicy::keepBoth}},
        {}, storage);
}

// Runs only in the child of AKilledEditsWorkFolderIsSweptAtTheNextStart.
TEST(ArchiveEditKilledChild, EditsUntilKilled)
{
    const QString archive = qEnvironmentVariable("TARNWICK_KILLED_ARCHIVE");
    // The reverse condition of AddsUntilKilled: with a kill point set this test stays out, so one
    // environment runs one child.
    if (archive.isEmpty() || qEnvironmentVariableIsSet("TARNWICK_KILL_AT"))
        GTEST_SKIP() << "runs only as the child of the sweep test";
    // Dies at one named point instead of a numbered one: the work folder is filled by then and the
    // archive not yet replaced, which is the state the parent looks for.
    platform::TestHooks::install([](const char* point) {
        if (QByteArray(point) == "archiveEdit.rebuilt")
            ::raise(SIGKILL);
    });
    storage::StorageService storage;
    Archives::edit(archive, {ArchiveEdit::Create{"n.txt", "", false}}, {}, storage);
}

// Runs only in the child of LockedEntriesAsAnOrdinaryUser, as nobody.
TEST(ArchiveEditChild, EditsAndCleansUp)
{
    const QString locked = qEnvironmentVariable("TARNWICK_LOCKED_ARCHIVE");
    if (locked.isEmpty())
        GTEST_SKIP() << "runs as nobody in a child of LockedEntriesAsAnOrdinaryUser";
    // Root passes over permission bits, so the locked entries would be no obstacle and the test
    // would prove nothing.
    ASSERT_NE(::getuid(), 0u);
    storage::StorageService storage;
    // The refusal comes first because it leaves the archive as it was, so the second edit works on
    // the same locked entries.
    EXPECT_EQ(messageOf([&] {
        Archives::edit(locked, {ArchiveEdit::Rename{"sealed.txt", "locked"}}, QStringLiteral("pw"), storage);
    }),
        "‘locked’ already exists. Choose a different name.");
    // Checked once after the refusal and once after the finished edit: unpacked items without any
    // access must not keep the work folder from being removed.
    EXPECT_EQ(leftovers(), QStringList());
    const QString added = platform::Paths::parentOf(locked) + "/added.txt";
    // The parent checks the result: the added file with its own mode, and both locked entries
    // still at 0.
    Archives::edit(locked, {ArchiveEdit::Add{{QUrl::fromLocalFile(added)}, "", storage::ConflictPolicy::keepBoth, true}},
        QStringLiteral("pw"), storage);
    EXPECT_EQ(leftovers(), QStringList());
}
