#include "platform/helperchild.h"

#include "platform/systemcallfilter.h"

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::platform::HelperChild {

Outcome run(const std::function<bool()>& decode, std::vector<FileDescriptor> held,
    const std::function<bool(const HelperMessage&)>& pass)
{
    Outcome outcome;
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return outcome;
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
        return outcome;
    bool passing = true;
    while (passing) {
        const auto message = HelperWire::read(answers.get());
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

} // namespace tarnwick::platform::HelperChild
