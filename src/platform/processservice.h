#pragma once
// The one place where the program starts another program. A tool is named by
// its absolute path and gets its arguments as a vector, never through a
// shell. Standard output and standard error are captured together (at most
// 16 MiB, else the call fails rather than return a cut-off output), or
// standard output goes to a new file; standard input comes from bytes held in
// memory, through an unnamed memory file, never through a named file.
//
// Stateless; any number of calls may run at once. `run` starts and drains
// the child on a worker thread of its own pool and returns at once;
// `runBlocking` does the same work on the caller's thread.

#include "platform/cancel.h"
#include "platform/error.h"

#include <QByteArray>
#include <QFuture>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace tarnwick::platform {

// A refusal with one user-facing message: thrown by the runner and reused by
// other services for their own refusals. The message is an English sentence
// and the localization key; views pass it through NativeLocalization::text.
class CommandFailure : public Error {
public:
    explicit CommandFailure(QString message)
        : Error(std::move(message))
    {
    }
    const QString& message() const { return localizedDescription(); }
};

struct CommandResult {
    // The exit status; a child ended by a signal reports 128 + the signal.
    std::int32_t status = 0;
    // Standard output and standard error in arrival order, or standard error
    // alone when an output file was given. Never a cut-off output.
    QByteArray data;

    // `data` as UTF-8, invalid sequences replaced by U+FFFD; never fails.
    QString output() const;
};

class ProcessService {
public:
    // Fixed texts (English source and localization keys).
    static const QString outputFileMessage; // "Cannot create subprocess output file."
    static const QString inputMessage; // "Cannot prepare command input."
    static const QString overflowMessage; // "Command output exceeded 16 MiB; no truncated result was accepted."
    static QString failedStatusMessage(int status); // "The command failed (<status>)."

    static constexpr qsizetype captureLimit = 16 * 1024 * 1024;

    // Runs `executable` with `arguments`:
    // - `directory`: working folder (a file URL); nullopt keeps ours;
    // - `input`: standard-input bytes; nullopt gives /dev/null;
    // - `environment`: added to ours, replacing names we have;
    // - `check`: a non-zero status becomes CommandFailure (the tool's output,
    //   or failedStatusMessage when it printed nothing);
    // - `outputUrl`: standard output goes to this new file (0600, must not
    //   exist: else CommandFailure outputFileMessage, tool not started).
    // The future carries the result or the thrown error: CommandFailure,
    // platform::Cancelled (the token, or QFuture::cancel(), fired; the child
    // was terminated and reaped; never a partial result), or SystemError of
    // the launch or the pipe.
    static QFuture<CommandResult> run(const QString& executable, const QStringList& arguments,
        const std::optional<QUrl>& directory, const std::optional<QByteArray>& input,
        const QMap<QString, QString>& environment, bool check, const std::optional<QUrl>& outputUrl,
        const CancelToken& cancel = {});

    // The same on the caller's thread; blocks until the child has ended.
    static CommandResult runBlocking(const QString& executable, const QStringList& arguments,
        const std::optional<QUrl>& directory, const std::optional<QByteArray>& input,
        const QMap<QString, QString>& environment, bool check, const std::optional<QUrl>& outputUrl,
        const CancelToken& cancel);
    // runBlocking without a status check, standard input read from `input`,
    // a descriptor the caller keeps open: the read end of a pipe it writes
    // while the tool already runs.
    static CommandResult runBlockingReading(const QString& executable, const QStringList& arguments, int input,
        const QMap<QString, QString>& environment, const CancelToken& cancel);
};

} // namespace tarnwick::platform
