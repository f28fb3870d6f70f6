// Undo and redo of storage steps. Each step either succeeds, adding to
// `completed` and `inverse`, or fails, adding one line to `errors` and itself
// to `undo`; one failing step never keeps the others from being tried.

#include "storage/storageservice.h"

#include "platform/filemove.h"
#include "platform/trash.h"
#include "storage/remoteundo.h"

namespace tarnwick::storage {

using namespace detail;
using platform::CancelToken;

namespace {

// A step or item without a recorded identity always passes.
void checkIdentity(const QString& path, const std::optional<FileIdentity>& recorded)
{
    if (!recorded)
        return;
    const auto current = FileIdentity::ofPath(path);
    if (!current || !recorded->matches(*current))
        throw StorageError::changedItem(lastComponent(path));
}

} // namespace

OperationReport StorageService::undoNow(const std::vector<UndoStep>& steps, const CancelToken& cancel)
{
    OperationReport report;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (auto* compound = step->as<UndoStep::Compound>()) {
            undoCompound(*compound, cancel, report);
            continue;
        }
        try {
            undoSimpleStep(*step, cancel, report);
        } catch (const std::exception& error) {
            report.errors.append(userMessage(error));
            report.undo.insert(report.undo.begin(), *step);
        }
    }
    return report;
}

void StorageService::undoCompound(
    const UndoStep::Compound& compound, const CancelToken& cancel, OperationReport& report)
{
    std::vector<UndoStep> collected;
    const auto& inner = compound.steps;
    for (size_t index = inner.size(); index-- > 0;) {
        const OperationReport nested = undoNow({inner[index]}, cancel);
        report.completed.insert(report.completed.end(), nested.completed.begin(), nested.completed.end());
        collected.insert(collected.end(), nested.inverse.begin(), nested.inverse.end());
        if (!nested.errors.isEmpty()) {
            report.errors += nested.errors;
            std::vector<UndoStep> remaining(inner.begin(), inner.begin() + std::ptrdiff_t(index));
            remaining.insert(remaining.end(), nested.undo.begin(), nested.undo.end());
            report.undo.insert(report.undo.begin(), UndoStep::compound(std::move(remaining)));
            break;
        }
    }
    if (!collected.empty())
        report.inverse.push_back(UndoStep::compound(std::move(collected)));
}

void StorageService::undoSimpleStep(const UndoStep& step, const CancelToken& cancel, OperationReport& report)
{
    if (auto* move = step.as<UndoStep::Move>()) {
        const QString from = requireLocalPath(move->from);
        const QString to = requireLocalPath(move->to);
        checkIdentity(from, move->identity);
        if (platform::Trash::trashDirectoryOf(to) && !platform::Trash::trashDirectoryOf(from)) {
            // Redoing a move to the Trash goes through the Trash again, so
            // the item gets its info file and stays listed with its origin.
            const QString trashed = platform::Trash::moveToTrash(from);
            report.completed.push_back(fileUrl(trashed));
            report.inverse.push_back(UndoStep::move(fileUrl(trashed), fileUrl(from), FileIdentity::ofPath(trashed)));
            return;
        }
        if (parentPath(from) == parentPath(to)) {
            // A recorded name is given back as it was, even one a user
            // could not type (such as one holding a colon).
            renameNow(move->from, lastComponent(to), NameRule::recorded);
        } else {
            if (exists(to))
                throw StorageError::alreadyExists(lastComponent(to));
            // Leaving a Trash also removes the item's info file.
            platform::FileMove::move(from, to);
        }
        report.completed.push_back(fileUrl(to));
        report.inverse.push_back(UndoStep::move(fileUrl(to), fileUrl(from), FileIdentity::ofPath(to)));
    } else if (auto* trash = step.as<UndoStep::Trash>()) {
        const QString path = requireLocalPath(trash->url);
        checkIdentity(path, trash->identity);
        const QString trashed = platform::Trash::moveToTrash(path);
        report.completed.push_back(fileUrl(path));
        if (!trashed.isEmpty())
            report.inverse.push_back(UndoStep::move(fileUrl(trashed), fileUrl(path), FileIdentity::ofPath(trashed)));
    } else if (auto* batch = step.as<UndoStep::BatchRename>()) {
        std::vector<RenameProposal> proposals;
        for (const auto& item : batch->items)
            checkIdentity(requireLocalPath(item.current), item.identity);
        for (const auto& item : batch->items)
            proposals.push_back({item.current, lastComponent(item.original)});
        const auto renamed = bulkRenameNow(proposals, cancel, NameRule::recorded);
        report.completed.insert(report.completed.end(), renamed.completed.begin(), renamed.completed.end());
        report.inverse.insert(report.inverse.end(), renamed.undo.begin(), renamed.undo.end());
    } else if (auto* remote = step.as<UndoStep::Remote>()) {
        auto redo = platform::await(RemoteUndoRegistry::shared().undo(remote->token, remote->steps, cancel));
        report.inverse.push_back(UndoStep::remote(remote->token, std::move(redo)));
    }
}

} // namespace tarnwick::storage
