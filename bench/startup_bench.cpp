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
    std::vector<bench::CommandRun> windows, rows, lsRuns;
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
        windows.push_back({ours.windowSeconds, ours.windowCpuSeconds, 0});
        rows.push_back({ours.rowsSeconds, ours.cpuSeconds, 0});
        lsRuns.push_back(ls);
    }
    const QString ls = QStringLiteral("ls -l --color=never");
    bench::printPaired(QStringLiteral("start tarnwick (Xvfb, session bus) on %1 entries until its window is shown")
                           .arg(entryCount),
        bench::pairedTimes(windows, lsRuns), ls, QStringLiteral("ours < 0.300 s"));
    bench::printPaired(QStringLiteral("start tarnwick (Xvfb, session bus) on %1 entries until its first rows show")
                           .arg(entryCount),
        bench::pairedTimes(rows, lsRuns), ls, QStringLiteral("ours < 0.300 s"));
    return 0;
}
