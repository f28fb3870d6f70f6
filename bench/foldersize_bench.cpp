// Folder size against du -sb, on a tree of 200,000 entries (400 folders of
// 499 small files each) and on one flat folder of 200,000 files. Each is
// made under /var/tmp, walked once so that both sides meet a warm cache, and
// removed at the end.
//
// The timed call is the folder size the windows show: the bytes of the
// regular files below the folder. du -sb also adds the folders' own sizes;
// a second line checks that the same walk's apparent total equals du's.

#include "platform/treewalk.h"
#include "storage/metadataservice.h"
#include "support/benchsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

using namespace tarnwick;

namespace {

constexpr int runs = 5;

bool makeFiles(const QByteArray& folder, int count, int seed)
{
    static char content[512];
    for (std::size_t i = 0; i < sizeof content; ++i)
        content[i] = char('a' + i % 26);
    if (::mkdir(folder.constData(), 0755) != 0)
        return false;
    for (int i = 0; i < count; ++i) {
        const QByteArray file = folder + "/file-" + QByteArray::number(i);
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const ssize_t size = (seed * 7 + i * 13) % ssize_t(sizeof content);
        const bool ok = ::write(fd, content, size_t(size)) == size;
        ::close(fd);
        if (!ok)
            return false;
    }
    return true;
}

bool makeTree(const QByteArray& root)
{
    if (::mkdir(root.constData(), 0755) != 0)
        return false;
    for (int f = 0; f < 400; ++f)
        if (!makeFiles(root + "/folder-" + QByteArray::number(f), 499, f))
            return false;
    return true;
}

qint64 duBytes(const QString& root)
{
    QProcess du;
    du.start(QStringLiteral("/usr/bin/du"), {QStringLiteral("-sb"), root});
    du.waitForFinished(-1);
    return du.readAllStandardOutput().split('\t').value(0).toLongLong();
}

void measure(const QString& caseName, const QString& root)
{
    bench::medianCommandSeconds(1, QStringLiteral("/usr/bin/du"), {QStringLiteral("-sb"), root});
    std::pair<std::int64_t, std::int64_t> totals;
    const double inProcess = bench::medianSeconds(
        runs, [&] { totals = storage::MetadataService::directorySize(QUrl::fromLocalFile(root)); });
    std::printf("%s, in process after a warm-up (parallel walk): %.4f s\n", qPrintable(caseName), inProcess);
    // Whole processes: the probe runs the same walk in a program of its own,
    // interleaved with du, on an idle machine and on one with a load average
    // of about 8 (8 processes spinning).
    const QString probe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', 0, -2)
        + QStringLiteral("/foldersize_probe");
    const bench::Side ours{QString(), {{probe, {root}}}};
    const bench::Side du{QStringLiteral("du -sb"), {{QStringLiteral("/usr/bin/du"), {QStringLiteral("-sb"), root}}}};
    bench::printPaired(caseName + QStringLiteral(", idle"), bench::comparePaired(runs, ours, du), du, 0.5);
    {
        const bench::BusyLoad load(8);
        bench::printPaired(caseName + QStringLiteral(", 8 processes spinning"), bench::comparePaired(runs, ours, du),
            du, 0.5);
    }
    const auto apparent = platform::TreeWalk::sum(root).apparentBytes;
    std::printf("%lld file bytes in %lld entries (folders' own sizes left out); with folders %llu bytes, du -sb "
                "%lld bytes%s\n",
        static_cast<long long>(totals.first), static_cast<long long>(totals.second),
        static_cast<unsigned long long>(apparent), static_cast<long long>(duBytes(root)),
        qint64(apparent) == duBytes(root) ? "" : " (DIFFERENT)");
}

} // namespace

int main()
{
    QTemporaryDir folder(QStringLiteral("/var/tmp/tarnwick-foldersize-bench-XXXXXX"));
    if (!folder.isValid())
        return 1;
    folder.setAutoRemove(false);
    const QString tree = folder.filePath(QStringLiteral("tree"));
    const QString flat = folder.filePath(QStringLiteral("flat"));
    const bool made = makeTree(QFile::encodeName(tree)) && makeFiles(QFile::encodeName(flat), 200'000, 1);
    if (made) {
        measure(QStringLiteral("folder size of a tree of 200,000 entries"), tree);
        measure(QStringLiteral("folder size of a flat folder of 200,000 files"), flat);
        std::printf("peak resident %.1f MiB\n", bench::peakResidentMiB());
    } else {
        std::fprintf(stderr, "could not make the trees under %s\n", qPrintable(folder.path()));
    }
    // Removing the trees by descriptor is much faster than QDir's walk.
    platform::TreeWalk::removeTree(folder.path());
    return made ? 0 : 1;
}
