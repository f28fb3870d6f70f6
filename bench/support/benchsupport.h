#pragma once
// Helpers shared by the benchmarks: timing a reference command on the same
// data, and printing the comparison line.

#include <QString>
#include <QStringList>

#include <functional>

namespace tarnwick::bench {

// Median wall time in seconds of `runs` runs of fn.
double medianSeconds(int runs, const std::function<void()>& fn);
// Median wall time of a reference command (no shell), output discarded.
double medianCommandSeconds(int runs, const QString& program, const QStringList& arguments);
// One run of a reference command (no shell, output discarded): its wall time
// and its own peak resident memory.
struct CommandRun {
    double seconds = 0;
    double peakMiB = 0;
};
CommandRun measureCommand(const QString& program, const QStringList& arguments);
// A whole process of one side of a comparison.
struct Side {
    QString program;
    QStringList arguments;
};
// Runs both sides `runs` times, interleaved, each a whole process (`reset`,
// untimed, before each side), and prints both medians and the median of the
// pair ratios.
void comparePairs(const QString& caseName, const Side& ours, const QString& reference, const Side& theirs,
    double goal, int runs, const std::function<void()>& reset = {});
// Prints "<case>: ours <s> s, <reference> <s> s, ratio N.NN (goal <= G)".
void printRatio(const QString& caseName, double ours, const QString& reference, double theirs, double goal);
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

} // namespace tarnwick::bench
