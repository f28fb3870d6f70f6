// The Trash browser against trash-list on a home Trash of 10,000 items, both
// as whole processes (trash_probe opens the browser and exits when its first
// rows, or all of them, are on hand), runs interleaved, the median of the
// pair ratios reported.

#include "support/benchsupport.h"

#include "platform/paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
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
    const QString trashList = QStringLiteral("/usr/bin/trash-list");
    // Warm the caches for both.
    bench::measureCommand(probe, {});
    bench::measureCommand(trashList, {});
    constexpr int runs = 7;
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const std::pair<const char*, double> cases[] = {{"first rows", 0.3}, {"complete", 1.0}};
    for (const auto& [what, goal] : cases) {
        const QStringList arguments = qstrcmp(what, "first rows") == 0 ? QStringList{QStringLiteral("--first")} : QStringList{};
        std::vector<double> ours, theirs, ratios;
        for (int run = 0; run < runs; ++run) {
            const double a = bench::measureCommand(probe, arguments).seconds;
            const double b = bench::measureCommand(trashList, {}).seconds;
            ours.push_back(a);
            theirs.push_back(b);
            ratios.push_back(a / b);
        }
        std::printf("Trash browser, %d items, %s: ours %.3f s, trash-list %.3f s, ratio %.2f (goal <= %.2f)\n", entries,
            what, median(ours), median(theirs), median(ratios), goal);
    }
    return 0;
}
