#include "support/benchsupport.h"

#include "platform/paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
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

CommandRun measureCommand(const QString& program, const QStringList& arguments)
{
    std::vector<QByteArray> words{platform::Paths::encode(program)};
    for (const QString& argument : arguments)
        words.push_back(platform::Paths::encode(argument));
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    CommandRun run;
    int status = 0;
    rusage usage{};
    // wait4 gives this child's own peak, not the peak of all children.
    if (child > 0 && ::wait4(child, &status, 0, &usage) == child)
        run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    return run;
}

bool writePatternFile(const QByteArray& path, std::size_t size, unsigned seed)
{
    std::vector<char> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = char((i * 2654435761u + seed) >> 13);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, data.data(), size) == ssize_t(size);
    ::close(fd);
    return ok;
}

bool makeFileTree(const QString& root, int smallFiles, int bigFiles)
{
    const QByteArray base = platform::Paths::encode(root);
    if (::mkdir(base.constData(), 0755) != 0)
        return false;
    for (int f = 0; f < 50; ++f) {
        const QByteArray folder = base + "/folder-" + QByteArray::number(f);
        if (::mkdir(folder.constData(), 0755) != 0)
            return false;
        for (int i = 0; i < smallFiles / 50; ++i) {
            const std::size_t size = 1024 + std::size_t((f * 7919 + i * 104729) % (63 * 1024));
            if (!writePatternFile(folder + "/file-" + QByteArray::number(i), size, unsigned(f * 1000 + i)))
                return false;
        }
    }
    for (int i = 0; i < bigFiles; ++i)
        if (!writePatternFile(base + "/big-" + QByteArray::number(i), 16 << 20, unsigned(i)))
            return false;
    return true;
}

void comparePairs(const QString& caseName, const Side& ours, const QString& reference, const Side& theirs,
    double goal, int runs, const std::function<void()>& reset)
{
    std::vector<double> oursTimes, theirTimes, ratios;
    for (int i = 0; i < runs; ++i) {
        if (reset)
            reset();
        const double a = measureCommand(ours.program, ours.arguments).seconds;
        if (reset)
            reset();
        const double b = measureCommand(theirs.program, theirs.arguments).seconds;
        oursTimes.push_back(a);
        theirTimes.push_back(b);
        ratios.push_back(a / b);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%s: ours %.3f s, %s %.3f s, ratio %.2f (median of %d interleaved pair ratios, goal <= %.2f)\n",
        qPrintable(caseName), median(oursTimes), qPrintable(reference), median(theirTimes), median(ratios), runs,
        goal);
    std::fflush(stdout);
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

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double lsPeakMiB(const QString& folder)
{
    // The peak of every child waited for so far: the other children of the
    // folder benchmarks are `ls -l` runs over the same folder.
    QProcess ls;
    ls.setStandardOutputFile(QProcess::nullDevice());
    ls.start(QStringLiteral("/bin/ls"), {QStringLiteral("-l"), QStringLiteral("--color=never"), folder});
    ls.waitForFinished(120000);
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void keepStateIn(const QString& folder)
{
    QDir().mkpath(folder);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, platform::Paths::encode(folder));
}

void fillMixedFolder(const QString& folder, int entries, bool links)
{
    static const char* const extensions[] = {"txt", "pdf", "jpg", "png", "docx", "mp3", "cpp", "h", "json", "zip"};
    for (int i = 0; i < entries; ++i) {
        const QByteArray path = platform::Paths::encode(
            folder + QStringLiteral("/Item %1.%2").arg((i * 7919) % entries).arg(QLatin1String(extensions[i % 10])));
        if (i % 100 == 0) {
            ::mkdir(path.constData(), 0755);
        } else if (links && i % 100 == 1) {
            (void)!::symlink("elsewhere", path.constData());
        } else {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            (void)!::write(fd, "content of some length", size_t(i % 23));
            ::close(fd);
        }
    }
}

} // namespace tarnwick::bench
