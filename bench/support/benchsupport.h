#pragma once
// Helpers shared by the benchmarks: timing a reference command on the same
// data, and printing the comparison line.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tarnwick::bench {

// Runs the event loop until done() holds or timeoutMs passed; false on the
// timeout. It sleeps between events as the program does (processEvents with
// a time limit never waits, and a spinning main thread takes a core from the
// workers being measured); a timer of tickMs wakes it to look again when
// done() changed without an event.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 600000, int tickMs = 50);

// Median wall time in seconds of `runs` runs of fn.
double medianSeconds(int runs, const std::function<void()>& fn);
// Runs a command to its end (no shell, output discarded); true when it
// exited normally with status 0.
bool runQuietly(const QString& program, const QStringList& arguments, const QString& directory = {});
// Median wall time of a reference command (no shell), output discarded.
double medianCommandSeconds(int runs, const QString& program, const QStringList& arguments);
// One run of a reference command (no shell, output discarded): its wall time,
// its CPU time (user and system, with the children it waited for) and its
// own peak resident memory.
struct CommandRun {
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
    // The process did not exit with 0: its time is not the work's.
    bool failed = false;
};
CommandRun measureCommand(const QString& program, const QStringList& arguments);
// One run of a command until the first line of its standard output (a
// listing's first row), when it is ended: that time, and the CPU time it
// used until then. Failed when it ends without printing a whole line.
CommandRun measureFirstLine(const QString& program, const QStringList& arguments);

// A program and its arguments, run without a shell.
struct Command {
    QString program;
    QStringList arguments;
    // Timed to the first line of its output (measureFirstLine), for
    // comparing first rows with first rows.
    bool untilFirstLine = false;
};
// One side of a comparison: its commands run one after another, their times
// added.
struct Side {
    QString label;
    std::vector<Command> commands;
};
struct PairedTimes {
    int pairs = 0;
    double ours = 0;
    double theirs = 0;
    double oursCpu = 0;
    double theirsCpu = 0;
    // Medians of the pair ratios, wall and CPU.
    double ratio = 0;
    double cpuRatio = 0;
    // Timed runs of either side that failed; the line then shows no ratio.
    int failedRuns = 0;
};
// Whole processes against whole processes: one untimed warm-up run of each
// side, then `pairs` pairs, the order within a pair swapped every pair;
// `prepare` runs untimed before every run (to restore what a run consumed).
// Fewer than six pairs, or an odd number, is raised to the next even number
// from six: the first run after a preparation is slower on either side, and
// an even count gives each side the first place equally often. This pairing
// is the only way a line prints a ratio; a measurement in process prints its
// own figure (printFigure).
PairedTimes comparePaired(
    int pairs, const Side& ours, const Side& theirs, const std::function<void()>& prepare = {});
// The same for sides that are not plain commands (a program on a desktop).
PairedTimes comparePairedRuns(int pairs, const std::function<CommandRun()>& ours,
    const std::function<CommandRun()>& theirs, const std::function<void()>& prepare = {});
// Medians and pair ratios of runs already made in interleaved pairs.
PairedTimes pairedTimes(const std::vector<CommandRun>& ours, const std::vector<CommandRun>& theirs);
// Prints "<case>, whole processes: ours <s> s (CPU <s> s), <reference> …,
// median of N interleaved pairs: ratio R, CPU ratio R (goal <= G)".
void printPaired(const QString& caseName, const PairedTimes& times, const Side& theirs, double goal);
void printPaired(const QString& caseName, const PairedTimes& times, const QString& reference, const QString& goal);
// Starts `count` processes that spin until stop() or destruction: a machine
// whose load average is about `count`.
class BusyLoad {
public:
    explicit BusyLoad(int count);
    ~BusyLoad();
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::vector<int> m_children;
};
// Prints "<case>, in process: <ms> ms (goal <goal>)", a figure of ours
// alone: a call in a warm process has no like to compare with a whole
// process. An empty goal prints none.
void printFigure(const QString& caseName, double seconds, const QString& goal = {});
// The number of pairs comparePairedRuns makes of `asked`.
int pairCount(int asked);
// Peak resident memory of this process so far, in MiB.
double peakResidentMiB();
// Resident memory of this process now, in MiB.
double residentMiB();
// Peak resident memory of `ls -l` over a folder, in MiB (its output
// discarded); the memory reference of the folder benchmarks, whose other
// children are the same command.
double lsPeakMiB(const QString& folder);
// Fills `folder` with `entries` items of mixed names, sizes and kinds, as in
// a real big folder: one in a hundred a folder and, with `links`, one in a
// hundred a dangling symbolic link.
void fillMixedFolder(const QString& folder, int entries, bool links);
// A new file of `size` bytes of a repeating pattern that depends on `seed`.
bool writePatternFile(const QByteArray& path, std::size_t size, unsigned seed);
// The tree the transfer and archive benchmarks share: `smallFiles` files of
// 1-64 KiB in 50 folders, and `bigFiles` files of 16 MiB at the top.
bool makeFileTree(const QString& root, int smallFiles, int bigFiles);
// Points the XDG configuration, data, cache and state folders of this
// process into `folder` (made when missing), so that a run reads and
// leaves nothing of the user's.
void keepStateIn(const QString& folder);

// A virtual X server and a session bus of their own, for runs of the real
// program as a user starts it; both stop with the object.
class Desktop {
public:
    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool valid() const { return !m_display.isEmpty() && !m_bus.isEmpty(); }
    // This process's environment with the display and the bus.
    QProcessEnvironment environment() const;

private:
    QProcess m_server;
    QProcess m_daemon;
    QString m_display;
    QString m_bus;
};

// The real `tarnwick` of this build.
QString programPath();

// One start of the real `tarnwick` on a folder on the desktop, with settings
// and state of its own as at a first start, until its
// window's active pane shows the folder's rows; then it is ended. Times from
// the start of the process; the CPU time and resident memory are the
// program's own at the moment the rows show (the peak: the most it held
// until then).
struct ProgramRun {
    bool ok = false;
    double windowSeconds = 0;
    double windowCpuSeconds = 0;
    double rowsSeconds = 0;
    double cpuSeconds = 0;
    double residentBytes = 0;
    double peakResidentBytes = 0;
    qsizetype rows = 0;
};
ProgramRun runProgram(const Desktop& desktop, const QString& folder);

} // namespace tarnwick::bench
