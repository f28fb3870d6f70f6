/*
 * Keeps a helper process running and trades messages with it over a socket pair that serves as its
 * standard input and output. A message is a five-byte header and a body, and a file descriptor can
 * travel along. Requests start the helper when needed and first replace one that is no longer
 * quiet. An exchange that fails ends in stop, so the next request gets a fresh process rather than
 * a stream out of step. The m_ending lock covers setting, shutting down and closing the socket,
 * which lets another thread interrupt a waiting call.
 */
#include "platform/sandboxedhelper.h"

#include "platform/paths.h"
#include "platform/sandbox.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::platform {

namespace HelperWire {

namespace {

// Loops because a stream socket may take only part of the data at a time. False means that the
// peer is gone or sending failed, perhaps after some bytes went out, so the stream cannot be used
// further.
bool sendAll(int socket, const char* data, size_t size, int descriptor)
{
    while (size > 0) {
        iovec part { const_cast<char*>(data), size };
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] {};
        if (descriptor >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
        }
        // Without MSG_NOSIGNAL, writing to a helper that has died would raise SIGPIPE, which by
        // default ends this whole program.
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // The descriptor went with the first bytes taken; sending it again with the rest would
        // give the peer duplicates. A send broken off by a signal does not get here and keeps it.
        descriptor = -1;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Fills the whole buffer or returns false. `timedOut` is set only when the deadline has passed, so
// the caller can tell a slow peer from a closed stream. Without a deadline it blocks until data or
// the end arrives.
bool readAll(int socket, char* data, size_t size, std::optional<Clock::time_point> deadline, bool* timedOut,
    FileDescriptor* descriptor)
{
    while (size > 0) {
        if (deadline) {
            // Worked out anew each round against a fixed point in time, so a peer sending byte by
            // byte cannot stretch the limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                if (timedOut)
                    *timedOut = true;
                return false;
            }
            pollfd waiting { socket, POLLIN, 0 };
            // Waits in slices of at most a minute, which keeps the value within an int: 150
            // seconds become 60, 60 and 30. An expired slice goes back to the deadline check.
            const int ready = ::poll(&waiting, 1, int(std::min<long long>(left, 60000)));
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready <= 0)
                continue;
        }
        iovec part { data, size };
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] {};
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Received descriptors are close-on-exec from the start, so a process started by another
        // thread at this moment does not inherit them.
        const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            // cmsg_len includes the header, so that is taken off first: 8 bytes of data hold two
            // descriptors. Padding can leave room for a second one although only one is expected.
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                // Taken into ownership before deciding whether to keep it. Only the first goes to
                // the caller, and only if one was asked for.
                FileDescriptor owned(received);
                if (descriptor && !descriptor->valid())
                    *descriptor = std::move(owned);
            }
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

// The frame is the kind, the body's length in four bytes, lowest first, and the body: 300 bytes
// give 44, 1, 0, 0. Header and body go out as one buffer, so a descriptor travels with the header,
// where read looks for it.
bool write(int socket, const HelperMessage& message, int descriptor)
{
    QByteArray frame;
    frame.reserve(5 + message.bytes.size());
    const auto length = quint32(message.bytes.size());
    frame.append(message.kind);
    for (int shift = 0; shift < 32; shift += 8)
        frame.append(char(length >> shift));
    frame += message.bytes;
    return sendAll(socket, frame.constData(), size_t(frame.size()), descriptor);
}

std::optional<HelperMessage> read(
    int socket, std::optional<Clock::time_point> deadline, bool* timedOut, FileDescriptor* descriptor)
{
    // Unsigned, because a plain char of 128 or more may be negative and would spoil the length
    // when widened.
    unsigned char header[5];
    if (!readAll(socket, reinterpret_cast<char*>(header), sizeof header, deadline, timedOut, descriptor))
        return std::nullopt;
    const quint32 length
        = quint32(header[1]) | quint32(header[2]) << 8 | quint32(header[3]) << 16 | quint32(header[4]) << 24;
    // Checked before the body is allocated: the peer chooses this number, which could ask for
    // nearly 4 GiB.
    if (length > quint32(maxMessageBytes))
        return std::nullopt;
    HelperMessage message { char(header[0]), QByteArray(qsizetype(length), Qt::Uninitialized) };
    // The same deadline covers header and body together. An empty body returns at once without
    // touching the socket.
    if (!readAll(socket, message.bytes.data(), length, deadline, timedOut, nullptr))
        return std::nullopt;
    return message;
}

// The first match wins, and argv[0] is skipped. An absent option and one with nothing after the
// '=' both come back empty.
QByteArray option(int argc, char** argv, const char* name)
{
    const QByteArray prefix = QByteArray(name) + '=';
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]).startsWith(prefix))
            return QByteArray(argv[i]).mid(prefix.size());
    return {};
}

} // namespace HelperWire

SandboxedHelper::SandboxedHelper(SandboxedHelperOptions options)
    : m_options(std::move(options))
{
}

SandboxedHelper::~SandboxedHelper()
{
    stop();
}

namespace {

// The sandbox's --die-with-parent follows the thread that spawned it, not
// the process: a helper started from a pool thread died when that thread
// ended, often just as the next request went out. Every helper is spawned
// by this one thread, which lives as long as the process.
class Spawner {
public:
    static Spawner& instance()
    {
        // Never destroyed: the thread must outlive every owner of a helper,
        // static ones included.
        static Spawner* spawner = new Spawner;
        return *spawner;
    }

    // Blocks until the spawning thread has run `spawn`, so the function may refer to the caller's
    // locals. An exception from it is rethrown here.
    int run(std::function<int()> spawn)
    {
        std::packaged_task<int()> task(std::move(spawn));
        std::future<int> done = task.get_future();
        {
            const std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_waiting.notify_one();
        return done.get();
    }

private:
    Spawner()
    {
        std::thread([this] {
            // Signals meant for the program are handled by its other threads.
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            for (;;) {
                std::unique_lock lock(m_mutex);
                // The condition is tested before sleeping and after each wake-up, so a task queued
                // early is not missed and a false wake-up takes nothing from an empty queue.
                m_waiting.wait(lock, [this] { return !m_tasks.empty(); });
                std::packaged_task<int()> task = std::move(m_tasks.front());
                m_tasks.pop_front();
                // Released before the task runs, so other threads can queue theirs while a process
                // is being started.
                lock.unlock();
                task();
            }
        }).detach();
    }

    std::mutex m_mutex;
    std::condition_variable m_waiting;
    std::deque<std::packaged_task<int()>> m_tasks;
};

} // namespace

// Returns the child's pid, or -1. `arguments` is held by value because argv points into its
// buffers, which must last until the spawn is done. The first one must be a path, as posix_spawn
// does not search PATH.
pid_t spawnHelperProcess(std::vector<QByteArray> arguments, int socket)
{
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Actions run in the order added. The copies made by dup2 lose the close-on-exec mark and
    // survive; closing everything from 3 up must come last, since it also closes `socket` itself.
    posix_spawn_file_actions_adddup2(&actions, socket, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, socket, STDOUT_FILENO);
    // The helpers' complaints are not ours to show.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The helper starts with no signal blocked or ignored, whatever the
    // spawning thread holds.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags posix_spawn ignores the two signal sets above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = Spawner::instance().run(
        [&] { return ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ); });
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

bool SandboxedHelper::start()
{
    SubprocessRequest request;
    request.program = m_options.program;
    request.arguments = m_options.arguments;
    // Added before wrapping, so the helper itself gets it as an argument; the sandbox's own limit
    // is set separately below.
    request.arguments << QStringLiteral("--memory-limit-mb=%1").arg(m_options.memoryLimitMB);
    if (m_options.sandboxed) {
        if (!Sandbox::available())
            return false;
        SandboxLimits limits;
        limits.memoryMB = m_options.memoryLimitMB;
        limits.childPerInput = m_options.childPerInput;
        // No binds: the helper gets its input as open descriptors and needs no path to it.
        request = Sandbox::wrap(request, {}, limits);
    }
    // Close-on-exec keeps both ends out of other child processes; a stray copy of the helper's end
    // would hide its death from us.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    std::vector<QByteArray> argumentBytes { Paths::encode(request.program) };
    for (const QString& argument : std::as_const(request.arguments))
        argumentBytes.push_back(Paths::encode(argument));
    // Our copy of the helper's end is closed right after the spawn, whether it worked or not, so
    // that the stream ends when the helper does.
    const pid_t pid = spawnHelperProcess(std::move(argumentBytes), ends[1]);
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return false;
    }
    {
        const std::lock_guard lock(m_ending);
        m_pid = pid;
        m_socket = ends[0];
    }
    ++m_started;
    // Starting is not decoding: a slow start under load must not count
    // against the file.
    const auto ready = HelperWire::read(m_socket, HelperWire::Clock::now() + m_options.startLimit);
    // The helper must announce itself with an 'R' message before any request. One that is late,
    // closes the stream or says something else is killed.
    if (!ready || ready->kind != 'R') {
        stop();
        return false;
    }
    return true;
}

bool SandboxedHelper::idle() const
{
    // Between requests a helper sends nothing: anything to read, or the end
    // of the stream, means it is gone (killed from outside, or ended on its
    // own) or out of step.
    pollfd waiting { m_socket, POLLIN, 0 };
    return ::poll(&waiting, 1, 0) == 0;
}

// Makes one attempt and never repeats a request. Failures come back as text to show, and the
// helper is stopped after each failed exchange.
std::variant<HelperMessage, QString> SandboxedHelper::call(
    const HelperMessage& request, int descriptor, std::chrono::milliseconds timeLimit)
{
    if (running() && !idle())
        stop();
    if (!running() && !start())
        return QStringLiteral("The helper that reads files cannot be started.");
    // Taken after the start, so a slow start does not use up the time for the file.
    const auto deadline = HelperWire::Clock::now() + timeLimit;
    bool timedOut = false;
    std::optional<HelperMessage> answer;
    if (HelperWire::write(m_socket, request, descriptor))
        answer = HelperWire::read(m_socket, deadline, &timedOut);
    if (answer)
        return *answer;
    // An answer arriving after the time limit would be taken for the reply to the next request, so
    // the helper has to go.
    stop();
    return timedOut ? QStringLiteral("Reading the file took too long.")
                    : QStringLiteral("The helper stopped while reading the file.");
}

// Like call, but leaves the answer to be read by the caller. An answer still unread at the next
// request makes the helper look busy, and it is replaced.
bool SandboxedHelper::send(const HelperMessage& request, int descriptor)
{
    if (running() && !idle())
        stop();
    if (!running() && !start())
        return false;
    if (HelperWire::write(m_socket, request, descriptor))
        return true;
    stop();
    return false;
}

// Shuts the socket down instead of closing it: a thread blocked in a read wakes and sees the end
// of the stream, while the number stays taken until stop. The lock keeps stop from closing it in
// between.
void SandboxedHelper::interrupt()
{
    const std::lock_guard lock(m_ending);
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

// May be called repeatedly: socket and pid are swapped for -1 as they are taken, so nothing is
// closed or killed twice.
void SandboxedHelper::stop()
{
    const std::lock_guard lock(m_ending);
    if (m_socket >= 0)
        ::close(std::exchange(m_socket, -1));
    const pid_t pid = m_pid.exchange(-1);
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        // Waits for the killed child so that no zombie is left, and tries again when a signal
        // breaks the wait.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
    }
}

std::variant<FileDescriptor, QString> SandboxedHelper::openInput(const QByteArray& path)
{
    const QString notAFile = QStringLiteral("Only files are read.");
    struct stat before {};
    // Looked at before opening, because merely opening a device can have effects. stat follows
    // links, so a link to a regular file is accepted.
    if (::stat(path.constData(), &before) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISREG(before.st_mode))
        return notAFile;
    // O_NONBLOCK keeps the open from hanging if the path has just become a FIFO, and O_NOCTTY
    // keeps a terminal from becoming ours.
    FileDescriptor file(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat opened {};
    // Swapped for a FIFO or a device between the look and the open.
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev
        || opened.st_ino != before.st_ino)
        return notAFile;
    return file;
}

} // namespace tarnwick::platform
