/*
 * Times benchmark work and prepares the data and surroundings it runs on. Reference commands are
 * forked and reaped one by one, each giving a CommandRun; runs of two sides are interleaved,
 * reduced to medians and pair ratios, and printed as one line. The real program is started on a
 * private X server and session bus, and its reports on standard error are stamped as they arrive.
 * Input folders and the XDG variables are set up by separate helpers, which a benchmark calls
 * before the timing starts. The code relies on Linux: /proc, prctl and wait4.
 */
#include "support/benchsupport.h"

#include "platform/paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <vector>

namespace tarnwick::bench {

// done() is tested before the deadline, so a condition that holds at the last look counts as
// success even when the time is up. The deadline is noticed only after a wake-up, so a timeout can
// come about tickMs late, or later when an event handler runs long.
bool waitFor(const std::function<bool()>& done, int timeoutMs, int tickMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    // Without this timer, WaitForMoreEvents could sleep for good when no event comes, and neither
    // done() nor the deadline would be looked at again.
    tick.start(tickMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool runQuietly(const QString& program, const QStringList& arguments, const QString& directory)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    process.start(program, arguments);
    // The wait has no limit. It returns false when the program could not be started, and the exit
    // status is tested before the exit code because the code means nothing after a crash.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// `runs` must be at least 1, as an element is read from the sorted times. An even count takes the
// upper of the two middle values: of 4 runs, index 2, the third fastest.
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
    // Each timed run spans setting up the QProcess, starting the program and waiting for its end,
    // so start-up cost is part of the figure.
    return medianSeconds(runs, [&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        process.waitForFinished(-1);
    });
}

namespace {

// A program and its arguments as execv takes them.
class ArgumentVector {
public:
    ArgumentVector(const QString& program, const QStringList& arguments)
    {
        m_words.push_back(platform::Paths::encode(program));
        for (const QString& argument : arguments)
            m_words.push_back(platform::Paths::encode(argument));
        // Pointers are taken in a second pass, once the list of words no longer grows. They point
        // into m_words, so argv() is valid only while this object lives and its words stay
        // unchanged.
        for (QByteArray& word : m_words)
            m_pointers.push_back(word.data());
        // execv finds the end of the arguments by this null pointer.
        m_pointers.push_back(nullptr);
    }
    char* const* argv() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_words;
    std::vector<char*> m_pointers;
};

} // namespace

// Forks directly rather than through QProcess, because wait4 hands back the resource use of
// exactly this child. The clock starts before the fork, so process creation and program loading
// count.
CommandRun measureCommand(const QString& program, const QStringList& arguments)
{
    // Built before the fork, so that the child has nothing to allocate and goes straight to system
    // calls and execv.
    ArgumentVector command(program, arguments);
    char* const* argv = command.argv();
    QElapsedTimer timer;
    timer.start();
    const pid_t child = ::fork();
    if (child == 0) {
        // From here the child only redirects its output and executes the program. If execv
        // returns, it failed, and _exit(127) ends the child without running the parent's exit
        // handlers or flushing its copied stdio buffers; the parent then sees a non-zero status.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    CommandRun run;
    int status = 0;
    rusage usage{};
    // wait4 gives this child's own peak, not the peak of all children.
    if (child > 0 && ::wait4(child, &status, 0, &usage) == child) {
        // Linux gives ru_maxrss in KiB, so 51200 becomes 50 MiB.
        run.peakMiB = double(usage.ru_maxrss) / 1024.0;
        run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
        run.failed = true;
    }
    return run;
}

// Reads the child's output through a pipe until a newline comes, stops the clock, then kills and
// reaps the child. The exit status is not judged, since a killed child has no normal one; success
// rests on the newline alone.
CommandRun measureFirstLine(const QString& program, const QStringList& arguments)
{
    ArgumentVector command(program, arguments);
    char* const* argv = command.argv();
    int pipe[2];
    CommandRun run;
    // Close-on-exec keeps the two pipe ends out of the executed program. The copy that dup2 makes
    // as its standard output does not carry the flag and stays open.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        run.failed = true;
        return run;
    }
    QElapsedTimer timer;
    timer.start();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(pipe[1], 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(pipe[1]);
    bool line = false;
    char buffer[4096];
    // A read of 0 is the end of the output and ends the loop with `line` still false. A first line
    // that spans several reads is still found, because only the newline is looked for and the
    // earlier bytes are not needed.
    for (ssize_t got; !line && (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        line = std::memchr(buffer, '\n', std::size_t(got)) != nullptr;
    }
    // Taken before the kill and the wait, so that ending the child does not count as time to the
    // first line.
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    if (child > 0)
        ::kill(child, SIGKILL);
    ::close(pipe[0]);
    int status = 0;
    rusage usage{};
    if (child > 0 && ::wait4(child, &status, 0, &usage) == child) {
        run.peakMiB = double(usage.ru_maxrss) / 1024.0;
        run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    if (!line) {
        std::fprintf(stderr, "%s printed no line\n", argv[0]);
        run.failed = true;
    }
    return run;
}

namespace {

// Times add up because the commands run one after another, but the peak is the largest single one:
// commands peaking at 30 and 50 MiB give 50, not 80. One failed command marks the whole side as
// failed.
CommandRun runSide(const Side& side)
{
    CommandRun total;
    for (const Command& command : side.commands) {
        const CommandRun run = command.untilFirstLine ? measureFirstLine(command.program, command.arguments)
                                                      : measureCommand(command.program, command.arguments);
        total.seconds += run.seconds;
        total.cpuSeconds += run.cpuSeconds;
        total.peakMiB = std::max(total.peakMiB, run.peakMiB);
        total.failed = total.failed || run.failed;
    }
    return total;
}

// Takes a copy, so sorting leaves the caller's lists in pair order. An empty list gives 0, and an
// even count gives the upper middle value.
double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

PairedTimes comparePaired(int pairs, const Side& ours, const Side& theirs, const std::function<void()>& prepare)
{
    return comparePairedRuns(
        pairs, [&] { return runSide(ours); }, [&] { return runSide(theirs); }, prepare);
}

PairedTimes comparePairedRuns(int pairs, const std::function<CommandRun()>& ours,
    const std::function<CommandRun()>& theirs, const std::function<void()>& prepare)
{
    // Each run goes through here, the warm-ups too, so `prepare` comes before every one and stays
    // outside the time the side measures for itself.
    const auto run = [&](const std::function<CommandRun()>& side) {
        if (prepare)
            prepare();
        return side();
    };
    run(ours);
    run(theirs);
    std::vector<CommandRun> oursRuns, theirsRuns;
    for (int pair = 0; pair < pairCount(pairs); ++pair) {
        // Even pairs run ours first, odd pairs theirs first. Each result goes to its own side's
        // list, so the same index in both lists still means the same pair, as pairedTimes needs.
        if (pair % 2 == 0) {
            oursRuns.push_back(run(ours));
            theirsRuns.push_back(run(theirs));
        } else {
            theirsRuns.push_back(run(theirs));
            oursRuns.push_back(run(ours));
        }
    }
    return pairedTimes(oursRuns, theirsRuns);
}

// Ratios are formed within each pair and then reduced to their median, so a slow spell that hits
// both runs of a pair largely cancels out. This differs from dividing the medians: ours 1, 2, 6
// against theirs 2, 1, 3 gives ratios 0.5, 2, 2 and so 2, while both medians are 2.
PairedTimes pairedTimes(const std::vector<CommandRun>& ours, const std::vector<CommandRun>& theirs)
{
    std::vector<double> oursWall, theirsWall, oursCpu, theirsCpu, ratios, cpuRatios;
    int failed = 0;
    // Runs beyond the shorter list have no partner and are left out.
    for (std::size_t pair = 0; pair < std::min(ours.size(), theirs.size()); ++pair) {
        const CommandRun& a = ours[pair];
        const CommandRun& b = theirs[pair];
        // A pair can add 0, 1 or 2, which is why printPaired counts failures out of twice the
        // pairs.
        failed += int(a.failed) + int(b.failed);
        oursWall.push_back(a.seconds);
        theirsWall.push_back(b.seconds);
        oursCpu.push_back(a.cpuSeconds);
        theirsCpu.push_back(b.cpuSeconds);
        // A zero time on their side gives the ratio 0 instead of a division by zero, and that 0
        // takes part in the median.
        ratios.push_back(b.seconds > 0 ? a.seconds / b.seconds : 0);
        cpuRatios.push_back(b.cpuSeconds > 0 ? a.cpuSeconds / b.cpuSeconds : 0);
    }
    // The values fill PairedTimes by position, so their order must follow the order of its fields.
    return {int(oursWall.size()), medianOf(oursWall), medianOf(theirsWall), medianOf(oursCpu), medianOf(theirsCpu),
        medianOf(ratios), medianOf(cpuRatios), failed};
}

void printPaired(const QString& caseName, const PairedTimes& times, const QString& reference, const QString& goal)
{
    // One failed run is enough to hold back the figures, because its time has already gone into
    // the medians.
    if (times.failedRuns) {
        std::printf("%s, whole processes: %d of %d timed runs failed, no ratio (goal %s)\n", qPrintable(caseName),
            times.failedRuns, 2 * times.pairs, qPrintable(goal));
        // Flushed at once, so that the line shows up when it is printed even if the output goes to
        // a file or a pipe.
        std::fflush(stdout);
        return;
    }
    std::printf("%s, whole processes: ours %.4f s (CPU %.4f s), %s %.4f s (CPU %.4f s), median of %d interleaved "
                "pairs: ratio %.2f, CPU ratio %.2f (goal %s)\n",
        qPrintable(caseName), times.ours, times.oursCpu, qPrintable(reference), times.theirs, times.theirsCpu,
        times.pairs, times.ratio, times.cpuRatio, qPrintable(goal));
    std::fflush(stdout);
}

void printPaired(const QString& caseName, const PairedTimes& times, const Side& theirs, double goal)
{
    printPaired(caseName, times, theirs.label, QStringLiteral("<= %1").arg(goal, 0, 'f', 2));
}

BusyLoad::BusyLoad(int count)
{
    // Taken before forking, so that each child can compare it with its parent's id.
    const pid_t self = ::getpid();
    for (int i = 0; i < count; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            // A benchmark killed before its destructor runs must not leave
            // the machine spinning.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have died between the fork and the prctl call, and then no signal
            // would ever come. A changed parent id reveals this and the child leaves by itself.
            if (::getppid() != self)
                ::_exit(0);
            // volatile makes each addition a real memory access, so the compiler cannot drop the
            // loop's work.
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (child > 0)
            m_children.push_back(child);
    }
}

BusyLoad::~BusyLoad()
{
    // All children are signalled before any is waited for, so they stop together; the waits then
    // leave no zombies.
    for (const int child : m_children)
        ::kill(child, SIGKILL);
    for (const int child : m_children)
        ::waitpid(child, nullptr, 0);
}

bool writePatternFile(const QByteArray& path, std::size_t size, unsigned seed)
{
    // O_EXCL makes an existing file a failure instead of overwriting it. Size 0 leaves an empty
    // file and returns true.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // In pieces, so that a file of gigabytes needs no buffer of its size.
    std::vector<char> data(std::min(size, std::size_t(16) << 20));
    bool ok = true;
    for (std::size_t done = 0; ok && done < size;) {
        const std::size_t piece = std::min(data.size(), size - done);
        // The byte depends on the offset in the whole file, not in the piece, so the piece size
        // does not change the content. With seed 0, offset 0 gives 0 and offset 1 gives 187; bits
        // 13 to 20 are kept, so the pattern repeats every 2 MiB.
        for (std::size_t i = 0; i < piece; ++i)
            data[i] = char(((done + i) * 2654435761u + seed) >> 13);
        // A short write counts as failure and ends the loop; the partial file stays.
        ok = ::write(fd, data.data(), piece) == ssize_t(piece);
        done += piece;
    }
    ::close(fd);
    return ok;
}

// `root` must not exist yet, though its parent must. The first failure returns false and leaves
// what was made so far.
bool makeFileTree(const QString& root, int smallFiles, int bigFiles)
{
    const QByteArray base = platform::Paths::encode(root);
    if (::mkdir(base.constData(), 0755) != 0)
        return false;
    for (int f = 0; f < 50; ++f) {
        const QByteArray folder = base + "/folder-" + QByteArray::number(f);
        if (::mkdir(folder.constData(), 0755) != 0)
            return false;
        // The division is whole, so a count that is a multiple of 50 is met exactly; 120 gives 2
        // files a folder, 100 in all.
        for (int i = 0; i < smallFiles / 50; ++i) {
            // Sizes run from 1024 to 65535 bytes and depend only on the two indexes, so each run
            // builds the same tree. Folder 1, file 2: 217377 modulo 64512 is 23841, plus 1024
            // makes 24865 bytes.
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

void printFigure(const QString& caseName, double seconds, const QString& goal)
{
    if (goal.isEmpty())
        std::printf("%s, in process: %.2f ms\n", qPrintable(caseName), seconds * 1000);
    else
        std::printf("%s, in process: %.2f ms (goal %s)\n", qPrintable(caseName), seconds * 1000, qPrintable(goal));
    std::fflush(stdout);
}

int pairCount(int asked)
{
    // Asking for 0 gives 6, 7 gives 8, and 8 stays 8.
    const int pairs = std::max(asked, 6);
    return pairs + pairs % 2;
}

// A high-water mark: it never falls in the life of the process, so memory used by an earlier case
// still shows in a later reading.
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
    // The first two fields are total and resident size in pages. With 4096-byte pages, 25600
    // resident pages are 100 MiB; an unreadable file gives 0.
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
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so this wait must
    // come before the reading.
    ls.waitForFinished(120000);
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Changes the environment of the whole process, so it belongs before any code that looks up these
// folders. Processes started afterwards with the inherited environment get the same values.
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
        // Multiplying by 7919 scatters the numbers, so that items are not created in name order:
        // of 1000 entries, the second is "Item 919.pdf".
        const QByteArray path = platform::Paths::encode(
            folder + QStringLiteral("/Item %1.%2").arg((i * 7919) % entries).arg(QLatin1String(extensions[i % 10])));
        // The kind follows the creation index, not the name. Index 0, 100, 200 and so on become
        // folders, and as these are also multiples of 10, their names end in .txt.
        if (i % 100 == 0) {
            ::mkdir(path.constData(), 0755);
        } else if (links && i % 100 == 1) {
            (void)!::symlink("elsewhere", path.constData());
        } else {
            // Files hold 0 to 22 bytes, since the length is the index modulo 23 and the text has
            // 22 characters.
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            (void)!::write(fd, "content of some length", size_t(i % 23));
            ::close(fd);
        }
    }
}

namespace {

// The first line a child writes on the channel QProcess reads, or empty.
QString firstLine(QProcess& process, int timeoutMs = 10'000)
{
    // The limit applies to each wait for more data, not to the whole call. The loop also ends when
    // the child closes or exits, and readLine then gives whatever is buffered, even without a
    // newline.
    while (!process.canReadLine() && process.waitForReadyRead(timeoutMs)) {
    }
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

// Asks politely first and kills after ten seconds. The process has ended and been reaped on
// return.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10'000)) {
        process.kill();
        process.waitForFinished(-1);
    }
}

// User and system time of a running process, and its resident bytes.
struct Usage {
    // In seconds, while the two memory figures are in bytes. Each stays 0 when its /proc entry
    // cannot be read.
    double cpu = 0;
    double resident = 0;
    double peakResident = 0;
};

Usage usageOf(qint64 pid)
{
    Usage usage;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Fields after the command name, which may hold spaces: state is 3,
        // utime 14, stime 15.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // The split starts at field 3, so index is field number minus 3: utime is at 11, stime at
        // 12. At 100 ticks a second, 25 and 5 ticks make 0.3 s.
        if (fields.size() > 12)
            usage.cpu = (fields[11].toDouble() + fields[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // Both labels are six characters long, which mid(6) skips. "VmRSS:  20480 kB" leaves 20480,
    // times 1024 is 20971520 bytes.
    const auto kib = [](const QByteArray& line) { return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024.0; };
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                usage.resident = kib(line);
            else if (line.startsWith("VmHWM:"))
                usage.peakResident = kib(line);
        }
    return usage;
}

} // namespace

Desktop::Desktop()
{
    // Neither server may outlive a killed benchmark.
    const auto dieWithUs = [] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); };
    // Must be set before start(), as the modifier runs in the child between fork and exec. The
    // kernel ties the signal to the thread that started the child, so that thread must outlive the
    // servers.
    m_server.setChildProcessModifier(dieWithUs);
    m_daemon.setChildProcessModifier(dieWithUs);
    m_server.setStandardErrorFile(QProcess::nullDevice());
    // Never reset: a reset at the last client's leaving drops one that is
    // still connecting.
    m_server.start(QStringLiteral("/usr/bin/Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
        QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
        QStringLiteral("tcp")});
    // Xvfb picks a free display itself and writes its number to descriptor 1 when ready, so this
    // line serves as the ready signal too. "99" becomes ":99"; silence leaves m_display empty and
    // valid() false.
    const QString number = firstLine(m_server);
    if (!number.isEmpty())
        m_display = QLatin1Char(':') + number;
    m_daemon.setStandardErrorFile(QProcess::nullDevice());
    // With --nofork the daemon stays the process that QProcess started, so stop() reaches it.
    m_daemon.start(QStringLiteral("/usr/bin/dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    m_bus = firstLine(m_daemon);
}

Desktop::~Desktop()
{
    stop(m_daemon);
    stop(m_server);
}

QProcessEnvironment Desktop::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus);
    // Together with removing WAYLAND_DISPLAY below, this keeps the program's window on the virtual
    // X server when the benchmark is run from a Wayland session.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

// The environment variable, when set, names the folder that holds the program. Otherwise the path
// is built from the benchmark's own location, which needs the application object to exist.
QString programPath()
{
    // The benchmarks live in bench/ of the build, the program in bin/.
    const QString helpers = qEnvironmentVariable("TARNWICK_TEST_HELPER_DIR");
    return (helpers.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../bin") : helpers)
        + QStringLiteral("/tarnwick");
}

// Reads the program's standard error line by line and stamps the two reports when they arrive.
// `state` is declared before `child` and the child is stopped before returning, so the folder is
// removed only after the program has ended.
ProgramRun runProgram(const Desktop& desktop, const QString& folder)
{
    const QString program = programPath();
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("TARNWICK_REPORT_SHOWN"), QStringLiteral("1"));
    // Every run is a first start: no session of an earlier run reopens.
    const QTemporaryDir state(QDir::tempPath() + QStringLiteral("/tarnwick-bench-state-XXXXXX"));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.insert(QString::fromLatin1(name), state.path());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setReadChannel(QProcess::StandardError);
    ProgramRun run;
    QElapsedTimer timer;
    timer.start();
    child.start(program, {folder});
    // A million rows take a while to list and order.
    constexpr int patience = 300'000;
    // Other lines are passed over. An empty result, from a timeout, an exit or a blank line, ends
    // the loop with `ok` still false.
    for (QString line = firstLine(child, patience); !line.isEmpty(); line = firstLine(child, patience)) {
        if (line == u"tarnwick: window shown") {
            run.windowSeconds = double(timer.nsecsElapsed()) / 1e9;
            run.windowCpuSeconds = usageOf(child.processId()).cpu;
        } else if (line.startsWith(u"tarnwick: rows shown ")) {
            // The clock is read before /proc, so that gathering the usage does not add to the
            // time.
            run.rowsSeconds = double(timer.nsecsElapsed()) / 1e9;
            const Usage usage = usageOf(child.processId());
            run.cpuSeconds = usage.cpu;
            run.residentBytes = usage.resident;
            run.peakResidentBytes = usage.peakResident;
            // Section 3 is what follows the third space: "tarnwick: rows shown 2000" gives 2000.
            run.rows = line.section(u' ', 3).toLongLong();
            // The run counts only if the window report came before the rows report.
            run.ok = run.windowSeconds > 0;
            break;
        }
    }
    stop(child);
    return run;
}

} // namespace tarnwick::bench
