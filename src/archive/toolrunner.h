#pragma once
// Runs the 7-Zip tool, in UTC and the C.UTF-8 locale. The tool parses
// strangers' archives, so it runs in our sandbox (platform/sandbox.h: no
// network, no home, a system call filter), seeing only the paths a call
// names: archives and sources read-only, its staging folder writable.
// Standard output may go to a new file; a file the tool writes is capped in
// size (RLIMIT_FSIZE), so a member that grows past what the listing declared
// is stopped instead of filling the disk. The tool's memory (address space
// and /tmp together) and CPU time are limited too, as hard limits it cannot
// raise; a tool that writes into a folder of the user's volume is stopped
// once the volume's free space falls into its reserve (SpaceGuard), which
// the program checks, not the tool.
//
// The tool's path is fixed; a test may point it elsewhere through
// TARNWICK_TEST_SEVENZIP. A tool file (or its folder) that others may write
// is refused.
//
// Blocking, on the caller's thread; calls share nothing.

#include "platform/cancel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tarnwick::archive::detail {

struct ToolRun {
    QStringList arguments;
    std::optional<QByteArray> input;
    // Standard output into this new file (0600), or handed to the sink as it
    // arrives (on the calling thread), else captured.
    QString outputFile;
    std::function<void(QByteArrayView)> outputSink;
    QStringList readOnly;
    QStringList writable;
    // Largest file the tool may write.
    std::optional<std::int64_t> fileSizeLimit;
    // A folder (open) on the volume the tool writes to: no file it writes
    // may be larger than the room above the reserve there, and once the
    // free space falls into the reserve the tool is ended and the run fails
    // with "Not enough free space to finish extraction.".
    int guardedFolder = -1;
    qsizetype captureLimit = 16 * 1024 * 1024;
    // Standard error apart from standard output (ToolResult::errorOutput).
    bool separateErrors = false;
};

struct ToolResult {
    int status = 0;
    QByteArray output;
    QByteArray errorOutput;
};

// The tool's path (see above).
QString sevenZipExecutable();

// The limits every run gets: the memory of the largest dictionary in use
// and its tables, and time enough for many gigabytes.
inline constexpr int toolMemoryMB = 2048;
inline constexpr int toolCpuSeconds = 3600;

// Runs `tool` (an absolute path) in the sandbox like the 7-Zip tool.
ToolResult runSandboxed(const QString& tool, const ToolRun& run, const platform::CancelToken& cancel);

// Runs the tool to its end and returns its status and captured output (both
// streams). Throws ArchiveFailure for an unsafe tool file or when no
// sandbox can start, CommandFailure
// (storage/processservice.h) when the output file exists or the capture
// overflowed, SystemError when it cannot start, platform::Cancelled when
// the token fired (the tool was ended and reaped).
ToolResult runSevenZip(const ToolRun& run, const platform::CancelToken& cancel);

// The same, failing on a non-zero status with toolFailure.
ToolResult runSevenZipChecked(const ToolRun& run, const platform::CancelToken& cancel);

// Puts the tool's words in the log and throws an ArchiveFailure of ours: a
// wrong or missing password (`passwordGiven` tells which), a damaged, cut
// short or unreadable archive, a full disk; else `otherwise`.
[[noreturn]] void toolFailure(const ToolResult& result, bool passwordGiven, const QString& otherwise);

} // namespace tarnwick::archive::detail
