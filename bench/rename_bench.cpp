// The bulk rename tool on 10,000 files of one folder:
// - the preview, in process: the new names of every item for one keystroke;
// - applying it, whole processes: storage_probe's one bulk rename (with its
//   intent journal, forced to disk once) against Debian's `rename` (which
//   forces nothing to disk) handed the same names, in interleaved pairs; the
//   names are put back untimed before each run.
// Data and state live under /var/tmp and are removed at the end.

#include "model/tools/bulkrenametool.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

constexpr int files = 10000;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder(QStringLiteral("/var/tmp/tarnwick-rename-bench-XXXXXX"));
    if (!folder.isValid())
        return 1;
    bench::keepStateIn(folder.filePath(QStringLiteral("state")));
    const QString items = folder.filePath(QStringLiteral("items"));
    QDir().mkpath(items);
    QStringList names;
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("photo %1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(items + u'/' + name);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        names.append(name);
        paths.append(file.fileName());
    }

    using model::BulkRenameTool;
    const double preview = bench::medianSeconds(9, [&] {
        QStringList proposed;
        proposed.reserve(names.size());
        for (qsizetype i = 0; i < names.size(); ++i)
            proposed.append(BulkRenameTool::proposedName(
                names[i], false, BulkRenameTool::findReplace, QStringLiteral("photo"), QStringLiteral("img"), int(i)));
    });
    bench::printFigure(QStringLiteral("Bulk rename preview of 10,000 names, one keystroke"), preview,
        QStringLiteral("<= 50 ms"));

    // Each run adds "-x" to every name; the names go back untimed, and are
    // written to disk before the next run: ours forces its journal record to
    // disk (`rename` forces nothing), and the file system would take the
    // last run's 20,000 renames along with it, which no user's rename finds.
    const auto restore = [&] {
        for (const QString& path : paths)
            QFile::rename(path + QStringLiteral("-x"), path);
        const int fd = ::open(QFile::encodeName(items).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::syncfs(fd);
        ::close(fd);
    };
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/storage_probe");
    bench::Side ours{QStringLiteral("storage_probe rename"), {{probe, QStringList{QStringLiteral("rename"), QStringLiteral("-x")} + paths}}};
    bench::Side theirs{QStringLiteral("rename 's/$/-x/'"),
        {{QStringLiteral("/usr/bin/file-rename"), QStringList{QStringLiteral("s/$/-x/")} + paths}}};
    bench::printPaired(QStringLiteral("Bulk rename of 10,000 files applied"), bench::comparePaired(6, ours, theirs, restore),
        theirs, 1.2);
    return 0;
}
