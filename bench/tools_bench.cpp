// The window's tools measured in process, against their goals: the command
// palette filtering its rows as each key of a query is typed (goal: one
// frame, 8 ms), and a record appended to a 1 MB operation log (goal 5 ms),
// written whole before the call returns: one inside a page of the file (most
// records), one crossing into the next page and one that cuts the log (both
// replace the file).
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

// One append to a log of the given content, the median of 21.
double appendTo(const QString& path, const QByteArray& content, const QString& message)
{
    std::vector<double> times;
    for (int run = 0; run < 21; ++run) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return 0;
        file.close();
        QElapsedTimer timer;
        timer.start();
        model::DiagnosticsStore::append(message);
        times.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    return median(times);
}

void logLine()
{
    const QString path = model::DiagnosticsStore::logPath();
    model::DiagnosticsStore::append(QStringLiteral("start"));
    const QString message = QStringLiteral("Queued Copying “report.pdf”");
    const qsizetype record = QByteArray("2026-01-01T00:00:00Z ").size() + message.toUtf8().size() + 1;
    QByteArray content;
    for (int n = 0; content.size() < 1'000'000 - 4096; ++n)
        content += "2026-01-01T00:00:00Z Completed " + QByteArray::number(n) + " items; 0 errors\n";
    // Padded to end where the record fits in the page it starts in, as most
    // records do; then one that crosses into the next page, and the cut.
    const auto endingAt = [&](qsizetype size) {
        QByteArray padded = content;
        padded += QByteArray(size - padded.size() - 1, 'x') + '\n';
        return padded;
    };
    const qsizetype page = 4096;
    const qsizetype inside = (1'000'000 / page) * page - record - 10;
    const qsizetype crossing = (1'000'000 / page) * page - record / 2;
    const double appended = appendTo(path, endingAt(inside), message);
    const double crossed = appendTo(path, endingAt(crossing), message);
    const double cut = appendTo(path, endingAt(1'000'001), message);
    std::printf("log sizes before the appends: %lld, %lld and 1000001 bytes; a record of %lld bytes\n",
        qlonglong(inside), qlonglong(crossing), qlonglong(record));
    bench::printFigure(QStringLiteral("operation log, one record appended to a 1 MB log, written whole"), appended,
        QStringLiteral("5 ms"));
    bench::printFigure(
        QStringLiteral("operation log, one record crossing a page of a 1 MB log (the log replaced), written whole"),
        crossed, QStringLiteral("5 ms"));
    bench::printFigure(QStringLiteral("operation log, one record appended to a log past 1 MB (cut), written whole"),
        cut, QStringLiteral("5 ms"));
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
