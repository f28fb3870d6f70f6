// The program's side of the libarchive route: the archive helper decodes
// the stranger's archive inside the sandbox, seeing the archive read-only
// and, to extract, only the staging folder we made; we watch the volume's
// reserve while it writes, then check its work and place it.

#include "archive/archivelog.h"
#include "archive/helperrecords.h"
#include "archive/libarchivehandle.h"
#include "archive/libarchiveroute.h"
#include "archive/staging.h"
#include "archive/toolrunner.h"
#include "platform/modules.h"
#include "platform/sandbox.h"

#include <exception>

namespace tarnwick::archive::detail {

namespace {

QString helperProgram()
{
    // Checked before the helper is looked for, so that both routes say the
    // same where no sandbox can start.
    if (!platform::Sandbox::available())
        throw ArchiveFailure(QStringLiteral("The archive tool cannot run here because its sandbox cannot start."));
    const QString program = platform::Modules::find(QStringLiteral("tarnwick-archive-helper"));
    if (program.isEmpty())
        throw ArchiveFailure(QStringLiteral("The archive tool is missing or can be changed by other users."));
    return program;
}

[[noreturn]] void rethrow(const helper::Failure& failure)
{
    switch (failure.kind) {
    case helper::Failure::Kind::archive:
        throw ArchiveFailure(failure.text);
    case helper::Failure::Kind::library:
        qCWarning(lcArchive).noquote() << "libarchive in the archive helper:" << failure.text;
        throwLibraryFailure(failure.text);
    case helper::Failure::Kind::system:
        throw platform::SystemError(failure.error, failure.text);
    case helper::Failure::Kind::other:
        break;
    }
    throw platform::Error(failure.text);
}

// Runs the helper, handing each record to `take` as it arrives. The
// helper's own failure wins; a helper that died or wrote nonsense fails as
// an unreadable archive.
void runHelper(const QStringList& arguments, const helper::Request& request, const QStringList& writable,
    const std::function<void(helper::Record&)>& take, const platform::CancelToken& cancel, int guardedFolder = -1)
{
    ToolRun run;
    run.guardedFolder = guardedFolder;
    run.arguments = arguments;
    run.input = helper::encodeRequest(request);
    run.readOnly = {arguments.at(2)};
    run.writable = writable;
    run.separateErrors = true;
    run.captureLimit = 64 * 1024;
    helper::RecordDecoder decoder;
    std::optional<helper::Failure> failure;
    std::exception_ptr unreadable;
    run.outputSink = [&](QByteArrayView piece) {
        if (failure || unreadable)
            return;
        try {
            for (helper::Record& record : decoder.feed(piece)) {
                if (auto* failed = std::get_if<helper::Failure>(&record)) {
                    failure = std::move(*failed);
                    return;
                }
                take(record);
            }
        } catch (const ArchiveFailure&) {
            unreadable = std::current_exception();
        }
    };
    const ToolResult result = runSandboxed(helperProgram(), run, cancel);
    if (failure)
        rethrow(*failure);
    if (unreadable)
        std::rethrow_exception(unreadable);
    if (result.status != 0)
        throw ArchiveFailure(QString::fromLatin1(helper::unreadable));
    decoder.finish();
}

} // namespace

std::vector<ArchiveMember> listInSandbox(const QString& archive, const QString& password,
    const platform::CancelToken& cancel, const PartialListing& partial)
{
    std::vector<ArchiveMember> members;
    helper::Request request;
    request.password = password;
    runHelper({QStringLiteral("list"), QStringLiteral("--"), archive}, request, {},
        [&](helper::Record& record) {
            if (auto* member = std::get_if<ArchiveMember>(&record))
                members.push_back(std::move(*member));
            else if (std::holds_alternative<helper::Batch>(record) && partial)
                partial(members);
            cancel.check();
        },
        cancel);
    return members;
}

storage::OperationReport extractInSandbox(const QString& archive, const QString& destination,
    const QSet<QString>& selected, const QString& password, const platform::CancelToken& cancel,
    const ExtractionOptions& options)
{
    StagingFolder staging(destination);
    helper::Request request;
    request.password = password;
    request.selected = selected;
    request.maxBytes = options.maxBytes;
    request.umask = currentUmask();
    // Paths the archive holds more than once, as the helper started them.
    QSet<QString> started;
    QStringList twice;
    runHelper({QStringLiteral("extract"), QStringLiteral("--"), archive, staging.path()}, request, {staging.path()},
        [&](helper::Record& record) {
            // The helper runs ahead of us: nothing more is reported, and the
            // helper is ended, once the caller cancelled.
            cancel.check();
            auto* progress = std::get_if<helper::Progress>(&record);
            if (!progress)
                return;
            QString key;
            try {
                key = ArchivePaths::validatedPath(progress->path).join(QLatin1Char('/'));
            } catch (const ArchiveFailure&) {
            }
            if (!key.isEmpty() && started.contains(key) && !twice.contains(key))
                twice << key;
            started.insert(key);
            if (options.progress)
                options.progress(progress->path);
        },
        cancel, staging.fd());
    // Only files: a folder listed twice is one folder.
    twice.removeIf([&](const QString& key) {
        return staging.typeOf(key.split(QLatin1Char('/'))) != std::optional<mode_t>(S_IFREG);
    });
    // place() looks at the whole tree the helper left before it is placed.
    storage::OperationReport report = staging.place(ArchivePaths::resultName(archive));
    if (!twice.isEmpty())
        report.errors << QStringLiteral("The archive holds more than one file named %1: the last of each was "
                                        "extracted.")
                             .arg(quotedNames(twice));
    return report;
}

} // namespace tarnwick::archive::detail
