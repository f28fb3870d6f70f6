/*
 * These tests run the metadata service on real files in a temporary folder and compare its
 * digests, sizes, tags and mode bits with fixed values and with what coreutils, find and lstat
 * report. The helpers measure without calling the service, so expected and actual values come from
 * separate routes. Refusals by the kernel are tested in two halves: RefusalsAsNobody prepares the
 * files, then starts a child run as nobody and passes the paths through two environment variables.
 * MetadataServiceChild reads them and makes the assertions there, while the parent checks the
 * child's exit code and output.
 */
#include "storage/metadataservice.h"

#include "platform/error.h"
#include "storage/findertags.h"
#include "storage/processservice.h"
#include "storage/storagerecords.h"
#include "support/testsupport.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace tarnwick;
using storage::MetadataService;

namespace {

// Environment variables that carry the paths to the child run. An unset childTree also tells the
// child test that it is in an ordinary run and has to skip.
const char* const childTree = "TARNWICK_METADATA_CHILD_TREE";
const char* const childFile = "TARNWICK_METADATA_CHILD_FILE";

QUrl urlOf(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Uses lstat, so a link would report its own mode and not its target's. The mask keeps setuid,
// setgid and sticky beside the nine permission bits and drops the file type: 0106640 becomes
// 06640. If lstat fails the test is marked as failed but goes on, with 0 from the zeroed struct.
mode_t modeOf(const QString& path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 07777;
}

// The digest as the coreutils tool prints it.
QString toolDigest(const QString& tool, const QString& path)
{
    const auto out = test::runCommand(QStringLiteral("/usr/bin/") + tool, {path});
    EXPECT_EQ(out.exitCode, 0);
    // The tools print the digest, blanks and then the file name, so the part before the first
    // blank is the digest.
    return QString::fromLatin1(out.standardOutput.split(' ').value(0));
}

// Adds up the sizes of the entries of one find type letter. The root is included, so type d also
// counts the tree's top folder, just as du does.
qint64 sumOfFind(const QString& root, const QString& type)
{
    // The doubled backslash hands find a literal backslash and n, which its printf turns into the
    // line break.
    const auto out = test::runCommand(QStringLiteral("/usr/bin/find"),
        {root, QStringLiteral("-type"), type, QStringLiteral("-printf"), QStringLiteral("%s\\n")});
    qint64 total = 0;
    // The output ends in a line break, so the last piece is empty; toLongLong makes 0 of it and
    // the total is unaffected.
    for (const QByteArray& line : out.standardOutput.split('\n'))
        total += line.toLongLong();
    return total;
}

class MetadataServiceTest : public test::TempFolderTest { };

TEST_F(MetadataServiceTest, HashesAgreeWithCoreutils)
{
    // The size is 123 bytes past a mebibyte, so the data does not end on a round block boundary.
    // The fixed seed gives the same bytes on every run, and the loop fills the whole uninitialized
    // buffer before it is used.
    QByteArray random(1024 * 1024 + 123, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& byte : random)
        byte = char(generator.bounded(256));
    const struct {
        QString name;
        QByteArray bytes;
    } files[] = {{QStringLiteral("empty"), {}}, {QStringLiteral("one-mebibyte"), random.left(1024 * 1024)},
        {QStringLiteral("more"), random}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name.toStdString());
        const QString path = temp.file(file.name);
        test::writeFile(path, file.bytes);
        const storage::FileHashes hashes = MetadataService::hashes(urlOf(path));
        EXPECT_EQ(hashes.md5, toolDigest(QStringLiteral("md5sum"), path));
        EXPECT_EQ(hashes.sha1, toolDigest(QStringLiteral("sha1sum"), path));
        EXPECT_EQ(hashes.sha256, toolDigest(QStringLiteral("sha256sum"), path));
        EXPECT_EQ(hashes.sha512, toolDigest(QStringLiteral("sha512sum"), path));
    }
    // The known SHA-256 of no input at all, so this case does not depend on the tool's output. It
    // reuses the file written in the loop.
    EXPECT_EQ(MetadataService::hashes(urlOf(temp.file(QStringLiteral("empty")))).sha256,
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

    platform::CancelToken cancelled;
    cancelled.cancel();
    // The file exists and could be hashed, so only the token, cancelled beforehand, can cause this
    // exception.
    EXPECT_THROW(MetadataService::hashes(urlOf(temp.file(QStringLiteral("more"))), cancelled), platform::Cancelled);
    EXPECT_THROW(MetadataService::hashes(urlOf(temp.file(QStringLiteral("missing")))), platform::SystemError);
}

TEST_F(MetadataServiceTest, DirectorySizeCountsRegularFilesAndEveryEntry)
{
    const QString small = temp.file(QStringLiteral("small"));
    test::makeFolder(small);
    // The pair is bytes, then entries. The folder asked about is not an entry of itself, so an
    // empty one gives 0 and 0.
    EXPECT_EQ(MetadataService::directorySize(urlOf(small)), std::make_pair(std::int64_t(0), std::int64_t(0)));
    test::writeFile(small + QStringLiteral("/ten"), "0123456789");
    test::makeFolder(small + QStringLiteral("/sub"));
    // The file and the subfolder make 2 entries, but only the file adds bytes; the subfolder's own
    // size is left out.
    EXPECT_EQ(MetadataService::directorySize(urlOf(small)), std::make_pair(std::int64_t(10), std::int64_t(2)));

    // Hidden entries, nesting, a link (adds no bytes) and a fifo.
    const QString tree = temp.file(QStringLiteral("tree"));
    test::writeFile(tree + QStringLiteral("/a/b/c/deep.bin"), QByteArray(5000, 'x'));
    test::writeFile(tree + QStringLiteral("/.hidden/file"), QByteArray(333, 'y'));
    test::writeFile(tree + QStringLiteral("/top"), QByteArray(70000, 'z'));
    ASSERT_TRUE(QFile::link(tree + QStringLiteral("/top"), tree + QStringLiteral("/a/link")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree + QStringLiteral("/a/fifo")).constData(), 0600), 0);
    // A second name of a file counts its size again.
    ASSERT_EQ(::link(QFile::encodeName(tree + QStringLiteral("/a/b/c/deep.bin")).constData(),
                  QFile::encodeName(tree + QStringLiteral("/a/hard")).constData()),
        0);
    const auto [bytes, entries] = MetadataService::directorySize(urlOf(tree));
    // 5000 for deep.bin, 5000 again for its second name, 333 and 70000 make 80333. Following the
    // link to top would add another 70000.
    EXPECT_EQ(bytes, 80333);
    EXPECT_EQ(bytes, sumOfFind(tree, QStringLiteral("f")));
    const auto all
        = test::runCommand(QStringLiteral("/usr/bin/find"), {tree, QStringLiteral("-mindepth"), QStringLiteral("1")});
    // Without the root, find prints one line for each entry. Here that is 10: four folders, four
    // regular file names, the link and the fifo.
    EXPECT_EQ(entries, all.standardOutput.count('\n'));
    // du -sb also counts the folders' and the link's own sizes, and the
    // hard-linked file once.
    const auto du = test::runCommand(QStringLiteral("/usr/bin/du"), {QStringLiteral("-sb"), tree});
    // The hard link's second 5000 is taken off, leaving 75333, and then the sizes of the folders
    // and the link are added. The fifo has size 0 and needs no term.
    EXPECT_EQ(du.standardOutput.split('\t').value(0).toLongLong(),
        bytes - 5000 + sumOfFind(tree, QStringLiteral("d")) + sumOfFind(tree, QStringLiteral("l")));

    platform::CancelToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(MetadataService::directorySize(urlOf(tree), cancelled), platform::Cancelled);
}

TEST_F(MetadataServiceTest, DirectorySizeOfSomethingElseIsNotADirectory)
{
    const QString file = temp.file(QStringLiteral("file"));
    test::writeFile(file, "x");
    const QString folder = temp.file(QStringLiteral("folder"));
    test::makeFolder(folder);
    const QString link = temp.file(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(folder, link));
    // The link leads to a real folder and is still refused, so it must not be followed. A missing
    // path gives the same kind here, whereas hashes throws a SystemError for one.
    for (const QString& path : {file, link, temp.file(QStringLiteral("missing"))}) {
        SCOPED_TRACE(path.toStdString());
        try {
            MetadataService::directorySize(urlOf(path));
            ADD_FAILURE() << "sized something that is no folder";
        } catch (const storage::StorageError& error) {
            EXPECT_EQ(error.kind(), storage::StorageError::Kind::notDirectory);
        }
    }
}

TEST_F(MetadataServiceTest, SetTagsUsesEachItemsOwnCatalog)
{
    const QString first = temp.file(QStringLiteral("first"));
    const QString second = temp.file(QStringLiteral("second"));
    test::writeFile(first, "1");
    test::writeFile(second, "2");
    const shared::NamedTag work(QUuid::createUuid(), QStringLiteral("Work"), 2);
    // Gives only the first file a catalog with Work in it. The stored form of a tag is its name, a
    // line break and its number.
    storage::NativeTags::save({QStringLiteral("Work\n2")}, {work}, urlOf(first));

    MetadataService::setTags({QStringLiteral("work"), QStringLiteral("Home")}, {urlOf(first), urlOf(second)});
    // The typed "work" matches the catalog entry regardless of case and takes its spelling and
    // number. The second file has no such entry, so there the word stays as typed. Home comes
    // first although it was passed second.
    EXPECT_EQ(
        storage::NativeTags::read(urlOf(first)), (QStringList{QStringLiteral("Home"), QStringLiteral("Work\n2")}));
    // Home was added as a tag but not to the catalog, which still holds just the one entry.
    EXPECT_EQ(storage::NativeTags::managed(urlOf(first)), std::vector<shared::NamedTag>{work});
    EXPECT_EQ(storage::NativeTags::read(urlOf(second)), (QStringList{QStringLiteral("Home"), QStringLiteral("work")}));

    platform::CancelToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(MetadataService::setTags({QStringLiteral("X")}, {urlOf(second)}, cancelled), platform::Cancelled);
    // The cancelled call must leave the earlier two tags in place and not replace them with X.
    EXPECT_EQ(storage::NativeTags::read(urlOf(second)).size(), 2);
}

TEST_F(MetadataServiceTest, SetPermissionsKeepsSpecialBitsAndStopsAtLinks)
{
    const QString file = temp.file(QStringLiteral("file"));
    const QString folder = temp.file(QStringLiteral("folder"));
    const QString link = temp.file(QStringLiteral("link"));
    const QString last = temp.file(QStringLiteral("last"));
    test::writeFile(file, "x");
    test::makeFolder(folder);
    test::writeFile(last, "x");
    ASSERT_TRUE(QFile::link(file, link));
    // The modes are set explicitly because the umask affects those of newly created files. Both
    // carry special bits, which the three digits given later must not clear.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 06755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(last).constData(), 0644), 0);

    // Four digits are refused, so the text cannot reach the special bits. The signed and blank-led
    // entries have the right length but a lenient number parser could accept them, and the last
    // one consists of digits that are not ASCII.
    for (const QString& bad :
        {QStringLiteral("64"), QStringLiteral("6444"), QStringLiteral("648"), QStringLiteral("695"),
            QStringLiteral("+64"), QStringLiteral("-64"), QStringLiteral(" 64"), QString(), QString::fromUtf8("٦٤٤")}) {
        SCOPED_TRACE(bad.toStdString());
        try {
            MetadataService::setPermissions(bad, {urlOf(file)});
            ADD_FAILURE() << "accepted";
        } catch (const storage::CommandFailure& failure) {
            EXPECT_EQ(failure.message(), QStringLiteral("Enter three octal digits, for example 644 or 755."));
        }
    }
    EXPECT_EQ(modeOf(file), mode_t(06755));
    // An empty list of items with valid digits is no error.
    MetadataService::setPermissions(QStringLiteral("644"), {});

    MetadataService::setPermissions(QStringLiteral("640"), {urlOf(file), urlOf(folder)});
    // Only the low nine bits are replaced: 06755 with 640 becomes 06640, and the folder's 01777
    // becomes 01640.
    EXPECT_EQ(modeOf(file), mode_t(06640));
    EXPECT_EQ(modeOf(folder), mode_t(01640));
    MetadataService::setPermissions(QStringLiteral("000"), {urlOf(folder)});
    EXPECT_EQ(modeOf(folder), mode_t(01000));

    // A link to a folder, named with a trailing separator, is still a link.
    const QString folderLink = temp.file(QStringLiteral("folder-link"));
    ASSERT_TRUE(QFile::link(folder, folderLink));
    // The trailing separator makes the kernel resolve the link, so lstat on the path as given
    // would see the folder and 777 would land there.
    EXPECT_THROW(MetadataService::setPermissions(QStringLiteral("777"), {urlOf(folderLink + QStringLiteral("/"))}),
        storage::CommandFailure);
    EXPECT_EQ(modeOf(folder), mode_t(01000));

    try {
        MetadataService::setPermissions(QStringLiteral("600"), {urlOf(folder), urlOf(link), urlOf(last)});
        ADD_FAILURE() << "changed a link";
    } catch (const storage::CommandFailure& failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("Edit permissions on the link's target instead."));
    }
    // Items are handled in order up to the first failure, with no rollback: the folder keeps its
    // new mode, the link's target is unchanged and the last file is never reached.
    EXPECT_EQ(modeOf(folder), mode_t(01600));
    EXPECT_EQ(modeOf(file), mode_t(06640));
    EXPECT_EQ(modeOf(last), mode_t(0644));
}

TEST_F(MetadataServiceTest, RefusalsAsNobody)
{
    // Nobody has to pass through this folder. Otherwise the child would be refused here, and the
    // error would not name the secret folder.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    const QString tree = temp.file(QStringLiteral("tree"));
    test::writeFile(tree + QStringLiteral("/open/file"), "12345");
    test::writeFile(tree + QStringLiteral("/secret/inside"), "x");
    test::writeFile(tree + QStringLiteral("/zz-after"), "123");
    ASSERT_EQ(::chmod(QFile::encodeName(tree + QStringLiteral("/secret")).constData(), 0700), 0);
    const QString file = temp.file(QStringLiteral("root-file"));
    test::writeFile(file, "x");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);

    const auto child
        = test::runTestsAsNobody(QStringLiteral("MetadataServiceChild.*"), {{childTree, tree}, {childFile, file}});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString() << child.standardError.toStdString();
    // The exit code is also 0 when the child test skips itself, so the line reporting one passed
    // test is what proves that it ran.
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.toStdString();
    EXPECT_EQ(modeOf(file), mode_t(0644));
}

// Runs only in the child of RefusalsAsNobody, as nobody.
TEST(MetadataServiceChild, UnreadableFolderAndForeignFile)
{
    const QString tree = qEnvironmentVariable(childTree);
    const QString file = qEnvironmentVariable(childFile);
    if (tree.isEmpty())
        GTEST_SKIP() << "runs as nobody in a child of RefusalsAsNobody";
    // Root bypasses these permission checks, so neither of the refusals below would occur.
    ASSERT_NE(::getuid(), 0u);
    try {
        // An unreadable subfolder ends the sum with an error naming that folder, and not with a
        // total that silently lacks it.
        MetadataService::directorySize(urlOf(tree));
        ADD_FAILURE() << "summed past an unreadable folder";
    } catch (const platform::SystemError& error) {
        EXPECT_EQ(error.code(), EACCES);
        EXPECT_EQ(error.path(), tree + QStringLiteral("/secret"));
    }
    try {
        MetadataService::setPermissions(QStringLiteral("777"), {urlOf(file)});
        ADD_FAILURE() << "nobody changed root's file";
    } catch (const platform::SystemError& error) {
        // EPERM and not EACCES: the path can be reached, but only the owner or a privileged
        // process may change the mode.
        EXPECT_EQ(error.code(), EPERM);
        EXPECT_EQ(error.path(), file);
    }
}

} // namespace
