/*
 * Drives FileWriters against real files in a temporary folder and reads the results back. A file
 * enters through start() with an open descriptor or through create() with a folder and a name, may
 * get pieces from write() at any offset, and ends with finish(), which can carry the last piece;
 * wait() then settles everything. A piece is either a borrowed pointer, which must stay good until
 * it is written, or a buffer whose ownership is handed over. A failed write comes back as a
 * SystemError from a later call, so the tests that provoke one catch around the hand-overs as well
 * as around wait().
 */
#include "archive/filewriters.h"
#include "platform/error.h"
#include "support/testsupport.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

using namespace tarnwick;
using tarnwick::archive::detail::FileWriters;
using tarnwick::test::readFile;

namespace {

// O_EXCL turns a name used twice into a test failure. The check does not stop the test, so after a
// failed open the caller still gets a descriptor, an invalid one.
platform::FileDescriptor create(const QString& path, int flags = O_WRONLY)
{
    const QByteArray name = QFile::encodeName(path);
    platform::FileDescriptor fd(::open(name.constData(), O_CREAT | O_EXCL | O_CLOEXEC | O_WRONLY, 0600));
    EXPECT_TRUE(fd.valid()) << path.toStdString();
    // The file must exist before it can be opened for reading only, so it is made for writing
    // first and then opened again with the wanted flags.
    if (flags != O_WRONLY)
        fd = platform::FileDescriptor(::open(name.constData(), flags | O_CLOEXEC));
    return fd;
}

std::unique_ptr<char[]> bytesOf(const QByteArray& bytes)
{
    auto data = std::make_unique<char[]>(std::size_t(bytes.size()));
    std::memcpy(data.get(), bytes.constData(), std::size_t(bytes.size()));
    return data;
}

// The step of 7 makes misplaced pieces visible: moving a piece by 1000 bytes changes each byte by
// 7000 mod 256 = 88. The seed does the same for pieces that end up in another file.
QByteArray pattern(char seed, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7);
    return bytes;
}

} // namespace

class FileWritersTest : public tarnwick::test::TempFolderTest { };

// A bound of one byte makes every hand-over wait for the writers.
TEST_F(FileWritersTest, PiecesAtAnyOffsetMakeWholeFilesFinishedByTheLastOne)
{
    // Kept while the writers write from them.
    std::vector<QByteArray> sources;
    for (int i = 0; i < 6; ++i)
        sources.push_back(pattern(char(i), 3000 + i));
    // Declared after sources, so it is destroyed first: the borrowed pointers stay good even if
    // the test ends early.
    FileWriters writers(3, 1);
    for (int i = 0; i < 6; ++i) {
        const QByteArray& whole = sources[std::size_t(i)];
        const auto file = writers.start(create(temp.file(QString::number(i))), temp.file(QString::number(i)));
        // The middle first, then the start, then the end with the finish.
        writers.write(file, 1000, whole.constData() + 1000, 1000);
        writers.write(file, 0, nullptr, 1000, bytesOf(whole.first(1000)));
        FileWriters::Finish finish;
        // Files with an odd number are finished 5000 bytes longer than their data. File 1 gets
        // 3001 bytes and a size of 8001, and the rest must read as zeros.
        finish.size = whole.size() + (i % 2) * 5000;
        // Differs from the 0600 that create() gives, so the check below shows that finish() set
        // it.
        finish.mode = 0640;
        finish.modified = {1000000000 + i, 250};
        writers.finish(file, finish, 2000, whole.constData() + 2000, std::size_t(whole.size() - 2000));
    }
    writers.wait();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(readFile(temp.file(QString::number(i))), sources[std::size_t(i)] + QByteArray((i % 2) * 5000, '\0'));
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(temp.file(QString::number(i))).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        EXPECT_EQ(status.st_mtim.tv_sec, 1000000000 + i);
        EXPECT_EQ(status.st_mtim.tv_nsec, 250);
    }
    EXPECT_EQ(writers.unwritten(), 0);
}

// With and without threads: one file alone is written by wait().
TEST_F(FileWritersTest, TheFirstFailureReachesTheReaderWithItsFileAndStopsTheWriting)
{
    for (const bool alone : {true, false}) {
        SCOPED_TRACE(alone);
        const QString broken = temp.file(alone ? "alone-broken" : "broken");
        const QString later = temp.file(alone ? "alone-later" : "later");
        FileWriters writers(1, 1);
        std::optional<platform::SystemError> failure;
        // The writers may report the failure from a hand-over before wait() is reached, so all the
        // calls stand inside the try.
        try {
            // Opened for reading only: its write fails.
            const auto file = writers.start(create(broken, O_RDONLY), broken);
            writers.finish(file, {}, 0, nullptr, 4, bytesOf("data"));
            if (!alone) {
                const auto next = writers.start(create(later), later);
                writers.write(next, 0, nullptr, 4, bytesOf("more"));
                writers.finish(next, {}, 4, nullptr, 3, bytesOf("end"));
            }
            writers.wait();
        } catch (const platform::SystemError& error) {
            failure = error;
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), EBADF);
        EXPECT_EQ(failure->path(), broken);
        EXPECT_EQ(readFile(broken), "");
        if (!alone) {
            EXPECT_EQ(readFile(later), "");
        }
        // The failure was already thrown once; it must stay and be thrown again to whoever asks
        // next.
        EXPECT_THROW(writers.check(), platform::SystemError);
    }
}

// Files the writers make themselves, many more than wake a writer at once:
// each whole, and one whose name is taken fails with its path and is not
// written over.
TEST_F(FileWritersTest, FilesTheWritersMakeAreWholeAndANameTakenFailsWithItsPath)
{
    tarnwick::test::makeFolder(temp.file("made"));
    // Shared, so the folder's descriptor stays open for as long as a waiting file needs it.
    const auto folder = std::make_shared<const platform::FileDescriptor>(
        ::open(QFile::encodeName(temp.file("made")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder->valid());
    {
        FileWriters writers(4);
        for (int i = 0; i < 1000; ++i) {
            // Each file holds its own number as text, so bytes that reach the wrong file show.
            const QByteArray name = QByteArray::number(i);
            const auto file = writers.create(folder, name, temp.file("made/" + QString::number(i)));
            writers.finish(file, {}, 0, nullptr, std::size_t(name.size()), bytesOf(name));
        }
        writers.wait();
    }
    for (int i = 0; i < 1000; i += 111)
        EXPECT_EQ(readFile(temp.file("made/" + QString::number(i))), QByteArray::number(i));

    tarnwick::test::writeFile(temp.file("made/taken"), "theirs");
    FileWriters writers(2);
    std::optional<platform::SystemError> failure;
    try {
        for (const QByteArray name : {QByteArray("before"), QByteArray("taken")}) {
            const auto file = writers.create(folder, name, temp.file("made/" + QString::fromLatin1(name)));
            writers.finish(file, {}, 0, nullptr, 4, bytesOf("ours"));
        }
        writers.wait();
    } catch (const platform::SystemError& error) {
        failure = error;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), EEXIST);
    EXPECT_EQ(failure->path(), temp.file("made/taken"));
    EXPECT_EQ(readFile(temp.file("made/taken")), "theirs");
}

// Tiny files, each with a copy of its folder's descriptor as an extraction
// hands them over, come faster than one writer makes them: the hand-over
// waits before the copies can use up the process's descriptors.
TEST_F(FileWritersTest, WaitingFilesHoldABoundedNumberOfDescriptors)
{
    // Whatever descriptor the listing itself opens is in each count alike and drops out of the
    // differences below.
    const auto openDescriptors = [] { return tarnwick::test::entriesOf(QStringLiteral("/proc/self/fd")).size(); };
    tarnwick::test::makeFolder(temp.file("made"));
    const platform::FileDescriptor folder(
        ::open(QFile::encodeName(temp.file("made")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    const qsizetype before = openDescriptors();
    constexpr int files = 5000;
    qsizetype peak = 0;
    {
        FileWriters writers(1);
        for (int i = 0; i < files; ++i) {
            const QByteArray name = QByteArray::number(i);
            // A new descriptor for every file: 5000 of them at once would pass the usual soft
            // limit of 1024.
            auto copy = std::make_shared<const platform::FileDescriptor>(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
            const auto file = writers.create(std::move(copy), name, temp.file("made/" + QString::number(i)));
            writers.finish(file, {}, 0, nullptr, std::size_t(name.size()), bytesOf(name));
            // Counting is slow, so only every hundredth hand-over is sampled, which gives 50
            // samples.
            if (i % 100 == 99)
                peak = std::max(peak, openDescriptors() - before);
        }
        writers.wait();
    }
    EXPECT_LT(peak, 700);
    // The writers are gone by now, so a difference here means that a copy of the folder's
    // descriptor was leaked.
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(tarnwick::test::entriesOf(temp.file("made")).size(), files);
    EXPECT_EQ(readFile(temp.file("made/4999")), "4999");
}
