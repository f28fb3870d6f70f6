// The settings page of a real window: opening it (the page built and drawn
// in place of the panes) and one keystroke in its search field, 300 ms after
// the page appeared: the sections shown and hidden for the text so far and
// laid out. The offscreen platform draws far slower than an X server, so
// the keystroke to the page on screen is measured by keypress_bench.
// Measured in process: no other program opens this page to compare with;
// goals: opening < 100 ms, a keystroke < 16 ms (one frame). What a user sees
// from outside is in keypress_bench.

#include "app/explorerwindow.h"
#include "model/window/mainpageviewmodel.h"
#include "support/benchsupport.h"
#include "support/programbench.h"
#include "views/settings/settingsview.h"

#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <memory>
#include <vector>

using namespace tarnwick;

namespace {

constexpr int runs = 15;

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Until the page has been painted once.
void draw(QWidget& window)
{
    window.repaint();
    QCoreApplication::processEvents();
}

// What changed painted, as the event loop does it.
void update()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The pauses after the page appears, in which it builds the sections no
// category shows yet (a person starts typing later than this).
void pause(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char** argv)
{
    bench::ProgramBench program(argc, argv, 100);
    const std::unique_ptr<app::ExplorerWindow> owned(program.openWindow());
    app::ExplorerWindow& window = *owned;
    model::MainPageViewModel& model = window.window();

    std::vector<double> opening;
    std::vector<double> keystrokes;
    const QString typed = QStringLiteral("thumbnails");
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        model.setShowSettings(true);
        draw(window);
        opening.push_back(double(timer.nsecsElapsed()) / 1e9);
        auto* page = window.findChild<views::SettingsView*>();
        auto* search = page ? page->findChild<QLineEdit*>(QStringLiteral("settingsSearch")) : nullptr;
        if (!search)
            return 1;
        pause(300);
        for (qsizetype length = 1; length <= typed.size(); ++length) {
            timer.restart();
            search->setText(typed.left(length));
            keystrokes.push_back(double(timer.nsecsElapsed()) / 1e9);
            update();
        }
        model.setShowSettings(false);
        draw(window);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bench::printFigure(QStringLiteral("settings page: opened and drawn"), median(opening), QStringLiteral("< 100 ms"));
    bench::printFigure(QStringLiteral("settings page: one keystroke of a search, sections shown and laid out"),
        median(keystrokes), QStringLiteral("< 16 ms"));
    return 0;
}
