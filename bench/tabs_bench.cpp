// What one more tab costs a window that already has many: a tab opened at a
// folder in a real browser window (its model, tab strip and panes), timed
// until the tab shows the folder's rows, with 1 tab open and with 999.
// Another program can ask for tabs over the session bus, so their cost must
// not grow with their number.

#include "app/explorerwindow.h"
#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "support/benchsupport.h"
#include "support/programbench.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

using namespace tarnwick;

namespace {

constexpr int manyTabs = 999;
constexpr int runs = 9;

// Runs what is waiting and deletes the views that were let go: outside the
// event loop nothing let go with deleteLater() would be deleted.
void drain()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Opens a tab at the folder and waits until it shows the rows and the
// window has drawn the change; the seconds it took.
double addTab(app::ExplorerWindow& window, const QUrl& folder)
{
    QElapsedTimer timer;
    timer.start();
    auto& model = window.window();
    model.newTab(folder, true);
    const auto pane = model.activePaneShared();
    while (pane->loading() || !pane->visibleItems() || pane->visibleItems()->empty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    drain();
    window.repaint();
    return double(timer.nsecsElapsed()) / 1e9;
}

void fill(app::ExplorerWindow& window, const QUrl& folder, int tabs)
{
    while (int(window.window().tabs().size()) < tabs) {
        window.window().newTab(folder, true);
        drain();
    }
    for (const auto& tab : window.window().tabs())
        while (tab.primary->loading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    bench::ProgramBench program(argc, argv, 50);
    const QUrl folder = program.folder();

    // Interleaved: a fresh window's second tab, then the 1,000th tab of a
    // full one (closed again after each run).
    app::ExplorerWindow* full = program.openWindow();
    fill(*full, folder, manyTabs);
    std::vector<double> first, last;
    for (int run = 0; run < runs; ++run) {
        app::ExplorerWindow* fresh = program.openWindow();
        first.push_back(addTab(*fresh, folder));
        delete fresh;
        last.push_back(addTab(*full, folder));
        full->window().closeTab(full->window().selectedTab());
        drain();
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    bench::printFigure(QStringLiteral("the first tab"), median(first));
    bench::printFigure(QStringLiteral("the 1,000th tab"), median(last),
        QStringLiteral("<= %1 ms, twice the first tab").arg(median(first) * 2000, 0, 'f', 2));
    delete full;
    return 0;
}
