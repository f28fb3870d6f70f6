/*
 * Checks that CloudService downloads files by reading them from a provider folder, reports
 * refusals item by item, stops on cancellation, and refuses to evict. The fixture builds the
 * provider folder inside the temporary home, so no real cloud account takes part. A named pipe
 * stands in for a slow provider where the moment of cancellation matters.
 */
#include "storage/clouddownloads.h"

#include "platform/error.h"
#include "storage/processservice.h"
#include "support/testsupport.h"

#include <QFile>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

using namespace tarnwick;
using storage::CloudService;

namespace {

class CloudServiceTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        // A provider folder at its fixed place in the (temporary) home.
        provider = temp.file(QStringLiteral("home/Library/CloudStorage/Drive"));
        test::makeFolder(provider);
    }

    // Only joins the path and creates nothing, so it also serves for names that must be missing.
    QUrl inProvider(const QString& name) const { return QUrl::fromLocalFile(provider + QLatin1Char('/') + name); }

    QString provider;
};

TEST_F(CloudServiceTest, ReadsProviderFilesAndRefusesTheRest)
{
    // An empty request is no error: it gives a report equal to a default one.
    EXPECT_EQ(CloudService::download({}), storage::OperationReport{});

    // Five bytes past 3 MiB, so reading in blocks of a larger power of two ends with a partial
    // one.
    test::writeFile(inProvider(QStringLiteral("big.bin")).toLocalFile(), QByteArray(3 * 1024 * 1024 + 5, 'x'));
    test::writeFile(inProvider(QStringLiteral("empty")).toLocalFile(), {});
    test::makeFolder(inProvider(QStringLiteral("folder")).toLocalFile());
    // The link leads to a file that is accepted under its own name, so its refusal shows that
    // links are not followed.
    ASSERT_TRUE(QFile::link(
        inProvider(QStringLiteral("big.bin")).toLocalFile(), inProvider(QStringLiteral("link")).toLocalFile()));
    const QString local = temp.file(QStringLiteral("local.txt"));
    test::writeFile(local, "here");

    // Good and bad items are mixed so that one refusal must not stop the rest. Items 0 and 4
    // complete; 1, 2, 3 and 5 give the four errors, in the order of the request.
    const QList<QUrl> urls{inProvider(QStringLiteral("big.bin")), QUrl::fromLocalFile(local),
        inProvider(QStringLiteral("folder")), inProvider(QStringLiteral("link")), inProvider(QStringLiteral("empty")),
        inProvider(QStringLiteral("missing"))};
    const storage::OperationReport report = platform::await(CloudService::downloadAsync(urls));
    EXPECT_EQ(report.completed, (std::vector<QUrl>{urls[0], urls[4]}));
    const QString refused = QStringLiteral(": Choose a regular cloud file to download.");
    ASSERT_EQ(report.errors.size(), 4);
    EXPECT_EQ(report.errors[0], QStringLiteral("local.txt") + refused);
    EXPECT_EQ(report.errors[1], QStringLiteral("folder") + refused);
    EXPECT_EQ(report.errors[2], QStringLiteral("link") + refused);
    EXPECT_TRUE(report.errors[3].startsWith(QStringLiteral("missing: "))) << report.errors[3].toStdString();
    // A download leaves nothing to reverse, so both undo lists stay empty.
    EXPECT_TRUE(report.undo.empty());
    EXPECT_TRUE(report.inverse.empty());
    EXPECT_EQ(report.renamedCount, 0);
}

TEST_F(CloudServiceTest, CancellationDuringReadingReturnsNoReport)
{
    const QString fifo = inProvider(QStringLiteral("stream")).toLocalFile();
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    platform::CancelToken token;
    // The reader may close before the last write; that write then fails.
    std::signal(SIGPIPE, SIG_IGN);

    // The provider delivers a few chunks; the user cancels before the last
    // one, which the reader must still see before the end of the file.
    std::thread provider([&] {
        // Opening a pipe for writing blocks until a reader opens it, so no chunk is written before
        // the download has started.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // A chunk is larger than a pipe holds by default, so each write waits for the reader. Once
        // eight have returned, most of the 2 MiB has been read and the cancellation falls in the
        // middle of reading.
        const QByteArray chunk(256 * 1024, 'c');
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(::write(fd, chunk.constData(), size_t(chunk.size())), chunk.size());
        token.cancel();
        ::write(fd, chunk.constData(), size_t(chunk.size()));
        ::close(fd);
    });
    EXPECT_THROW(platform::await(CloudService::downloadAsync({QUrl::fromLocalFile(fifo)}, token)), platform::Cancelled);
    // The thread uses fifo and token by reference and must end before they do. Its name hides the
    // fixture's provider string here, but inProvider still uses the member.
    provider.join();

    // Cancelled before the first item: nothing is read at all.
    EXPECT_THROW(CloudService::download({inProvider(QStringLiteral("missing"))}, token), platform::Cancelled);
}

TEST_F(CloudServiceTest, EvictingAlwaysFailsWithItsMessage)
{
    const QString file = inProvider(QStringLiteral("doc")).toLocalFile();
    test::writeFile(file, "d");
    try {
        CloudService::evictICloud(QUrl::fromLocalFile(file));
        ADD_FAILURE() << "evicted";
    } catch (const storage::CommandFailure& failure) {
        EXPECT_EQ(failure.message(),
            QStringLiteral("Only an uploaded iCloud file without conflicts can have its local download removed."));
    }
    // The refusal must come before anything is removed.
    EXPECT_EQ(test::readFile(file), QByteArray("d"));
    // A missing file gives the system's error, not the eviction message.
    EXPECT_THROW(CloudService::evictICloud(inProvider(QStringLiteral("missing"))), platform::SystemError);
}

} // namespace
