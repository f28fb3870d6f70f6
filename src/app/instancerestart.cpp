/*
 * Handles both ends of a restart: launch runs in the old process and passes its id on, and
 * awaitPredecessor runs in the new one and waits for that id to end.
 */
#include "app/instancerestart.h"

#include <QProcess>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::app::InstanceRestart {

namespace {

bool running(pid_t pid)
{
    // Signal 0 only tests for existence; EPERM means that the process exists but belongs to
    // someone else.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

std::optional<QString> launch(const QString& program, const std::function<void()>& quit)
{
    const QStringList arguments{option, QString::number(::getpid())};
    // Starting comes before quitting, so a failed start leaves this instance running.
    if (!QProcess::startDetached(program, arguments))
        return QStringLiteral("%1 could not be started.").arg(program);
    if (quit)
        quit();
    return std::nullopt;
}

bool awaitPredecessor(QStringList& arguments, QDeadlineTimer deadline)
{
    const qsizetype at = arguments.indexOf(option);
    if (at < 0)
        return true;
    bool number = false;
    const qint64 value = at + 1 < arguments.size() ? arguments.at(at + 1).toLongLong(&number) : 0;
    // The next argument is removed only if it is a number: "--restart-after /home" leaves "/home"
    // in place.
    arguments.remove(at, number ? 2 : 1);
    if (!number || value <= 0 || pid_t(value) == ::getpid())
        return true;
    const auto pid = pid_t(value);
    // A descriptor of the process wakes us when it ends; without one, ask.
    const int descriptor = int(::syscall(SYS_pidfd_open, pid, 0));
    if (descriptor < 0)
        return errno == ESRCH; // ended already
    bool ended = false;
    while (!ended) {
        pollfd watched{descriptor, POLLIN, 0};
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            break;
        // Waits at most a second at a time: with 2500 ms left the waits are 1000, 1000 and 500. A
        // negative remainder means no deadline.
        const int ready = ::poll(&watched, 1, left < 0 ? -1 : int(qMin<qint64>(left, 1000)));
        if (ready > 0)
            ended = true;
        else if (ready < 0 && errno != EINTR)
            ended = !running(pid);
    }
    ::close(descriptor);
    return ended;
}

} // namespace tarnwick::app::InstanceRestart
