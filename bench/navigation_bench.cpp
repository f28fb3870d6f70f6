// Entering a folder of 200 items and going back in a whole window (tabs,
// navigation bar, sidebar, the details table) offscreen at 1280×800: from
// the open command that Return runs (and from Back) to the first frame that
// paints the new folder's rows, in process: our figure alone beside the
// 25 ms that keypress_bench holds the whole program to on screen. Run by
// `bash scripts/bench`.

#include "platform/paths.h"
#include "support/benchsupport.h"
#include "support/benchwindow.h"
#include "views/files/filetable.h"
#include "views/frame/shellview.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace tarnwick;

namespace {

constexpr int entryCount = 200;
constexpr int rootCount = 20;
constexpr int runs = 21;
// From the key press to the first rows painted; a figure of ours alone, as
// no other program runs inside this process.
constexpr double goalMs = 25;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Notes the first paint of the table that shows a folder's rows.
class PaintWatch final : public QObject {
public:
    PaintWatch(views::FileTable& table)
        : m_table(table)
    {
        table.viewport()->installEventFilter(this);
    }
    // Starts watching for a paint of the rows of `folder`.
    void expect(const QString& folder)
    {
        m_prefix = folder + QLatin1Char('/');
        m_painted = false;
    }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_painted && m_table.itemModel().rowCount() > 0) {
            const shared::ListedItem* first = m_table.itemModel().rowItem(0);
            m_painted = first && platform::Paths::localPath(first->url()).startsWith(m_prefix);
        }
        return false;
    }

private:
    views::FileTable& m_table;
    QString m_prefix;
    bool m_painted = false;
};

// Runs the event loop until the folder's rows were painted; the seconds it took.
double untilPainted(PaintWatch& watch, QElapsedTimer& timer)
{
    bench::waitFor([&] { return watch.painted(); }, int(std::max<qint64>(0, 10000 - timer.elapsed())), 1);
    return double(timer.nsecsElapsed()) / 1e9;
}

// Lets the folder's later work (icons, watch, sizes) settle between runs.
void settle()
{
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tarnwick-navigation-bench-XXXXXX"));
    if (!temp.isValid())
        return 1;
    const QString root = temp.path() + QStringLiteral("/root");
    const QString inside = root + QStringLiteral("/inside");
    const QString state = temp.path() + QStringLiteral("/state");
    QDir().mkpath(inside);
    bench::keepStateIn(state);
    bench::fillMixedFolder(inside, entryCount, false);
    bench::fillMixedFolder(root, rootCount, false);

    bench::BenchWindow window(platform::Paths::fileUrl(root));
    views::ShellView shell(window.window, window.settings);
    shell.resize(1280, 800);
    shell.show();
    views::FileTable* table = nullptr;
    QElapsedTimer timer;
    timer.start();
    bench::waitFor([&] { return (table = shell.findChild<views::FileTable*>()) != nullptr; }, 10000, 5);
    if (!table)
        return 1;
    PaintWatch watch(*table);
    model::PaneViewModel& pane = window.window.activePane();
    const QUrl insideUrl = platform::Paths::fileUrl(inside);
    watch.expect(root);
    timer.restart();
    untilPainted(watch, timer);
    settle();

    std::vector<double> enter, back, published;
    double shown = 0;
    QObject::connect(&pane, &model::PaneViewModel::visibleItemsChanged, &pane,
        [&] { shown = double(timer.nsecsElapsed()) / 1e9; });
    for (int run = 0; run < runs; ++run) {
        pane.setSelection({insideUrl});
        watch.expect(inside);
        timer.restart();
        window.window.openSelection();
        enter.push_back(untilPainted(watch, timer));
        published.push_back(shown);
        settle();
        watch.expect(root);
        timer.restart();
        pane.back();
        back.push_back(untilPainted(watch, timer));
        settle();
    }
    if (std::getenv("TARNWICK_BENCH_DETAIL"))
        std::fprintf(stderr, "open: rows published after %.1f ms\n", median(published) * 1000);
    const auto report = [](const QString& caseName, double seconds) {
        const double ms = seconds * 1000;
        std::printf("window: %s, in process: %.1f ms (goal <= %.0f ms) %s\n", qPrintable(caseName), ms, goalMs,
            ms <= goalMs ? "pass" : "miss");
    };
    report(QStringLiteral("open a folder of %1 items until its rows are painted").arg(entryCount), median(enter));
    report(QStringLiteral("back to a folder of %1 items until its rows are painted").arg(rootCount + 1), median(back));
    // Times on a busy machine are longer: say how busy it was.
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("window: load average %.2f %.2f %.2f while measuring\n", load[0], load[1], load[2]);
    return 0;
}
