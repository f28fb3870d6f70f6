// The program's side of the libarchive route: the archive helper decodes
// the stranger's archive inside the sandbox, seeing only the archive, read
// only, and sends what it extracts; the program checks every entry and
// writes it (archive/extractedtree.h).

#include "archive/archivelog.h"
#include "archive/extractedtree.h"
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

// Runs the helper, handing each record to `take` as it arrives; what
// `take` throws stops the helper there. The helper's own failure wins over
// its status; a helper that died or wrote nonsense fails as an unreadable
// archive.
void runHelper(const QStringList& arguments, const helper::Request& request,
    const std::function<void(helper::Record&)>& take, const platform::CancelToken& cancel)
{
    ToolRun run;
    run.arguments = arguments;
    run.input = helper::encodeRequest(request);
    run.readOnly = {arguments.at(2)};
    run.separateErrors = true;
    run.captureLimit = 64 * 1024;
    helper::RecordDecoder decoder;
    std::optional<helper::Failure> failure;
    run.outputSink = [&](QByteArrayView piece) {
        if (failure)
            return;
        for (helper::Record& record : decoder.feed(piece)) {
            if (auto* failed = std::get_if<helper::Failure>(&record)) {
                failure = std::move(*failed);
                return;
            }
            take(record);
        }
    };
    const ToolResult result = runSandboxed(helperProgram(), run, cancel);
    if (failure)
        rethrow(*failure);
    if (result.status != 0)
        throw ArchiveFailure(QString::fromLatin1(helper::unreadable));
    decoder.finish();
}

[[noreturn]] void refuseRecord()
{
    throw ArchiveFailure(QString::fromLatin1(helper::unreadable));
}

} // namespace

std::vector<ArchiveMember> listInSandbox(const QString& archive, const QString& password,
    const platform::CancelToken& cancel, const PartialListing& partial)
{
    std::vector<ArchiveMember> members;
    helper::Request request;
    request.password = password;
    runHelper({QStringLiteral("list"), QStringLiteral("--"), archive}, request,
        [&](helper::Record& record) {
            if (auto* member = std::get_if<ArchiveMember>(&record))
                members.push_back(std::move(*member));
            else if (std::holds_alternative<helper::Batch>(record)) {
                // The helper marks its first rows whether or not anyone shows them.
                if (partial)
                    partial(members);
            } else if (!std::holds_alternative<helper::Done>(record))
                refuseRecord();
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
    ExtractedTree tree(staging, selected, options);
    helper::Request request;
    request.password = password;
    request.selected = selected;
    tree.fill([&] {
        runHelper({QStringLiteral("extract"), QStringLiteral("--"), archive}, request,
            [&](helper::Record& record) {
                // The helper runs ahead of us: it is ended once the caller
                // cancelled, or at the first record that does not hold.
                cancel.check();
                if (const auto* data = std::get_if<helper::Data>(&record))
                    tree.data(data->offset, data->bytes);
                else if (const auto* entry = std::get_if<helper::Entry>(&record))
                    tree.entry(*entry);
                else if (const auto* progress = std::get_if<helper::Progress>(&record))
                    options.progress ? options.progress(progress->path) : void();
                else if (!std::holds_alternative<helper::Done>(record))
                    refuseRecord();
            },
            cancel);
    });
    storage::OperationReport report = staging.place(ArchivePaths::resultName(archive));
    tree.noteStoredTwice(report);
    return report;
}

} // namespace tarnwick::archive::detail
