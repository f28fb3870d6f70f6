#include "archive/toolrunner.h"

#include "archive/archivemember.h"
#include "platform/paths.h"
#include "platform/subprocess.h"
#include "storage/processservice.h"

#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::archive::detail {

namespace {

const QString bubblewrap = QStringLiteral("/usr/bin/bwrap");
const QString prlimit = QStringLiteral("/usr/bin/prlimit");

bool othersMayWrite(const QString& path)
{
    struct stat status {};
    if (::stat(platform::Paths::encode(path).constData(), &status) != 0)
        return false; // a missing tool fails at its start, with the system's text
    const bool foreignOwner = status.st_uid != 0 && status.st_uid != ::geteuid();
    return foreignOwner || (status.st_mode & (S_IWGRP | S_IWOTH));
}

} // namespace

QString sevenZipExecutable()
{
    const QByteArray overridden = qgetenv("TARNWICK_TEST_SEVENZIP");
    return overridden.isEmpty() ? QStringLiteral("/usr/bin/7zz") : platform::Paths::decode(overridden);
}

ToolResult runSevenZip(const ToolRun& run, const platform::CancelToken& cancel)
{
    const QString tool = sevenZipExecutable();
    if (othersMayWrite(tool) || othersMayWrite(platform::Paths::parentOf(tool)))
        throw ArchiveFailure(QStringLiteral("The archive tool can be changed by other users and was not run."));

    QStringList arguments{QStringLiteral("--unshare-all"), QStringLiteral("--die-with-parent"),
        QStringLiteral("--new-session"), QStringLiteral("--clearenv"), QStringLiteral("--setenv"),
        QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"), QStringLiteral("--ro-bind"), QStringLiteral("/usr"),
        QStringLiteral("/usr"), QStringLiteral("--symlink"), QStringLiteral("usr/lib"), QStringLiteral("/lib"),
        QStringLiteral("--symlink"), QStringLiteral("usr/lib64"), QStringLiteral("/lib64"), QStringLiteral("--symlink"),
        QStringLiteral("usr/bin"), QStringLiteral("/bin"), QStringLiteral("--proc"), QStringLiteral("/proc"),
        QStringLiteral("--dev"), QStringLiteral("/dev"), QStringLiteral("--tmpfs"), QStringLiteral("/tmp")};
    if (!tool.startsWith(QLatin1String("/usr/")))
        arguments << QStringLiteral("--ro-bind") << tool << tool;
    QSet<QString> bound;
    for (const QString& path : run.readOnly) {
        if (!bound.contains(path))
            arguments << QStringLiteral("--ro-bind") << path << path;
        bound.insert(path);
    }
    for (const QString& path : run.writable)
        arguments << QStringLiteral("--bind") << path << path;
    arguments << QStringLiteral("--");
    if (run.fileSizeLimit)
        arguments << prlimit << QStringLiteral("--fsize=%1").arg(*run.fileSizeLimit);
    arguments << tool << run.arguments;

    platform::SubprocessRequest request;
    request.program = bubblewrap;
    request.arguments = arguments;
    request.input = run.input;
    request.outputFile = run.outputFile;
    request.captureLimit = run.captureLimit;
    request.terminateGrace = std::chrono::milliseconds(50);
    platform::SubprocessResult result;
    try {
        result = platform::Subprocess::run(request, cancel);
    } catch (const platform::OutputFileError&) {
        throw storage::CommandFailure(storage::ProcessService::outputFileMessage);
    } catch (const platform::InputError&) {
        throw storage::CommandFailure(storage::ProcessService::inputMessage);
    }
    if (result.cancelled)
        throw platform::Cancelled();
    if (result.outputOverflowed)
        throw storage::CommandFailure(storage::ProcessService::overflowMessage);
    return {result.status, std::move(result.output)};
}

ToolResult runSevenZipChecked(const ToolRun& run, const platform::CancelToken& cancel)
{
    ToolResult result = runSevenZip(run, cancel);
    if (result.status != 0) {
        const QString text = QString::fromUtf8(result.output).trimmed();
        throw storage::CommandFailure(
            text.isEmpty() ? storage::ProcessService::failedStatusMessage(result.status) : text);
    }
    return result;
}

} // namespace tarnwick::archive::detail
