// Opening menus of a real browser window with 10,000 items selected: the
// seven menus of the menu bar, the File actions menu alone and the item
// context menu, each rebuilt as it is when it opens (rules over the
// selection, titles, chords and the QMenu itself). Measured in process: no
// other program opens these menus to compare with; goal < 16 ms each (one
// frame).

#include "app/explorerwindow.h"
#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "shared/nativelocalization.h"
#include "support/programbench.h"
#include "views/files/itemmenu.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace tarnwick;

namespace {

constexpr int selected = 10000;
constexpr int runs = 15;

// Each run selects anew first, so that the menu meets a selection it has
// not seen, as after a user's click.
double milliseconds(const std::function<void()>& select, const std::function<void()>& open)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        select();
        QElapsedTimer timer;
        timer.start();
        open();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void print(const char* what, double ms)
{
    std::printf("%s with %d items selected: %.2f ms (in process, goal < 16 ms)%s\n", what, selected, ms,
        ms < 16 ? "" : " MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    bench::ProgramBench program(argc, argv, selected);
    const std::unique_ptr<app::ExplorerWindow> owned(program.openWindow());
    app::ExplorerWindow& window = *owned;
    model::SettingsService& settings = program.settings();
    model::MainPageViewModel& model = window.window();
    const auto pane = model.activePaneShared();
    const auto select = [&] {
        pane->setSelection({});
        model.selectAll();
    };
    select();
    std::printf("selected %lld items\n", qlonglong(pane->selection().size()));

    std::vector<QMenu*> menus;
    QMenu* fileActions = nullptr;
    for (QAction* action : window.menuBar()->actions()) {
        menus.push_back(action->menu());
        if (action->text() == shared::NativeLocalization::text(QStringLiteral("File actions")))
            fileActions = action->menu();
    }
    print("opening every menu of the menu bar", milliseconds(select, [&] {
        for (QMenu* menu : menus)
            emit menu->aboutToShow();
    }));
    print("opening the File actions menu", milliseconds(select, [&] { emit fileActions->aboutToShow(); }));
    const shared::ListedItem clicked = pane->visibleItems()->front();
    print("opening the item context menu", milliseconds(select, [&] {
        const views::MenuContext context {model, pane, settings, {}};
        std::unique_ptr<QMenu> menu(views::ItemMenus::toMenu(views::ItemMenus::menu(context, &clicked, true), &window));
    }));
    return 0;
}
