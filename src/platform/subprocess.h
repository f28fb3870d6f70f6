#pragma once
// Runs one external program and waits for it: posix_spawn(3) of an absolute
// program path with an argument vector, never through a shell, so nothing is
// re-parsed, expanded or split.
//
// Standard input comes from an unnamed memory file (memfd_create) holding the
// given bytes, or from /dev/null. Standard output and standard error are
// drained together with poll(2) on the calling thread, so a child that writes
// a lot to both never blocks. Standard output may instead go to a file that
// the runner creates in one step (O_CREAT | O_EXCL | O_NOFOLLOW, 0600).
// The child inherits no other descriptor of ours.
//
// Cancellation: the token (and the optional extra predicate) is looked at
// every 50 ms; once cancelled, the child gets SIGTERM through its pidfd and,
// if still alive after the grace period, SIGKILL. The call returns only after
// the child has been reaped.
//
// Blocking, on the caller's thread; calls share nothing and may run at once.

#include "platform/cancel.h"
#include "platform/error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tarnwick::platform {

struct SubprocessRequest {
    // Absolute path of the program file; not looked up in PATH.
    QString program;
    // argv[1...]; argv[0] is the program path.
    QStringList arguments;
    // Working folder of the child; empty means ours.
    QString workingDirectory;
    // Added to our environment; a name we already have gets the new value.
    QList<QPair<QString, QString>> environment;
    // Bytes for standard input; nullopt means /dev/null (end of file at once).
    std::optional<QByteArray> input;
    // When not -1, standard input is read from this descriptor instead (the
    // caller's, left open): the read end of a pipe the caller fills later.
    int inputDescriptor = -1;
    // When set, standard output goes to this new file instead of the capture.
    QString outputFile;
    // When set, standard output is handed to it as it arrives, on the calling
    // thread, instead of the capture (and of outputFile); what it throws ends
    // the run (the child is killed and reaped) and reaches the caller.
    std::function<void(QByteArrayView)> outputSink;
    // Standard error into the same capture as standard output (in arrival
    // order), or into its own.
    bool mergeStandardError = true;
    // Bytes kept per capture; the rest is read and dropped (and flagged), so
    // the child always runs to its end.
    qsizetype captureLimit = 16 * 1024 * 1024;
    std::chrono::milliseconds terminateGrace{3000};
    // Whether the run, however it ends (cancelled, or by what outputSink
    // throws), returns only once every process that holds the child's output
    // has ended too (for at most a few seconds more). A sandbox's own child
    // dies with the sandbox, but a moment after it: until then it may still
    // write where it was allowed to.
    bool awaitOutputEnd = false;
};

struct SubprocessResult {
    // The exit status; for a child ended by a signal, 128 + the signal number.
    int status = 0;
    bool signalled = false;
    // Standard output (with standard error when merged, or alone when an
    // output file or sink was given and standard error is merged into this
    // one).
    QByteArray output;
    QByteArray errorOutput; // standard error, when not merged
    bool outputOverflowed = false;
    bool errorOutputOverflowed = false;
    // The token fired while the child ran: the child was terminated and the
    // result is only what it left.
    bool cancelled = false;
};

// The output file could not be created (it exists, is a link, its path holds
// a NUL, or the folder refuses it). The child was not started.
class OutputFileError : public SystemError {
public:
    using SystemError::SystemError;
};

// Standard input could not be prepared (no memory file, a short write).
// The child was not started.
class InputError : public SystemError {
public:
    using SystemError::SystemError;
};

namespace Subprocess {

// Runs the request to its end. Throws:
// - OutputFileError when the output file can't be created;
// - InputError when standard input can't be prepared;
// - SystemError for a failure to start the program (ENOENT, EACCES, naming
//   the program; EINVAL for a NUL in the program, an argument, the working
//   folder or the environment, or an environment name that is empty or holds
//   "=", and nothing is created then) or to read its output (the child is
//   killed and reaped);
// - Cancelled when cancelled before the start (nothing was started).
// A cancellation after the start does not throw: the result says so, after
// the child has been reaped.
SubprocessResult run(
    const SubprocessRequest& request, const CancelToken& cancel = {}, const std::function<bool()>& alsoCancelled = {});

} // namespace Subprocess
} // namespace tarnwick::platform
