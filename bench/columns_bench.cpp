// The column browser over a pane of 100,000 items, offscreen: one column's
// viewport painted while jumping through the whole list (the median and the
// slowest in twenty; goal under 8 ms), against a list view over the same
// items, the time from the complete list to the first painted frame, a
// reload of a path that ends at the last item, and opening the folder of all
// items as a column with the longest the main thread was held meanwhile.
// Run by `bash scripts/bench`.

#include "model/mainpageviewmodel.h"
#include "model/settingsservice.h"
#include "model/trashregistry.h"
#include "model/undojournal.h"
#include "platform/paths.h"
#include "platform/userdefaults.h"
#include "storage/storageservice.h"
#include "support/benchsupport.h"
#include "views/columnbrowser.h"
#include "views/paneitemmodel.h"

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

// Jumps through the whole list in even steps and paints each viewport, as
// a frame would.
Paint scrollAndPaint(QAbstractScrollArea& view)
{
    std::vector<double> times;
    QScrollBar* bar = view.verticalScrollBar();
    QImage frame(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (int step = 0; step < steps; ++step) {
        QElapsedTimer timer;
        timer.start();
        bar->setValue(int(qint64(bar->maximum()) * step / (steps - 1)));
        view.viewport()->render(&frame);
        times.push_back(seconds(timer));
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 95 / 100]};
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
    const Paint ours = scrollAndPaint(*browser.column(0));
    Paint theirs;
    {
        views::PaneItemModel items(pane);
        QListView list;
        list.setUniformItemSizes(true);
        list.setModel(&items);
        list.resize(240, 800);
        list.show();
        QCoreApplication::processEvents();
        theirs = scrollAndPaint(list);
    }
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

    bench::printRatio(QStringLiteral("column browser: one column of %1 items, paint one scrolled viewport (median)")
                          .arg(entryCount),
        ours.median, QStringLiteral("list view of the same items"), theirs.median, 2.0);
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
