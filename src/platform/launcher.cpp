/*
 * Starts outside programs in two ways: detached, or on the work pool with the end of the run
 * reported through a future.
 */
#include "platform/launcher.h"

#include "platform/detachedprocess.h"
#include "platform/error.h"
#include "platform/serialexecutor.h"
#include "platform/subprocess.h"

#include <QtConcurrent/QtConcurrentRun>

namespace tarnwick::platform {

namespace {

class SystemLauncher : public Launcher {
public:
    void start(const LaunchCommand& command) override
    {
        DetachedProcess::start(command.program, command.arguments, command.workingDirectory);
    }

    QFuture<void> run(const LaunchCommand& command) override
    {
        // The command is captured by value, as the caller's reference may be gone before a worker
        // gets to it. An Error thrown inside is stored in the future and rethrown to whoever waits
        // on it.
        return QtConcurrent::run(platform::workPool(), [command] {
            SubprocessRequest request;
            request.program = command.program;
            request.arguments = command.arguments;
            request.workingDirectory = command.workingDirectory;
            const auto result = Subprocess::run(request);
            if (result.status == 0)
                return;
            // Blank output counts as none, so a silent program that ends with 3 is reported by its
            // path and that status.
            const QString said = QString::fromUtf8(result.output).trimmed();
            throw Error(said.isEmpty()
                    ? QStringLiteral("“%1” ended with status %2.").arg(command.program).arg(result.status)
                    : said);
        });
    }
};

} // namespace

std::shared_ptr<Launcher> Launcher::system()
{
    static const auto launcher = std::make_shared<SystemLauncher>();
    return launcher;
}

} // namespace tarnwick::platform
