#include "platform/subprocess.h"

#include "platform/fd.h"
#include "platform/paths.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnwick::platform::Subprocess {

namespace {

// Through syscall(2): the glibc 2.36 header declares these without C linkage.
int openPidfd(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int sendSignal(int pidfd, int number)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0));
}

using Clock = std::chrono::steady_clock;
constexpr int pollIntervalMs = 50;
constexpr std::size_t readChunk = 65536;
// Tools that write a line at a time (sftp's listings) would wake the reader
// for every line: after a read that found the pipe nearly empty, the reader
// waits this long for more to gather. A pipe that fills is read at once. Not
// for a sink: it takes a stream of bytes (an archive tool's files, which
// come in small writes), whose producer would wait on each pause.
constexpr std::chrono::microseconds gatherPause{1000};
constexpr ssize_t gatheredEnough = 16384;

// Owns the attributes and file actions of one posix_spawn call.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

Pipe makePipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw SystemError(errno);
    return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// The write end of a pipe once more, as an open file of its own. Standard
// error gets it when merged: a child that makes its standard error
// non-blocking (ssh does, and sftp's output shares it) would otherwise make
// the standard output non-blocking too, and writes that meet a full pipe
// would fail and lose output. Shared where /proc is missing.
FileDescriptor separateWriteEnd(const FileDescriptor& end)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(end.get());
    FileDescriptor reopened(::open(self.constData(), O_WRONLY | O_CLOEXEC));
    return reopened ? std::move(reopened) : FileDescriptor(::fcntl(end.get(), F_DUPFD_CLOEXEC, 0));
}

// The bytes live in an unnamed memory file; the child gets a read-only
// descriptor of its own (own offset, from 0).
FileDescriptor inputFile(const QByteArray& bytes)
{
    FileDescriptor memory(::memfd_create("tarnwick-stdin", MFD_CLOEXEC));
    if (!memory)
        throw InputError(errno);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(memory.get(), bytes.constData() + written, std::size_t(bytes.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            throw InputError(step < 0 ? errno : EIO);
        written += step;
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(memory.get());
    FileDescriptor readOnly(::open(self.constData(), O_RDONLY | O_CLOEXEC));
    if (readOnly)
        return readOnly;
    if (::lseek(memory.get(), 0, SEEK_SET) != 0)
        throw InputError(errno);
    return memory;
}

std::vector<QByteArray> mergedEnvironment(const QList<QPair<QString, QString>>& added)
{
    std::vector<QByteArray> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray text(*entry);
        const qsizetype equals = text.indexOf('=');
        const QString name = Paths::decode(equals < 0 ? text : text.left(equals));
        bool replaced = false;
        for (const auto& [addedName, value] : added)
            replaced = replaced || addedName == name;
        if (!replaced)
            entries.push_back(text);
    }
    for (const auto& [name, value] : added)
        entries.push_back(Paths::encode(name) + '=' + Paths::encode(value));
    return entries;
}

std::vector<char*> pointers(std::vector<QByteArray>& texts)
{
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (QByteArray& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

// The started child: signals go through its pidfd where the kernel offers
// one (no risk of hitting a reused pid), else by pid; both are safe until
// we reap it.
class Child {
public:
    explicit Child(pid_t pid)
        : m_pid(pid)
        , m_pidfd(openPidfd(pid))
    {
    }
    ~Child()
    {
        if (!m_reaped) {
            signal(SIGKILL);
            waitBlocking();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pidfd() const { return m_pidfd.get(); }

    void signal(int number)
    {
        if (m_reaped)
            return;
        if (m_pidfd)
            sendSignal(m_pidfd.get(), number);
        else
            ::kill(m_pid, number);
    }

    // Reaps the child if it has exited; true then.
    bool tryReap()
    {
        if (m_reaped)
            return true;
        siginfo_t info{};
        const int result = m_pidfd ? ::waitid(P_PIDFD, id_t(m_pidfd.get()), &info, WEXITED | WNOHANG)
                                   : ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG);
        if (result != 0) {
            if (errno == EINTR)
                return false;
            m_reaped = true; // ECHILD: someone else reaped it
            return true;
        }
        if (info.si_pid == 0)
            return false;
        m_reaped = true;
        m_signalled = info.si_code != CLD_EXITED;
        m_status = m_signalled ? 128 + info.si_status : info.si_status;
        return true;
    }

    void waitBlocking()
    {
        while (!tryReap())
            waitExit(-1);
    }

    // Waits up to `ms` for the child to exit (pidfd readable), or sleeps.
    void waitExit(int ms) const
    {
        if (m_pidfd) {
            pollfd entry{m_pidfd.get(), POLLIN, 0};
            ::poll(&entry, 1, ms);
        } else {
            ::usleep(useconds_t(ms < 0 ? pollIntervalMs : ms) * 1000);
        }
    }

    bool reaped() const { return m_reaped; }
    int status() const { return m_status; }
    bool signalled() const { return m_signalled; }

private:
    pid_t m_pid;
    FileDescriptor m_pidfd;
    bool m_reaped = false;
    bool m_signalled = false;
    int m_status = 0;
};

struct Capture {
    FileDescriptor fd;
    QByteArray* data;
    bool* overflowed;
    // Takes every byte in place of data.
    const std::function<void(QByteArrayView)>* sink = nullptr;
};

// Reads what is there: the bytes read, 0 at end of file.
ssize_t drainOnce(Capture& capture, qsizetype limit, std::vector<char>& buffer)
{
    for (;;) {
        const ssize_t got = ::read(capture.fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw SystemError(errno);
        if (got == 0)
            return 0;
        if (capture.sink) {
            (*capture.sink)(QByteArrayView(buffer.data(), got));
            return got;
        }
        const qsizetype room = limit - capture.data->size();
        if (got > room)
            *capture.overflowed = true;
        capture.data->append(buffer.data(), std::min<qsizetype>(room, got));
        return got;
    }
}

// Terminates the child once cancelled: SIGTERM, then SIGKILL after grace.
class Terminator {
public:
    Terminator(Child& child, std::chrono::milliseconds grace)
        : m_child(child)
        , m_grace(grace)
    {
    }
    void update(bool cancelled)
    {
        if (!cancelled)
            return;
        if (!m_termSent) {
            m_child.signal(SIGTERM);
            m_termSent = true;
            m_deadline = Clock::now() + m_grace;
        } else if (!m_killSent && Clock::now() >= m_deadline) {
            m_child.signal(SIGKILL);
            m_killSent = true;
        }
    }

private:
    Child& m_child;
    std::chrono::milliseconds m_grace;
    bool m_termSent = false;
    bool m_killSent = false;
    Clock::time_point m_deadline;
};

void drain(std::vector<Capture>& captures, Child& child, Terminator& terminator, qsizetype limit,
    const std::function<bool()>& isCancelled, bool awaitOutputEnd)
{
    std::vector<char> buffer(readChunk);
    while (!captures.empty()) {
        const bool cancelled = isCancelled();
        terminator.update(cancelled);
        // A cancelled child that has exited is not waited on further: a
        // grandchild may hold the pipe open.
        if (cancelled && child.tryReap() && !awaitOutputEnd)
            return;
        std::vector<pollfd> entries;
        for (const Capture& capture : captures)
            entries.push_back({capture.fd.get(), POLLIN, 0});
        const int ready = ::poll(entries.data(), nfds_t(entries.size()), pollIntervalMs);
        if (ready < 0 && errno != EINTR)
            throw SystemError(errno);
        bool trickle = false;
        for (std::size_t i = entries.size(); i-- > 0;) {
            if (entries[i].revents == 0)
                continue;
            const ssize_t got = drainOnce(captures[i], limit, buffer);
            if (got == 0)
                captures.erase(captures.begin() + std::ptrdiff_t(i));
            else if (got < gatheredEnough && !captures[i].sink)
                trickle = true;
        }
        if (trickle)
            std::this_thread::sleep_for(gatherPause);
    }
}

// Reads and drops what is left until every holder of the pipes has closed
// them (or the time is up).
void awaitEnd(std::vector<Capture>& captures)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::vector<char> buffer(readChunk);
    while (!captures.empty() && Clock::now() < deadline) {
        std::vector<pollfd> entries;
        for (const Capture& capture : captures)
            entries.push_back({capture.fd.get(), POLLIN, 0});
        if (::poll(entries.data(), nfds_t(entries.size()), pollIntervalMs) < 0 && errno != EINTR)
            return;
        for (std::size_t i = entries.size(); i-- > 0;) {
            if (entries[i].revents == 0)
                continue;
            const ssize_t got = ::read(captures[i].fd.get(), buffer.data(), buffer.size());
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                captures.erase(captures.begin() + std::ptrdiff_t(i));
        }
    }
}

// A NUL would end a C string early: the child would get a shorter argument
// or path than the caller gave, or a file of another name.
bool hasNul(const QString& text)
{
    return text.contains(QChar(0));
}

// Refuses, before anything is created, what the system cannot pass on as
// given. Environment names may not hold "=" either, which would set another
// variable.
void checkRequest(const SubprocessRequest& request)
{
    if (!request.program.startsWith(QLatin1Char('/')))
        throw SystemError(ENOENT, request.program);
    bool unusable = hasNul(request.program) || hasNul(request.workingDirectory);
    for (const QString& argument : request.arguments)
        unusable = unusable || hasNul(argument);
    for (const auto& [name, value] : request.environment)
        unusable = unusable || name.isEmpty() || name.contains(QLatin1Char('=')) || hasNul(name) || hasNul(value);
    if (unusable)
        throw SystemError(EINVAL, request.program);
    if (hasNul(request.outputFile))
        throw OutputFileError(EINVAL, request.outputFile);
}

} // namespace

SubprocessResult run(
    const SubprocessRequest& request, const CancelToken& cancel, const std::function<bool()>& alsoCancelled)
{
    const auto isCancelled = [&] { return cancel.isCancelled() || (alsoCancelled && alsoCancelled()); };
    checkRequest(request);
    const QByteArray program = Paths::encode(request.program);

    FileDescriptor output;
    Pipe sinkPipe;
    if (request.outputSink) {
        sinkPipe = makePipe();
        // A megabyte in flight where the system allows it: the producer of
        // a stream waits less on the reader.
        ::fcntl(sinkPipe.read.get(), F_SETPIPE_SZ, 1 << 20);
    } else if (!request.outputFile.isEmpty()) {
        output.reset(::open(Paths::encode(request.outputFile).constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!output)
            throw OutputFileError(errno, request.outputFile);
    }
    FileDescriptor input = request.input ? inputFile(*request.input) : FileDescriptor();
    Pipe standardOutput = makePipe();
    Pipe standardError = request.mergeStandardError ? Pipe() : makePipe();
    if (request.mergeStandardError)
        standardError.write = separateWriteEnd(standardOutput.write);

    SpawnSetup setup;
    if (request.inputDescriptor >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, request.inputDescriptor, STDIN_FILENO);
    else if (input)
        posix_spawn_file_actions_adddup2(&setup.actions, input.get(), STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int outputEnd = sinkPipe.write ? sinkPipe.write.get() : (output ? output.get() : standardOutput.write.get());
    posix_spawn_file_actions_adddup2(&setup.actions, outputEnd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, standardError.write.get(), STDERR_FILENO);
    const QByteArray directory = Paths::encode(request.workingDirectory);
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, directory.constData());
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    // Signals we ignore or block (SIGPIPE in a GUI program) must not reach
    // the tool that way.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<QByteArray> argumentTexts{program};
    for (const QString& argument : request.arguments)
        argumentTexts.push_back(Paths::encode(argument));
    std::vector<QByteArray> environmentTexts = mergedEnvironment(request.environment);
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environmentTexts);

    if (isCancelled())
        throw Cancelled();
    pid_t pid = 0;
    const int spawnError
        = ::posix_spawn(&pid, program.constData(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (spawnError != 0)
        throw SystemError(spawnError, request.program);
    Child child(pid);
    standardOutput.write.reset();
    standardError.write.reset();
    sinkPipe.write.reset();
    input.reset();
    output.reset();

    SubprocessResult result;
    std::vector<Capture> captures;
    captures.push_back({std::move(standardOutput.read), &result.output, &result.outputOverflowed});
    if (!request.mergeStandardError)
        captures.push_back({std::move(standardError.read), &result.errorOutput, &result.errorOutputOverflowed});
    if (sinkPipe.read)
        captures.push_back({std::move(sinkPipe.read), nullptr, nullptr, &request.outputSink});

    Terminator terminator(child, request.terminateGrace);
    try {
        drain(captures, child, terminator, request.captureLimit, isCancelled, request.awaitOutputEnd);
    } catch (...) {
        if (request.awaitOutputEnd) {
            child.signal(SIGKILL);
            child.waitBlocking();
            awaitEnd(captures);
        }
        throw;
    }
    while (!child.tryReap()) {
        terminator.update(isCancelled());
        child.waitExit(pollIntervalMs);
    }
    result.status = child.status();
    result.signalled = child.signalled();
    result.cancelled = isCancelled();
    return result;
}

} // namespace tarnwick::platform::Subprocess
