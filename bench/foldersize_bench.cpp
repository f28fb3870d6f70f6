// Folder size of a 200,000-entry tree against du -sb. The tree (400 folders
// of 499 small files each) is made under /var/tmp, walked once so that both
// sides meet a warm cache, and removed at the end.

#include "platform/treewalk.h"
#include "storage/metadataservice.h"
#include "support/benchsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

using namespace tarnwick;

namespace {

constexpr int folders = 400;
constexpr int filesPerFolder = 499; // 400 * (1 + 499) = 200,000 entries
constexpr int runs = 5;

bool makeTree(const QString& root)
{
    const QByteArray base = QFile::encodeName(root);
    char content[512];
    for (std::size_t i = 0; i < sizeof content; ++i)
        content[i] = char('a' + i % 26);
    for (int f = 0; f < folders; ++f) {
        const QByteArray folder = base + "/folder-" + QByteArray::number(f);
        if (::mkdir(folder.constData(), 0755) != 0)
            return false;
        for (int i = 0; i < filesPerFolder; ++i) {
            const QByteArray file = folder + "/file-" + QByteArray::number(i);
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                return false;
            const ssize_t size = (f * 7 + i * 13) % ssize_t(sizeof content);
            const bool ok = ::write(fd, content, size_t(size)) == size;
            ::close(fd);
            if (!ok)
                return false;
        }
    }
    return true;
}

} // namespace

int main()
{
    QTemporaryDir folder(QStringLiteral("/var/tmp/tarnwick-foldersize-bench-XXXXXX"));
    if (!folder.isValid())
        return 1;
    folder.setAutoRemove(false);
    const QString root = folder.filePath(QStringLiteral("tree"));
    const bool made = ::mkdir(QFile::encodeName(root).constData(), 0755) == 0 && makeTree(root);
    if (made) {
        bench::medianCommandSeconds(1, QStringLiteral("/usr/bin/du"), {QStringLiteral("-sb"), root});

        std::pair<std::int64_t, std::int64_t> totals;
        const double ours = bench::medianSeconds(
            runs, [&] { totals = storage::MetadataService::directorySize(QUrl::fromLocalFile(root)); });
        const double theirs
            = bench::medianCommandSeconds(runs, QStringLiteral("/usr/bin/du"), {QStringLiteral("-sb"), root});
        bench::printRatio(
            QStringLiteral("folder size of 200,000 entries"), ours, QStringLiteral("du -sb"), theirs, 1.1);
        std::printf("%lld bytes in %lld entries, peak resident %.1f MiB\n", static_cast<long long>(totals.first),
            static_cast<long long>(totals.second), bench::peakResidentMiB());
    } else {
        std::fprintf(stderr, "could not make the tree under %s\n", qPrintable(root));
    }
    // Removing 200,000 entries by descriptor is much faster than QDir's walk.
    platform::TreeWalk::removeTree(folder.path());
    return made ? 0 : 1;
}
