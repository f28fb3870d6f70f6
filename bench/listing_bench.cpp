// Lists folders of 10,000, 100,000 and 1,000,000 entries into ListedItems:
// - in process after a warm-up, what a running window pays (a figure alone);
// - whole process against `ls -l`, interleaved, through listing_probe,
//   which lists, orders and prints the folder once and exits.
// Then prints what a listed item costs in memory at 1,000,000 entries, how
// soon the whole program shows 100,000 in its details table, and what it
// holds at its peak for each of 1,000,000 shown there. The
// folders are made once per run under the temporary folder and removed at
// the end.

#include "platform/treewalk.h"
#include "storage/directoryservice.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tarnwick;

namespace {

// Mixed names and kinds, a few folders and links, as in a real big folder.
bool fillFolder(const QByteArray& folder, int entries)
{
    static const char* const extensions[] = {"txt", "pdf", "jpg", "png", "docx", "mp3", "cpp", "h", "json", "zip"};
    if (::mkdir(folder.constData(), 0755) != 0)
        return false;
    for (int i = 0; i < entries; ++i) {
        const QByteArray path = folder + "/item-" + QByteArray::number(i).rightJustified(7, '0') + '.'
            + extensions[i % 10];
        if (i % 100 == 0) {
            if (::mkdir(path.constData(), 0755) != 0)
                return false;
        } else if (i % 100 == 1) {
            if (::symlink("item-0000000.txt", path.constData()) != 0)
                return false;
        } else {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                return false;
            const bool written = i % 3 != 0 || ::write(fd, "content", 7) == 7;
            ::close(fd);
            if (!written)
                return false;
        }
    }
    return true;
}

// Resident bytes of this process after handing freed memory back.
double residentBytes()
{
    ::malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024.0;
    return 0;
}

double heapBytes()
{
    const struct mallinfo2 info = ::mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

void compare(const QString& folder, int entries, int runs, const QString& probe)
{
    const QUrl url = QUrl::fromLocalFile(folder);
    const QStringList lsArguments{QStringLiteral("-l"), QStringLiteral("--color=never"), folder};
    qsizetype listed = qsizetype(storage::DirectoryService::list(url, true).items.size());
    const double ours = bench::medianSeconds(
        runs, [&] { listed = qsizetype(storage::DirectoryService::list(url, true).items.size()); });
    bench::printFigure(QStringLiteral("list %1 entries into ListedItems after a warm-up").arg(listed), ours);
    if (listed != entries)
        std::printf("  expected %d entries\n", entries);

    const bench::Side probed{QString(), {{probe, {folder}}}};
    const bench::Side ls{QStringLiteral("ls -l --color=never"), {{QStringLiteral("/bin/ls"), lsArguments}}};
    bench::printPaired(QStringLiteral("list, sort and print %1 entries").arg(entries),
        bench::comparePaired(runs, probed, ls), ls, 1.0);
}

void measureMemory(const QString& folder, int entries)
{
    const QUrl url = QUrl::fromLocalFile(folder);
    const double residentBefore = residentBytes();
    const double heapBefore = heapBytes();
    const storage::DirectoryListing listing = storage::DirectoryService::list(url, true);
    const double heapHeld = heapBytes() - heapBefore;
    const double residentHeld = residentBytes() - residentBefore;
    const double count = double(std::max<std::size_t>(listing.items.size(), 1));
    std::printf("list %d entries: %.0f bytes per entry resident, %.0f on the heap (goal <= 400); peak resident "
                "%.1f MiB\n",
        entries, residentHeld / count, heapHeld / count, bench::peakResidentMiB());
    std::fflush(stdout);
}

// Peak resident memory of the real program showing the folder in its
// details table, over its peak showing an empty folder: what a window holds
// for an entry at its most, the listing's own passing copies included.
void measureWindow(const bench::Desktop& desktop, const QString& folder, const QString& empty, int entries)
{
    const bench::ProgramRun base = bench::runProgram(desktop, empty);
    const bench::ProgramRun full = bench::runProgram(desktop, folder);
    if (!base.ok || !full.ok || full.rows != entries) {
        std::printf("window with %d entries: the program did not report its rows (%lld)\n", entries,
            static_cast<long long>(full.rows));
        return;
    }
    std::printf("window showing %d entries in the details table, whole process: %.0f bytes per entry at its peak "
                "resident over an empty folder's (goal <= 200), %.0f resident once shown; %.1f MiB peak in all, "
                "rows shown after %.2f s\n",
        entries, (full.peakResidentBytes - base.peakResidentBytes) / entries,
        (full.residentBytes - base.residentBytes) / entries, full.peakResidentBytes / (1024.0 * 1024.0),
        full.rowsSeconds);
    std::fflush(stdout);
}

// The real program started on the folder until its details table shows the
// rows: our figure alone, the median of several starts after one that warms
// the caches.
void measureShown(const bench::Desktop& desktop, const QString& folder, int entries, int starts)
{
    bench::runProgram(desktop, folder);
    std::vector<double> rows, cpu;
    for (int start = 0; start < starts; ++start) {
        const bench::ProgramRun run = bench::runProgram(desktop, folder);
        if (!run.ok || run.rows != entries) {
            std::printf("window with %d entries: the program did not report its rows (%lld)\n", entries,
                static_cast<long long>(run.rows));
            return;
        }
        rows.push_back(run.rowsSeconds);
        cpu.push_back(run.cpuSeconds);
    }
    std::sort(rows.begin(), rows.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("start tarnwick (Xvfb, session bus) on %d entries until its details table shows them, whole "
                "process: %.3f s (CPU %.3f s), median of %d starts\n",
        entries, rows[rows.size() / 2], cpu[cpu.size() / 2], starts);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/listing_probe");
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tarnwick-listing-bench-XXXXXX"));
    if (!temp.isValid())
        return 1;
    temp.setAutoRemove(false);
    bench::keepStateIn(temp.filePath(QStringLiteral("state")));
    // "window" measures the real program's window alone.
    const bool windowOnly = argc > 1 && qstrcmp(argv[1], "window") == 0;
    struct Case {
        int entries;
        int runs;
    };
    const Case cases[] = {{10'000, 9}, {100'000, 5}, {1'000'000, 3}};
    const bench::Desktop desktop;
    bool made = true;
    for (const Case& c : cases) {
        const QString folder = temp.filePath(QStringLiteral("folder-%1").arg(c.entries));
        made = fillFolder(QFile::encodeName(folder), c.entries);
        if (!made) {
            std::fprintf(stderr, "could not make %d entries under %s\n", c.entries, qPrintable(folder));
            break;
        }
        if (!windowOnly)
            compare(folder, c.entries, c.runs, probe);
        if (c.entries == 1'000'000 && !windowOnly)
            measureMemory(folder, c.entries);
        if (c.entries < 100'000)
            continue;
        if (!desktop.valid()) {
            std::printf("window with %d entries: skipped, Xvfb or dbus-daemon did not start\n", c.entries);
        } else if (c.entries == 100'000) {
            measureShown(desktop, folder, c.entries, 5);
        } else {
            const QString empty = temp.filePath(QStringLiteral("empty"));
            QDir().mkpath(empty);
            measureWindow(desktop, folder, empty, c.entries);
        }
    }
    // Removing a million entries by descriptor is much faster than QDir's walk.
    platform::TreeWalk::removeTree(temp.path());
    return made ? 0 : 1;
}
