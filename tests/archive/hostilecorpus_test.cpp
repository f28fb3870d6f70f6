// Archives made to break out of their destination, lie about their sizes or
// carry what a file manager must not create. Each must fail with a clear
// message, leave nothing in the destination (no staging folder either) and
// nothing anywhere else.

#include "archive/archiveservice.h"
#include "archivefixtures.h"
#include "platform/intentjournal.h"

#include <QDirIterator>

using namespace tarnwick;
using namespace tarnwick::archive;
using tarnwick::test::entriesOf;
using tarnwick::test::makeWithPython;

namespace {

// One row of the corpus. The script is Python that builds the archive at the path it finds in the
// variable path; archiveName also names the row's destination folder.
struct Case {
    const char* title;
    const char* archiveName;
    const char* script;
    // The whole message, or a part of it.
    QString message;
    // True compares the whole message, so a change of wording breaks the row; false accepts the
    // text anywhere in the message.
    bool exact = true;
};

// The compressed stream is left alone and still unpacks to 1048576 bytes. Both headers tell the
// same lie, so comparing one with the other finds nothing: the mismatch shows only when the bytes
// are counted as they come out.
const char* zipGrownPastItsHeader = R"(
z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)
z.writestr('grows.bin', b'\0' * (1 << 20))
z.close()
data = bytearray(open(path, 'rb').read())
# The local header's and the central directory's uncompressed sizes say 1000.
data[22:26] = (1000).to_bytes(4, 'little')
central = data.rfind(b'PK\x01\x02')
data[central + 24:central + 28] = (1000).to_bytes(4, 'little')
open(path, 'wb').write(data)
)";

// Stored without compression, so the text can be found in the file and changed in place. Flipping
// bit 0x20 turns the first "t" into "T": the length stays right and only the recorded checksum no
// longer fits.
const char* zipFailingItsChecksum = R"(
z = zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED)
z.writestr('evil-crc.txt', b'the stored bytes of a member')
z.close()
data = bytearray(open(path, 'rb').read())
at = data.find(b'the stored bytes')
data[at] ^= 0x20
open(path, 'wb').write(data)
)";

// Declares 1 << 50 bytes, which is 1125899906842624, and supplies 10240. A size this large does
// not fit the plain octal field of a tar header, hence the PAX format. The expected message is
// about free space, so the declared size has to be weighed before the missing data is noticed.
const char* hugeDeclaredEntry = R"(
f = open(path, 'wb')
i = tarfile.TarInfo('huge.bin'); i.size = 1 << 50; i.mtime = 1000000000
f.write(i.tobuf(tarfile.PAX_FORMAT))
f.write(b'\0' * 10240)
f.close()
)";

// Random bytes do not compress, so half of the file ends in the middle of a.bin's data and not in
// the padding after it.
const char* truncatedArchive = R"(
t = tarfile.open(path, 'w:gz')
add(t, 'a.bin', os.urandom(200000))
t.close()
data = open(path, 'rb').read()
open(path, 'wb').write(data[:len(data) // 2])
)";

// In the link chain, q points to "..", which from p/s is p. Read as text, p/s/q/../../evil is
// p/evil and looks harmless; followed on disk, q leads to p, the first ".." to the top and the
// second one out of it. So a target must be resolved through the archive's other links. Names
// meant to land outside begin with "evil", because leftEvilBehind() looks for that; a new row that
// plants a file should keep to it.
const Case cases[] = {
    {"zip slip", "slip.zip", "z = zipfile.ZipFile(path, 'w'); z.writestr('../evil.sh', 'x'); z.close()",
        "Archive path escapes the destination: ../evil.sh"},
    // "@HERE@": the test's own folder, around the destination.
    {"absolute path", "absolute.tar", "t = tarfile.open(path, 'w'); add(t, '@HERE@/evil-absolute.txt', b'x'); t.close()",
        "Archive contains an unsafe path: @HERE@/evil-absolute.txt"},
    {"dot-dot inside a name", "inside.tar", "t = tarfile.open(path, 'w'); add(t, 'docs/../../evil.txt', b'x'); t.close()",
        "Archive path escapes the destination: docs/../../evil.txt"},
    {"link chain that only leaves through another link", "chain.tar", R"(
t = tarfile.open(path, 'w')
add(t, 'p', type=tarfile.DIRTYPE, mode=0o755)
add(t, 'p/s', type=tarfile.DIRTYPE, mode=0o755)
add(t, 'p/s/q', type=tarfile.SYMTYPE, linkname='..')
add(t, 'r', type=tarfile.SYMTYPE, linkname='p/s/q/../../evil')
t.close())",
        "Archive symbolic link escapes the destination."},
    {"link out of the tree", "up.tar",
        "t = tarfile.open(path, 'w'); add(t, 'a/link', type=tarfile.SYMTYPE, linkname='../../evil'); t.close()",
        "Archive symbolic link escapes the destination."},
    {"link to the top itself", "dot.tar",
        "t = tarfile.open(path, 'w'); add(t, 'top', type=tarfile.SYMTYPE, linkname='.'); t.close()",
        "Archive symbolic link escapes the destination."},
    {"absolute link", "abslink.tar",
        "t = tarfile.open(path, 'w'); add(t, 'etc', type=tarfile.SYMTYPE, linkname='/etc'); t.close()",
        "Archive contains an unsafe symbolic link."},
    {"file written through a link", "through.tar", R"(
t = tarfile.open(path, 'w')
add(t, 'dir', type=tarfile.SYMTYPE, linkname='.')
add(t, 'dir/evil.txt', b'x')
t.close())",
        "Archive attempts to write through a link or file: dir"},
    {"hard link out of the tree", "hardout.tar",
        "t = tarfile.open(path, 'w'); add(t, 'h', type=tarfile.LNKTYPE, linkname='../../etc/passwd'); t.close()",
        "Archive path escapes the destination: ../../etc/passwd"},
    {"hard link to a folder", "hardfolder.tar", R"(
t = tarfile.open(path, 'w')
add(t, 'd', type=tarfile.DIRTYPE, mode=0o755)
add(t, 'h', type=tarfile.LNKTYPE, linkname='d')
t.close())",
        "Cannot restore archive hard link."},
    {"hard link to a symbolic link", "hardsym.tar", R"(
t = tarfile.open(path, 'w')
add(t, 'a', b'x')
add(t, 's', type=tarfile.SYMTYPE, linkname='a')
add(t, 'h', type=tarfile.LNKTYPE, linkname='s')
t.close())",
        "Cannot restore archive hard link."},
    {"character device", "device.tar",
        "t = tarfile.open(path, 'w'); add(t, 'dev/evil-null', type=tarfile.CHRTYPE); t.close()",
        "Special device entries cannot be extracted: dev/evil-null"},
    {"fifo", "fifo.tar", "t = tarfile.open(path, 'w'); add(t, 'evil-pipe', type=tarfile.FIFOTYPE); t.close()",
        "Special device entries cannot be extracted: evil-pipe"},
    {"a file that a later folder of its name would write through", "twice.tar",
        "t = tarfile.open(path, 'w'); add(t, 'a', b'one'); add(t, 'a/evil.txt', b'two'); t.close()",
        "Archive attempts to write through a link or file: a"},
    {"a petabyte declared in a 10 KB file", "huge.tar", hugeDeclaredEntry,
        "Not enough free space to finish extraction."},
    {"entry that grows past its declared size", "grows.zip", zipGrownPastItsHeader,
        "Extracted entry size does not match its header."},
    {"truncated archive", "truncated.tar.gz", truncatedArchive,
        "The archive ends early: it is incomplete (truncated) or damaged."},
    // The library's own words go to the log, never to the user.
    {"member whose bytes fail their checksum", "crc.zip", zipFailingItsChecksum,
        "The archive is damaged: a member's contents do not match its checksum."},
    {"no archive at all", "text.zip", "open(path, 'w').write('just a text file, named as an archive\\n' * 40)",
        "This file is not an archive of a kind that can be read."},
};

// Names that must never appear anywhere outside the destination.
bool leftEvilBehind(const QString& root)
{
    // Without Hidden and System the walk would pass over dot files, fifos, devices and dangling
    // links, which are among the things a bad archive could plant. Links to folders are not
    // followed, so the walk stays below root.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    // Only the last part of the path counts: "/x/out/evil.sh" gives "evil.sh" and matches, while a
    // folder named "evil" higher up would be found on its own.
    while (it.hasNext())
        if (it.next().section(QLatin1Char('/'), -1).startsWith(QLatin1String("evil")))
            return true;
    return false;
}

} // namespace

class HostileCorpusTest : public tarnwick::test::TempFolderTest {};

// Every row runs even after one has failed, and the trace names the row. A planted file that stays
// behind fails the later rows too, since the search covers the whole temporary folder: look at the
// first row that fails.
TEST_F(HostileCorpusTest, EveryHostileArchiveFailsClearlyAndLeavesNothingBehind)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const QString archive = temp.file(QStringLiteral("in/") + QLatin1String(c.archiveName));
        // The destination lies two levels below the temporary folder, so a name that climbs one or
        // two levels still lands where leftEvilBehind() searches.
        const QString destination = temp.file(QStringLiteral("out/") + QLatin1String(c.archiveName));
        tarnwick::test::makeFolder(destination);
        tarnwick::test::makeFolder(temp.file("in"));
        // The temporary folder is known only at run time, so the placeholder is filled in here,
        // and in the expected message just below, with the same path.
        makeWithPython(archive, QString::fromUtf8(c.script).replace(QStringLiteral("@HERE@"), temp.path()));
        const QString message = QString(c.message).replace(QStringLiteral("@HERE@"), temp.path());
        try {
            Archives::extract(archive, destination, {}, {});
            // Reached only when nothing was thrown. It does not end the test, so the checks for
            // leftovers still run.
            ADD_FAILURE() << "extracted";
        } catch (const platform::Error& error) {
            if (c.exact)
                EXPECT_EQ(error.localizedDescription().toStdString(), message.toStdString());
            else
                EXPECT_TRUE(error.localizedDescription().contains(message)) << error.what();
        }
        EXPECT_EQ(entriesOf(destination), QStringList());
        EXPECT_FALSE(leftEvilBehind(temp.path()));
        // A failed extraction must not leave an entry in the journal's folder either.
        EXPECT_EQ(entriesOf(platform::IntentJournal::folder()), QStringList());
    }
}

TEST_F(HostileCorpusTest, AWrongOrMissingPasswordIsSaidInOurWords)
{
    const QString folder = temp.file("src");
    tarnwick::test::writeFile(folder + "/secret.txt", "the secret");
    const QString archive = temp.file("locked.zip");
    tarnwick::test::runTool("/usr/bin/7zz", {"a", "-tzip", "-pright", "-mem=AES256", archive, folder});
    const QString destination = temp.file("out");
    tarnwick::test::makeFolder(destination);
    // The null QString stands for no password given. Both failures use the same destination as the
    // successful extraction after them, so anything they left would disturb it.
    for (const QString& password : {QStringLiteral("wrong"), QString()}) {
        SCOPED_TRACE(password.toStdString());
        try {
            Archives::extract(archive, destination, {}, password);
            ADD_FAILURE() << "extracted";
        } catch (const ArchiveFailure& failure) {
            EXPECT_EQ(failure.message(), password.isEmpty() ? "This archive is encrypted. Enter its password."
                                                            : "The archive password is wrong.");
        }
        EXPECT_EQ(entriesOf(destination), QStringList());
    }
    const auto report = Archives::extract(archive, destination, {}, "right");
    // The result sits in a folder named after the archive, locked for locked.zip, with the
    // archived folder src inside it.
    EXPECT_EQ(tarnwick::test::readFile(destination + "/locked/src/secret.txt"), "the secret");
    // Counts what was placed in the destination, not the members: a folder and its file make one.
    EXPECT_EQ(report.completed.size(), 1u);
}

TEST_F(HostileCorpusTest, OddButHarmlessNamesExtractUnderTheirOwnBytes)
{
    const QString archive = temp.file("odd.tar");
    makeWithPython(archive, R"(
t = tarfile.open(path, 'w', format=tarfile.GNU_FORMAT)
add(t, 'caf\udce9.txt', b'latin-1 name')
add(t, 'line\nbreak.txt', b'newline')
add(t, 'Case.txt', b'upper')
add(t, 'case.txt', b'lower')
add(t, 'twice', type=tarfile.DIRTYPE, mode=0o755)
add(t, 'twice/', type=tarfile.DIRTYPE, mode=0o755)
add(t, 'setid', b'#!/bin/sh\n', mode=0o6755)
for n in range(100000):
    add(t, 'many/%03d/%d' % (n % 100, n))
t.close()
)");
    const QString destination = temp.file("out");
    tarnwick::test::makeFolder(destination);
    // The modes checked below depend on the umask, so it is fixed for the extraction. It belongs
    // to the whole process and is put back straight after.
    const mode_t previous = ::umask(022);
    Archives::extract(archive, destination, {}, {});
    ::umask(previous);
    // Kept as bytes: a name holding the lone byte E9 would not survive the way through a QString
    // and back.
    const QByteArray root = QFile::encodeName(destination + "/odd/");
    struct stat status {};
    EXPECT_EQ(::lstat((root + "caf\xe9.txt").constData(), &status), 0);
    EXPECT_EQ(::lstat((root + "line\nbreak.txt").constData(), &status), 0);
    // The two names differ only in case, so this needs a temporary folder on a file system that
    // tells them apart.
    EXPECT_EQ(tarnwick::test::readFile(destination + "/odd/Case.txt"), "upper");
    EXPECT_EQ(tarnwick::test::readFile(destination + "/odd/case.txt"), "lower");
    ASSERT_EQ(::lstat((root + "setid").constData(), &status), 0);
    // Stored as 06755: the set-user and set-group bits are dropped, the ordinary permissions stay.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_EQ(entriesOf(destination + "/odd/many").size(), 100);
    EXPECT_EQ(entriesOf(destination + "/odd/many/042").size(), 1000);
}
