// Scrolls the icon grid over a folder of 100,000 entries and paints each
// viewport, against a tree view (the table's Qt view) over the same item
// model: the median and slowest-in-twenty paint of one 1200 × 800 viewport
// (goal: under 8 ms), the same of a whole scroll step (the move, the grid's
// work for the rows that came into view, the paint), and the time until the
// grid has laid out all rows. Run by `bash scripts/bench`.

#include "model/pane/paneviewmodel.h"
#include "platform/paths.h"
#include "support/benchsupport.h"
#include "views/files/icongrid.h"
#include "views/files/paneitemmodel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace tarnwick;

namespace {

constexpr int entryCount = 100000;
constexpr int steps = 200;

void fillFolder(const QString& folder)
{
    static const char* const extensions[] = { "txt", "pdf", "jpg", "png", "docx", "mp3", "cpp", "h", "json", "zip" };
    for (int i = 0; i < entryCount; ++i) {
        const QByteArray path = platform::Paths::encode(
            folder + QStringLiteral("/Item %1.%2").arg(i).arg(QLatin1String(extensions[i % 10])));
        if (i % 100 == 0) {
            ::mkdir(path.constData(), 0755);
        } else {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ::close(fd);
        }
    }
}

bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > 300000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Times {
    double median = 0;
    double slow = 0; // the 95th percentile
};

Times summary(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 95 / 100]};
}

struct Scroll {
    Times paint;
    Times step;
};

// Jumps through the whole list in even steps and paints each viewport.
Scroll scrollAndPaint(QAbstractItemView& view)
{
    std::vector<double> paints;
    std::vector<double> stepTimes;
    QScrollBar* bar = view.verticalScrollBar();
    for (int step = 0; step < steps; ++step) {
        QElapsedTimer whole;
        whole.start();
        bar->setValue(int(qint64(bar->maximum()) * step / (steps - 1)));
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        view.viewport()->repaint();
        paints.push_back(double(timer.nsecsElapsed()) / 1e9);
        stepTimes.push_back(double(whole.nsecsElapsed()) / 1e9);
    }
    return {summary(paints), summary(stepTimes)};
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tarnwick-grid-bench-XXXXXX"));
    if (!temp.isValid())
        return 1;
    // Thumbnail failures of the bench's files stay in the bench's folder.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(temp.filePath(QStringLiteral("cache"))));
    QApplication app(argc, argv);
    const QString folder = temp.filePath(QStringLiteral("items"));
    QDir().mkpath(folder);
    fillFolder(folder);

    auto environment = model::PaneEnvironment::standard();
    environment.settings = std::make_shared<model::MemoryPaneSettings>();
    model::PaneViewModel pane(platform::Paths::fileUrl(folder), environment);
    if (!waitFor([&] { return !pane.loading() && pane.visibleItems()->size() == size_t(entryCount); })) {
        std::fprintf(stderr, "the listing did not finish\n");
        return 1;
    }
    pane.setLayout(shared::LayoutMode::icons);
    views::PaneItemModel items(pane);

    QElapsedTimer layoutTimer;
    layoutTimer.start();
    views::IconGrid grid(pane, items);
    grid.resize(1200, 800);
    grid.show();
    const QModelIndex last = items.index(items.rowCount() - 1, int(views::FileColumn::name));
    if (!waitFor([&] { return grid.visualRect(last).isValid() && grid.verticalScrollBar()->maximum() > 0; })) {
        std::fprintf(stderr, "the grid did not lay out\n");
        return 1;
    }
    const double laidOut = double(layoutTimer.nsecsElapsed()) / 1e9;
    const int range = grid.verticalScrollBar()->maximum();
    const Scroll ours = scrollAndPaint(grid);
    // Icons arriving must not start the layout again (the steps would then
    // cover only the first rows).
    if (grid.verticalScrollBar()->maximum() != range) {
        std::fprintf(stderr, "the grid laid out again while scrolling\n");
        return 1;
    }
    grid.hide();

    QTreeView table;
    table.setUniformRowHeights(true);
    table.setRootIsDecorated(false);
    table.setModel(&items);
    table.resize(1200, 800);
    table.show();
    QCoreApplication::processEvents();
    const Scroll theirs = scrollAndPaint(table);

    bench::printFigure(QStringLiteral("icon grid of 100,000 items, paint one scrolled viewport (median)"),
        ours.paint.median, QStringLiteral("<= 8 ms"));
    bench::printFigure(QStringLiteral("tree view of the same model, paint one scrolled viewport (median)"),
        theirs.paint.median);
    std::printf("icon grid of 100,000 items: paint of a scrolled viewport median %.2f ms, 95th percentile %.2f ms "
                "(goal < 8 ms); whole scroll step median %.2f ms, 95th percentile %.2f ms; all rows laid out after "
                "%.2f s, peak resident %.1f MiB\n",
        ours.paint.median * 1000, ours.paint.slow * 1000, ours.step.median * 1000, ours.step.slow * 1000, laidOut,
        bench::peakResidentMiB());
    pane.shutdown();
    return 0;
}
