// The column browser over a pane of 100,000 items, offscreen: one column's
// viewport painted while jumping through the whole list (the median and the
// slowest in twenty; goal under 8 ms), beside a list view over the same
// items painted in turns with it (both figures absolute); the time from the complete list to the
// first painted frame, a reload of a path that ends at the last item, and
// opening the folder of all items as a column with the longest the main
// thread was held meanwhile.
// Run by `bash scripts/bench`.

#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "model/trash/trashregistry.h"
#include "model/queue/undojournal.h"
#include "platform/paths.h"
#include "platform/userdefaults.h"
#include "storage/storageservice.h"
#include "support/benchsupport.h"
#include "views/files/columnbrowser.h"
#include "views/files/paneitemmodel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace tarnwick;

namespace {

constexpr int entryCount = 100000;
constexpr int steps = 200;

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

struct Paint {
    double median = 0;
    double slow = 0; // the 95th percentile
};

struct Paints {
    Paint ours;
    Paint theirs;
};

Paint summary(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 95 / 100]};
}

// Jumps both views through the whole list in even steps and paints each
// viewport, as a frame would; the two take turns at every step (the first
// of a step alternating), so that a change in the machine's load meets both.
Paints scrollAndPaint(QAbstractScrollArea& ours, QAbstractScrollArea& theirs)
{
    const auto paint = [](QAbstractScrollArea& view, QImage& frame, int step) {
        QElapsedTimer timer;
        timer.start();
        QScrollBar* bar = view.verticalScrollBar();
        bar->setValue(int(qint64(bar->maximum()) * step / (steps - 1)));
        view.viewport()->render(&frame);
        return seconds(timer);
    };
    QImage ourFrame(ours.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QImage theirFrame(theirs.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ourTimes, theirTimes;
    for (int step = 0; step < steps; ++step) {
        double a = 0, b = 0;
        if (step % 2 == 0) {
            a = paint(ours, ourFrame, step);
            b = paint(theirs, theirFrame, step);
        } else {
            b = paint(theirs, theirFrame, step);
            a = paint(ours, ourFrame, step);
        }
        ourTimes.push_back(a);
        theirTimes.push_back(b);
    }
    return {summary(ourTimes), summary(theirTimes)};
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tarnwick-columns-bench-XXXXXX"));
    if (!temp.isValid())
        return 1;
    const QString folder = temp.path() + QStringLiteral("/items");
    const QString state = temp.path() + QStringLiteral("/state");
    QDir().mkpath(folder);
    bench::keepStateIn(state);
    bench::fillMixedFolder(folder, entryCount, false);

    platform::UserDefaults defaults(state + QStringLiteral("/defaults.json"));
    model::SettingsService settings(defaults, model::StandardFolders{});
    model::UndoJournal journal(defaults);
    model::TrashRegistry trash(defaults);
    storage::StorageService storage;
    model::WindowEnvironment environment;
    environment.settings = &settings;
    environment.journal = &journal;
    environment.trash = &trash;
    environment.storage = &storage;
    environment.defaults = &defaults;
    environment.makePane = [](const std::optional<QUrl>& location) {
        model::PaneEnvironment pane = model::PaneEnvironment::standard();
        pane.settings = std::make_shared<model::MemoryPaneSettings>();
        return std::make_shared<model::PaneViewModel>(location, pane);
    };
    environment.mountedVolumes = [] { return std::vector<QUrl>{}; };
    model::MainPageViewModel window(platform::Paths::fileUrl(folder), std::move(environment));
    model::PaneViewModel& pane = window.activePane();
    bench::waitFor([&] { return !pane.loading() && pane.visibleItems()->size() == size_t(entryCount); }, 120000, 5);
    if (pane.visibleItems()->size() != size_t(entryCount)) {
        std::fprintf(stderr, "the listing did not finish\n");
        return 1;
    }
    pane.setLayout(shared::LayoutMode::columns);

    QElapsedTimer timer;
    timer.start();
    views::ColumnBrowser browser(window, window.activePaneShared(), settings);
    browser.resize(1200, 800);
    browser.show();
    QImage first(browser.size(), QImage::Format_ARGB32_Premultiplied);
    browser.render(&first);
    const double firstFrame = seconds(timer);
    Paints paints;
    {
        views::PaneItemModel items(pane);
        QListView list;
        list.setUniformItemSizes(true);
        list.setModel(&items);
        list.resize(240, 800);
        list.show();
        QCoreApplication::processEvents();
        paints = scrollAndPaint(*browser.column(0), list);
    }
    const Paint& ours = paints.ours;
    // A reload finds the chosen item and the selection among all items.
    browser.state().select(pane.visibleItems()->back(), 0, std::nullopt);
    std::vector<double> reloads;
    for (int run = 0; run < 5; ++run) {
        timer.restart();
        browser.state().reloadColumns();
        while (browser.state().reloading())
            QCoreApplication::processEvents();
        reloads.push_back(seconds(timer));
    }
    std::sort(reloads.begin(), reloads.end());

    // Opening the folder of all items as a column: listed and ordered off
    // the main thread, which stays free to draw.
    pane.navigate(platform::Paths::fileUrl(temp.path()));
    bench::waitFor([&] { return !pane.loading() && pane.visibleItems()->size() == 2; }, std::numeric_limits<int>::max(), 5);
    const auto visible = pane.visibleItems();
    const auto folderItem = std::find_if(visible->begin(), visible->end(),
        [](const shared::ListedItem& item) { return item.name() == QStringLiteral("items"); });
    timer.restart();
    browser.state().select(*folderItem, 0, true);
    double longestTurn = 0;
    while (browser.state().columnCount() < 2 && timer.elapsed() < 120000) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents();
        longestTurn = std::max(longestTurn, seconds(turn));
    }
    const double opened = seconds(timer);

    std::printf("column browser: one column of %d items, paint one scrolled viewport, in process: %.2f ms, a "
                "list view of the same items %.2f ms (medians of %d interleaved steps; goal: within twice the list "
                "view's)\n",
        entryCount, ours.median * 1000, paints.theirs.median * 1000, steps);
    std::printf("column browser: 95th percentile paint %.2f ms (goal < 8 ms), complete list to the first frame "
                "%.3f s, peak resident %.1f MiB\n",
        ours.slow * 1000, firstFrame, bench::peakResidentMiB());
    std::printf("column browser: reload of a path ending at the last of %d items %.2f ms (median of %zu)\n",
        entryCount, reloads[reloads.size() / 2] * 1000, reloads.size());
    std::printf("column browser: a folder of %d items opened as a column after %.2f s, longest main-thread turn "
                "meanwhile %.1f ms\n",
        entryCount, opened, longestTurn * 1000);
    pane.shutdown();
    return 0;
}
