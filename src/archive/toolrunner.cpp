/*
 * Turns a ToolRun into one sandboxed process, and the way it ends into either a ToolResult or an
 * exception. runSevenZipChecked adds a status check to runSevenZip, which hands the path from
 * sevenZipExecutable to runSandboxed, where the work is done. That function first refuses an
 * unsuitable tool, a missing sandbox or a full volume, then sets limits and paths, runs the tool
 * and sorts out how it ended. A non-zero status is only data there; toolFailure reads the tool's
 * words and picks the exception.
 */
#include "archive/toolrunner.h"

#include "archive/archivelog.h"
#include "archive/archivemember.h"
#include "archive/staging.h"
#include "platform/paths.h"
#include "platform/sandbox.h"
#include "platform/subprocess.h"
#include "storage/processservice.h"

#include <algorithm>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tarnwick::archive::detail {

namespace {

// Follows links, so the owner and mode are those of the file that would run. Mode 0775 leaves 020
// under the mask and counts as writable, 0755 leaves nothing. An owner other than root or the
// effective user counts too, since an owner can change the mode.
bool othersMayWrite(const QString& path)
{
    struct stat status {};
    if (::stat(platform::Paths::encode(path).constData(), &status) != 0)
        return false; // a missing tool fails at its start, with the system's text
    const bool foreignOwner = status.st_uid != 0 && status.st_uid != ::geteuid();
    return foreignOwner || (status.st_mode & (S_IWGRP | S_IWOTH));
}

// Free bytes on the folder's volume above its reserve; negative once the
// reserve is eaten into.
std::int64_t roomAboveReserve(int folder)
{
    struct statvfs volume {};
    if (::fstatvfs(folder, &volume) != 0)
        platform::SystemError::throwErrno();
    const std::int64_t available = std::int64_t(volume.f_bavail) * std::int64_t(volume.f_frsize);
    return available - SpaceGuard::reserveFor(std::int64_t(volume.f_blocks) * std::int64_t(volume.f_frsize));
}

} // namespace

QString sevenZipExecutable()
{
    const QByteArray overridden = qgetenv("TARNWICK_TEST_SEVENZIP");
    return overridden.isEmpty() ? QStringLiteral("/usr/bin/7zz") : platform::Paths::decode(overridden);
}

ToolResult runSevenZip(const ToolRun& run, const platform::CancelToken& cancel)
{
    return runSandboxed(sevenZipExecutable(), run, cancel);
}

ToolResult runSandboxed(const QString& tool, const ToolRun& run, const platform::CancelToken& cancel)
{
    // The folder counts as much as the file: whoever may write there can put another file under
    // the tool's name.
    if (othersMayWrite(tool) || othersMayWrite(platform::Paths::parentOf(tool)))
        throw ArchiveFailure(QStringLiteral("The archive tool can be changed by other users and was not run."));

    if (!platform::Sandbox::available())
        throw ArchiveFailure(QStringLiteral("The archive tool cannot run here because its sandbox cannot start."));
    platform::SubprocessRequest request;
    request.program = tool;
    request.arguments << run.arguments;
    platform::SandboxLimits limits;
    limits.memoryMB = toolMemoryMB;
    limits.cpuSeconds = toolCpuSeconds;
    // Zero means "no limit yet" in the guard below, so a declared size of 0 becomes one byte.
    if (run.fileSizeLimit)
        limits.fileSizeBytes = std::max<std::int64_t>(*run.fileSizeLimit, 1);
    if (run.guardedFolder >= 0) {
        const std::int64_t room = roomAboveReserve(run.guardedFolder);
        if (room <= 0)
            failNoSpace();
        // The smaller limit wins: 500 MB declared with 200 MB of room gives 200 MB. Without a
        // declared limit the room alone is the cap.
        limits.fileSizeBytes = limits.fileSizeBytes ? std::min(limits.fileSizeBytes, room) : room;
    }
    // The sandbox holds no zone data: the tool's dates are UTC, said so
    // outright, so that it does not look for a zone once per member.
    request.environment = {{QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")}, {QStringLiteral("TZ"), QStringLiteral("UTC0")}};
    request.input = run.input;
    request.outputFile = run.outputFile;
    request.outputSink = run.outputSink;
    request.captureLimit = run.captureLimit;
    request.mergeStandardError = !run.separateErrors;
    request.terminateGrace = std::chrono::milliseconds(50);
    QStringList readOnly = run.readOnly;
    readOnly.removeDuplicates();
    if (!tool.startsWith(QLatin1String("/usr/")))
        readOnly << tool;
    const platform::SubprocessRequest sandboxed = platform::Sandbox::wrap(request, {readOnly, run.writable}, limits);
    platform::SubprocessResult result;
    // Looked at while the tool runs (every 50 ms) and once more after it.
    bool noSpace = false;
    // Once the reserve is touched the answer stays true, even if space is freed before the last
    // look. Room of exactly 0 lets a running tool go on, though it is too little to start one.
    const auto intoReserve = [&] {
        if (run.guardedFolder >= 0 && !noSpace)
            noSpace = roomAboveReserve(run.guardedFolder) < 0;
        return noSpace;
    };
    try {
        result = platform::Subprocess::run(sandboxed, cancel, intoReserve);
    } catch (const platform::OutputFileError&) {
        throw storage::CommandFailure(storage::ProcessService::outputFileMessage);
    } catch (const platform::InputError&) {
        throw storage::CommandFailure(storage::ProcessService::inputMessage);
    }
    // Asked before the cancel and overflow tests, so that a lack of space is what gets reported
    // when several hold at once.
    if (intoReserve())
        failNoSpace();
    if (result.cancelled)
        throw platform::Cancelled();
    if (result.outputOverflowed)
        throw storage::CommandFailure(storage::ProcessService::overflowMessage);
    return {result.status, std::move(result.output), std::move(result.errorOutput)};
}

ToolResult runSevenZipChecked(const ToolRun& run, const platform::CancelToken& cancel)
{
    ToolResult result = runSevenZip(run, cancel);
    // Any input, even an empty one, counts as a given password when the message is chosen.
    if (result.status != 0)
        toolFailure(result, run.input.has_value(), QStringLiteral("The archive tool failed. Nothing was changed."));
    return result;
}

void toolFailure(const ToolResult& result, bool passwordGiven, const QString& otherwise)
{
    const QByteArray& text = result.output.isEmpty() ? result.errorOutput : result.output;
    qCWarning(lcArchive).noquote() << "7zz ended with status" << result.status << ":"
                                   << QString::fromUtf8(text + result.errorOutput).trimmed();
    const auto has = [&](const char* words) {
        return text.contains(words) || result.errorOutput.contains(words);
    };
    // The order of these tests decides, as the first match throws. A line such as "Data Error in
    // encrypted file. Wrong password?" also holds the words of the damage test below, but is to be
    // reported as a password matter.
    if (has("Wrong password"))
        throw ArchiveFailure(passwordGiven ? QStringLiteral("The archive password is wrong.")
                                           : QStringLiteral("This archive is encrypted. Enter its password."));
    if (has("Unexpected end of archive") || has("Unexpected end of data"))
        throw ArchiveFailure(QStringLiteral("The archive ends early: it is incomplete (truncated) or damaged."));
    if (has("CRC Failed") || has("Data Error") || has("Headers Error"))
        throw ArchiveFailure(QStringLiteral("The archive is damaged: a member's contents do not match its checksum."));
    if (has("Cannot open the file as archive") || has("Can not open the file as archive"))
        throw ArchiveFailure(QStringLiteral("This file is not an archive of a kind that can be read."));
    if (has("Unsupported Method"))
        throw ArchiveFailure(QStringLiteral("The archive is damaged or uses a feature that cannot be read."));
    if (has("No space left"))
        failNoSpace();
    throw ArchiveFailure(otherwise);
}

} // namespace tarnwick::archive::detail
