/*
 * Runs a tool to its end and returns its status and output, either behind a future or on the
 * caller's thread. The public run functions hand their arguments to execute, which fills a
 * SubprocessRequest, lets Subprocess::run do the work and turns the outcome into a CommandResult
 * or an exception. The calls share just the thread pool and the constant messages, so they need no
 * order among themselves. Cancelling comes from the CancelToken or, for the future, from a
 * callback that looks at the promise.
 */
#include "platform/processservice.h"

#include "platform/paths.h"
#include "platform/subprocess.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tarnwick::platform {

namespace {

// Children are drained on threads of their own pool: a long-running tool
// never takes a thread of the global pool, and many may run at once.
QThreadPool& processPool()
{
    // Held by pointer and never deleted, so no pool destructor waits for running tools while the
    // program exits.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        // A thread stays taken until its tool has ended, so a 65th run waits in the pool's queue
        // for one of the 64 to finish.
        created->setMaxThreadCount(64);
        return created;
    }();
    return *pool;
}

CommandResult execute(const QString& executable, const QStringList& arguments, const std::optional<QUrl>& directory,
    const std::optional<QByteArray>& input, const QMap<QString, QString>& environment, bool check,
    const std::optional<QUrl>& outputUrl, const CancelToken& cancel, const std::function<bool()>& alsoCancelled,
    int inputDescriptor = -1)
{
    SubprocessRequest request;
    request.inputDescriptor = inputDescriptor;
    request.program = executable;
    request.arguments = arguments;
    if (directory)
        request.workingDirectory
            = directory->isLocalFile() ? Paths::localPath(*directory) : directory->path();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        request.environment.append({it.key(), it.value()});
    request.input = input;
    if (outputUrl) {
        // A URL that is not local gives an empty path and is refused here, before Subprocess::run
        // is reached.
        request.outputFile = outputUrl->isLocalFile() ? Paths::localPath(*outputUrl) : QString();
        if (request.outputFile.isEmpty())
            throw CommandFailure(ProcessService::outputFileMessage);
    }
    request.mergeStandardError = true;
    request.captureLimit = ProcessService::captureLimit;

    SubprocessResult ran;
    try {
        ran = Subprocess::run(request, cancel, alsoCancelled);
    } catch (const OutputFileError&) {
        throw CommandFailure(ProcessService::outputFileMessage);
    } catch (const InputError&) {
        throw CommandFailure(ProcessService::inputMessage);
    }
    // Precedence: cancellation, then overflow, then a failing status.
    if (ran.cancelled || cancel.isCancelled() || (alsoCancelled && alsoCancelled()))
        throw Cancelled();
    // Reached only when no source of cancellation has fired, not even after the child ended by
    // itself. Overflow throws whatever `check` says.
    if (ran.outputOverflowed)
        throw CommandFailure(ProcessService::overflowMessage);
    CommandResult result{ran.status, std::move(ran.output)};
    if (check && result.status != 0) {
        // The tool's own words win: only status 2 with empty output gives "The command failed
        // (2)."
        const QString output = result.output();
        throw CommandFailure(output.isEmpty() ? ProcessService::failedStatusMessage(result.status) : output);
    }
    return result;
}

} // namespace

QString CommandResult::output() const
{
    return QString::fromUtf8(data);
}

const QString ProcessService::outputFileMessage = QStringLiteral("Cannot create subprocess output file.");
const QString ProcessService::inputMessage = QStringLiteral("Cannot prepare command input.");
const QString ProcessService::overflowMessage
    = QStringLiteral("Command output exceeded 16 MiB; no truncated result was accepted.");

QString ProcessService::failedStatusMessage(int status)
{
    return QStringLiteral("The command failed (%1).").arg(status);
}

QFuture<CommandResult> ProcessService::run(const QString& executable, const QStringList& arguments,
    const std::optional<QUrl>& directory, const std::optional<QByteArray>& input,
    const QMap<QString, QString>& environment, bool check, const std::optional<QUrl>& outputUrl,
    const CancelToken& cancel)
{
    // The lambda copies every argument, since the caller's objects may be gone before a pool
    // thread gets to it.
    return QtConcurrent::run(&processPool(), [=](QPromise<CommandResult>& promise) {
        try {
            promise.addResult(execute(executable, arguments, directory, input, environment, check, outputUrl, cancel,
                [&promise] { return promise.isCanceled(); }));
        } catch (...) {
            // Handed over as an exception_ptr, so the type thrown by execute, such as
            // CommandFailure, is kept for the reader of the future.
            promise.setException(std::current_exception());
        }
    });
}

CommandResult ProcessService::runBlocking(const QString& executable, const QStringList& arguments,
    const std::optional<QUrl>& directory, const std::optional<QByteArray>& input,
    const QMap<QString, QString>& environment, bool check, const std::optional<QUrl>& outputUrl,
    const CancelToken& cancel)
{
    // There is no promise here, so the callback is empty; execute tests it before calling it.
    return execute(executable, arguments, directory, input, environment, check, outputUrl, cancel, {});
}

CommandResult ProcessService::runBlockingReading(const QString& executable, const QStringList& arguments,
    int input, const QMap<QString, QString>& environment, const CancelToken& cancel)
{
    return execute(executable, arguments, std::nullopt, std::nullopt, environment, false, std::nullopt, cancel, {}, input);
}

} // namespace tarnwick::platform
