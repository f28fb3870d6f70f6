/*
 * Runs Archives::compress on real folders and checks what lands on disk. The fixture gives its
 * tests the same small source tree and an empty "out" folder. Successful archives are read back
 * through Archives::list, Archives::extract or Python's tarfile, while the refusal, cancelling and
 * kill tests look at what remains in "out". The kill test starts this same program again with a
 * filter and environment variables, so CreationChild is its second half and skips itself in an
 * ordinary run. The last test needs no files: it checks how compression options become switches.
 */
#include "archive/archiveservice.h"
#include "archivefixtures.h"
#include "platform/intentjournal.h"
#include "platform/paths.h"

#include <QFileInfo>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::archive;
using tarnwick::test::entriesOf;
using tarnwick::test::makeFolder;
using tarnwick::test::writeFile;

namespace {

// Order is dropped on purpose, because formats may store members in different orders. A path
// listed twice would also collapse into one.
QSet<QString> pathsOf(const std::vector<ArchiveMember>& members)
{
    QSet<QString> result;
    for (const ArchiveMember& m : members)
        result.insert(m.path);
    return result;
}

} // namespace

class CreationTest : public tarnwick::test::TempFolderTest {
protected:
    void SetUp() override
    {
        // "photos" covers a nested file and an empty hidden one, so a walk that skips dot files or
        // empty files shows up in the listing.
        writeFile(temp.file("photos/2024/x.jpg"), "jpeg");
        writeFile(temp.file("photos/.keep"), "");
        // 4 << 20 is 4 MiB: the large item that the cancelling and kill tests interrupt around.
        writeFile(temp.file("big.bin"), QByteArray(4 << 20, 'b'));
        makeFolder(temp.file("out"));
    }
};

// Each case has to throw platform::Error with the exact text and add nothing to "out", where
// "taken.zip" stays the only entry from first case to last.
TEST_F(CreationTest, RefusalsLeaveNothingBehind)
{
    // The contents are compared again at the end, so replacing the file and then failing would be
    // noticed too.
    writeFile(temp.file("out/taken.zip"), "mine");
    // Both files would be stored as "report.txt" at the top of the archive, although their folders
    // differ.
    writeFile(temp.file("a/report.txt"), "a");
    writeFile(temp.file("b/report.txt"), "b");
    // A name in Latin-1: the ZIP writer would mark it UTF-8 and nothing could read the archive.
    makeFolder(temp.file("odd"));
    // The byte 0xE9 is appended after encoding. Passed through a QString as "é" it would come out
    // as two valid UTF-8 bytes and the case would test nothing.
    const QByteArray oddName = QFile::encodeName(temp.file("odd/")) + "caf\xe9.txt";
    // One assertion covers both calls: if open fails it returns -1, and closing -1 fails as well.
    ASSERT_EQ(::close(::open(oddName.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644)), 0);
    // The destination is relative to "out", and an empty password asks for no encryption.
    struct Case {
        QStringList sources;
        QString destination;
        ArchiveFormat format;
        QString password;
        QString message;
    };
    const Case cases[] = {
        {{temp.file("photos")}, "taken.zip", ArchiveFormat::zip, {}, "‘taken.zip’ already exists. Choose a different name."},
        {{temp.file("photos")}, "p.tar", ArchiveFormat::tar, "pw", "Password protection is supported for ZIP archives."},
        {{temp.file("photos")}, "p.tar.gz", ArchiveFormat::gzip, "pw", "Password protection is supported for ZIP archives."},
        {{temp.file("a/report.txt"), temp.file("b/report.txt")}, "r.zip", ArchiveFormat::zip, {},
            "Selected items have duplicate names. Archive them separately."},
        {{temp.file("odd")}, "odd.zip", ArchiveFormat::zip, {},
            "This name is not valid UTF-8, which a ZIP archive cannot hold: ‘odd/caf\uFFFD.txt’. Rename it, or "
            "create a tar archive."},
        {{temp.file("odd"), temp.file("photos")}, "odd.7z", ArchiveFormat::sevenZip, {},
            "This name is not valid UTF-8, which a 7z archive cannot hold: ‘odd/caf\uFFFD.txt’. Rename it, or "
            "create a tar archive."},
        // With a password the 7-Zip tool writes the archive, and would change the name.
        {{temp.file("odd")}, "sealed.7z", ArchiveFormat::sevenZip, "pw",
            "This name is not valid UTF-8, which a 7z archive cannot hold: ‘odd/caf\uFFFD.txt’. Rename it, or "
            "create a tar archive."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // A plain EXPECT_THROW could not compare the message. An exception of another type is not
        // caught here and fails the test.
        try {
            Archives::compress(c.sources, temp.file("out/" + c.destination), c.format, c.password);
            ADD_FAILURE() << "created";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.localizedDescription().toStdString(), c.message.toStdString());
        }
        // Checked inside the loop so that a leftover is reported under the case that made it.
        // entriesOf shows hidden names too, as the kill test relies on, so a forgotten staging
        // folder would count.
        EXPECT_EQ(entriesOf(temp.file("out")), QStringList{"taken.zip"});
    }
    EXPECT_EQ(tarnwick::test::readFile(temp.file("out/taken.zip")), "mine");
}

// A named pipe or a socket in a folder has no contents to store: each kind
// leaves them out, archives the rest and names what it left out.
TEST_F(CreationTest, PipesAndSocketsAreLeftOutAndNamed)
{
    writeFile(temp.file("withpipe/kept.txt"), "kept");
    ASSERT_EQ(::mkfifo(QFile::encodeName(temp.file("withpipe/pipe")).constData(), 0600), 0);
    // Binding is what creates the socket's entry in the folder. Closing the descriptor does not
    // remove it, so it is still there when the folder is archived.
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(temp.file("withpipe/socket"));
    // sun_path is a fixed array. Requiring strictly less than its size leaves room for a
    // terminating zero, which the zeroed address already supplies.
    ASSERT_LT(std::size_t(socketPath.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(listening);
    for (const ArchiveFormat format : allArchiveFormats) {
        SCOPED_TRACE(rawValue(format).toStdString());
        const QString archive = temp.file("out/w." + extensionName(format));
        const storage::OperationReport report = Archives::compress({temp.file("withpipe")}, archive, format, {});
        // Leaving items out is not a failure: the archive counts as completed and the omission is
        // reported beside it in errors.
        EXPECT_EQ(report.completed, std::vector<QUrl>{platform::Paths::fileUrl(archive)});
        EXPECT_EQ(report.errors,
            QStringList{"Left out of the archive, as a named pipe, socket or device has no contents to store: "
                        "‘withpipe/pipe’, ‘withpipe/socket’."});
        QStringList paths;
        for (const ArchiveMember& member : Archives::list(archive, {}))
            paths << member.path;
        // Sorting makes the comparison independent of the order in which a format stores its
        // members.
        paths.sort();
        EXPECT_EQ(paths, QStringList({"withpipe/", "withpipe/kept.txt"}));
    }
}

// Names that are not UTF-8 keep their bytes through tar, compressed or not:
// written marked as binary, read back and extracted byte for byte.
TEST_F(CreationTest, NamesThatAreNotUtf8RoundTripThroughTar)
{
    // The whole tree is made with system calls on bytes, since the names have no faithful form as
    // ordinary text.
    const QByteArray root = QFile::encodeName(temp.file("odd"));
    ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/caf\xe9").constData(), 0755), 0);
    // Each file contains its own name, leading slash included, so the content check below also
    // shows that names and data were not mixed up. One file shares its name with its folder.
    for (const QByteArray& name : {QByteArray("/a\xff.txt"), QByteArray("/caf\xe9/caf\xe9"), QByteArray("/plain.txt")}) {
        const int file = ::open((root + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        // A failed open gives -1, on which write returns -1 too, so this assertion catches both.
        ASSERT_EQ(::write(file, name.constData(), std::size_t(name.size())), name.size());
        ::close(file);
    }
    // The set is sorted and "odd" is a prefix of the other names, so it comes first. The
    // extraction check below depends on that.
    const std::set<std::string> expected{"odd", "odd/a\xff.txt", "odd/caf\xe9", "odd/caf\xe9/caf\xe9", "odd/plain.txt"};
    for (ArchiveFormat format : {ArchiveFormat::tar, ArchiveFormat::gzip, ArchiveFormat::bzip}) {
        SCOPED_TRACE(rawValue(format).toStdString());
        const QString archive = temp.file("out/names." + extensionName(format));
        Archives::compress({temp.file("odd")}, archive, format, {});
        // Python's reader, which keeps names as their bytes.
        const auto listed = tarnwick::test::runCommand("/usr/bin/python3",
            {"-c",
                "import os, sys, tarfile\n"
                "for n in tarfile.open(sys.argv[1]).getnames(): sys.stdout.buffer.write(os.fsencode(n) + b'\\n')",
                archive});
        // The script writes through sys.stdout.buffer because text output would refuse names that
        // are not UTF-8. Splitting at newlines leaves an empty last piece, which is skipped, and a
        // trailing slash is cut so that folders compare equal either way.
        std::set<std::string> names;
        for (const QByteArray& line : listed.standardOutput.split('\n'))
            if (!line.isEmpty())
                names.insert((line.endsWith('/') ? line.chopped(1) : line).toStdString());
        EXPECT_EQ(names, expected);
        const QString into = temp.file("x");
        makeFolder(into);
        Archives::extract(archive, into, {}, {});
        std::set<std::string> extracted;
        // resultName supplies the folder name that extraction uses, so the test does not repeat
        // that rule for three extensions. std::filesystem paths keep the raw bytes on this
        // platform.
        const std::filesystem::path base(QFile::encodeName(into + "/" + ArchivePaths::resultName(archive).section('/', -1)).toStdString() + "/odd");
        for (const auto& item : std::filesystem::recursive_directory_iterator(base))
            extracted.insert("odd/" + item.path().lexically_relative(base).native());
        // The iterator visits what lies inside "odd" but not "odd" itself, so the first expected
        // name is left out of the comparison.
        EXPECT_EQ(extracted, std::set<std::string>(std::next(expected.begin()), expected.end()));
        std::ifstream contents(base / "caf\xe9/caf\xe9");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(contents), {}), "/caf\xe9/caf\xe9");
        // The folder "x" is used again by the next format and must go first. With an error code, a
        // failed removal does not throw.
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(into).toStdString(), ignored);
    }
}

TEST_F(CreationTest, FoldersBringTheirHiddenContentsAndLinksStayLinks)
{
    // The target resolves to the 4 MiB "big.bin". Following the link would store that data, which
    // the size check on "photos/latest" would reveal.
    ASSERT_EQ(::symlink("../big.bin", QFile::encodeName(temp.file("photos/latest")).constData()), 0);
    for (ArchiveFormat format : allArchiveFormats) {
        SCOPED_TRACE(rawValue(format).toStdString());
        const QString archive = temp.file("out/photos." + extensionName(format));
        if (format == ArchiveFormat::sevenZip)
            continue; // read through the 7-Zip tool, covered there
        const auto report = Archives::compress({temp.file("photos")}, archive, format, {});
        ASSERT_EQ(report.completed.size(), 1u);
        // As any file the user makes: what the umask leaves of 0666.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat made {};
        ASSERT_EQ(::stat(QFile::encodeName(archive).constData(), &made), 0);
        // With a umask of 022 this expects 0666 & ~022 = 0644. The umask can only be read by
        // setting it, hence the two calls above; the first leaves it at 0 for a moment.
        EXPECT_EQ(made.st_mode & 0777, 0666 & ~mask);
        EXPECT_EQ(report.completed[0], QUrl::fromLocalFile(archive));
        // One created archive gives one undo step, which moves it to the trash and must have its
        // identity filled in.
        ASSERT_EQ(report.undo.size(), 1u);
        EXPECT_TRUE(report.undo[0].as<storage::UndoStep::Trash>()->identity);
        const auto members = Archives::list(archive, {});
        // This comparison also guarantees that "photos/latest" is present. Without it, the loop
        // below could pass without checking anything.
        EXPECT_EQ(pathsOf(members), (QSet<QString>{"photos/", "photos/2024/", "photos/2024/x.jpg", "photos/.keep",
                                        "photos/latest"}));
        for (const ArchiveMember& m : members) {
            if (m.path == "photos/latest") {
                EXPECT_TRUE(m.link && m.size == 0);
            }
        }
    }
    // No sources: a valid archive without entries.
    Archives::compress({}, temp.file("out/empty.zip"), ArchiveFormat::zip, {});
    EXPECT_TRUE(Archives::list(temp.file("out/empty.zip"), {}).empty());
}

TEST_F(CreationTest, CancellingWhileALargeFileIsWrittenRemovesTheStaging)
{
    platform::CancelToken cancel;
    // The token is set from inside the progress callback when "big.bin" is announced, after
    // "photos" in the source list. compress has to notice it and throw Cancelled instead of
    // returning a report.
    EXPECT_THROW(Archives::compress({temp.file("photos"), temp.file("big.bin")}, temp.file("out/x.tar"),
                     ArchiveFormat::tar, {}, {}, {}, cancel,
                     [&](const QString& name) {
                         if (name == "big.bin")
                             cancel.cancel();
                     }),
        platform::Cancelled);
    EXPECT_EQ(entriesOf(temp.file("out")), QStringList());
    // The journal must be empty as well: a cancelled run clears up after itself and leaves nothing
    // for reconcile.
    EXPECT_EQ(entriesOf(platform::IntentJournal::folder()), QStringList());
}

TEST_F(CreationTest, AKilledCreationLeavesNoPartialArchiveAndIsClearedAtTheNextStart)
{
    // Both sources travel in one variable, joined by a newline that the child splits again.
    // "big.bin" comes first, so the kill falls after the large file.
    const auto child = tarnwick::test::runCommand(tarnwick::test::thisTestProgram(),
        {"--gtest_filter=CreationChild.CompressesUntilKilled"}, 60000,
        {{"TARNWICK_KILL_SOURCES", temp.file("big.bin") + "\n" + temp.file("photos")},
            {"TARNWICK_KILL_DESTINATION", temp.file("out/x.tar.gz")}});
    // A skipped or finished child would exit with 0, so this also shows that the kill took place.
    EXPECT_NE(child.exitCode, 0);
    const QStringList left = entriesOf(temp.file("out"));
    ASSERT_EQ(left.size(), 1) << child.standardOutput.toStdString();
    EXPECT_TRUE(left[0].startsWith(".Tarnwick-archive-"));
    // Calling reconcile stands for the next start. The empty list it returns and the empty folder
    // afterwards are both part of the check.
    EXPECT_EQ(platform::IntentJournal::reconcile(), QStringList());
    EXPECT_EQ(entriesOf(temp.file("out")), QStringList());
}

// Not a TempFolderTest: the child keeps the parent's folders.
TEST(CreationChild, CompressesUntilKilled)
{
    const QString sources = qEnvironmentVariable("TARNWICK_KILL_SOURCES");
    if (sources.isEmpty())
        GTEST_SKIP() << "runs only as the child of the kill test";
    // Killed once the first item is written.
    int announced = 0;
    Archives::compress(sources.split('\n'), qEnvironmentVariable("TARNWICK_KILL_DESTINATION"),
        ArchiveFormat::gzip, {}, {}, {}, {}, [&](const QString&) {
            // SIGKILL cannot be caught, so no destructor or handler runs and the staging file
            // stays for the parent to find.
            if (++announced == 2)
                ::raise(SIGKILL);
        });
}

TEST(CompressionOptionsTest, SwitchesForTheToolAndTheirLimits)
{
    // The fields come out as -mx, -md in KiB, -mfb and -mmt. A zero in the second or third field
    // leaves its switch out, as {5, 0, 0, 4} shows.
    EXPECT_EQ((ArchiveCompressionOptions{5, 0, 0, 4}.arguments(ArchiveFormat::zip)), (QStringList{"-mx=5", "-mmt=4"}));
    EXPECT_EQ((ArchiveCompressionOptions{9, 65536, 64, 8}.arguments(ArchiveFormat::sevenZip)),
        (QStringList{"-mx=9", "-mmt=8", "-m0=LZMA2", "-md=65536k", "-mfb=64"}));
    // Level 0 only stores, so the method, the dictionary and -mfb are dropped even though 1024 and
    // 64 were given.
    EXPECT_EQ((ArchiveCompressionOptions{0, 1024, 64, 2}.arguments(ArchiveFormat::sevenZip)),
        (QStringList{"-mx=0", "-mmt=2"}));
    // Most rows spoil one field at a time: a level of 2, a dictionary for ZIP, -mfb just outside
    // the 5 to 273 that 7-Zip takes, and thread counts of 0 and 257. The last three rows differ
    // only in format, since the tar formats take no switches.
    const std::pair<ArchiveCompressionOptions, ArchiveFormat> refused[] = {
        {{2, 0, 0, 1}, ArchiveFormat::zip},
        {{5, 128, 0, 1}, ArchiveFormat::zip},
        {{5, 0, 4, 1}, ArchiveFormat::sevenZip},
        {{5, 0, 274, 1}, ArchiveFormat::sevenZip},
        {{5, 0, 0, 0}, ArchiveFormat::sevenZip},
        {{5, 0, 0, 257}, ArchiveFormat::sevenZip},
        {{5, 0, 0, 1}, ArchiveFormat::tar},
        {{5, 0, 0, 1}, ArchiveFormat::gzip},
        {{5, 0, 0, 1}, ArchiveFormat::bzip},
    };
    for (const auto& [options, format] : refused) {
        // The trace packs level and threads into one number: level 5 with 257 threads shows as
        // 5257.
        SCOPED_TRACE(options.level * 1000 + options.threads);
        EXPECT_THROW(options.arguments(format), ArchiveFailure);
    }
}
