// The tag browser over a tree of 100,000 files of which 1,000 carry tags:
// the walk that finds them against `getfattr -R -d -m user.xdg.tags` on
// the same tree, whole processes, interleaved (storage_probe walks and exits);
// then the first rows from the index in process (the list read and each
// recorded item checked and sorted), against its goal.

#include "model/tools/tagbrowser.h"
#include "storage/tagindex.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

using namespace tarnwick;

namespace {

constexpr int topFolders = 20;
constexpr int subFolders = 20;
constexpr int filesPerFolder = 250;
constexpr int runs = 5;

// Every hundredth file is tagged.
std::vector<QString> fillTree(const QString& root)
{
    std::vector<QString> tagged;
    int made = 0;
    for (int top = 0; top < topFolders; ++top) {
        const QByteArray topPath = QFile::encodeName(root) + "/project-" + QByteArray::number(top);
        ::mkdir(topPath.constData(), 0755);
        for (int sub = 0; sub < subFolders; ++sub) {
            const QByteArray subPath = topPath + "/folder-" + QByteArray::number(sub);
            ::mkdir(subPath.constData(), 0755);
            for (int i = 0; i < filesPerFolder; ++i) {
                const QByteArray path = subPath + "/file-" + QByteArray::number(i) + ".txt";
                ::close(::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
                if (made++ % 100 == 3) {
                    static const char value[] = "Red,Work";
                    if (::setxattr(path.constData(), "user.xdg.tags", value, sizeof value - 1, 0) != 0)
                        std::perror("setxattr");
                    tagged.push_back(QFile::decodeName(path));
                }
            }
        }
    }
    return tagged;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tarnwick-tag-bench-XXXXXX"));
    if (!temp.isValid())
        return 1;
    const QString root = temp.path() + QStringLiteral("/tree");
    QDir().mkpath(root);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(temp.path() + QStringLiteral("/cache")));
    const std::vector<QString> tagged = fillTree(root);

    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/storage_probe");
    const bench::Side walked{QString(), {{probe, {QStringLiteral("tagwalk"), root}}}};
    // "-n" exits 1 for every file without the attribute, so the reference
    // matches the name instead: the same reads, and a clean exit.
    const bench::Side getfattr{QStringLiteral("getfattr -R -d -m user.xdg.tags"),
        {{QStringLiteral("/usr/bin/getfattr"),
            {QStringLiteral("-R"), QStringLiteral("-P"), QStringLiteral("--absolute-names"), QStringLiteral("-d"),
                QStringLiteral("-m"), QStringLiteral("^user\\.xdg\\.tags$"), root}}}};
    bench::printPaired(QStringLiteral("tag walk over %1 files, %2 tagged")
                           .arg(topFolders * subFolders * filesPerFolder)
                           .arg(tagged.size()),
        bench::comparePaired(runs, walked, getfattr), getfattr, 1.0);

    storage::TagIndex::replace(tagged);
    const double first = bench::medianSeconds(9, [] {
        const auto items = model::TagBrowser::collect(storage::TagIndex::recorded(), QString());
        if (items.size() != 1000)
            std::printf("found %zu tagged items\n", items.size());
    });
    bench::printFigure(QStringLiteral("tag browser, first rows from the index (1,000 items)"), first,
        QStringLiteral("50 ms"));
    return 0;
}
