#include "platform/helperchild.h"

#include "platform/systemcallfilter.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::platform::HelperChild {

namespace {

// Reads the child's messages until its channel ends or `pass` refuses one,
// then ends the child.
Outcome drain(pid_t child, int answers, const std::function<bool(const HelperMessage&)>& pass)
{
    Outcome outcome;
    bool passing = true;
    while (passing) {
        const auto message = HelperWire::read(answers);
        if (!message)
            break;
        passing = pass(*message);
        outcome.passed += passing ? 1 : 0;
    }
    // Its channel ended or went wrong: whatever it still meant to do, it has
    // nothing more to say (and one that went on writing would never end).
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    outcome.clean = passing && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

} // namespace

Outcome run(const std::function<bool()>& decode, std::vector<FileDescriptor> held,
    const std::function<bool(const HelperMessage&)>& pass)
{
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        if (::dup2(channel[1], STDOUT_FILENO) < 0 || ::close(STDIN_FILENO) != 0)
            ::_exit(1);
        ::close(channel[0]);
        ::close(channel[1]);
        if (!forbidFileChanges() || !restrictSignalsToSelf())
            ::_exit(1);
        ::_exit(decode() ? 0 : 1);
    }
    ::close(channel[1]);
    held.clear();
    FileDescriptor answers(channel[0]);
    if (child < 0)
        return {};
    return drain(child, answers.get(), pass);
}

namespace {

// Children killed after their answer, whose exits are collected later.
std::mutex endedMutex;
std::vector<pid_t> ended;

void collectEnded()
{
    const std::lock_guard lock(endedMutex);
    std::erase_if(ended, [](pid_t child) {
        const pid_t reaped = ::waitpid(child, nullptr, WNOHANG);
        return reaped == child || (reaped < 0 && errno == ECHILD);
    });
}

} // namespace

Ahead::Ahead(const std::function<void()>& prepare, const Decode& decode)
{
    collectEnded();
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return;
    const pid_t helper = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::dup2(channel[1], STDIN_FILENO) < 0 || ::dup2(channel[1], STDOUT_FILENO) < 0)
            ::_exit(1);
        // All the helper held at the fork: the program's socket, the
        // channel and input of the child decoding meanwhile.
        if (::close_range(3, ~0U, 0) != 0)
            ::_exit(1);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != helper)
            ::_exit(1);
        if (!forbidFileChanges() || !restrictSignalsToSelf())
            ::_exit(1);
        if (prepare)
            prepare();
        FileDescriptor input;
        const auto request = HelperWire::read(STDIN_FILENO, {}, nullptr, &input);
        // Without a request the helper ended or let it go.
        if (!request || !input)
            ::_exit(1);
        ::close(STDIN_FILENO);
        decode(*request, input.get());
        ::_exit(0);
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        return;
    }
    m_pid = child;
    m_channel = FileDescriptor(channel[0]);
}

Ahead::~Ahead()
{
    m_channel.reset();
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
    }
}

Ahead::Ahead(Ahead&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_channel(std::move(other.m_channel))
{
}

Ahead& Ahead::operator=(Ahead&& other) noexcept
{
    if (this != &other) {
        Ahead gone(std::move(*this));
        m_pid = std::exchange(other.m_pid, -1);
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

bool Ahead::hand(const HelperMessage& request, FileDescriptor input)
{
    if (m_pid <= 0)
        return false;
    const bool sent = HelperWire::write(m_channel.get(), request, input.get());
    input.reset();
    // One request per child: nothing more can reach it.
    ::shutdown(m_channel.get(), SHUT_WR);
    return sent;
}

bool Ahead::answering(std::chrono::milliseconds within) const
{
    if (m_pid <= 0)
        return true;
    pollfd readable { m_channel.get(), POLLIN, 0 };
    int ready = 0;
    while ((ready = ::poll(&readable, 1, int(within.count()))) < 0 && errno == EINTR) { }
    return ready != 0;
}

std::optional<HelperMessage> Ahead::answer()
{
    if (m_pid <= 0)
        return std::nullopt;
    auto message = HelperWire::read(m_channel.get());
    m_channel.reset();
    const pid_t child = std::exchange(m_pid, -1);
    ::kill(child, SIGKILL);
    {
        const std::lock_guard lock(endedMutex);
        ended.push_back(child);
    }
    return message;
}

} // namespace tarnwick::platform::HelperChild
