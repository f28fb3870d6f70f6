// The Trash browser against trash-list on a home Trash of 10,000 items, both
// as whole processes (trash_probe opens the browser and exits when its first
// rows, or all of them, are on hand; trash-list until its first line, or to
// its end), runs interleaved.

#include "support/benchsupport.h"

#include "platform/paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace tarnwick;

namespace {

// files/<name> and info/<name>.trashinfo as any program writes them.
void fillTrash(const QString& trash, int entries)
{
    QDir().mkpath(trash + QStringLiteral("/files"));
    QDir().mkpath(trash + QStringLiteral("/info"));
    const QString date = QDateTime::currentDateTime().toString(Qt::ISODate);
    for (int i = 0; i < entries; ++i) {
        const QString name = QStringLiteral("Item %1.txt").arg(i);
        QFile item(trash + QStringLiteral("/files/") + name);
        item.open(QIODevice::WriteOnly);
        item.write("x");
        QFile info(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        info.open(QIODevice::WriteOnly);
        info.write(QStringLiteral("[Trash Info]\nPath=/home/user/Documents/Item%20%1.txt\nDeletionDate=%2\n")
                .arg(i)
                .arg(date)
                .toUtf8());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir state(QStringLiteral("/var/tmp/tarnwick-trash-bench-XXXXXX"));
    bench::keepStateIn(state.path());
    qputenv("HOME", platform::Paths::encode(state.path()));
    constexpr int entries = 10'000;
    fillTrash(state.path() + QStringLiteral("/Trash"), entries);
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/trash_probe");
    constexpr int runs = 7;
    // First rows against the tool's first line, as the archive pane's line:
    // the start of either process is most of both.
    const std::pair<const char*, double> cases[] = {{"first rows", 1.0}, {"complete", 1.0}};
    for (const auto& [what, goal] : cases) {
        const bool first = qstrcmp(what, "first rows") == 0;
        const bench::Side trashList{first ? QStringLiteral("trash-list until its first line") : QStringLiteral("trash-list"),
            {{QStringLiteral("/usr/bin/trash-list"), {}, first}}};
        const QStringList arguments = first ? QStringList{QStringLiteral("--first")} : QStringList{};
        bench::printPaired(QStringLiteral("Trash browser, %1 items, %2").arg(entries).arg(QLatin1String(what)),
            bench::comparePaired(runs, {QString(), {{probe, arguments}}}, trashList), trashList, goal);
    }
    return 0;
}
