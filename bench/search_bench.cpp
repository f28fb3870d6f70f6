// Searches a tree of 200,000 entries by name and compares it with
// `find -iname` on the same tree, whole processes, interleaved (storage_probe
// makes the search and exits); the advanced search's filter by name and size
// against `find -iname … -size …` the same way; then the figures of the name
// search in process after a warm-up.

#include "storage/directoryservice.h"
#include "storage/searchservice.h"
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

constexpr int topFolders = 20;
constexpr int subFolders = 20;
constexpr int filesPerFolder = 500;
constexpr int runs = 5;

// 20 x 20 folders of 500 files; one name in a hundred holds "Invoice". The
// i-th file of a folder holds i bytes (a hole, nothing written).
int fillTree(const QString& root)
{
    static const char* const extensions[] = {"txt", "pdf", "jpg", "png", "docx", "mp3", "cpp", "h", "json", "zip"};
    int entries = 0;
    for (int top = 0; top < topFolders; ++top) {
        const QByteArray topPath = QFile::encodeName(root) + "/project-" + QByteArray::number(top);
        ::mkdir(topPath.constData(), 0755);
        ++entries;
        for (int sub = 0; sub < subFolders; ++sub) {
            const QByteArray subPath = topPath + "/folder-" + QByteArray::number(sub);
            ::mkdir(subPath.constData(), 0755);
            ++entries;
            for (int i = 0; i < filesPerFolder; ++i) {
                const QByteArray name = i % 100 == 7 ? "Invoice-" + QByteArray::number(i) + ".pdf"
                                                     : "file-" + QByteArray::number(i) + "." + extensions[i % 10];
                const int fd = ::open((subPath + "/" + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0 && ::ftruncate(fd, i) != 0)
                    std::perror("ftruncate");
                ::close(fd);
                ++entries;
            }
        }
    }
    return entries;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tarnwick-search-bench-XXXXXX"));
    if (!temp.isValid())
        return 1;
    const QString root = temp.path();
    const int entries = fillTree(root);
    const QUrl url = QUrl::fromLocalFile(root);
    const QStringList findArguments = {root, QStringLiteral("-iname"), QStringLiteral("*invoice*")};

    const bench::Side probed{QString(), {{QCoreApplication::applicationDirPath() + QStringLiteral("/storage_probe"),
                                          {QStringLiteral("search"), root, QStringLiteral("invoice")}}}};
    const bench::Side find{QStringLiteral("find -iname"), {{QStringLiteral("/usr/bin/find"), findArguments}}};
    bench::printPaired(QStringLiteral("name search over %1 entries").arg(entries), bench::comparePaired(runs, probed, find),
        find, 1.0);

    // Invoice files of 100 to 400 bytes: three of each folder's five.
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/storage_probe");
    const bench::Side filtered{QString(), {{probe, {QStringLiteral("filter"), root, QStringLiteral("invoice"),
                                                      QStringLiteral("100"), QStringLiteral("400")}}}};
    const bench::Side findSized{QStringLiteral("find -iname -size"),
        {{QStringLiteral("/usr/bin/find"), {root, QStringLiteral("-iname"), QStringLiteral("*invoice*"),
                                               QStringLiteral("-size"), QStringLiteral("+99c"), QStringLiteral("-size"),
                                               QStringLiteral("-401c")}}}};
    bench::printPaired(QStringLiteral("advanced search by name and size over %1 entries").arg(entries),
        bench::comparePaired(runs, filtered, findSized), findSized, 0.5);

    std::size_t found = storage::DirectoryService::search(url, QStringLiteral("invoice"), true).items.size();
    const double ours = bench::medianSeconds(
        runs, [&] { found = storage::DirectoryService::search(url, QStringLiteral("invoice"), true).items.size(); });
    bench::printFigure(
        QStringLiteral("name search over %1 entries (%2 found) after a warm-up").arg(entries).arg(found), ours);

    storage::SearchOptions options;
    options.name = QStringLiteral("invoice");
    options.hidden = true;
    const double inProcess
        = bench::medianSeconds(runs, [&] { found = storage::SearchService::search({url}, options).items.size(); });
    // The results reach the table together, so the whole search is the
    // time to the first results.
    bench::printFigure(
        QStringLiteral("advanced search by name over %1 entries (%2 found), to its first results").arg(entries).arg(found),
        inProcess, QStringLiteral("<= 100 ms"));
    return 0;
}
