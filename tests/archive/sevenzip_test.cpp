/*
 * Tests archive work done through the 7zz tool, from the text it prints to the files that end up
 * on disk. The listing tests feed text straight to SevenZipService::parseListing(); the fixture's
 * tests mostly go through Archives and run the tool on a small tree. Two tests put a shell script
 * in the tool's place by way of TARNWICK_TEST_SEVENZIP, which holds for the whole process and so
 * is cleared again at their end. One test starts this program again as an unprivileged user, and
 * the child learns through its environment where to work. Where an extraction is meant to fail,
 * its output folder must be empty afterwards.
 */
#include "archive/archiveservice.h"
#include "archive/sevenzipservice.h"
#include "archivefixtures.h"
#include "storage/processservice.h"
#include "storage/storageservice.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::archive;
using tarnwick::test::entriesOf;
using tarnwick::test::failureOf;
using tarnwick::test::makeFolder;
using tarnwick::test::readFile;
using tarnwick::test::runTool;
using tarnwick::test::writeFile;

namespace {

// For listings that should give exactly one member. When there is none, a default member is
// returned, so the caller's own check fails too instead of reading past the end.
ArchiveMember only(const QString& listing)
{
    const auto members = SevenZipService::parseListing(listing);
    EXPECT_EQ(members.size(), 1u);
    return members.empty() ? ArchiveMember{} : members[0];
}

} // namespace

TEST(SevenZipListingTest, BlocksBecomeMembers)
{
    EXPECT_TRUE(SevenZipService::parseListing("").empty());
    EXPECT_TRUE(SevenZipService::parseListing("\n\n\n").empty());

    // The tool's prompts are not part of the listing; for an archive with
    // hidden names it prints the longer one.
    for (const char* prompt : {"Enter password:", "Enter password (will not be echoed):"}) {
        SCOPED_TRACE(prompt);
        EXPECT_EQ(only(QString::fromLatin1(prompt) + "\nPath = a\nSize = 1\n").path, "a");
        EXPECT_EQ(only("\n" + QString::fromLatin1(prompt) + "\n\nPath = a\nSize = 1\n").path, "a");
    }
    // The key ends at the first " = ", so the rest of the line may hold the same signs. The block
    // also counts without a line feed at its end.
    EXPECT_EQ(only("Path = a = b\nSize = 0").path, "a = b");
    // Only a line feed ends a line: a name keeps NEL, the line and paragraph
    // separators, a carriage return, and bytes of a letter that end as NEL's
    // do ("Å" is C3 85).
    for (const QString name : {QStringLiteral("\u00C5.txt"), QStringLiteral("a\u0085b"), QStringLiteral("a\u2028b"),
             QStringLiteral("a\u2029b"), QStringLiteral("a\rb\x0b")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(only("Path = " + name + "\nSize = 0").path, name);
    }
    // Paths are put in one form: empty and "." parts go, and so does a leading "./" or a slash
    // after a name that is not a folder.
    EXPECT_EQ(only("Path = a//b/./c\nSize = 0").path, "a/b/c");
    EXPECT_EQ(only("Path = ./a/b/\nSize = 0").path, "a/b");

    struct Folder {
        const char* block;
        std::optional<std::uint16_t> permissions;
    };
    // Any one sign is enough for a folder: "Folder = +", a D among the attributes, or a mode that
    // starts with d. The second row shows that "Folder = -" does not outweigh the D. Permissions
    // come only from the rwx text; without it they stay unset and do not become 0.
    const Folder folders[] = {
        {"Path = dir\nFolder = +\nSize = 0", std::nullopt},
        {"Path = dir\nFolder = -\nAttributes = D_ drwxr-xr-x\nSize = 0", 0755},
        {"Path = dir\nAttributes = RD\nSize = 0", std::nullopt},
        {"Path = dir\nAttributes = HD drwx------\nSize = 0", 0700},
        {"Path = dir\nMode = drwxr-x---\nSize = 0", 0750},
    };
    for (const Folder& f : folders) {
        SCOPED_TRACE(f.block);
        const ArchiveMember m = only(f.block);
        // The listing says "dir"; a folder's path gets a slash at its end, and the rest of the
        // code can rely on that.
        EXPECT_EQ(m.path, "dir/");
        EXPECT_TRUE(m.directory);
        EXPECT_EQ(m.posixPermissions, f.permissions);
    }

    EXPECT_EQ(only("Path = f\nSize = 3\nAttributes = A_ -rw-r--r--").posixPermissions, 0644);
    EXPECT_EQ(only("Path = f\nSize = 3\nAttributes = A").posixPermissions, std::nullopt);
    // The s means execute plus set-user: the execute bit is kept and the set-user bit dropped, so
    // 04755 becomes 0755.
    EXPECT_EQ(only("Path = f\nSize = 3\nAttributes = A_ -rwsr-xr-x").posixPermissions, 0755);
    // The l in the mode says that it is a link, but the listing does not say where to. The target
    // stays unset, which differs from an empty one.
    const ArchiveMember symbolic = only("Path = l\nSize = 3\nAttributes = A_ lrwxrwxrwx");
    EXPECT_TRUE(symbolic.link);
    EXPECT_FALSE(symbolic.linkTarget);
    // A hard link sets both flags, so code that asks only for link sees hard links as well. The
    // empty "Symbolic Link" beside it must not win.
    const ArchiveMember hard = only("Path = h\nSize = 0\nSymbolic Link = \nHard Link = x");
    EXPECT_TRUE(hard.link && hard.hardLink);
    EXPECT_EQ(hard.linkTarget, "x");
    // What the tool prints for every member of a tar: both keys, empty.
    const ArchiveMember plain = only("Path = f\nSize = 1\nSymbolic Link = \nHard Link = ");
    EXPECT_FALSE(plain.link || plain.hardLink);

    // The fraction of a second is dropped and the time is taken as UTC, whatever the machine's own
    // zone.
    EXPECT_EQ(only("Path = f\nSize = 1\nModified = 2024-05-06 07:08:09.1234567").modified,
        QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
    // A date without a time is not guessed at: the member gets the fixed value for an unknown
    // time.
    EXPECT_EQ(only("Path = f\nSize = 1\nModified = 2024-05-06").modified, ArchiveMember::distantPast());
}

TEST(SevenZipListingTest, ADoubtfulListingFailsWhole)
{
    // One bad block fails the whole listing, since a skipped member would go unnoticed. A missing
    // size counts like an unreadable one. A line without " = " may be the rest of a name with a
    // line break in it, so it is refused as well. Paths are checked while the listing is read,
    // before any extraction can use them.
    const std::pair<const char*, const char*> cases[] = {
        {"Path = a\nSize = -1", "Incomplete archive listing."},
        {"Path = a\nSize = ten", "Incomplete archive listing."},
        {"Path = a", "Incomplete archive listing."},
        {"Path = a\nPath = b\nSize = 1", "Ambiguous archive listing."},
        {"Path = a\nSize = 1\nsecond line of a name", "Unsupported archive entry name or listing."},
        {"Path = ./\nSize = 0", "Empty archive entry."},
        {"Path = ../x\nSize = 0", "Archive path escapes the destination: ../x"},
        {"Path = a/../../x\nSize = 0", "Archive path escapes the destination: a/../../x"},
        {"Path = c:/x\nSize = 0", "Archive path escapes the destination: c:/x"},
        {"Path = a\\b\nSize = 0", "Archive contains an unsafe path: a\\b"},
    };
    for (const auto& [listing, message] : cases) {
        SCOPED_TRACE(listing);
        EXPECT_EQ(failureOf([&] { SevenZipService::parseListing(listing); }).toStdString(), message);
    }
    // The same key in two blocks is fine; so is one name in two blocks,
    // which extraction settles.
    EXPECT_EQ(SevenZipService::parseListing("Path = a\nSize = 1\n\nPath = b\nSize = 1").size(), 2u);
    // "./a" is brought to "a" first, so these are two members of one name, and both are kept.
    EXPECT_EQ(SevenZipService::parseListing("Path = a\nSize = 1\n\nPath = ./a\nSize = 2").size(), 2u);
}

TEST(SevenZipListingTest, PasswordsGoToStandardInputTwice)
{
    EXPECT_EQ(SevenZipService::input({}), std::nullopt);
    // The password goes out as UTF-8, where ä is C3 A4, and each copy ends with a line feed.
    EXPECT_EQ(SevenZipService::input(QStringLiteral("pä")), QByteArray("p\xc3\xa4\np\xc3\xa4\n"));
    // A line break inside the password would end the tool's line early, and the remainder would be
    // taken for the second answer.
    for (const QString& bad : {QStringLiteral("a\nb"), QStringLiteral("a\rb"), QStringLiteral("a") + QChar(0)})
        EXPECT_EQ(failureOf([&] { SevenZipService::input(bad); }),
            "Archive passwords cannot contain line breaks or NUL characters.");
}

// Gives each test a folder docs with a short file, a large one that does not compress and a link,
// and an empty folder out. The umask is fixed for the test and put back afterwards.
class SevenZipTest : public tarnwick::test::TempFolderTest {
protected:
    void SetUp() override
    {
        m_umask = ::umask(022);
        writeFile(temp.file("src/docs/a.txt"), "alpha");
        writeFile(temp.file("src/docs/big.bin"), randomBytes(300000));
        ::symlink("a.txt", QFile::encodeName(temp.file("src/docs/link")).constData());
        makeFolder(temp.file("out"));
    }
    void TearDown() override { ::umask(m_umask); }

    // A xorshift generator with a fixed start, so every run sees the same bytes. The start must
    // not be 0, since xorshift never leaves 0. The bytes hardly compress, and the split test
    // counts on that for its number of volumes.
    static QByteArray randomBytes(int size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        quint32 x = 2463534242u;
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        return bytes;
    }

private:
    mode_t m_umask = 022;
};

TEST_F(SevenZipTest, APasswordProtected7zWithHiddenNamesListsAndExtractsWithItsPassword)
{
    const QString archive = temp.file("secret.7z");
    const auto report = Archives::compress({temp.file("src/docs")}, archive, ArchiveFormat::sevenZip, "pässword");
    ASSERT_EQ(report.completed.size(), 1u);
    // Nothing of the work in progress may stay beside the finished archive.
    EXPECT_EQ(entriesOf(temp.path()).filter(".Tarnwick"), QStringList());

    const auto members = Archives::list(archive, "pässword");
    QStringList paths;
    for (const ArchiveMember& m : members)
        paths << m.path;
    paths.sort();
    EXPECT_EQ(paths, (QStringList{"docs/", "docs/a.txt", "docs/big.bin", "docs/link"}));
    // The tool is never left waiting for a password: the user is asked for
    // it, or told it is wrong.
    const std::pair<QString, QString> refusals[] = {
        {{}, "This archive is encrypted. Enter its password."}, {"wrong", "The archive password is wrong."}};
    for (const auto& [password, message] : refusals) {
        try {
            Archives::list(archive, password);
            ADD_FAILURE() << "listed with " << password.toStdString();
        } catch (const ArchiveFailure& failure) {
            EXPECT_EQ(failure.localizedDescription(), message);
        }
    }
    // Names in the clear, data encrypted: the same request at extraction.
    const QString plain = temp.file("plain.7z");
    // -mhe=off leaves the names readable, so the archive can be listed without a password and the
    // lack of one shows only when the data is needed.
    runTool("/usr/bin/7zz", {"a", "-bd", "-psecret", "-mhe=off", plain, "docs/a.txt"}, temp.file("src"));
    try {
        Archives::extract(plain, temp.path(), {}, {});
        ADD_FAILURE() << "extracted without its password";
    } catch (const ArchiveFailure& failure) {
        EXPECT_EQ(failure.localizedDescription(), "This archive is encrypted. Enter its password.");
    }

    const auto extracted = Archives::extract(archive, temp.file("out"), {}, "pässword");
    EXPECT_EQ(extracted.completed[0], QUrl::fromLocalFile(temp.file("out/secret")));
    EXPECT_EQ(tarnwick::test::treeOf(temp.file("out/secret/docs")), tarnwick::test::treeOf(temp.file("src/docs")));
}

TEST_F(SevenZipTest, AListingLongerThanOneReadOfTheToolsOutputArrivesWhole)
{
    // Names of two- and three-byte characters: the tool's output arrives
    // in pieces that end inside a character or a line.
    QStringList expected;
    // Each name takes 30 bytes in UTF-8 besides its number, so the paths alone come to about 100
    // KB of output.
    for (int i = 0; i < 3000; ++i) {
        const QString name = QStringLiteral("many/dossier-\u00e9t\u00e9/\u65e5\u672c-%1.txt").arg(i);
        writeFile(temp.file(name), QByteArray::number(i));
        expected << name;
    }
    runTool("/usr/bin/7zz", {"a", "-t7z", "-bd", temp.file("many.7z"), "many"}, temp.path());
    QStringList paths;
    std::int64_t bytes = 0;
    for (const ArchiveMember& m : Archives::list(temp.file("many.7z"), {})) {
        // Folders are listed too, but the expected names hold only files.
        if (m.directory)
            continue;
        paths << m.path;
        bytes += m.size;
    }
    paths.sort();
    expected.sort();
    EXPECT_EQ(paths, expected);
    // Each file holds its number as text: 0 to 9 take one byte, 10 to 99 two, 100 to 999 three and
    // 1000 to 2999 four, 10890 in all.
    EXPECT_EQ(bytes, 10 + 90 * 2 + 900 * 3 + 2000 * 4);
}

TEST_F(SevenZipTest, SplitArchivesArriveAsVolumesInOrderAndOpenFromTheFirst)
{
    const QString archive = temp.file("out/set.7z");
    // 300000 bytes that do not compress fill two volumes of 102400 and leave about 95200 for a
    // third.
    const auto report = Archives::compress({temp.file("src/docs")}, archive, ArchiveFormat::sevenZip, {}, 100 * 1024);
    ASSERT_EQ(report.completed.size(), 3u);
    EXPECT_EQ(report.completed[0], QUrl::fromLocalFile(archive + ".001"));
    EXPECT_EQ(report.completed[2], QUrl::fromLocalFile(archive + ".003"));
    // Each volume is a file of its own, so undoing the work needs a step for each of them.
    EXPECT_EQ(report.undo.size(), 3u);
    EXPECT_EQ(entriesOf(temp.file("out")), (QStringList{"set.7z.001", "set.7z.002", "set.7z.003"}));

    const QString out = temp.file("unpacked");
    makeFolder(out);
    // Only the first volume is named; the others must be found beside it, because big.bin is
    // longer than any one volume. The output folder loses just the ".001" and is called set.7z.
    Archives::extract(archive + ".001", out, {"docs/big.bin"}, {});
    EXPECT_EQ(entriesOf(out + "/set.7z/docs"), QStringList{"big.bin"});
    EXPECT_EQ(readFile(out + "/set.7z/docs/big.bin"), readFile(temp.file("src/docs/big.bin")));

    // A product whose name is taken moves nothing.
    const auto again = failureOf(
        [&] { Archives::compress({temp.file("src/docs")}, archive, ArchiveFormat::sevenZip, {}, 100 * 1024); });
    EXPECT_EQ(again, "‘set.7z.001’ already exists. Choose a different name.");
    // Still three: the refused attempt neither added a file nor took one away.
    EXPECT_EQ(entriesOf(temp.file("out")).size(), 3);
}

// A source named like a pattern is only itself: its siblings that the
// pattern would match stay out, through creation and through an edit's add.
TEST_F(SevenZipTest, ASourceNamedLikeAPatternTakesNothingElseAlong)
{
    // Each of the four names matches the pattern "a*", and each has two letters and so matches
    // "a?" as well. Were a source read as a pattern, its siblings would turn up in the listing.
    for (const char* name : {"a*", "a?", "ab", "ac"})
        writeFile(temp.file(QStringLiteral("pattern/") + QLatin1String(name)), name);
    const QString archive = temp.file("out/pattern.7z");
    Archives::compress({temp.file("pattern/a*")}, archive, ArchiveFormat::sevenZip, "pw");
    QStringList paths;
    for (const ArchiveMember& member : Archives::list(archive, "pw"))
        paths << member.path;
    EXPECT_EQ(paths, QStringList{"a*"});
    storage::StorageService storage;
    // The empty string is the folder inside the archive to add to, here its top.
    Archives::edit(archive, {ArchiveEdit::Add{{QUrl::fromLocalFile(temp.file("pattern/a?"))}, ""}}, "pw", storage);
    paths.clear();
    for (const ArchiveMember& member : Archives::list(archive, "pw"))
        paths << member.path;
    paths.sort();
    EXPECT_EQ(paths, QStringList({"a*", "a?"}));
}

TEST_F(SevenZipTest, ToolRequestsItCannotServeAreRefusedBeforeAnythingStays)
{
    // A file named docs beside a folder named docs: inside an archive both would get the same
    // name.
    writeFile(temp.file("other/docs"), "same name");
    const QString out = temp.file("out/x.zip");
    // The calls are stored and run later in the loop, so they refer to out and the fixture by
    // reference; both outlive them. 1023 is one byte below the smallest volume allowed.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { SevenZipService::compress({temp.file("src/docs")}, out, ArchiveFormat::tar, {}, {}, {}); },
            "Split archives use ZIP or 7z format."},
        {[&] { SevenZipService::compress({temp.file("src/docs"), temp.file("other/docs")}, out, ArchiveFormat::zip, {}, {}, {}); },
            "Select uniquely named items to archive."},
        {[&] { Archives::compress({temp.file("src/docs")}, out, ArchiveFormat::zip, {}, 1023); },
            "Volumes must be at least 1 KiB."},
        {[&] { Archives::compress({temp.file("src/docs")}, out, ArchiveFormat::sevenZip, "a\nb"); },
            "Archive passwords cannot contain line breaks or NUL characters."},
        {[&] { Archives::compress({temp.file("src/docs")}, out, ArchiveFormat::zip, {}, {}, ArchiveCompressionOptions{2, 0, 0, 1}); },
            "Invalid compression options."},
    };
    for (const auto& [call, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(failureOf(call).toStdString(), message);
        // Every row uses the same target path, so a file left by one would spoil the rows after it
        // as well as fail here.
        EXPECT_EQ(entriesOf(temp.file("out")), QStringList());
    }
    // A tuned zip with no sources goes through the tool and holds nothing.
    const auto report = Archives::compress({}, out, ArchiveFormat::zip, {}, {}, ArchiveCompressionOptions{9, 0, 0, 2});
    EXPECT_EQ(entriesOf(temp.file("out")), QStringList{"x.zip"});
    EXPECT_TRUE(Archives::list(out, {}).empty());
}

TEST_F(SevenZipTest, LinksFromTheToolStayInsideAndHardLinksOutsideTheSelectionGetTheirData)
{
    // A chain that leaves only through another link.
    makeFolder(temp.file("chain/p/s"));
    ::symlink("..", QFile::encodeName(temp.file("chain/p/s/q")).constData());
    ::symlink("p/s/q/../../evil", QFile::encodeName(temp.file("chain/r")).constData());
    // From p/s, q leads up to p, so r climbs out of the top, although its text alone reads as
    // p/evil. The target need not exist: the link is archived as it stands.
    runTool("/usr/bin/7zz", {"a", "-t7z", "-snl", "-bd", temp.file("chain.7z"), temp.file("chain/p"), temp.file("chain/r")});
    EXPECT_EQ(failureOf([&] { Archives::extract(temp.file("chain.7z"), temp.file("out"), {}, {}); }),
        "Archive symbolic link escapes the destination.");
    EXPECT_EQ(entriesOf(temp.file("out")), QStringList());

    // A tar read through the tool as the first volume of a split set.
    makeFolder(temp.file("hl/a"));
    makeFolder(temp.file("hl/b"));
    writeFile(temp.file("hl/a/data"), "payload");
    ::link(QFile::encodeName(temp.file("hl/a/data")).constData(), QFile::encodeName(temp.file("hl/b/link")).constData());
    // Folder a is packed first, so a/data carries the bytes and b/link is only a hard link to it.
    // The ending .001 is what sends this tar through the tool.
    runTool("/usr/bin/bsdtar", {"-cf", temp.file("links.tar.001"), "a", "b"}, temp.file("hl"));
    // Only the link is selected. Its bytes must be fetched from a/data, yet folder a must not
    // appear in the result.
    Archives::extract(temp.file("links.tar.001"), temp.file("out"), {"b/link"}, {});
    EXPECT_EQ(entriesOf(temp.file("out/links.tar")), QStringList{"b"});
    EXPECT_EQ(readFile(temp.file("out/links.tar/b/link")), "payload");
}

// The tool takes members by name and sends every member of a name: the
// last one's bytes stay, as for the other kinds, and the report names it.
TEST_F(SevenZipTest, AMemberStoredTwiceKeepsTheLastAndSaysSo)
{
    writeFile(temp.file("dup/docs/a.txt"), "first");
    writeFile(temp.file("dup/docs/b.txt"), "second, longer");
    writeFile(temp.file("dup/docs/c.txt"), "between");
    const QString archive = temp.file("twice.7z");
    // The tool's rename does not look for a member of the new name.
    runTool("/usr/bin/7zz", {"a", "-t7z", "-bd", archive, "docs"}, temp.file("dup"));
    // b.txt takes the name of a.txt, so the archive holds "first" and after it "second, longer"
    // under one name. The different lengths would also show a mix of one member's size with the
    // other's bytes.
    runTool("/usr/bin/7zz", {"rn", "-bd", archive, "docs/b.txt", "docs/a.txt"});
    QStringList paths;
    for (const ArchiveMember& m : Archives::list(archive, {}))
        paths << m.path;
    EXPECT_EQ(paths.count("docs/a.txt"), 2);

    const QString stored = "The archive holds more than one file named ‘docs/a.txt’: the last of each was extracted.";
    // selected is what extraction is asked for, with an empty set meaning everything; made is what
    // must then be in docs. A folder is selected by its name with the slash and brings all it
    // holds.
    const struct {
        const char* title;
        QSet<QString> selected;
        QStringList made;
    } cases[] = {
        {"everything", {}, {"a.txt", "c.txt"}},
        {"the name", {"docs/a.txt"}, {"a.txt"}},
        {"its folder", {"docs/"}, {"a.txt", "c.txt"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const QString out = temp.file(QStringLiteral("out/%1").arg(++n));
        makeFolder(out);
        const storage::OperationReport report = Archives::extract(archive, out, c.selected, {});
        EXPECT_EQ(entriesOf(out + "/twice/docs"), c.made);
        EXPECT_EQ(readFile(out + "/twice/docs/a.txt"), "second, longer");
        // The extraction succeeds all the same: this entry tells the user about the duplicate and
        // does not mean that files are missing.
        EXPECT_EQ(report.errors, QStringList{stored});
    }
    // A preview asks for the one name under a cap.
    ExtractionOptions preview;
    preview.maxBytes = 1024;
    const QString out = temp.file("out/preview");
    makeFolder(out);
    Archives::extract(archive, out, {"docs/a.txt"}, {}, {}, preview);
    EXPECT_EQ(readFile(out + "/twice/docs/a.txt"), "second, longer");
    // An edit rebuilds the archive from what was extracted, and says so.
    storage::StorageService storage;
    const storage::OperationReport edited
        = Archives::edit(archive, {ArchiveEdit::Rename{"docs/c.txt", "d.txt"}}, {}, storage);
    EXPECT_EQ(edited.errors, QStringList{stored});
    paths.clear();
    for (const ArchiveMember& m : Archives::list(archive, {}))
        paths << m.path;
    paths.sort();
    // One docs/a.txt is left: rebuilding from the extracted files has dropped the earlier
    // duplicate for good, which is why the edit must report it.
    EXPECT_EQ(paths, QStringList({"docs/", "docs/a.txt", "docs/d.txt"}));
}

TEST_F(SevenZipTest, ANameTheToolPrintsChangedFailsExtractionAndLeavesNothing)
{
    // The tool lists a line break in a name as "_": that name is not in the
    // archive, so its data cannot be asked for.
    writeFile(temp.file("odd/line\nbreak.txt"), "x");
    runTool("/usr/bin/7zz", {"a", "-t7z", "-bd", temp.file("odd.7z"), temp.file("odd")});
    const auto members = Archives::list(temp.file("odd.7z"), {});
    // The folder comes first and the file second; the line below relies on that order.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].path, "odd/line_break.txt");
    // The listing promises one byte, but the tool finds no member of the printed name and sends
    // none. The count of bytes catches this, and the message is therefore about the size.
    EXPECT_EQ(failureOf([&] { Archives::extract(temp.file("odd.7z"), temp.file("out"), {}, {}); }),
        "Extracted entry size does not match its header.");
    EXPECT_EQ(entriesOf(temp.file("out")), QStringList());
}

TEST_F(SevenZipTest, CancellingStopsTheToolAndRemovesTheStaging)
{
    const QString archive = temp.file("docs.7z");
    runTool("/usr/bin/7zz", {"a", "-t7z", "-snl", "-bd", archive, temp.file("src/docs")});
    platform::CancelToken cancel;
    ExtractionOptions options;
    // Cancels from inside the extraction, when it reports the large file, so the tool is already
    // at work. The callback only sets the token; the extraction has to notice it and throw.
    options.progress = [&](const QString& path) {
        if (path.endsWith("big.bin"))
            cancel.cancel();
    };
    EXPECT_THROW(Archives::extract(archive, temp.file("out"), {}, {}, cancel, options), platform::Cancelled);
    EXPECT_EQ(entriesOf(temp.file("out")), QStringList());
}

TEST_F(SevenZipTest, TheToolSeesOnlyTheArchiveAndMustBeOursAlone)
{
    // A stand-in for the tool that reports what it can reach.
    writeFile(temp.file("secret.txt"), "visible");
    const QString tool = temp.file("tools/7zz");
    // The script answers in the form of a listing. Its path is the contents of secret.txt, or
    // "hidden" when that cannot be read, and its size is the number of entries in the home folder,
    // 0 also when there is no such folder.
    writeFile(tool, "#!/bin/sh\n"
                    "echo \"Path = $(cat " + QFile::encodeName(temp.file("secret.txt")) + " 2>/dev/null || echo hidden)\"\n"
                    "echo \"Size = $(ls \"$HOME\" 2>/dev/null | wc -l)\"\n");
    ASSERT_EQ(::chmod(QFile::encodeName(tool).constData(), 0755), 0);
    const QString archive = temp.file("any.7z");
    // Need not be a real archive, since the script never opens it.
    writeFile(archive, "7z");
    qputenv("TARNWICK_TEST_SEVENZIP", QFile::encodeName(tool));
    const auto members = Archives::list(archive, {});
    ASSERT_EQ(members.size(), 1u);
    // The file exists and is readable to this test, so "hidden" shows that the tool was run where
    // it cannot reach it.
    EXPECT_EQ(members[0].path, "hidden");
    EXPECT_EQ(members[0].size, 0);

    // The same script was accepted a moment ago with 0755. Now anyone may write to it, and the
    // mode alone must be enough for a refusal.
    ASSERT_EQ(::chmod(QFile::encodeName(tool).constData(), 0777), 0);
    EXPECT_EQ(failureOf([&] { Archives::list(archive, {}); }),
        "The archive tool can be changed by other users and was not run.");
    qunsetenv("TARNWICK_TEST_SEVENZIP");
}

// The tool hands over the selected files' bytes one after another; each is
// cut off at its listed size and checked against its listed CRC-32. A tool
// that sends more, fewer or other bytes is stopped there, and nothing is
// placed.
TEST_F(SevenZipTest, AToolThatSendsOtherBytesThanListedIsStoppedAndLeavesNothing)
{
    const QString archive = temp.file("any.7z");
    writeFile(archive, "7z");
    // The listing gives a.txt three bytes and b.txt two, so "abcde" is cut into "abc" and "de".
    // With "abc" the first file is whole and the second gets nothing. With "abXde" the sizes are
    // right and only the checksum of a.txt tells.
    const struct {
        const char* title;
        const char* sent;
        const char* failure; // none: extracted
    } cases[] = {
        {"exactly the listed bytes", "abcde", nullptr},
        {"more than listed", "abcdeXYZ", "Extracted entry size does not match its header."},
        {"fewer than listed", "abc", "Extracted entry size does not match its header."},
        {"other bytes", "abXde", "The archive is damaged: a member's contents do not match its checksum."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const QString tool = temp.file(QStringLiteral("tools/%1/7zz").arg(++n));
        // The tool's first argument picks the answer: l prints the listing and x sends the row's
        // bytes with nothing between the files.
        writeFile(tool, QByteArray("#!/bin/sh\n"
                                   "case \"$1\" in\n"
                                   "l) printf 'Path = a.txt\\nSize = 3\\nCRC = 352441C2\\n\\n"
                                   "Path = b.txt\\nSize = 2\\nCRC = 7D90298B\\n' ;;\n"
                                   "x) printf '")
                + c.sent + "' ;;\nesac\n");
        ASSERT_EQ(::chmod(QFile::encodeName(tool).constData(), 0755), 0);
        // Replaced for each row, because every script has a path of its own.
        qputenv("TARNWICK_TEST_SEVENZIP", QFile::encodeName(tool));
        const QString out = temp.file(QStringLiteral("out/%1").arg(n));
        makeFolder(out);
        if (!c.failure) {
            Archives::extract(archive, out, {}, {});
            EXPECT_EQ(readFile(out + "/any/a.txt"), "abc");
            EXPECT_EQ(readFile(out + "/any/b.txt"), "de");
        } else {
            EXPECT_EQ(failureOf([&] { Archives::extract(archive, out, {}, {}); }).toStdString(), c.failure);
            EXPECT_EQ(entriesOf(out), QStringList());
        }
    }
    qunsetenv("TARNWICK_TEST_SEVENZIP");
}

// An archive of nothing names its (empty) list of sources in a file the tool
// reads: an ordinary user's tool must be able to.
TEST_F(SevenZipTest, AnOrdinaryUserMakesAnArchiveOfNothing)
{
    const QString home = temp.file("nobody-home");
    makeFolder(home);
    // The child runs as another user: it must be able to write in its home and to pass through the
    // temporary folder above it.
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    // The home and all the XDG folders point into the one place the child can write to, so nothing
    // of the calling user's is needed.
    const auto child = tarnwick::test::runTestsAsNobody("SevenZipChild.*",
        {{"TARNWICK_EMPTY_ARCHIVE_FOLDER", home}, {"HOME", home}, {"XDG_CACHE_HOME", home + "/cache"},
            {"XDG_DATA_HOME", home + "/data"}, {"XDG_STATE_HOME", home + "/state"},
            {"XDG_CONFIG_HOME", home + "/config"}});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    // An exit code of 0 is not enough: a filter that matches nothing, or a test that is skipped,
    // gives 0 too.
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
    EXPECT_TRUE(QFileInfo::exists(home + "/empty.7z"));
}

// The child's half of the test above. In an ordinary run the variable is not set and it skips
// itself; when it is set, it names the folder to work in.
TEST(SevenZipChild, MakesAnArchiveOfNothing)
{
    const QString folder = qEnvironmentVariable("TARNWICK_EMPTY_ARCHIVE_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as the unprivileged child";
    tarnwick::test::ensureCoreApplication();
    Archives::compress({}, folder + "/empty.7z", ArchiveFormat::sevenZip, {});
    EXPECT_TRUE(QFileInfo::exists(folder + "/empty.7z"));
}
