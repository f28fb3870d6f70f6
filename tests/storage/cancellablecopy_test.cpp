/*
 * Drives CancellableCopy::copy on real files in a temporary folder and checks what it reproduces,
 * what it refuses and what is left after a failure or a cancellation. One test needs a user
 * without root's rights, so it starts this same binary again as nobody, with its paths in
 * environment variables. There the childHook initializer makes the copy before main, prints the
 * outcome and ends the process, and the parent compares the printed line.
 */
#include "storage/cancellablecopy.h"

#include "platform/error.h"
#include "storage/storagerecords.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::storage;
using platform::Cancelled;
using platform::CancelToken;
using platform::SystemError;
using tarnwick::test::entriesOf;
using tarnwick::test::makeFolder;
using tarnwick::test::readFile;
using tarnwick::test::writeFile;

namespace {

// Re-executed as nobody: prints "<errno> <path>" of the failure, or "ok".
const int childHook = [] {
    // In an ordinary run the variable is unset, so the initializer returns 0 and the tests go on
    // as usual.
    const char* mode = std::getenv("TARNWICK_TEST_CHILD");
    if (!mode || std::string(mode) != "cancellable-copy")
        return 0;
    try {
        CancellableCopy::copy(QUrl::fromLocalFile(QString::fromUtf8(std::getenv("TARNWICK_TEST_SOURCE"))),
            QUrl::fromLocalFile(QString::fromUtf8(std::getenv("TARNWICK_TEST_DESTINATION"))), {});
        std::printf("ok\n");
    } catch (const SystemError& error) {
        std::printf("%d %s\n", error.code(), error.path().toUtf8().constData());
    }
    // _Exit does not flush stdio buffers, and output to a pipe is held back, so without this flush
    // the parent would read nothing. Leaving through _Exit also keeps the child from running the
    // tests itself.
    std::fflush(stdout);
    std::_Exit(0);
}();

QUrl url(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Neither path exists at the start. Each test makes source a file or a folder as it needs, and
// target must stay absent until the copy, because an existing destination is refused.
class CancellableCopyTest : public test::TempFolderTest {
protected:
    QString source() const { return temp.file(QStringLiteral("source")); }
    QString target() const { return temp.file(QStringLiteral("target")); }
};

TEST_F(CancellableCopyTest, CopiesTreesFilesAndLinksWithTheirMetadata)
{
    writeFile(source() + QStringLiteral("/a.txt"), "a");
    writeFile(source() + QStringLiteral("/sub/b.txt"), "b");
    // Mode 0604 is unlikely to come from a umask, so equal permissions below mean that the mode
    // was carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(source() + QStringLiteral("/sub/b.txt")), 0604), 0);
    // The 0s prefix tells setfattr that the value is base64; getfattr below prints the decoded
    // bytes.
    test::runCommand(QStringLiteral("/usr/bin/setfattr"),
        {"-n", "user.com.apple.metadata:_kMDItemUserTags", "-v", "0sYnBsaXN0", source() + "/a.txt"});
    // The access list goes on the folder, so metadata of folders is checked as well as that of
    // files.
    test::runCommand(QStringLiteral("/usr/bin/setfacl"), {"-m", "u:nobody:rw-", source() + "/sub"});
    // The link leads nowhere, so a copy that followed it would fail instead of making a link.
    ASSERT_EQ(::symlink("../elsewhere", QFile::encodeName(source() + QStringLiteral("/link"))), 0);

    CancellableCopy::copy(url(source()), url(target()), {});
    EXPECT_EQ(readFile(target() + QStringLiteral("/sub/b.txt")), "b");
    EXPECT_EQ(QFileInfo(target() + QStringLiteral("/sub/b.txt")).permissions(),
        QFileInfo(source() + QStringLiteral("/sub/b.txt")).permissions());
    EXPECT_EQ(QFileInfo(target() + QStringLiteral("/a.txt")).lastModified(),
        QFileInfo(source() + QStringLiteral("/a.txt")).lastModified());
    const auto tags = test::runCommand(QStringLiteral("/usr/bin/getfattr"),
        {"-n", "user.com.apple.metadata:_kMDItemUserTags", "--only-values", target() + "/a.txt"});
    EXPECT_EQ(tags.standardOutput, "bplist");
    const auto acl = test::runCommand(QStringLiteral("/usr/bin/getfacl"), {"--omit-header", target() + "/sub"});
    EXPECT_TRUE(acl.standardOutput.contains("user:nobody:rw-")) << acl.standardOutput.toStdString();

    // A link alone is copied as a link with the same target text.
    CancellableCopy::copy(url(source() + QStringLiteral("/link")), url(temp.file(QStringLiteral("link-copy"))), {});
    // readlink adds no terminating NUL. The zeroed buffer supplies it for the string comparison,
    // and 12 is the length of "../elsewhere".
    char text[64] = {};
    ASSERT_EQ(::readlink(QFile::encodeName(temp.file(QStringLiteral("link-copy"))).constData(), text, sizeof text), 12);
    EXPECT_STREQ(text, "../elsewhere");
    EXPECT_TRUE(QFileInfo(temp.file(QStringLiteral("link-copy"))).isSymLink());
}

TEST_F(CancellableCopyTest, AnythingAtTheDestinationIsRefusedWithItsName)
{
    writeFile(source(), "new");
    writeFile(temp.file(QStringLiteral("file.txt")), "old");
    makeFolder(temp.file(QStringLiteral("folder")));
    // An existence check that follows links would report nothing here, yet the name is taken and
    // must be refused like the others.
    ASSERT_EQ(::symlink("missing", QFile::encodeName(temp.file(QStringLiteral("dangling")))), 0);
    for (const QString& name : {QStringLiteral("file.txt"), QStringLiteral("folder"), QStringLiteral("dangling")}) {
        SCOPED_TRACE(name.toStdString());
        try {
            CancellableCopy::copy(url(source()), url(temp.file(name)), {});
            ADD_FAILURE() << "copied over " << name.toStdString();
        } catch (const StorageError& error) {
            EXPECT_EQ(error.kind(), StorageError::Kind::alreadyExists);
            // The expected error is built from the bare name, so the message must name the item by
            // its last path component, not by its full path.
            EXPECT_EQ(error.localizedDescription(), StorageError::alreadyExists(name).localizedDescription());
        }
    }
    EXPECT_EQ(readFile(temp.file(QStringLiteral("file.txt"))), "old");
    // Still empty: the source was not placed inside the existing folder either.
    EXPECT_TRUE(entriesOf(temp.file(QStringLiteral("folder"))).isEmpty());
    EXPECT_TRUE(QFileInfo(temp.file(QStringLiteral("dangling"))).isSymLink());

    // A NUL would shorten a path to another item or name: refused, untouched.
    const QString nul(QChar(0));
    EXPECT_THROW(
        CancellableCopy::copy(url(source() + nul + QStringLiteral("x")), url(target()), {}), platform::SystemError);
    EXPECT_THROW(
        CancellableCopy::copy(url(source()), url(target() + nul + QStringLiteral("x")), {}), platform::SystemError);
    EXPECT_FALSE(QFileInfo::exists(target()));
}

TEST_F(CancellableCopyTest, CancelledCopyLeavesNothing)
{
    // 400 files of 64 KiB, 25 MiB in all, keep the copy busy long enough for the other thread to
    // cancel it midway.
    for (int i = 0; i < 400; ++i)
        writeFile(source() + QStringLiteral("/f%1/data.bin").arg(i), QByteArray(64 * 1024, char(i)));

    CancelToken before;
    before.cancel();
    EXPECT_THROW(CancellableCopy::copy(url(source()), url(target()), before), Cancelled);
    EXPECT_FALSE(QFileInfo::exists(target()));

    // Cancelled from another thread while the tree is being copied.
    CancelToken during;
    std::thread canceller([&] {
        // Waiting for target to appear puts the cancellation after the copy has begun writing. It
        // relies on the copy building the tree under its final name.
        while (!QFileInfo::exists(target()))
            std::this_thread::yield();
        during.cancel();
    });
    EXPECT_THROW(CancellableCopy::copy(url(source()), url(target()), during), Cancelled);
    // The thread holds a reference to the token, so it must end before the token goes out of
    // scope.
    canceller.join();
    EXPECT_FALSE(QFileInfo::exists(target()));
    // The whole temporary folder is compared, so a partial copy under some other name would show
    // up too.
    EXPECT_EQ(entriesOf(temp.path()), QStringList({QStringLiteral("home"), QStringLiteral("source")}));
}

TEST_F(CancellableCopyTest, UnreadableItemFailsWithTheSourcePathAndLeavesNothing)
{
    // A temporary folder is open to its owner only; nobody must be able to pass through it to
    // reach source and drop.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()), 0755), 0);
    writeFile(source() + QStringLiteral("/open.txt"), "open");
    writeFile(source() + QStringLiteral("/closed/inner.txt"), "inner");
    ASSERT_EQ(::chmod(QFile::encodeName(source() + QStringLiteral("/closed")), 0700), 0);
    const QString drop = temp.file(QStringLiteral("drop"));
    makeFolder(drop);
    // Nobody must be able to create the copy here, or the EACCES would come from the destination
    // instead of the closed folder.
    ASSERT_EQ(::chmod(QFile::encodeName(drop), 0777), 0);

    // env sets the three variables and then runs this binary. The /proc/self/exe link is resolved
    // here because inside env it would name env itself.
    const auto output = test::runAsNobody(QStringLiteral("/usr/bin/env"),
        {QStringLiteral("TARNWICK_TEST_CHILD=cancellable-copy"), QStringLiteral("TARNWICK_TEST_SOURCE=") + source(),
            QStringLiteral("TARNWICK_TEST_DESTINATION=") + drop + QStringLiteral("/copy"),
            QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()});
    EXPECT_EQ(output.standardOutput.trimmed(),
        QByteArray::number(EACCES) + ' ' + (source() + QStringLiteral("/closed")).toUtf8())
        << output.standardError.toStdString();
    // Nothing may remain, whether or not open.txt was copied before the closed folder was met.
    EXPECT_TRUE(entriesOf(drop).isEmpty());
}

} // namespace
