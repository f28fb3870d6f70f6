/*
 * Looks programs up in PATH and starts them detached from this process. start prepares the
 * argument bytes, forks twice and learns the outcome in two ways: the middle child's exit status
 * tells whether the second fork worked, and a pipe tells whether chdir or execv failed.
 */
#include "platform/detachedprocess.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/paths.h"

#include <QFileInfo>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::platform::DetachedProcess {

std::optional<QString> find(const QString& name)
{
    const QByteArray path = qgetenv("PATH");
    for (const QByteArray& folder : path.split(':')) {
        // Empty and relative entries would depend on the current folder.
        if (folder.isEmpty() || !folder.startsWith('/'))
            continue;
        const QByteArray candidate = folder + '/' + Paths::encode(name);
        // access also succeeds for a folder that may be entered, hence the isFile test.
        if (::access(candidate.constData(), X_OK) == 0 && QFileInfo(Paths::decode(candidate)).isFile())
            return Paths::decode(candidate);
    }
    return std::nullopt;
}

void start(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    std::vector<QByteArray> storage;
    storage.push_back(Paths::encode(program));
    for (const auto& argument : arguments)
        storage.push_back(Paths::encode(argument));
    const QByteArray folder = Paths::encode(workingDirectory);
    // execv and chdir stop at the first NUL, so such a text would be cut short unnoticed.
    for (const auto& text : storage)
        if (text.contains('\0'))
            throw SystemError(EINVAL, program);
    if (folder.contains('\0'))
        throw SystemError(EINVAL, workingDirectory);
    std::vector<char*> argv;
    // argv points into storage, which must not change from here on.
    for (auto& text : storage)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    // The grandchild reports a failed chdir or exec through this pipe; a
    // successful exec closes it empty.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        SystemError::throwErrno();
    FileDescriptor readEnd(pipeEnds[0]);
    FileDescriptor writeEnd(pipeEnds[1]);

    const pid_t child = ::fork();
    if (child < 0)
        SystemError::throwErrno();
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        int failure[2] = {0, 0};
        if (!folder.isEmpty() && ::chdir(folder.constData()) != 0) {
            failure[0] = 1;
        } else {
            ::execv(argv[0], argv.data());
            failure[0] = 2;
        }
        failure[1] = errno;
        [[maybe_unused]] auto written = ::write(writeEnd.get(), failure, sizeof failure);
        ::_exit(127);
    }
    // Our copy of the write end must go, or the read below would never see end of file after a
    // successful exec.
    writeEnd = FileDescriptor();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    int failure[2] = {0, 0};
    ssize_t got;
    do
        got = ::read(readEnd.get(), failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    // A full record means failure: {1, ENOENT} for a missing folder, {2, EACCES} for a program
    // without execute permission. After a successful exec the read returns 0.
    if (got == ssize_t(sizeof failure))
        throw SystemError(failure[1], failure[0] == 1 ? workingDirectory : program);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw SystemError(EAGAIN, program);
}

} // namespace tarnwick::platform::DetachedProcess
