/*
 * Checks in-memory digests against well-known values, then takes them as the measure for files
 * read in chunks. File contents come from a generator with a fixed seed, so a failure can be
 * repeated. The last test sends one algorithm and then four through the same errors and
 * cancellations, and finally cancels from another thread while files are being read.
 */
#include "platform/digest.h"

#include "platform/error.h"
#include "support/testsupport.h"

#include <QRandomGenerator>

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

using namespace tarnwick;
using platform::Digest;
using platform::DigestAlgorithm;

namespace {

class DigestTest : public test::TempFolderTest { };

// The seed is fixed, so equal sizes give equal bytes in each run. The loop fills the whole array,
// which starts out uninitialized.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

TEST_F(DigestTest, KnownDigestsOfEmptyInput)
{
    EXPECT_EQ(Digest::hexOf(DigestAlgorithm::md5, {}), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(Digest::hexOf(DigestAlgorithm::sha1, {}), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_EQ(Digest::hexOf(DigestAlgorithm::sha256, {}),
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // Not empty input: the digest of "abc", compared by its first 16 hex digits, that is 8 bytes.
    EXPECT_EQ(Digest::hexOf(DigestAlgorithm::sha512, "abc").left(16), QStringLiteral("ddaf35a193617aba"));
}

TEST_F(DigestTest, FileDigestsMatchInMemoryDigestsAcrossChunkBoundaries)
{
    static constexpr std::array all{
        DigestAlgorithm::md5, DigestAlgorithm::sha1, DigestAlgorithm::sha256, DigestAlgorithm::sha512};
    const std::size_t chunk = 4096;
    // Sizes around one chunk catch a lost or doubled byte at the edge. The last, 5 * 4096 + 17 =
    // 20497, takes five full chunks and a rest of 17 bytes.
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(chunk - 1), qsizetype(chunk),
             qsizetype(chunk + 1), qsizetype(5 * chunk + 17)}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = randomBytes(size);
        const QString path = temp.file(QStringLiteral("f%1").arg(size));
        test::writeFile(path, bytes);
        const auto digests = platform::digestFile(path, all, {}, chunk);
        // The loop below indexes digests by position in all, so the results must be as many as the
        // algorithms and in their order.
        ASSERT_EQ(digests.size(), all.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(Digest::hex(digests[i]), Digest::hexOf(all[i], bytes));
    }
}

TEST_F(DigestTest, FailuresAndCancellation)
{
    // One digest, and four, which run on threads of their own: a failure or
    // a cancellation must stop those too, never leave them waiting.
    const std::vector<DigestAlgorithm> one{DigestAlgorithm::sha256};
    const std::vector<DigestAlgorithm> all{
        DigestAlgorithm::md5, DigestAlgorithm::sha1, DigestAlgorithm::sha256, DigestAlgorithm::sha512};
    for (const auto& algorithms : {one, all}) {
        SCOPED_TRACE(algorithms.size());
        const QString missing = temp.file(QStringLiteral("missing"));
        try {
            platform::digestFile(missing, algorithms, {});
            ADD_FAILURE() << "read a missing file";
        } catch (const platform::SystemError& error) {
            EXPECT_EQ(error.code(), ENOENT);
            EXPECT_EQ(error.path(), missing);
        }
        try {
            // On Linux a folder can be opened for reading, and it is the read that fails with
            // EISDIR.
            platform::digestFile(temp.path(), algorithms, {});
            ADD_FAILURE() << "read a folder";
        } catch (const platform::SystemError& error) {
            EXPECT_EQ(error.code(), EISDIR);
        }

        const QString path = temp.file(QStringLiteral("data"));
        // Three chunks at 4096 bytes each (4096, 4096 and 1808), with the token cancelled before
        // the first.
        test::writeFile(path, randomBytes(10000));
        platform::CancelToken token;
        token.cancel();
        EXPECT_THROW(platform::digestFile(path, algorithms, token, 4096), platform::Cancelled);
        // An empty file reads nothing, so there is no chunk to check before.
        const QString empty = temp.file(QStringLiteral("empty"));
        test::writeFile(empty, {});
        EXPECT_EQ(platform::digestFile(empty, algorithms, token).size(), algorithms.size());
    }

    // Cancelled while the threads work on a later chunk.
    const QString large = temp.file(QStringLiteral("large"));
    test::writeFile(large, randomBytes(4 << 20));
    platform::CancelToken later;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        later.cancel();
    });
    try {
        // 4 MiB in 4096-byte chunks is 1024 chunks a run, and 50 runs give the cancellation time
        // to fall amid the work. Ending without Cancelled is accepted too: what matters is that
        // the call returns and no thread hangs.
        for (int run = 0; run < 50; ++run)
            platform::digestFile(large, all, later, 4096);
    } catch (const platform::Cancelled&) {
    }
    // The thread refers to later, and destroying a thread that was not joined would end the
    // program.
    canceller.join();
    EXPECT_TRUE(later.isCancelled());
}

} // namespace
