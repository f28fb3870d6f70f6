// Time from starting the real program on a folder until its first window is
// shown, and until that window shows the folder's first rows, on a virtual X
// server with a session bus (as a user starts it): the median of several
// starts, against the goal alone (no other program does the same work). The program
// tells the moments on standard error when TARNWICK_REPORT_SHOWN is set:
// "window shown" once its window was exposed and painted, "rows shown" once
// its pane has listed and painted the rows.

#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tarnwick;

namespace {

constexpr int entryCount = 2000;
constexpr int starts = 8;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tarnwick-startup-bench-XXXXXX"));
    if (!temp.isValid())
        return 1;
    // Settings and state of the runs stay inside the temporary folder.
    bench::keepStateIn(temp.filePath(QStringLiteral("state")));
    const QString folder = temp.filePath(QStringLiteral("folder"));
    QDir().mkpath(folder);
    for (int i = 0; i < entryCount; ++i) {
        QFile file(folder + QStringLiteral("/item-%1.txt").arg(i, 5, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
    }
    const bench::Desktop desktop;
    if (!desktop.valid()) {
        std::printf("start-up: skipped, Xvfb or dbus-daemon did not start\n");
        return 1;
    }
    bench::runProgram(desktop, folder); // warm caches
    std::vector<double> windows, windowsCpu, rows, rowsCpu;
    for (int start = 0; start < starts; ++start) {
        const bench::ProgramRun ours = bench::runProgram(desktop, folder);
        if (!ours.ok || ours.rows != entryCount) {
            std::printf("start-up: the program did not report its window and %d rows (%lld)\n", entryCount,
                static_cast<long long>(ours.rows));
            return 1;
        }
        windows.push_back(ours.windowSeconds);
        windowsCpu.push_back(ours.windowCpuSeconds);
        rows.push_back(ours.rowsSeconds);
        rowsCpu.push_back(ours.cpuSeconds);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("start tarnwick (Xvfb, session bus) on %d entries until its window is shown, whole process: %.3f s "
                "(CPU %.3f s), median of %d starts (goal < 0.300 s)\n",
        entryCount, median(windows), median(windowsCpu), starts);
    std::printf("start tarnwick (Xvfb, session bus) on %d entries until its first rows show, whole process: %.3f s "
                "(CPU %.3f s), median of %d starts (goal < 0.300 s)\n",
        entryCount, median(rows), median(rowsCpu), starts);
    return 0;
}
