// Time from starting the real program on a folder until its first window is
// shown, and until that window shows the folder's first rows, on a virtual X
// server with a session bus (as a user starts it), beside `ls -l` of the same
// folder; the two interleaved, the median of the pair ratios. The program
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
constexpr int pairs = 7;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
    const QStringList lsArguments{QStringLiteral("-l"), QStringLiteral("--color=never"), folder};
    bench::runProgram(desktop, folder); // warm caches
    std::vector<double> windows, rows, cpus, lsTimes, windowRatios, rowRatios;
    for (int pair = 0; pair < pairs; ++pair) {
        bench::ProgramRun ours;
        bench::CommandRun ls;
        if (pair % 2 == 0) {
            ours = bench::runProgram(desktop, folder);
            ls = bench::measureCommand(QStringLiteral("/bin/ls"), lsArguments);
        } else {
            ls = bench::measureCommand(QStringLiteral("/bin/ls"), lsArguments);
            ours = bench::runProgram(desktop, folder);
        }
        if (!ours.ok || ours.rows != entryCount) {
            std::printf("start-up: the program did not report its window and %d rows (%lld)\n", entryCount,
                static_cast<long long>(ours.rows));
            return 1;
        }
        windows.push_back(ours.windowSeconds);
        rows.push_back(ours.rowsSeconds);
        cpus.push_back(ours.cpuSeconds);
        lsTimes.push_back(ls.seconds);
        windowRatios.push_back(ours.windowSeconds / ls.seconds);
        rowRatios.push_back(ours.rowsSeconds / ls.seconds);
    }
    std::printf("start tarnwick (Xvfb, session bus) until its window is shown: %.4f s, ls -l --color=never of %d "
                "entries %.4f s, median of %d pair ratios %.2f (goal: ours < 0.300 s)\n",
        median(windows), entryCount, median(lsTimes), pairs, median(windowRatios));
    std::printf("start tarnwick (Xvfb, session bus) on %d entries until its first rows show: %.4f s (CPU %.4f s), "
                "ls -l --color=never %.4f s, median of %d pair ratios %.2f (goal: ours < 0.300 s)\n",
        entryCount, median(rows), median(cpus), median(lsTimes), pairs, median(rowRatios));
    return 0;
}
