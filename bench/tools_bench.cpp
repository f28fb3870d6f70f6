// The window's tools measured in process, against their goals: the command
// palette filtering its rows as each key of a query is typed (goal: one
// frame, 8 ms), and a record appended to a 1 MB operation log (goal 5 ms),
// both its cost on the main thread and the whole write on the log's worker.
// No other program does either to compare with: each line is a figure
// against its goal.

#include "app/explorerwindow.h"
#include "model/window/diagnosticsstore.h"
#include "model/window/mainpageviewmodel.h"
#include "support/programbench.h"
#include "views/tools/commandpaletteview.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace tarnwick;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void paletteLine(app::ExplorerWindow& window)
{
    window.window().present(model::ToolKind::palette);
    auto* palette = window.findChild<views::CommandPaletteView*>();
    if (!palette) {
        std::printf("the palette did not open\n");
        return;
    }
    const QString query = QStringLiteral("move to trash");
    std::vector<double> times;
    for (int run = 0; run < 20; ++run) {
        palette->field()->clear();
        for (qsizetype typed = 1; typed <= query.size(); ++typed) {
            QElapsedTimer timer;
            timer.start();
            palette->field()->setText(query.left(typed));
            times.push_back(double(timer.nsecsElapsed()) / 1e9);
        }
    }
    bench::printFigure(QStringLiteral("command palette, filtering its rows per keystroke (median of %1)").arg(times.size()),
        median(times), QStringLiteral("8 ms"));
    window.window().setTool(std::nullopt);
}

void logLine()
{
    const QString path = model::DiagnosticsStore::logPath();
    model::DiagnosticsStore::append(QStringLiteral("start"));
    model::DiagnosticsStore::flush();
    QByteArray content;
    for (int n = 0; content.size() < 1'000'000 - 100; ++n)
        content += "2026-01-01T00:00:00Z Completed " + QByteArray::number(n) + " items; 0 errors\n";
    std::vector<double> caller;
    std::vector<double> whole;
    for (int run = 0; run < 21; ++run) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return;
        file.close();
        QElapsedTimer timer;
        timer.start();
        model::DiagnosticsStore::append(QStringLiteral("Queued Copying “report.pdf”"));
        caller.push_back(double(timer.nsecsElapsed()) / 1e9);
        model::DiagnosticsStore::flush();
        whole.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    std::printf("log size before each append: %lld bytes\n", qlonglong(content.size()));
    bench::printFigure(QStringLiteral("operation log, one record appended to a 1 MB log, on the main thread"),
        median(caller), QStringLiteral("5 ms"));
    bench::printFigure(QStringLiteral("operation log, one record appended to a 1 MB log, written whole"), median(whole),
        QStringLiteral("5 ms"));
}

} // namespace

int main(int argc, char** argv)
{
    bench::ProgramBench program(argc, argv, 100);
    const std::unique_ptr<app::ExplorerWindow> owned(program.openWindow());
    paletteLine(*owned);
    logLine();
    return 0;
}
