// Lists a folder of 100,000 entries into ListedItems and compares it with
// `ls -l` on the same folder; prints the peak memory of the listing.
// Run by hand: build with -DTARNWICK_BUILD_BENCH=ON, then ./listing_bench.

#include "storage/directoryservice.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

using namespace tarnwick;

namespace {

constexpr int entryCount = 100000;
constexpr int runs = 5;

// Mixed names and kinds, a few folders and links, as in a real big folder.
void fillFolder(const QString& folder)
{
    static const char* const extensions[] = {"txt", "pdf", "jpg", "png", "docx", "mp3", "cpp", "h", "json", "zip"};
    for (int i = 0; i < entryCount; ++i) {
        const QByteArray path = QFile::encodeName(folder)
            + QStringLiteral("/item-%1.%2")
                  .arg(i, 6, 10, QLatin1Char('0'))
                  .arg(QLatin1String(extensions[i % 10]))
                  .toUtf8();
        if (i % 100 == 0) {
            ::mkdir(path.constData(), 0755);
        } else if (i % 100 == 1) {
            ::symlink("item-000000.txt", path.constData());
        } else {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (i % 3 == 0)
                (void)!::write(fd, "content", 7);
            ::close(fd);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tarnwick-listing-bench-XXXXXX"));
    if (!temp.isValid())
        return 1;
    const QString folder = temp.path();
    fillFolder(folder);

    const QUrl url = QUrl::fromLocalFile(folder);
    qsizetype listed = 0;
    // One run of each first, so that both start from a warm cache.
    listed = qsizetype(storage::DirectoryService::list(url, true).items.size());
    bench::medianCommandSeconds(
        1, QStringLiteral("/bin/ls"), {QStringLiteral("-l"), QStringLiteral("--color=never"), folder});

    const double ours = bench::medianSeconds(
        runs, [&] { listed = qsizetype(storage::DirectoryService::list(url, true).items.size()); });
    const double theirs = bench::medianCommandSeconds(
        runs, QStringLiteral("/bin/ls"), {QStringLiteral("-l"), QStringLiteral("--color=never"), folder});
    bench::printRatio(QStringLiteral("list %1 entries into ListedItems").arg(listed), ours,
        QStringLiteral("ls -l --color=never"), theirs, 1.0);
    std::printf(
        "list %lld entries: peak memory %.1f MiB (goal < 200 MiB)\n", (long long)listed, bench::peakResidentMiB());
    return 0;
}
