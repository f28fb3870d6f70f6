// Opens a folder of 100,000 entries in a pane model (watching on) and
// compares with `ls -l` of the same folder: the time until the first batch of
// items is published, until the complete sorted list is published, and to
// re-sort by size; and the memory the model adds for that folder.
// Run by `bash scripts/bench`.

#include "model/pane/paneviewmodel.h"
#include "platform/paths.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

using namespace tarnwick;

namespace {

constexpr int entryCount = 100000;
constexpr int runs = 3;

bool waitFor(const std::function<bool()>& done)
{
    return bench::waitFor(done, 120000, 5);
}

struct Run {
    double firstBatch = 0;
    double complete = 0;
    double resort = 0;
    double addedMiB = 0;
};

Run openOnce(const QUrl& folder)
{
    auto settings = std::make_shared<model::MemoryPaneSettings>();
    model::PaneEnvironment environment = model::PaneEnvironment::standard();
    environment.settings = settings;
    ::malloc_trim(0);
    const double before = bench::residentMiB();

    Run run;
    QElapsedTimer timer;
    timer.start();
    auto pane = std::make_unique<model::PaneViewModel>(folder, environment);
    QObject::connect(pane.get(), &model::PaneViewModel::itemsAppended, pane.get(), [&] {
        if (run.firstBatch == 0)
            run.firstBatch = double(timer.nsecsElapsed()) / 1e9;
    });
    const auto sorted = [&] {
        return !pane->loading() && pane->visibleItems()->size() == pane->items().size() && !pane->items().empty();
    };
    if (!waitFor(sorted))
        std::fprintf(stderr, "the listing did not finish\n");
    run.complete = double(timer.nsecsElapsed()) / 1e9;
    run.addedMiB = bench::residentMiB() - before;

    bool resorted = false;
    QObject::connect(pane.get(), &model::PaneViewModel::visibleItemsChanged, pane.get(), [&] { resorted = true; });
    timer.restart();
    pane->setSort(shared::SortField::size);
    waitFor([&] { return resorted; });
    run.resort = double(timer.nsecsElapsed()) / 1e9;
    const auto& visible = *pane->visibleItems();
    if (visible.size() < 2 || (!visible[0].isBrowsable() && visible[0].size() > visible.back().size()))
        std::fprintf(stderr, "the re-sorted list is not in size order\n");

    pane->shutdown();
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tarnwick-pane-bench-XXXXXX"));
    if (!temp.isValid())
        return 1;
    const QString folder = temp.path();
    bench::fillMixedFolder(folder, entryCount, true);
    const QUrl url = platform::Paths::fileUrl(folder);
    const QString ls = QStringLiteral("/bin/ls");
    const QStringList arguments{QStringLiteral("-l"), QStringLiteral("--color=never"), folder};

    // Once first, so that every run meets a warm cache.
    openOnce(url);

    std::vector<double> first, complete, resort, memory;
    for (int i = 0; i < runs; ++i) {
        const Run run = openOnce(url);
        first.push_back(run.firstBatch);
        complete.push_back(run.complete);
        resort.push_back(run.resort);
        memory.push_back(run.addedMiB);
    }
    bench::printFigure(QStringLiteral("pane: first batch of %1 entries published").arg(entryCount), median(first));
    bench::printFigure(
        QStringLiteral("pane: complete sorted list of %1 entries published").arg(entryCount), median(complete));
    bench::printFigure(QStringLiteral("pane: re-sort of %1 entries by size").arg(entryCount), median(resort));
    // Like for like: a program of ours that opens the pane and exits with
    // the complete sorted list, against ls -l, interleaved.
    const bench::Side probe{
        QString(), {{QCoreApplication::applicationDirPath() + QStringLiteral("/paneview_probe"), {folder}}}};
    const bench::Side lsSide{QStringLiteral("ls -l --color=never"), {{ls, arguments}}};
    bench::printPaired(QStringLiteral("pane: complete sorted list of %1 entries published").arg(entryCount),
        bench::comparePaired(5, probe, lsSide), lsSide, 1.0);
    const double theirMemory = bench::lsPeakMiB(folder);
    std::printf("pane: model's added memory for %d entries %.1f MiB (goal <= 150 MiB), ls -l %.1f MiB in all\n",
        entryCount, median(memory), theirMemory);
    return 0;
}
