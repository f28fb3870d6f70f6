#include "support/benchsupport.h"

#include <QElapsedTimer>
#include <QProcess>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tarnwick::bench {

double medianSeconds(int runs, const std::function<void()>& fn)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        fn();
        times.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double medianCommandSeconds(int runs, const QString& program, const QStringList& arguments)
{
    return medianSeconds(runs, [&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        process.waitForFinished(-1);
    });
}

void printRatio(const QString& caseName, double ours, const QString& reference, double theirs, double goal)
{
    std::printf("%s: ours %.4f s, %s %.4f s, ratio %.2f (goal <= %.2f)\n", qPrintable(caseName), ours,
                qPrintable(reference), theirs, theirs > 0 ? ours / theirs : 0.0, goal);
    std::fflush(stdout);
}

double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace tarnwick::bench
