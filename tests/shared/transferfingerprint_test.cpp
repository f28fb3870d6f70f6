#include "shared/transferfingerprint.h"

#include "platform/digest.h"
#include "platform/paths.h"
#include "platform/processservice.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

using namespace tarnwick;
using platform::Digest;
using platform::DigestAlgorithm;
using shared::TransferFingerprint;

namespace {

class TransferFingerprintTest : public test::TempFolderTest {
protected:
    std::string hexOf(const QString& path) { return Digest::hex(TransferFingerprint::digest(path)).toStdString(); }
    // By the name's bytes, which need not be UTF-8.
    void rawFile(const QByteArray& path, const QByteArray& content)
    {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        ASSERT_EQ(::write(fd, content.constData(), std::size_t(content.size())), content.size());
        ::close(fd);
    }
    void link(const QByteArray& target, const QString& path)
    {
        ASSERT_EQ(::symlink(target.constData(), platform::Paths::encode(path).constData()), 0) << qPrintable(path);
    }
};

std::string sha(const QByteArray& stream)
{
    return Digest::hexOf(DigestAlgorithm::sha256, stream).toStdString();
}

template <std::size_t N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

// The streams of the three entry kinds, as the format lays them out.
QByteArray fileEntry(const QByteArray& relative, const QByteArray& content)
{
    return relative + '\0' + "NSFileTypeRegular" + '\0' + QByteArray::number(content.size()) + ':' + content + '\0';
}
QByteArray linkEntry(const QByteArray& relative, const QByteArray& target)
{
    return relative + '\0' + "NSFileTypeSymbolicLink" + '\0' + QByteArray::number(target.size()) + ':' + target + '\0';
}
QByteArray folderEntry(const QByteArray& relative, const QByteArray& children)
{
    return relative + '\0' + "NSFileTypeDirectory" + '\0' + children + '\0';
}

TEST_F(TransferFingerprintTest, DigestsTheWorkedExampleStream)
{
    const QString top = temp.file(QStringLiteral("top"));
    test::writeFile(top + QStringLiteral("/a"), "abc");
    test::makeFolder(top + QStringLiteral("/d"));
    const QByteArray stream = bytes("\0NSFileTypeDirectory\0"
                                    "/a\0NSFileTypeRegular\0"
                                    "3:abc\0"
                                    "/d\0NSFileTypeDirectory\0\0"
                                    "\0");
    EXPECT_EQ(hexOf(top), sha(stream));
    EXPECT_EQ(Digest::hex(TransferFingerprint::digest(platform::Paths::fileUrl(top))).toStdString(), sha(stream));
}

// Each top entry kind, with the details the format pins: the top's empty
// relative path, "0:" for an empty file, a file across read boundaries,
// links hashed by their stored text and never followed, and children in the
// order of their NFC bytes (upper case first, a decomposed é after f, a name
// that is not UTF-8 by its bytes, hidden names included).
TEST_F(TransferFingerprintTest, StreamsOfFilesLinksAndFolders)
{
    QByteArray large(1024 * 1024 * 2 + 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 + i / 4093);
    test::writeFile(temp.file(QStringLiteral("empty")), {});
    test::writeFile(temp.file(QStringLiteral("large")), large);
    test::makeFolder(temp.file(QStringLiteral("folder")));
    link("missing/target", temp.file(QStringLiteral("dangling")));
    link(platform::Paths::encode(temp.file(QStringLiteral("folder"))), temp.file(QStringLiteral("toFolder")));

    const QString tree = temp.file(QStringLiteral("tree"));
    test::makeFolder(tree + QStringLiteral("/sub/inner"));
    const QByteArray decomposed = "e\xcc\x81";
    const QByteArray notUtf8 = "\xff";
    for (const QByteArray& name : {QByteArray("a"), QByteArray("B"), QByteArray("A"), QByteArray("f"), decomposed,
             notUtf8, QByteArray(".hidden")})
        rawFile(platform::Paths::encode(tree) + '/' + name, name);
    link("../a", tree + QStringLiteral("/sub/up"));

    const QByteArray treeStream = folderEntry({},
        fileEntry("/.hidden", ".hidden") + fileEntry("/A", "A") + fileEntry("/B", "B") + fileEntry("/a", "a")
            + fileEntry("/f", "f") + folderEntry("/sub", folderEntry("/sub/inner", {}) + linkEntry("/sub/up", "../a"))
            + fileEntry("/" + decomposed, decomposed) + fileEntry("/" + notUtf8, notUtf8));
    struct Case {
        QString path;
        QByteArray stream;
    };
    for (const Case& c : {
             Case{temp.file(QStringLiteral("empty")), fileEntry({}, {})},
             Case{temp.file(QStringLiteral("large")), fileEntry({}, large)},
             Case{temp.file(QStringLiteral("folder")), folderEntry({}, {})},
             Case{temp.file(QStringLiteral("dangling")), linkEntry({}, "missing/target")},
             Case{temp.file(QStringLiteral("toFolder")),
                 linkEntry({}, platform::Paths::encode(temp.file(QStringLiteral("folder"))))},
             Case{tree, treeStream},
         }) {
        SCOPED_TRACE(qPrintable(c.path));
        EXPECT_EQ(hexOf(c.path), sha(c.stream));
    }
}

// A copy under another name in another folder compares equal; any change
// below the top does not.
TEST_F(TransferFingerprintTest, EqualForCopiesAndDifferentForEveryChange)
{
    const auto makeTree = [this](const QString& top) {
        test::writeFile(top + QStringLiteral("/a"), "abc");
        test::writeFile(top + QStringLiteral("/d/x"), "");
        link("a", top + QStringLiteral("/l"));
    };
    const QString original = temp.file(QStringLiteral("original"));
    makeTree(original);
    const QString copy = temp.file(QStringLiteral("elsewhere/copy"));
    makeTree(copy);
    const std::string reference = hexOf(original);
    EXPECT_EQ(hexOf(copy), reference);

    struct Change {
        const char* what;
        std::function<void(const QString&)> apply;
    };
    const std::vector<Change> changes{
        {"renamed file", [](const QString& t) { QFile::rename(t + "/a", t + "/b"); }},
        {"renamed folder", [](const QString& t) { QDir(t).rename("d", "e"); }},
        {"content, same size", [](const QString& t) { test::writeFile(t + "/a", "abd"); }},
        {"added byte", [](const QString& t) { test::writeFile(t + "/d/x", QByteArray(1, '\0')); }},
        {"file made a folder",
            [](const QString& t) {
                QFile::remove(t + "/d/x");
                QDir(t).mkpath("d/x");
            }},
        {"link retargeted",
            [this](const QString& t) {
                QFile::remove(t + "/l");
                link("a/", t + "/l");
            }},
        {"link made a file with its target as content",
            [](const QString& t) {
                QFile::remove(t + "/l");
                test::writeFile(t + "/l", "a");
            }},
        {"empty folder added", [](const QString& t) { QDir(t).mkpath("d/y"); }},
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(changes[i].what);
        const QString changed = temp.file(QStringLiteral("changed-%1").arg(i));
        makeTree(changed);
        changes[i].apply(changed);
        EXPECT_NE(hexOf(changed), reference);
    }
}

TEST_F(TransferFingerprintTest, RefusesEntriesThatAreNoFileFolderOrLink)
{
    const QString withPipe = temp.file(QStringLiteral("pipe"));
    test::writeFile(withPipe + QStringLiteral("/a"), "a");
    test::makeFolder(withPipe + QStringLiteral("/deep"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(withPipe + QStringLiteral("/deep/z")).constData(), 0600), 0);

    const QString withSocket = temp.file(QStringLiteral("socket"));
    test::makeFolder(withSocket);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(withSocket + QStringLiteral("/s"));
    ASSERT_LT(std::size_t(socketPath.size()), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    for (const QString& path : {withPipe, withSocket, QStringLiteral("/dev/null")}) {
        SCOPED_TRACE(qPrintable(path));
        try {
            TransferFingerprint::digest(path);
            ADD_FAILURE() << "no failure";
        } catch (const platform::CommandFailure& failure) {
            EXPECT_EQ(failure.message(), QStringLiteral("Unsupported file type in transfer."));
        }
    }
}

TEST_F(TransferFingerprintTest, MissingItemsFailWithTheirPath)
{
    const QString missing = temp.file(QStringLiteral("missing"));
    try {
        TransferFingerprint::digest(missing);
        ADD_FAILURE() << "no failure";
    } catch (const platform::SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.path(), missing);
    }
}

// Root reads every folder; an ordinary user meets the refusal. The child
// run below is this test again as "nobody".
TEST_F(TransferFingerprintTest, UnreadableFolderFailsWithItsPath)
{
    const QByteArray variable = "TARNWICK_FINGERPRINT_LOCKED";
    if (qEnvironmentVariableIsSet(variable)) {
        const QString top = qEnvironmentVariable(variable);
        try {
            TransferFingerprint::digest(top);
            ADD_FAILURE() << "no failure";
        } catch (const platform::SystemError& error) {
            EXPECT_EQ(error.code(), EACCES);
            EXPECT_EQ(error.path(), top + QStringLiteral("/locked"));
        }
        return;
    }
    const QString top = temp.file(QStringLiteral("top"));
    test::writeFile(top + QStringLiteral("/locked/secret"), "s");
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(top + QStringLiteral("/locked")).constData(), 0), 0);
    const auto child
        = test::runTestsAsNobody(QStringLiteral("TransferFingerprintTest.UnreadableFolderFailsWithItsPath"),
            {{QString::fromLatin1(variable), top}});
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.constData() << child.standardError.constData();
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.constData();
}

bool isOpen(const QString& path)
{
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
        if (std::error_code error; std::filesystem::read_symlink(fd.path(), error) == path.toStdString())
            return true;
    return false;
}

int openDescriptors()
{
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// A cancelled token stops the walk at once; cancelled during a file far too
// large to read in the test's time, it stops within that file and closes it.
TEST_F(TransferFingerprintTest, CancellationStopsAndClosesTheFile)
{
    platform::CancelToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(TransferFingerprint::digest(temp.path(), cancelled), platform::Cancelled);

    const QString huge = temp.file(QStringLiteral("huge"));
    test::writeFile(huge, "x");
    ASSERT_TRUE(QFile::resize(huge, qint64(1) << 40)) << "sparse files are needed";
    const int before = openDescriptors();
    platform::CancelToken token;
    bool stopped = false;
    std::atomic<bool> ended = false;
    std::thread worker([&] {
        try {
            TransferFingerprint::digest(huge, token);
        } catch (const platform::Cancelled&) {
            stopped = true;
        }
        ended = true;
    });
    // Reading the whole file would take far longer than the test may; wait
    // until it is open, so the stop comes from within the file.
    while (!ended && !isOpen(platform::Paths::canonical(huge)))
        std::this_thread::yield();
    token.cancel();
    worker.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace

TEST_F(TransferFingerprintTest, ATakenFingerprintIsReusedOnlyWhileNothingInTheTreeChanged)
{
    const QString tree = temp.file(QStringLiteral("tree"));
    const auto makeTree = [this](const QString& top) {
        test::writeFile(top + QStringLiteral("/a"), "abc");
        test::writeFile(top + QStringLiteral("/d/x"), "x");
        link("a", top + QStringLiteral("/l"));
    };
    // Read as if an hour later: every entry has settled by then.
    const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
    // A digest that no read gives: returned only when no read was made.
    const auto forged = [&](const QString& top) {
        auto taken = TransferFingerprint::take(top, {}, later);
        EXPECT_FALSE(taken.stamp.isEmpty());
        taken.digest = "forged";
        return taken;
    };

    makeTree(tree);
    EXPECT_EQ(TransferFingerprint::current(tree, forged(tree)), "forged");
    const auto fresh = TransferFingerprint::take(tree);
    EXPECT_TRUE(fresh.stamp.isEmpty()) << "just written: a write in the same tick could go unseen";
    EXPECT_EQ(TransferFingerprint::current(tree, fresh), TransferFingerprint::digest(tree));

    struct Change {
        const char* what;
        std::function<void(const QString&)> apply;
    };
    const std::vector<Change> changes{
        {"same bytes written again", [](const QString& t) { test::writeFile(t + "/d/x", "x"); }},
        {"mode changed", [](const QString& t) { ::chmod(platform::Paths::encode(t + "/a").constData(), 0600); }},
        {"replaced by an equal file",
            [](const QString& t) {
                test::writeFile(t + "/b", "abc");
                ::rename(platform::Paths::encode(t + "/b").constData(), platform::Paths::encode(t + "/a").constData());
            }},
        {"file added deep", [](const QString& t) { test::writeFile(t + "/d/y", ""); }},
        {"file removed deep", [](const QString& t) { QFile::remove(t + "/d/x"); }},
        {"link retargeted",
            [this](const QString& t) {
                QFile::remove(t + "/l");
                link("d", t + "/l");
            }},
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(changes[i].what);
        const QString changed = temp.file(QStringLiteral("changed-%1").arg(i));
        makeTree(changed);
        const auto taken = forged(changed);
        changes[i].apply(changed);
        EXPECT_EQ(TransferFingerprint::current(changed, taken), TransferFingerprint::digest(changed));
    }
}
