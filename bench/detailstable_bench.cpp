// The details table over a pane of 100,000 items, offscreen at 1280×800,
// compared with `ls -l` of the same folder: from the pane's complete list to
// the first painted frame, one full viewport painted while scrolling, a
// header click that re-sorts until the table is painted again, and the
// memory the table adds. Run by `bash scripts/bench`.

#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "model/trash/trashregistry.h"
#include "model/queue/undojournal.h"
#include "platform/paths.h"
#include "platform/userdefaults.h"
#include "storage/storageservice.h"
#include "support/benchsupport.h"
#include "views/files/filetable.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

using namespace tarnwick;

namespace {

constexpr int entryCount = 100000;
constexpr int runs = 3;
constexpr int scrollFrames = 60;

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Takes its own copy, so sorting leaves the caller's order alone. The list must not be empty,
// since the middle element is read unchecked. An even count gives the upper of the two middle
// values: 60 scroll frames yield index 30, the 31st smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Paints the table's visible rows into an image, as a frame would.
void paint(views::FileTable& table)
{
    // Kept between calls, so the image is allocated again only when the viewport's size changes.
    // The timed frames then measure drawing, not allocation.
    static QImage frame;
    if (frame.size() != table.viewport()->size())
        frame = QImage(table.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    table.viewport()->render(&frame);
}

// Figures of one pass over a fresh table: the first three are seconds, the last is the growth of
// resident memory.
struct Run {
    double firstFrame = 0;
    double scrollFrame = 0;
    double sortClick = 0;
    double addedMiB = 0;
};

// The window, its stores and a pane that has listed the folder completely.
struct Window {
    explicit Window(const QString& folder, const QString& state)
        : defaults(state + QStringLiteral("/defaults.json"))
        , settings(defaults, model::StandardFolders{})
        , journal(defaults)
        , trash(defaults)
    {
        model::WindowEnvironment environment;
        environment.settings = &settings;
        environment.journal = &journal;
        environment.trash = &trash;
        environment.storage = &storage;
        environment.defaults = &defaults;
        environment.makePane = [](const std::optional<QUrl>& location) {
            auto paneSettings = std::make_shared<model::MemoryPaneSettings>();
            model::PaneEnvironment pane = model::PaneEnvironment::standard();
            pane.settings = paneSettings;
            return std::make_shared<model::PaneViewModel>(location, pane);
        };
        // An empty list, so that what is mounted on the machine does not enter the figures.
        environment.mountedVolumes = [] { return std::vector<QUrl>{}; };
        model = std::make_unique<model::MainPageViewModel>(platform::Paths::fileUrl(folder), std::move(environment));
        auto& pane = model->activePane();
        // Loading must have ended and the count must match, because the timings start from a
        // complete list.
        bench::waitFor([&] { return !pane.loading() && pane.visibleItems()->size() == size_t(entryCount); }, 120000, 5);
    }
    // Runs before the members are destroyed, so the pane shuts down while the stores it was given
    // still exist.
    ~Window() { model->activePane().shutdown(); }

    // The order of these members matters. The defaults come first because the next three are built
    // on them; the model comes last, so it is destroyed before the stores whose addresses its
    // environment holds.
    platform::UserDefaults defaults;
    model::SettingsService settings;
    model::UndoJournal journal;
    model::TrashRegistry trash;
    storage::StorageService storage;
    std::unique_ptr<model::MainPageViewModel> model;
};

// Builds a table on the shared window, times it, and puts the pane back in name order, so that the
// next call starts from the same state.
Run measure(Window& window)
{
    Run run;
    ::malloc_trim(0);
    // Read after the trim has handed free heap pages back to the system; otherwise the table could
    // reuse pages left by an earlier run and its growth would look too small.
    const double before = bench::residentMiB();
    QElapsedTimer timer;
    timer.start();
    // The timer is already running, so building the table counts towards the first frame.
    auto table = std::make_unique<views::FileTable>(*window.model, window.model->activePaneShared(), window.settings);
    table->resize(1280, 800);
    table->show();
    paint(*table);
    run.firstFrame = seconds(timer);

    std::vector<double> frames;
    QScrollBar* bar = table->verticalScrollBar();
    for (int frame = 0; frame < scrollFrames; ++frame) {
        timer.restart();
        // Moves on by one page per frame; the scroll bar clamps the value at its end.
        bar->setValue(bar->value() + bar->pageStep());
        paint(*table);
        frames.push_back(seconds(timer));
    }
    run.scrollFrame = median(frames);
    // Lets work queued by showing and scrolling run first, so that its memory is counted too.
    QCoreApplication::processEvents();
    run.addedMiB = bench::residentMiB() - before;

    // Sorting by size: the pane orders off the main thread, the table
    // follows with one layout change.
    bool sorted = false;
    double published = 0;
    // Notes when the pane announces its new order, which separates the sorting from the table's
    // own update in the detail line below.
    QObject::connect(&window.model->activePane(), &model::PaneViewModel::visibleItemsChanged, table.get(),
        [&] { published = seconds(timer); });
    QObject::connect(&table->itemModel(), &QAbstractItemModel::layoutChanged, table.get(), [&] { sorted = true; });
    QHeaderView* header = table->horizontalHeader();
    const int size = int(views::FileColumn::size);
    // A point 10 pixels into the size column at half the header's height, in viewport coordinates
    // as the click needs.
    const QPoint point(header->sectionViewportPosition(size) + 10, header->height() / 2);
    timer.restart();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, point);
    bench::waitFor([&] { return sorted; }, 60000, 1);
    const double ordered = seconds(timer);
    paint(*table);
    run.sortClick = seconds(timer);
    // Setting the variable to any value, even an empty one, prints how the click's time divides.
    if (std::getenv("TARNWICK_BENCH_DETAIL"))
        std::fprintf(stderr, "sort: published %.3f, ordered %.3f, painted %.3f\n", published, ordered, run.sortClick);
    if (window.model->activePane().sort() != shared::SortField::size)
        std::fprintf(stderr, "the header click did not sort by size\n");
    const auto bySize = window.model->activePane().visibleItems();
    // Back to name order, and the wait below lasts until the list has changed; without it the next
    // run's first frame would overlap this sort.
    window.model->activePane().setSort(shared::SortField::name);
    timer.restart();
    bench::waitFor([&] { return window.model->activePane().visibleItems() != bySize; }, 60000, 5);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before the application object, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tarnwick-table-bench-XXXXXX"));
    if (!temp.isValid())
        return 1;
    const QString folder = temp.path() + QStringLiteral("/items");
    const QString state = temp.path() + QStringLiteral("/state");
    QDir().mkpath(folder);
    bench::keepStateIn(state);
    bench::fillMixedFolder(folder, entryCount, false);
    const QString ls = QStringLiteral("/bin/ls");
    const QStringList arguments{QStringLiteral("-l"), QStringLiteral("--color=never"), folder};

    Window window(folder, state);
    // A warm-up whose figures are dropped; it also pays for one-time costs such as the shared
    // paint image.
    measure(window);

    std::vector<double> first, scroll, sort, memory;
    for (int i = 0; i < runs; ++i) {
        const Run run = measure(window);
        // Each figure gets its own median, so the printed values may come from different runs.
        first.push_back(run.firstFrame);
        scroll.push_back(run.scrollFrame);
        sort.push_back(run.sortClick);
        memory.push_back(run.addedMiB);
    }
    const double theirMemory = bench::lsPeakMiB(folder);
    bench::printFigure(
        QStringLiteral("details table: complete list of %1 items to the first painted frame").arg(entryCount),
        median(first));
    bench::printFigure(QStringLiteral("details table: one viewport painted while scrolling %1 items").arg(entryCount),
        median(scroll), QStringLiteral("<= 8 ms"));
    bench::printFigure(
        QStringLiteral("details table: header click re-sorting %1 items until painted").arg(entryCount), median(sort),
        QStringLiteral("<= 150 ms"));
    std::printf("details table: added memory for %d items %.1f MiB (goal <= 50 MiB), ls -l %.1f MiB in all\n",
        entryCount, median(memory), theirMemory);

    // Like for like: the real program started on the folder until its table
    // shows the rows, against ls -l, interleaved. Its goal adds the table's
    // 0.3 to the pane's 1.0 for the complete sorted list.
    const bench::Desktop desktop;
    // The figures above are already printed, so a missing display skips this part and still counts
    // as success.
    if (!desktop.valid()) {
        std::printf("details table, whole program: skipped, Xvfb or dbus-daemon did not start\n");
        return 0;
    }
    bool shown = true;
    const auto times = bench::comparePairedRuns(
        3,
        [&] {
            const bench::ProgramRun run = bench::runProgram(desktop, folder);
            // One failed or incomplete start keeps this false for the remaining runs, and the
            // comparison is then not printed.
            shown = shown && run.ok && run.rows == entryCount;
            return bench::CommandRun{run.rowsSeconds, run.cpuSeconds, 0};
        },
        [&] { return bench::measureCommand(ls, arguments); });
    if (!shown)
        std::printf("details table, whole program: the program did not report its %d rows\n", entryCount);
    else
        bench::printPaired(
            QStringLiteral("details table: start tarnwick (Xvfb, session bus) on %1 items until its rows show")
                .arg(entryCount),
            times, QStringLiteral("ls -l --color=never"), QStringLiteral("<= 1.30"));
    return 0;
}
