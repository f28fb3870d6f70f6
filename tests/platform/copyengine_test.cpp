/*
 * Runs CopyEngine::copy on real trees and compares the result with the source through lstat and
 * the system's attribute and ACL tools. The fixture supplies source and destination paths in a
 * temporary folder, and buildTree fills the source with varied metadata. Further tests cover
 * refused destinations, cancelling from the progress callback, full volumes and a source that
 * changes during the copy; after a failure they look for leftovers. One test needs an unprivileged
 * user: it starts this same program again as nobody, and a hook that runs before main does the
 * copy and prints the outcome.
 */
#include "platform/copyengine.h"

#include "platform/error.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::test::makeFolder;
using tarnwick::test::runCommand;
using tarnwick::test::writeFile;

namespace {

// Re-executed as the user nobody: "copy <source> <destination>" prints
// "<errno> <path>" of the failure, or "ok".
const int childHook = [] {
    // This runs while static objects are initialised. In an ordinary run the variable is unset and
    // the program goes on to its tests; in the child the hook exits the process, so no test runs
    // there.
    const char* mode = std::getenv("TARNWICK_TEST_CHILD");
    if (!mode || std::string(mode) != "copy")
        return 0;
    const char* source = std::getenv("TARNWICK_TEST_SOURCE");
    const char* destination = std::getenv("TARNWICK_TEST_DESTINATION");
    try {
        CopyEngine::copy(QString::fromUtf8(source), QString::fromUtf8(destination));
        std::printf("ok\n");
    } catch (const SystemError& error) {
        std::printf("%d %s\n", error.code(), error.path().toUtf8().constData());
    }
    // _Exit does not flush stdio buffers, so without this the line could be lost when standard
    // output is a pipe.
    std::fflush(stdout);
    std::_Exit(0);
}();

QString self()
{
    // The link is resolved here because the path is handed to env, and in that process
    // /proc/self/exe would name env itself.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// Uses lstat, so a link is described itself and not its target. A failure is recorded but does not
// stop the test; the caller then gets a zeroed struct.
struct stat linkStatus(const QString& path)
{
    struct stat status { };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status;
}

QByteArray linkText(const QString& path)
{
    char text[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
    // readlink does not end the text with a zero byte, so the length it returns has to be passed
    // on. A failed call gives an empty text.
    return length < 0 ? QByteArray() : QByteArray(text, length);
}

QByteArray tool(const QString& program, const QStringList& arguments)
{
    const auto output = runCommand(program, arguments);
    // A failing tool marks the test as failed but still returns its output, so the comparison that
    // follows runs as well.
    EXPECT_EQ(output.exitCode, 0) << program.toStdString() << ": " << output.standardError.toStdString();
    return output.standardOutput;
}

// Everything `getfattr` and `getfacl` show about one item, without its path.
QByteArray metadataOf(const QString& path)
{
    const QByteArray attributes = tool(QStringLiteral("/usr/bin/getfattr"),
        {QStringLiteral("-d"), QStringLiteral("--absolute-names"), QStringLiteral("-m"), QStringLiteral("^user\\."),
            path});
    const QByteArray acl = tool(QStringLiteral("/usr/bin/getfacl"), {QStringLiteral("--omit-header"), path});
    // Cuts the first line, where getfattr prints the path, since that differs between source and
    // copy. Without attributes there is no output: indexOf gives -1, and mid(0) keeps the empty
    // text.
    return attributes.mid(attributes.indexOf('\n') + 1) + "\n---\n" + acl;
}

void setTimes(const QString& path, std::int64_t seconds, long nanoseconds)
{
    // The first entry is the access time, the second the modification time. They differ by five
    // seconds and one nanosecond, so a copy that swapped them would be noticed. The nanoseconds
    // passed in may be at most 999999998, because one is added.
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds + 5, nanoseconds + 1}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The names of a folder in the order readdir gives them, as the copy meets
// them.
QStringList namesInReadOrder(const QString& folder)
{
    QStringList names;
    DIR* stream = ::opendir(QFile::encodeName(folder).constData());
    if (!stream)
        return names;
    // The order is up to the file system and is kept unsorted, since a test needs to know which
    // entry is met first.
    while (const dirent* entry = ::readdir(stream)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    ::closedir(stream);
    return names;
}

// Neither path exists at the start. Tests make the source themselves and leave the destination
// absent, because an existing entry there is refused.
class CopyEngineTest : public test::TempFolderTest {
protected:
    QString source() const { return temp.file(QStringLiteral("source")); }
    QString destination() const { return temp.file(QStringLiteral("copy")); }

    // A tree with every kind of metadata the engine keeps.
    void buildTree()
    {
        // Giving files to other owners needs root. The ASSERT macros return only from this
        // function, so a failed step does not by itself end the calling test.
        const QString s = source();
        writeFile(s + QStringLiteral("/doc.txt"), "hello, tree");
        writeFile(s + QStringLiteral("/sub/deep.bin"), QByteArray(70000, '\x7f'));
        ASSERT_EQ(::chmod(QFile::encodeName(s + QStringLiteral("/doc.txt")), 04741), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(s + QStringLiteral("/sub")), 0750), 0);
        // Owner and group differ from each other, so a swap of the two shows.
        ASSERT_EQ(::chown(QFile::encodeName(s + QStringLiteral("/sub/deep.bin")), 65534, 100), 0);
        tool(QStringLiteral("/usr/bin/setfattr"),
            {"-n", "user.com.pelmo.tarnwick.tags", "-v", "[\"Red\"]", s + QStringLiteral("/doc.txt")});
        tool(QStringLiteral("/usr/bin/setfattr"), {"-n", "user.xdg.tags", "-v", "Red", s + QStringLiteral("/sub")});
        tool(QStringLiteral("/usr/bin/setfacl"), {"-m", "u:nobody:r--", s + QStringLiteral("/sub/deep.bin")});
        tool(QStringLiteral("/usr/bin/setfacl"), {"-d", "-m", "g:nogroup:rx", s + QStringLiteral("/sub")});
        ASSERT_EQ(::symlink("doc.txt", QFile::encodeName(s + QStringLiteral("/relative-link"))), 0);
        ASSERT_EQ(::symlink("/nowhere/at/all", QFile::encodeName(s + QStringLiteral("/dangling"))), 0);
        ASSERT_EQ(::mkfifo(QFile::encodeName(s + QStringLiteral("/pipe")), 0640), 0);
        // lchown and not chown: for the relative link in the next line, chown would change doc.txt
        // and leave the link's own owner as it was.
        ASSERT_EQ(::lchown(QFile::encodeName(s + QStringLiteral("/pipe")), 1, 2), 0);
        ASSERT_EQ(::lchown(QFile::encodeName(s + QStringLiteral("/relative-link")), 3, 4), 0);
        // Times are set last, because writing a file moves its modification time and creating an
        // entry moves that of its folder.
        setTimes(s + QStringLiteral("/doc.txt"), 1'000'000'000, 123456789);
        setTimes(s + QStringLiteral("/sub/deep.bin"), 1'100'000'000, 1);
        // 999999998 here makes the modification time end in 999999999, the largest nanosecond
        // value there is.
        setTimes(s + QStringLiteral("/relative-link"), 1'200'000'000, 999999999 - 1);
        setTimes(s + QStringLiteral("/sub"), 1'300'000'000, 42);
        setTimes(s, 1'400'000'000, 7);
    }
};

TEST_F(CopyEngineTest, TreeKeepsDataModeTimesAttributesAclsOwnersAndLinks)
{
    buildTree();
    // The empty item stands for the root of the tree, so its own metadata is compared too.
    const QStringList items{"", "/doc.txt", "/sub", "/sub/deep.bin", "/relative-link", "/dangling", "/pipe"};
    // Reading the source moves its access time; the copy keeps the one it found.
    QList<struct stat> before;
    for (const QString& item : items)
        before.append(linkStatus(source() + item));
    std::uint64_t lastProgress = 0;
    CopyEngine::copy(source(), destination(), {}, [&](std::uint64_t bytes) {
        EXPECT_GE(bytes, lastProgress);
        lastProgress = bytes;
    });
    // The 11 bytes of doc.txt and the 70000 of deep.bin; folders, links and the pipe add nothing
    // to the progress.
    EXPECT_EQ(lastProgress, 11u + 70000u);

    for (const QString& item : items) {
        SCOPED_TRACE(item.toStdString());
        const struct stat from = before.at(items.indexOf(item));
        const struct stat to = linkStatus(destination() + item);
        EXPECT_EQ(from.st_mode, to.st_mode);
        EXPECT_EQ(from.st_uid, to.st_uid);
        EXPECT_EQ(from.st_gid, to.st_gid);
        EXPECT_EQ(from.st_mtim.tv_sec, to.st_mtim.tv_sec);
        EXPECT_EQ(from.st_mtim.tv_nsec, to.st_mtim.tv_nsec);
        EXPECT_EQ(from.st_atim.tv_nsec, to.st_atim.tv_nsec);
        EXPECT_EQ(from.st_size, to.st_size);
        // The attribute and ACL tools follow a link and would report on its target, which the
        // dangling one does not have. A link is therefore compared by its text, and the pipe only
        // by the status fields above.
        if (S_ISLNK(from.st_mode)) {
            EXPECT_EQ(linkText(destination() + item), linkText(source() + item));
        } else if (!S_ISFIFO(from.st_mode)) {
            EXPECT_EQ(metadataOf(destination() + item), metadataOf(source() + item));
        }
    }
    EXPECT_EQ(test::readFile(destination() + QStringLiteral("/doc.txt")), "hello, tree");
    // sha256sum prints 64 hex digits and then the path; the paths differ, so only the digits are
    // compared.
    EXPECT_EQ(tool(QStringLiteral("/usr/bin/sha256sum"), {destination() + QStringLiteral("/sub/deep.bin")}).left(64),
        tool(QStringLiteral("/usr/bin/sha256sum"), {source() + QStringLiteral("/sub/deep.bin")}).left(64));
    // The ACL and attribute really are there, not just equally absent.
    EXPECT_TRUE(metadataOf(destination() + QStringLiteral("/sub/deep.bin")).contains("user:nobody:r--"));
    EXPECT_TRUE(metadataOf(destination() + QStringLiteral("/sub")).contains("default:group:nogroup:r-x"));
    EXPECT_TRUE(metadataOf(destination() + QStringLiteral("/doc.txt")).contains("user.com.pelmo.tarnwick.tags"));
}

TEST_F(CopyEngineTest, HardLinksInsideTheCopiedSetStayLinks)
{
    const auto hardLink = [](const QString& from, const QString& to) {
        ASSERT_EQ(::link(QFile::encodeName(from), QFile::encodeName(to)), 0);
    };
    writeFile(source() + QStringLiteral("/a.txt"), "shared");
    makeFolder(source() + QStringLiteral("/sub"));
    hardLink(source() + QStringLiteral("/a.txt"), source() + QStringLiteral("/sub/b.txt"));
    hardLink(source() + QStringLiteral("/a.txt"), source() + QStringLiteral("/c.txt"));
    // Linked only to a name outside the copied set: an ordinary copy.
    writeFile(temp.file(QStringLiteral("outside.txt")), "outside");
    hardLink(temp.file(QStringLiteral("outside.txt")), source() + QStringLiteral("/d.txt"));

    CopyEngine::copy(source(), destination());
    const struct stat a = linkStatus(destination() + QStringLiteral("/a.txt"));
    for (const char* name : {"/sub/b.txt", "/c.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(linkStatus(destination() + QLatin1String(name)).st_ino, a.st_ino);
    }
    // The names a.txt, sub/b.txt and c.txt. A copy linked to the source's inode would show a
    // higher count.
    EXPECT_EQ(a.st_nlink, 3u);
    EXPECT_EQ(test::readFile(destination() + QStringLiteral("/sub/b.txt")), "shared");
    const struct stat d = linkStatus(destination() + QStringLiteral("/d.txt"));
    // In the source d.txt has a count of 2, but its other name lies outside the copied set.
    EXPECT_EQ(d.st_nlink, 1u);
    EXPECT_EQ(test::readFile(destination() + QStringLiteral("/d.txt")), "outside");
}

TEST_F(CopyEngineTest, NoAclIsInheritedFromTheDestinationFolder)
{
    writeFile(source() + QStringLiteral("/a.txt"), "a");
    writeFile(source() + QStringLiteral("/sub/b.txt"), "b");
    const QString into = temp.file(QStringLiteral("shared"));
    makeFolder(into);
    // With a default ACL on the folder, the kernel gives an entry for nobody to whatever is
    // created inside, so a plain create and write would not pass this test.
    tool(QStringLiteral("/usr/bin/setfacl"), {"-d", "-m", "u:nobody:rwx", into});

    CopyEngine::copy(source(), into + QStringLiteral("/copy"));
    for (const char* item : {"", "/a.txt", "/sub", "/sub/b.txt"}) {
        SCOPED_TRACE(item);
        const QString copy = into + QStringLiteral("/copy") + QLatin1String(item);
        // With --skip-base getfacl prints nothing for an item that has only the owner, group and
        // other entries, so empty output means that no ACL was inherited.
        EXPECT_EQ(tool(QStringLiteral("/usr/bin/getfacl"), {"--omit-header", "--skip-base", copy}), "");
        EXPECT_EQ(linkStatus(copy).st_mode & 07777, linkStatus(source() + QLatin1String(item)).st_mode & 07777);
    }
}

TEST_F(CopyEngineTest, LinkSourceIsCopiedAsTheLinkItself)
{
    makeFolder(source());
    writeFile(temp.file(QStringLiteral("target/inside.txt")), "inside");
    // The link leads to a folder with a file in it; a copy that followed the link would produce a
    // folder at the destination.
    ASSERT_EQ(::symlink(QFile::encodeName(temp.file(QStringLiteral("target"))), QFile::encodeName(source() + "/l")), 0);
    CopyEngine::copy(source() + QStringLiteral("/l"), destination());
    EXPECT_TRUE(QFileInfo(destination()).isSymLink());
    EXPECT_EQ(QFileInfo(destination()).symLinkTarget(), temp.file(QStringLiteral("target")));
}

TEST_F(CopyEngineTest, ExistingDestinationIsRefusedAndLeftAlone)
{
    writeFile(source() + QStringLiteral("/a.txt"), "new");
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
    };
    // The dangling link is the subtle case: a check that follows links finds nothing there,
    // although the name is taken.
    const Case cases[] = {
        {"file", [](const QString& p) { writeFile(p, "old"); }},
        {"folder", [](const QString& p) { makeFolder(p + QStringLiteral("/inner")); }},
        {"dangling link", [](const QString& p) { ASSERT_EQ(::symlink("gone", QFile::encodeName(p)), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = temp.file(QStringLiteral("occupied-") + QString::fromLatin1(c.name));
        c.make(target);
        const struct stat before = linkStatus(target);
        try {
            CopyEngine::copy(source() + QStringLiteral("/a.txt"), target);
            ADD_FAILURE() << "copied over an existing entry";
        } catch (const SystemError& error) {
            EXPECT_EQ(error.code(), EEXIST);
            EXPECT_EQ(error.path(), target);
        }
        // Taken with lstat again. A new inode number would show that the entry was replaced, even
        // by one of the same kind and mode.
        const struct stat after = linkStatus(target);
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
    }
    EXPECT_EQ(test::readFile(temp.file(QStringLiteral("occupied-file"))), "old");
    EXPECT_TRUE(QFileInfo::exists(temp.file(QStringLiteral("occupied-folder/inner"))));
}

TEST_F(CopyEngineTest, DestinationWithoutAttributesOrAclsStillGetsTheData)
{
    // ramfs holds neither user attributes nor ACLs.
    const QString mountPoint = temp.file(QStringLiteral("ramfs"));
    makeFolder(mountPoint);
    if (::mount("ramfs", QFile::encodeName(mountPoint).constData(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "mounting a ramfs was refused: " << std::strerror(errno);
    // A scope guard: the deleter unmounts and does not free the string, which belongs to
    // mountPoint and is declared earlier so that it outlives the guard. It is set up only after
    // the mount succeeded, and it also runs when a later check ends the test early. MNT_DETACH
    // lets the unmount go through even if something is still open.
    const std::unique_ptr<const QString, void (*)(const QString*)> unmount(
        &mountPoint, [](const QString* path) { ::umount2(QFile::encodeName(*path).constData(), MNT_DETACH); });
    buildTree();
    const QString target = mountPoint + QStringLiteral("/copy");
    EXPECT_NO_THROW(CopyEngine::copy(source(), target));
    EXPECT_EQ(test::readFile(target + QStringLiteral("/doc.txt")), "hello, tree");
    // The mode, with its setuid bit, has to arrive even though attributes and ACLs cannot.
    EXPECT_EQ(linkStatus(target + QStringLiteral("/doc.txt")).st_mode & 07777, 04741u);
    EXPECT_EQ(QFileInfo(target + QStringLiteral("/sub/deep.bin")).size(), 70000);
}

TEST_F(CopyEngineTest, FolderIntoItselfIsRefused)
{
    writeFile(source() + QStringLiteral("/sub/a.txt"), "a");
    // via-link/copy lies inside the source only after the link is resolved, so comparing the path
    // texts would let it through.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(source() + QStringLiteral("/sub")), QFile::encodeName(temp.file("via-link"))), 0);
    for (const QString& target : {source() + QStringLiteral("/copy"), source() + QStringLiteral("/sub/copy"),
             temp.file(QStringLiteral("via-link/copy"))}) {
        SCOPED_TRACE(target.toStdString());
        try {
            CopyEngine::copy(source(), target);
            ADD_FAILURE() << "copied a folder into itself";
        } catch (const SystemError& error) {
            EXPECT_EQ(error.code(), EINVAL);
        }
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST_F(CopyEngineTest, CancelMidFileLeavesNoPartialDestination)
{
    QByteArray data(48 * 1024 * 1024, Qt::Uninitialized);
    // fillRange counts 32-bit numbers, hence the division by 4; the size must be a multiple of 4
    // to fill the whole buffer.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    writeFile(source() + QStringLiteral("/big.bin"), data);
    writeFile(source() + QStringLiteral("/after.txt"), "after");

    CancelToken cancel;
    std::uint64_t seen = 0;
    EXPECT_THROW(CopyEngine::copy(source(), destination(), cancel,
                     [&](std::uint64_t bytes) {
                         seen = bytes;
                         if (bytes > 0)
                             cancel.cancel();
                     }),
        Cancelled);
    EXPECT_GT(seen, 0u);
    // Fewer bytes than the one big file holds, so the copy stopped inside it and not between two
    // files.
    EXPECT_LT(seen, std::uint64_t(data.size()));
    EXPECT_FALSE(QFileInfo::exists(destination()));
    // Looks for any name containing copy, hidden ones included, so a partial tree under a name
    // derived from the destination is found too.
    EXPECT_TRUE(QDir(temp.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .filter(QStringLiteral("copy"))
                    .isEmpty());

    // A token that is cancelled before the call must stop the copy before the destination appears.
    CancelToken before;
    before.cancel();
    EXPECT_THROW(CopyEngine::copy(source(), destination(), before), Cancelled);
    EXPECT_FALSE(QFileInfo::exists(destination()));
}

// Files of a tree are filled by several threads at once: a cancel stops
// every one of them at its next chunk, not at the end of its file.
TEST_F(CopyEngineTest, CancelStopsEveryFillOfATreeWithinAChunk)
{
    constexpr qsizetype fileBytes = 32 * 1024 * 1024;
    constexpr std::uint64_t chunk = 4 * 1024 * 1024;
    QByteArray data(fileBytes, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    for (int i = 0; i < 4; ++i)
        writeFile(source() + QStringLiteral("/big%1.bin").arg(i), data);

    CancelToken cancel;
    // Plain variables written from the callback: the test relies on progress being reported by one
    // thread at a time.
    std::uint64_t atCancel = 0;
    std::uint64_t seen = 0;
    EXPECT_THROW(CopyEngine::copy(source(), destination(), cancel,
                     [&](std::uint64_t bytes) {
                         seen = bytes;
                         // Only the first report of 4 MiB or more is recorded; later ones still
                         // move seen, which gives the bytes copied after the cancel.
                         if (atCancel == 0 && bytes >= chunk) {
                             atCancel = bytes;
                             cancel.cancel();
                         }
                     }),
        Cancelled);
    ASSERT_GT(atCancel, 0u);
    // Each of the four fills may end the chunk it was in.
    EXPECT_LE(seen - atCancel, 4 * chunk);
    EXPECT_FALSE(QFileInfo::exists(destination()));
}

TEST_F(CopyEngineTest, CancelStopsATreeOfEmptyFoldersAndLinks)
{
    // No data moves after the trigger file, so only a check per item can
    // notice the cancel. The trigger is a file the copy meets before the
    // tree: of names made before and after it, one that lists earlier.
    makeFolder(source());
    const QString tree = source() + QStringLiteral("/tree");
    QStringList candidates;
    for (int i = 0; i < 12; ++i) {
        // Six candidates are made before the tree and six after it, which makes it likely that one
        // lists earlier whether the file system lists old or new entries first.
        if (i == 6)
            makeFolder(tree);
        candidates.append(QStringLiteral("trigger-%1").arg(i));
        writeFile(source() + QLatin1Char('/') + candidates.last(), "t");
    }
    const QStringList order = namesInReadOrder(source());
    const auto first = std::find_if(order.begin(), order.end(), [](const QString& name) { return name != "tree"; });
    if (order.indexOf(*first) > order.indexOf(QStringLiteral("tree")))
        GTEST_SKIP() << "every candidate lists after the tree";
    // One trigger of one byte must remain, because the callback below waits for a total of exactly
    // 1.
    for (const QString& name : candidates) {
        if (name != *first) {
            ASSERT_TRUE(QFile::remove(source() + QLatin1Char('/') + name));
        }
    }
    // Gives 1000 items without any data, so no progress in bytes can come from them. The links
    // point upwards and must not be followed.
    for (int i = 0; i < 500; ++i) {
        const QByteArray folder = QFile::encodeName(tree + QStringLiteral("/f%1").arg(i));
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        ASSERT_EQ(::symlink("..", (folder + "/up").constData()), 0);
    }

    // Cancelled once the trigger's one byte is copied, after its last check.
    CancelToken cancel;
    EXPECT_THROW(CopyEngine::copy(source(), destination(), cancel,
                     [&](std::uint64_t bytes) {
                         if (bytes == 1)
                             cancel.cancel();
                     }),
        Cancelled);
    EXPECT_FALSE(QFileInfo::exists(destination()));
}

TEST_F(CopyEngineTest, SourceSwappedForALinkBeforeItIsOpenedIsNotFollowed)
{
    // Another process keeps exchanging doc with a link to a secret file
    // while doc is copied; a copy holding the secret followed the link.
    writeFile(source() + QStringLiteral("/doc"), "mine");
    writeFile(temp.file(QStringLiteral("secret")), "secret");
    const QByteArray doc = QFile::encodeName(source() + QStringLiteral("/doc"));
    const QByteArray link = QFile::encodeName(source() + QStringLiteral("/link"));
    ASSERT_EQ(::symlink(QFile::encodeName(temp.file(QStringLiteral("secret"))).constData(), link.constData()), 0);
    std::atomic<bool> done = false;
    // RENAME_EXCHANGE swaps the two names in one step, so doc exists at any moment, either as the
    // file or as the link.
    std::thread swapper([&] {
        while (!done)
            ::renameat2(AT_FDCWD, doc.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE);
    });
    int followed = 0;
    // The race is a matter of chance, so it gets up to 3000 tries and ends at the first copy that
    // followed the link.
    for (int i = 0; i < 3000 && followed == 0; ++i) {
        const QString copy = temp.file(QStringLiteral("copy-%1").arg(i));
        try {
            CopyEngine::copy(source() + QStringLiteral("/doc"), copy);
        } catch (const SystemError&) {
            continue; // refused: it changed under the copy
        }
        // Copying doc while it is the link gives a link, which is correct. Reading that copy would
        // lead to the secret file as well, so links are ruled out before the content is compared.
        if (!QFileInfo(copy).isSymLink() && test::readFile(copy) == "secret")
            ++followed;
        ::unlink(QFile::encodeName(copy).constData());
    }
    // Has to come before join, or the swapper would loop for ever. No ASSERT may stand between
    // starting the thread and joining it: its early return would destroy a running std::thread,
    // which ends the program.
    done = true;
    swapper.join();
    EXPECT_EQ(followed, 0);
}

TEST_F(CopyEngineTest, SparseFileStaysSparse)
{
    const QString sparse = source() + QStringLiteral("/sparse.img");
    makeFolder(source());
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Six bytes in the middle of 1 GiB, with a hole of 512 MiB before them and almost as much
        // after.
        ASSERT_TRUE(file.seek(512LL * 1024 * 1024));
        file.write("middle");
        ASSERT_TRUE(file.resize(1024LL * 1024 * 1024));
    }
    CopyEngine::copy(sparse, destination());
    const struct stat copied = linkStatus(destination());
    EXPECT_EQ(copied.st_size, 1024LL * 1024 * 1024);
    // st_blocks counts units of 512 bytes. Less than 1 MiB may be in use for a size of 1 GiB, so
    // writing the holes out as zeros would fail here.
    EXPECT_LT(copied.st_blocks * 512, 1024 * 1024);
    QFile file(destination());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.seek(512LL * 1024 * 1024));
    EXPECT_EQ(file.read(6), "middle");
}

TEST_F(CopyEngineTest, FullFileSystemLeavesNothingHalfCopied)
{
    test::TmpfsMount small(temp.file(QStringLiteral("small")), "size=1m");
    if (!small.mounted())
        GTEST_SKIP() << small.refusal().toStdString();
    writeFile(source() + QStringLiteral("/fits.txt"), "fits");
    // Larger than the whole volume, so it fails whichever file is copied first, while fits.txt
    // alone would succeed.
    writeFile(source() + QStringLiteral("/z-too-big.bin"), QByteArray(3 * 1024 * 1024, 'z'));
    const QString target = small.path() + QStringLiteral("/copy");
    try {
        CopyEngine::copy(source(), target);
        FAIL() << "a 3 MiB file fitted into 1 MiB";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ENOSPC);
        // The error names the source file that could not be copied, not the place where it was
        // being written.
        EXPECT_EQ(error.path(), source() + QStringLiteral("/z-too-big.bin"));
    }
    // Not even the root folder of the copy or the file that fitted may remain; hidden entries
    // count as well.
    EXPECT_TRUE(QDir(small.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(CopyEngineTest, FullFileSystemAmidManyFilesStopsEveryFillAndLeavesNothing)
{
    // Files of a tree are filled while the walk goes on: the one that runs
    // out of space fails the copy with files before and after it under way.
    test::TmpfsMount small(temp.file(QStringLiteral("small")), "size=1m");
    if (!small.mounted())
        GTEST_SKIP() << small.refusal().toStdString();
    // 300 files of 2 KiB hold about 0.6 MiB, but in pages of 4 KiB they take about 1.2 MiB, so
    // even the small files can fill the volume.
    for (const char* folder : {"a", "z"})
        for (int i = 0; i < 150; ++i)
            writeFile(source() + QStringLiteral("/%1/f-%2").arg(QLatin1String(folder)).arg(i), QByteArray(2048, 'f'));
    writeFile(source() + QStringLiteral("/m/too-big.bin"), QByteArray(3 * 1024 * 1024, 'm'));
    const QString target = small.path() + QStringLiteral("/copy");
    try {
        CopyEngine::copy(source(), target);
        FAIL() << "3.6 MiB fitted into 1 MiB";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ENOSPC);
        // Which file runs out of space first depends on how the threads are scheduled, so any path
        // below the source is accepted.
        EXPECT_TRUE(error.path().startsWith(source() + QLatin1Char('/'))) << error.path().toStdString();
    }
    EXPECT_TRUE(QDir(small.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(CopyEngineTest, UnreadableFileInsideATreeFailsWithItsPathAndLeavesNothing)
{
    // nobody reads the tree but not one file in it, and writes the target.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()), 0755), 0);
    writeFile(source() + QStringLiteral("/a-readable.txt"), "ok");
    writeFile(source() + QStringLiteral("/m/secret.txt"), "secret");
    writeFile(source() + QStringLiteral("/z-readable.txt"), "ok");
    ASSERT_EQ(::chmod(QFile::encodeName(source() + QStringLiteral("/m/secret.txt")), 0600), 0);
    const QString drop = temp.file(QStringLiteral("drop"));
    makeFolder(drop);
    ASSERT_EQ(::chmod(QFile::encodeName(drop), 0777), 0);

    // env sets the three variables that childHook reads and then starts this program, which copies
    // as nobody and exits before its tests.
    const auto output = test::runAsNobody(QStringLiteral("/usr/bin/env"),
        {QStringLiteral("TARNWICK_TEST_CHILD=copy"), QStringLiteral("TARNWICK_TEST_SOURCE=") + source(),
            QStringLiteral("TARNWICK_TEST_DESTINATION=") + drop + QStringLiteral("/copy"), self()});
    // The hook exits with 0 even when the copy fails, so another code means that the child did not
    // get as far as reporting.
    ASSERT_EQ(output.exitCode, 0) << output.standardError.toStdString();
    // The expected line is the number of EACCES, a space and the path of the one unreadable file,
    // although readable files lie before and after it by name.
    EXPECT_EQ(output.standardOutput.trimmed(),
        QByteArray::number(EACCES) + ' ' + (source() + QStringLiteral("/m/secret.txt")).toUtf8());
    EXPECT_TRUE(QDir(drop).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace
