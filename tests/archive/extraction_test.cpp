/*
 * Builds archives with short Python scripts, lists or extracts them through Archives, and checks
 * the result on disk. Successful runs are judged by names, modes, dates, links and the returned
 * report; failed, cancelled and killed runs by the destination being empty once the hidden staging
 * folder is gone. Two tests start this program again, one child to be killed and one to run
 * without privileges, and hand over their paths in environment variables. The umask, the file size
 * limit and the test hook belong to the whole process, so the tests that change them put them
 * back.
 */
#include "archive/archiveservice.h"
#include "archive/libarchiveroute.h"
#include "archive/staging.h"
#include "archivefixtures.h"
#include "platform/intentjournal.h"
#include "platform/paths.h"
#include "platform/testhooks.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QScopeGuard>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::archive;
using tarnwick::test::entriesOf;
using tarnwick::test::makeFolder;
using tarnwick::test::makeWithPython;
using tarnwick::test::readFile;
using tarnwick::test::writeFile;

namespace {

// Waits until no process names `text` on its command line. A killed
// program's sandboxed helper dies with it, but a moment later, and may
// still write into the staging folder until then.
void waitForProcessesNaming(const QByteArray& text)
{
    // After ten seconds it gives up without a failure and leaves the verdict to the assertions
    // that follow.
    const QDeadlineTimer deadline(10000);
    for (;;) {
        bool named = false;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile commandLine(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
            // toInt gives 0 for entries such as "self", which rules them out. A process may end
            // between the listing and the open, so a failed open just means it is gone.
            if (pid.toInt() > 0 && commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains(text))
                named = true;
        }
        if (!named || deadline.hasExpired())
            return;
        QThread::msleep(10);
    }
}

// The order matters, as the listing test uses indexes: "docs" is 0 and "docs/rel" is 4. "docs/sub"
// has no entry of its own, which tests implied folders, and "docs2" shares a prefix with "docs" to
// catch selection by plain text comparison.
const char* sampleTree = R"(
t = tarfile.open(path, 'w:gz')
add(t, 'docs', type=tarfile.DIRTYPE, mode=0o750)
add(t, 'docs/a.txt', b'alpha', mode=0o644)
add(t, 'docs/sub/b.txt', b'beta', mode=0o600)
add(t, 'docs2/file', b'other')
add(t, 'docs/rel', type=tarfile.SYMTYPE, linkname='sub/b.txt')
add(t, 'run.sh', b'#!/bin/sh\n', mode=0o755)
t.close()
)";

// lstat describes a link itself, not its target. The mask 07777 keeps the setuid, setgid and
// sticky bits, so the umask test can see that setuid was dropped.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

// Two names with the same inode number on one volume are the same file, which is how hard links
// are recognised below.
ino_t inodeOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_ino;
}

} // namespace

class ExtractionTest : public tarnwick::test::TempFolderTest {
protected:
    // Archives live in "in", apart from "out", so the destination holds only what extraction puts
    // there. The file name matters too, because the result folder is named after it.
    QString archiveOf(const char* name, const char* script)
    {
        makeFolder(temp.file("in"));
        const QString path = temp.file(QStringLiteral("in/") + QLatin1String(name));
        makeWithPython(path, QString::fromUtf8(script));
        return path;
    }
    // Calling this twice gives the same folder, as the service test does.
    QString destination()
    {
        const QString path = temp.file("out");
        makeFolder(path);
        return path;
    }
};

TEST_F(ExtractionTest, ListingReadsHeadersInArchiveOrder)
{
    const auto members = Archives::list(archiveOf("tree.tar.gz", sampleTree), {});
    ASSERT_EQ(members.size(), 6u);
    // The script adds "docs" without a slash; the listing puts one after a folder's name.
    EXPECT_EQ(members[0].path, "docs/");
    EXPECT_TRUE(members[0].directory);
    EXPECT_EQ(members[0].posixPermissions, 0750);
    EXPECT_EQ(members[1].path, "docs/a.txt");
    EXPECT_EQ(members[1].size, 5);
    EXPECT_EQ(members[1].modified, QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC));
    EXPECT_EQ(members[4].path, "docs/rel");
    EXPECT_TRUE(members[4].link);
    // The listing says that the entry is a link but leaves its target unset.
    EXPECT_FALSE(members[4].linkTarget);

    // Past the first screenful the helper marks a batch; a listing that
    // shows no rows before the end takes it too.
    const QString many = archiveOf("many.tar", R"(
t = tarfile.open(path, 'w')
for n in range(300):
    add(t, 'f%d' % n, b'x')
t.close()
)");
    EXPECT_EQ(Archives::list(many, {}).size(), 300u);

    // A listing that cannot be completed fails whole.
    const QString damaged = temp.file("damaged.zip");
    // The file opens with the signature of a ZIP entry, but what follows is not a usable header.
    tarnwick::test::writeFile(damaged, "PK\x03\x04 not really a zip");
    EXPECT_THROW(Archives::list(damaged, {}), ArchiveFailure);
}

TEST_F(ExtractionTest, TheServiceServesCallsInTurnAndHandsFailuresBack)
{
    const QUrl archive = QUrl::fromLocalFile(archiveOf("tree.tar.gz", sampleTree));
    ArchiveService service;
    // All three calls are made before any is awaited. The failing one comes last and must surface
    // only when its own result is awaited, leaving the other two intact.
    auto listed = service.list(archive, {});
    auto extracted = service.extract(archive, QUrl::fromLocalFile(destination()), {}, {});
    auto refused = service.extract(QUrl::fromLocalFile(temp.file("missing.zip")), QUrl::fromLocalFile(destination()), {}, {});
    EXPECT_EQ(platform::await(listed).size(), 6u);
    EXPECT_EQ(platform::await(extracted).completed.size(), 1u);
    EXPECT_THROW(platform::await(refused), ArchiveFailure);
    EXPECT_TRUE(ArchiveService::supports(archive));
}

TEST_F(ExtractionTest, ExtractsTheTreeWithItsModesDatesAndLinks)
{
    const QString out = destination();
    // A fixed umask makes the expected modes independent of the user's: 0750 and 0755 pass through
    // 022 unchanged. It is put back right after the extraction.
    const mode_t previous = ::umask(022);
    const auto report = Archives::extract(archiveOf("tree.tar.gz", sampleTree), out, {}, {});
    ::umask(previous);
    // Only the last extension is dropped, so "tree.tar.gz" gives "tree.tar".
    const QString result = out + "/tree.tar";
    ASSERT_EQ(report.completed.size(), 1u);
    EXPECT_EQ(report.completed[0], QUrl::fromLocalFile(result));
    ASSERT_EQ(report.undo.size(), 1u);
    EXPECT_TRUE(report.undo[0].as<storage::UndoStep::Trash>()->identity);
    EXPECT_EQ(report.renamedCount, 0);
    // An ordinary new folder would have 0755 under this umask; the result folder is kept to its
    // owner.
    EXPECT_EQ(modeOf(result), 0700u);
    EXPECT_EQ(modeOf(result + "/docs"), 0750u);
    EXPECT_EQ(modeOf(result + "/docs/sub"), 0700u); // only implied by a deeper entry
    EXPECT_EQ(modeOf(result + "/run.sh"), 0755u);
    // Reading goes through the link, so "beta" shows that "sub/b.txt" still resolves from inside
    // "docs".
    EXPECT_EQ(readFile(result + "/docs/rel"), "beta");
    EXPECT_EQ(QFileInfo(result + "/docs/a.txt").lastModified().toSecsSinceEpoch(), 1000000000);
    EXPECT_EQ(entriesOf(out), QStringList{"tree.tar"});
}

TEST_F(ExtractionTest, StoredPermissionsAreMaskedWithTheUsersUmask)
{
    const QString archive = archiveOf("open.tar", R"(
t = tarfile.open(path, 'w')
add(t, 'shared', type=tarfile.DIRTYPE, mode=0o777)
add(t, 'shared/anyone-writes', b'x', mode=0o666)
add(t, 'shared/setuid', b'x', mode=0o4777)
t.close()
)");
    const QString out = destination();
    // With 027 the group loses write and others lose everything: 0777 becomes 0750 and 0666
    // becomes 0640.
    const mode_t previous = ::umask(027);
    Archives::extract(archive, out, {}, {});
    ::umask(previous);
    EXPECT_EQ(modeOf(out + "/open/shared"), 0750u);
    EXPECT_EQ(modeOf(out + "/open/shared/anyone-writes"), 0640u);
    // Stored as 04777: the umask alone would leave 04750, so the setuid bit has to be removed
    // separately.
    EXPECT_EQ(modeOf(out + "/open/shared/setuid"), 0750u);
}

TEST_F(ExtractionTest, SelectionTakesFoldersWithTheirContentsButNotTheirNamesakes)
{
    const QString archive = archiveOf("tree.tar.gz", sampleTree);
    // A folder may be named with or without its slash. The two lengths, 4 and 5, give each round
    // its own output folder.
    for (const QString& selected : {QStringLiteral("docs"), QStringLiteral("docs/")}) {
        SCOPED_TRACE(selected.toStdString());
        const QString out = temp.file("out-" + QString::number(selected.size()));
        makeFolder(out);
        Archives::extract(archive, out, {selected}, {});
        EXPECT_EQ(entriesOf(out + "/tree.tar"), QStringList{"docs"});
        EXPECT_EQ(entriesOf(out + "/tree.tar/docs"), (QStringList{"a.txt", "rel", "sub"}));
    }
    const QString out = destination();
    // A selection that matches nothing is not an error: the call returns and the result has no
    // entries.
    Archives::extract(archive, out, {"nothing/here"}, {});
    EXPECT_EQ(entriesOf(out + "/tree.tar"), QStringList());
}

TEST_F(ExtractionTest, ASelectedHardLinkWhoseFileWasNotSelectedGetsTheFilesData)
{
    const QString archive = archiveOf("links.tar", R"(
t = tarfile.open(path, 'w')
add(t, 'a/data', b'payload', mode=0o640)
add(t, 'b/link', type=tarfile.LNKTYPE, linkname='a/data')
add(t, 'b/again', type=tarfile.LNKTYPE, linkname='a/data')
t.close()
)");
    const QString out = destination();
    // Only the two links are selected, while the data they refer to is stored under "a/data",
    // which must not appear in the result.
    Archives::extract(archive, out, {"b/"}, {});
    EXPECT_EQ(entriesOf(out + "/links"), QStringList{"b"});
    EXPECT_EQ(readFile(out + "/links/b/link"), "payload");
    // The first link becomes a real file with the data and the second a hard link to it, so the
    // payload is not stored twice.
    EXPECT_EQ(inodeOf(out + "/links/b/again"), inodeOf(out + "/links/b/link"));

    // Everything selected: one file, two more names.
    const QString all = temp.file("all");
    makeFolder(all);
    Archives::extract(archive, all, {}, {});
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(all + "/links/a/data").constData(), &status), 0);
    // The three names are "a/data", "b/link" and "b/again".
    EXPECT_EQ(status.st_nlink, 3u);
}

TEST_F(ExtractionTest, TheResultTakesAFreeNameAndNeverReplacesOneTakenAtTheLastMoment)
{
    const QString archive = archiveOf("photos.tar.gz", sampleTree);
    const QString out = destination();
    makeFolder(out + "/photos.tar");
    // A link to nothing still occupies its name, yet a check that follows links would call it
    // free. With the plain name and (2) taken, the search arrives at (3).
    ASSERT_EQ(::symlink("missing", QFile::encodeName(out + "/photos.tar (2)").constData()), 0);
    // The hook captures nothing, so it reaches the name through a static variable.
    static QString raced;
    raced = out + "/photos.tar (3)";
    platform::TestHooks::install([](const char* point) {
        // Another program takes the free name between our look and the move;
        // an empty folder is what a plain rename would silently replace.
        if (QByteArray(point) == "archive.place" && !QFileInfo::exists(raced))
            QDir().mkdir(raced);
    });
    const auto report = Archives::extract(archive, out, {}, {});
    // The hook is global to the process and would otherwise fire in later tests.
    platform::TestHooks::install(nullptr);
    // The hook takes (3) at the first attempt, so placing has to fail there and go on to (4). On
    // that second pass (3) exists and the hook does nothing.
    EXPECT_EQ(report.completed[0], QUrl::fromLocalFile(out + "/photos.tar (4)"));
    // The other program's folder is still there and still empty: nothing was moved into it.
    EXPECT_EQ(entriesOf(raced), QStringList());
    // A number added to the result folder does not count as a renamed item.
    EXPECT_EQ(report.renamedCount, 0);
}

TEST_F(ExtractionTest, WorkHappensInAPrivateHiddenFolderThatCancellingRemoves)
{
    const QString archive = archiveOf("tree.tar.gz", sampleTree);
    const QString out = destination();
    platform::CancelToken cancel;
    QStringList seen;
    ExtractionOptions options;
    // The callback runs while work is under way, so it sees the destination as another program
    // would: one hidden folder, closed to other users. An ASSERT in here leaves only the callback,
    // not the test.
    options.progress = [&](const QString& path) {
        seen << path;
        const QStringList entries = entriesOf(out);
        ASSERT_EQ(entries.size(), 1);
        EXPECT_TRUE(entries[0].startsWith(".Tarnwick-extract-"));
        EXPECT_EQ(modeOf(out + "/" + entries[0]), 0700u);
        if (seen.size() == 3)
            cancel.cancel();
    };
    EXPECT_THROW(Archives::extract(archive, out, {}, {}, cancel, options), platform::Cancelled);
    // Cancelling at the third path must prevent a fourth from being announced.
    EXPECT_EQ(seen.size(), 3);
    EXPECT_EQ(entriesOf(out), QStringList());
}

TEST_F(ExtractionTest, SpaceAndSizeGuardsStopBombsBeforeTheyFillTheDisk)
{
    tarnwick::test::TmpfsMount volume(temp.file("small"), "size=64m,mode=0755");
    if (!volume.mounted())
        GTEST_SKIP() << volume.refusal().toStdString();
    // 50 MiB of zeros compress to almost nothing; the 16 MiB reserve on a
    // 64 MiB volume leaves no room for them.
    const QString archive = archiveOf("zeros.tar.gz", R"(
t = tarfile.open(path, 'w:gz')
add(t, 'zeros.bin', b'\0' * (50 << 20))
t.close()
)");
    // The reserve leaves 64 - 16 = 48 MiB for use, less than the 50 MiB of zeros, so extraction
    // has to stop although the archive itself is tiny.
    try {
        Archives::extract(archive, volume.path(), {}, {});
        ADD_FAILURE() << "extracted";
    } catch (const ArchiveFailure& failure) {
        EXPECT_EQ(failure.message(), "Not enough free space to finish extraction.");
    }
    EXPECT_EQ(entriesOf(volume.path()), QStringList());

    // A preview may extract only so much.
    ExtractionOptions preview;
    // "docs/a.txt" holds "alpha", five bytes, one more than allowed.
    preview.maxBytes = 4;
    const QString out = destination();
    try {
        Archives::extract(archiveOf("tree.tar.gz", sampleTree), out, {"docs/a.txt"}, {}, {}, preview);
        ADD_FAILURE() << "extracted";
    } catch (const ArchiveFailure& failure) {
        EXPECT_EQ(failure.message(), "Archive items are too large to preview.");
    }
    EXPECT_EQ(entriesOf(out), QStringList());
}

// A write the system refuses partway (a file size limit here) fails with
// the system's error for that file, also when the archive breaks further
// on, and leaves nothing behind. The program writes, so the limit is the
// test process's own; the helper only reads.
TEST_F(ExtractionTest, AWriteRefusedPartwayFailsWithItsFileAndLeavesNothing)
{
    // The small files grow from 0 to 199 * 37 = 7363 bytes, and only "dir/big.bin" passes the
    // limit set below. Its 3 MiB are a multiple of the 512-byte tar block, so no padding follows
    // and the cut copy ends 100 bytes into the next header.
    const QString whole = archiveOf("big.tar", R"(
t = tarfile.open(path, 'w')
for i in range(200): add(t, 'small/%d' % i, b'x' * (i * 37))
add(t, 'dir/big.bin', os.urandom(3 << 20))
for i in range(200): add(t, 'after/%d' % i, b'y' * 5000)
t.close()
# The same cut off in the header after the big file: the reader fails there
# at once, most likely before the writers do.
big = tarfile.open(path).getmember('dir/big.bin')
with open(path, 'rb') as f: data = f.read()
with open(path.replace('big.tar', 'cut.tar'), 'wb') as f: f.write(data[:big.offset_data + big.size + 100])
)");
    const QString cut = temp.file("in/cut.tar");

    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, because a process without
    // privileges could not raise it again. Both archives are already written by now, as the limit
    // would stop them too.
    const struct rlimit limit {2 << 20, previous.rlim_max};
    // By default SIGXFSZ ends the process. Once it is ignored, the write past 2 MiB returns EFBIG
    // instead.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The guard restores the limit and the handler on every way out of the test, an exception
    // included.
    const auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, handler);
    });
    for (const QString& archive : {whole, cut}) {
        SCOPED_TRACE(archive.toStdString());
        const QString out = temp.file("out-" + QFileInfo(archive).baseName());
        makeFolder(out);
        try {
            Archives::extract(archive, out, {}, {});
            ADD_FAILURE() << "extracted";
        } catch (const platform::SystemError& error) {
            EXPECT_EQ(error.code(), EFBIG);
            // Only the end is compared, as the path starts with the staging folder, whose name is
            // not known here.
            EXPECT_TRUE(error.path().endsWith("/dir/big.bin")) << error.path().toStdString();
        }
        EXPECT_EQ(entriesOf(out), QStringList());
    }
}

TEST_F(ExtractionTest, CancellingMidwayStopsTheWritersAndTheStagingGoes)
{
    // The archive holds 110 entries, ten of them 4 MiB of random data between small files. The
    // 60th is "f/53", soon after "big/50", so large and small writes may still be pending when the
    // token is set.
    const QString archive = archiveOf("mixed.tar", R"(
t = tarfile.open(path, 'w')
for i in range(100):
    add(t, 'f/%d' % i, b'z' * (i * 101))
    if i % 10 == 0: add(t, 'big/%d' % i, os.urandom(4 << 20))
t.close()
)");
    const QString out = destination();
    platform::CancelToken cancel;
    ExtractionOptions options;
    int entries = 0;
    options.progress = [&](const QString&) {
        if (++entries == 60)
            cancel.cancel();
    };
    EXPECT_THROW(Archives::extract(archive, out, {}, {}, cancel, options), platform::Cancelled);
    // No entry is announced after the one that cancelled.
    EXPECT_EQ(entries, 60);
    EXPECT_EQ(entriesOf(out), QStringList());
}

// Killed at a chosen entry: only the hidden staging folder is left, never a
// partial tree under the final name, and the next start removes it.
TEST_F(ExtractionTest, AKilledExtractionLeavesNoPartialTreeAndIsClearedAtTheNextStart)
{
    const QString archive = archiveOf("tree.tar.gz", sampleTree);
    const QString out = destination();
    const auto child = tarnwick::test::runCommand(tarnwick::test::thisTestProgram(),
        {"--gtest_filter=ExtractionChild.ExtractsUntilKilled"}, 60000,
        {{"TARNWICK_KILL_ARCHIVE", archive}, {"TARNWICK_KILL_DESTINATION", out}});
    // A child that skipped or finished would exit with 0, so this confirms that it was killed.
    EXPECT_NE(child.exitCode, 0);
    // Without this wait a helper could still change the staging folder while it is listed below or
    // removed by reconcile.
    waitForProcessesNaming(QFile::encodeName(archive));
    const QStringList left = entriesOf(out);
    ASSERT_EQ(left.size(), 1) << child.standardOutput.toStdString();
    EXPECT_TRUE(left[0].startsWith(".Tarnwick-extract-"));
    // Something was already unpacked, so the kill struck during the work and not before it.
    EXPECT_FALSE(entriesOf(out + "/" + left[0]).isEmpty());
    EXPECT_EQ(platform::IntentJournal::reconcile(), QStringList());
    EXPECT_EQ(entriesOf(out), QStringList());
}

// Not a TempFolderTest: the child keeps the parent's folders.
TEST(ExtractionChild, ExtractsUntilKilled)
{
    const QByteArray archive = qgetenv("TARNWICK_KILL_ARCHIVE");
    if (archive.isEmpty())
        GTEST_SKIP() << "runs only as the child of the kill test";
    ExtractionOptions options;
    int entries = 0;
    // The sample has six entries, so stopping at the fourth leaves some of the tree unwritten.
    options.progress = [&](const QString&) {
        if (++entries == 4)
            ::raise(SIGKILL);
    };
    Archives::extract(QString::fromUtf8(archive), qEnvironmentVariable("TARNWICK_KILL_DESTINATION"), {}, {}, {}, options);
}

TEST_F(ExtractionTest, AFolderWeMayNotWriteRefusesWithTheSystemsError)
{
    const QString archive = archiveOf("tree.tar.gz", sampleTree);
    const QString out = destination();
    // The child runs as another user and needs to pass through these folders and read the archive.
    // With that allowed, the refusal can only come from the destination.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(temp.file("in")).constData(), 0755), 0);
    ::chmod(QFile::encodeName(archive).constData(), 0644);
    // The child gets a state folder that it may write. Otherwise an EACCES from there could be
    // mistaken for the one expected from the destination.
    const QString state = temp.file("nobody-state");
    makeFolder(state);
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0777), 0);
    const auto child = tarnwick::test::runTestsAsNobody("ExtractionChild.IsRefused",
        {{"TARNWICK_REFUSED_ARCHIVE", archive}, {"TARNWICK_REFUSED_DESTINATION", out}, {"XDG_STATE_HOME", state}});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString();
    // A skipped test also exits with 0, so the summary line is needed to show that the child
    // really ran.
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
    EXPECT_EQ(entriesOf(out), QStringList());
}

TEST(ExtractionChild, IsRefused)
{
    const QString archive = qEnvironmentVariable("TARNWICK_REFUSED_ARCHIVE");
    if (archive.isEmpty())
        GTEST_SKIP() << "runs only as the unprivileged child";
    try {
        Archives::extract(archive, qEnvironmentVariable("TARNWICK_REFUSED_DESTINATION"), {}, {});
        ADD_FAILURE() << "extracted";
    } catch (const platform::SystemError& error) {
        // The system's own code has to arrive unchanged, not wrapped in a general archive error.
        EXPECT_EQ(error.code(), EACCES);
    }
}

// A ZIP that marks a name UTF-8 whose bytes are not (as some writers do) is
// read by the 7-Zip tool when the library refuses it: listed and extracted
// under the name's own bytes.
TEST_F(ExtractionTest, AZipMarkingNamesUtf8ThatAreNotOpensThroughTheTool)
{
    const QString archive = temp.file("flagged.zip");
    // The script changes the finished file in place. It turns the underscore into 0xFF wherever
    // the name occurs, in the local header and in the central directory, then sets flag 0x800,
    // which marks names as UTF-8, at offset 6 in the one and 8 in the other. No length changes, so
    // the stored offsets stay valid.
    makeWithPython(archive, R"(
z = zipfile.ZipFile(path, 'w')
z.writestr('docs/a_b.txt', b'flagged bytes')
z.writestr('plain.txt', b'plain')
z.close()
data = bytearray(open(path, 'rb').read())
at = data.find(b'a_b.txt')
while at >= 0:
    data[at + 1] = 0xff
    at = data.find(b'a_b.txt', at + 1)
for signature, offset in ((b'PK\x03\x04', 6), (b'PK\x01\x02', 8)):
    at = data.find(signature)
    while at >= 0:
        flags = int.from_bytes(data[at + offset:at + offset + 2], 'little') | 0x800
        data[at + offset:at + offset + 2] = flags.to_bytes(2, 'little')
        at = data.find(signature, at + 1)
open(path, 'wb').write(data)
)");
    // The literal is split because "b" is a hex digit and would be read as part of the \xff
    // escape.
    const QString name = platform::Paths::decode(QByteArray("docs/a\xff" "b.txt"));
    QStringList paths;
    for (const ArchiveMember& member : Archives::list(archive, {}))
        paths << member.path;
    paths.sort();
    EXPECT_EQ(paths, QStringList({name, "plain.txt"}));
    const QString out = temp.file("out");
    makeFolder(out);
    Archives::extract(archive, out, {}, {});
    // The test's readers would decode the name; the bytes are read as they are.
    QFile extracted;
    // encode must give back the bytes that decode took in, 0xFF included, or the file is not found
    // under its real name.
    const QByteArray bytes = platform::Paths::encode(out + "/flagged/" + name);
    const int fd = ::open(bytes.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << bytes.toStdString();
    // From here QFile owns the descriptor and closes it.
    ASSERT_TRUE(extracted.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    EXPECT_EQ(extracted.readAll(), "flagged bytes");
    EXPECT_EQ(readFile(out + "/flagged/plain.txt"), "plain");
}

// A file stored twice under one name: the last one is extracted, as the
// common tools do, and the report says which names.
TEST_F(ExtractionTest, AFileStoredTwiceKeepsTheLastAndSaysSo)
{
    const QString archive = temp.file("twice.tar");
    // "docs" is stored twice as well, the second time with a slash. A repeated folder is harmless
    // and must not appear in the report.
    makeWithPython(archive, R"(
t = tarfile.open(path, 'w')
add(t, 'docs', type=tarfile.DIRTYPE, mode=0o755)
add(t, 'docs/a.txt', b'first')
add(t, 'docs/', type=tarfile.DIRTYPE, mode=0o755)
add(t, 'docs/a.txt', b'second, longer')
add(t, 'b.txt', b'once')
t.close()
)");
    const QString out = temp.file("out");
    makeFolder(out);
    const storage::OperationReport report = Archives::extract(archive, out, {}, {});
    EXPECT_EQ(readFile(out + "/twice/docs/a.txt"), "second, longer");
    EXPECT_EQ(readFile(out + "/twice/b.txt"), "once");
    // The repeated name is reported but does not fail the extraction. "b.txt", stored once, is not
    // mentioned.
    EXPECT_EQ(report.errors,
        QStringList{"The archive holds more than one file named ‘docs/a.txt’: the last of each was extracted."});
}
