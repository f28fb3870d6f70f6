// Renaming several items of one folder at once. Every item first leaves its
// name for a hidden temporary one, and only then takes its new name, so swaps,
// cycles and changes of letter case succeed. All or nothing: a failure or a
// cancellation puts every name back before the call fails. The plan is in the
// intent journal before the first rename, so a process killed half-way is
// settled at the next start: every item gets its old or its new name.

#include "storage/storageservice.h"

#include "platform/filemove.h"
#include "platform/filestatus.h"
#include "platform/intentjournal.h"
#include "platform/itemidentity.h"
#include "platform/paths.h"
#include "platform/testhooks.h"
#include "platform/treewalk.h"
#include "storage/processservice.h"

#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>

namespace tarnwick::storage {

using namespace detail;
using platform::CancelToken;

namespace {

struct PlannedRename {
    QString source;
    QString temporary;
    QString destination;
    platform::ItemIdentity identity;
    bool reached = false;
};

platform::Json planRecord(const QString& folder, const std::vector<PlannedRename>& plan, const char* direction)
{
    using platform::IntentJournal::pathValue;
    platform::Json items = platform::Json::array();
    for (const auto& step : plan)
        items.push_back(
            {{"source", pathValue(lastComponent(step.source))}, {"temporary", pathValue(lastComponent(step.temporary))},
                {"destination", pathValue(lastComponent(step.destination))},
                {"identity", platform::IntentJournal::identityValue(step.identity)}});
    return {{"kind", "rename"}, {"folder", pathValue(folder)}, {"direction", direction}, {"items", items}};
}

bool sameName(const QString& a, const QString& b)
{
    return a == b || a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

// Whether the folder's volume ignores letter case. Two names that differ only
// in case prove that it does not; otherwise an entry's name with the case of
// its letters changed reaches the same item only where case is ignored.
// Without a name to probe, case counts as ignored, which refuses more rather
// than less.
bool ignoresCase(const QString& folder, const QStringList& names)
{
    QSet<QString> folded;
    for (const auto& name : names)
        folded.insert(name.toCaseFolded());
    if (folded.size() != names.size())
        return false;
    for (const auto& name : names) {
        QString swapped = name.toUpper();
        if (swapped == name)
            swapped = name.toLower();
        if (swapped == name)
            continue;
        const auto original = FileIdentity::ofPath(childPath(folder, name));
        if (!original)
            continue;
        const auto other = FileIdentity::ofPath(childPath(folder, swapped));
        return other && original->matches(*other);
    }
    return true;
}

void rollBack(std::vector<PlannedRename>& plan, const QString& stopping)
{
    QStringList preserved;
    for (auto& step : plan) {
        if (!step.reached)
            continue;
        try {
            platform::FileMove::renameNoReplace(step.destination, step.temporary);
        } catch (const std::exception&) {
            preserved.append(step.destination);
        }
    }
    for (auto& step : plan) {
        if (!exists(step.temporary))
            continue;
        try {
            platform::FileMove::renameNoReplace(step.temporary, step.source);
        } catch (const std::exception&) {
            preserved.append(step.temporary);
        }
    }
    if (preserved.isEmpty())
        throw CommandFailure(stopping + QStringLiteral(" No names were changed."));
    throw CommandFailure(stopping + QStringLiteral(" Items preserved at: ") + preserved.join(QStringLiteral(", ")));
}

void runPlan(const QString& folder, std::vector<PlannedRename>& plan, const CancelToken& cancel)
{
    platform::Intent intent(planRecord(folder, plan, "back"));
    try {
        for (auto& step : plan) {
            cancel.check();
            platform::FileMove::renameNoReplace(step.source, step.temporary);
            platform::TestHooks::reach("rename.step");
        }
        // Past this point a dead process's plan is completed, not undone.
        intent.update(planRecord(folder, plan, "forward"));
        for (auto& step : plan) {
            cancel.check();
            platform::FileMove::renameNoReplace(step.temporary, step.destination);
            step.reached = true;
            platform::TestHooks::reach("rename.step");
        }
    } catch (const std::exception& error) {
        // The rollback runs even when the journal can't say so: a record
        // still saying "forward" then completes the names instead.
        try {
            intent.update(planRecord(folder, plan, "back"));
        } catch (const platform::Error&) {
        }
        rollBack(plan, platform::describe(error));
    }
}

} // namespace

OperationReport StorageService::bulkRenameNow(
    const std::vector<RenameProposal>& proposals, const CancelToken& cancel, NameRule rule)
{
    std::vector<std::pair<QString, QString>> changes;
    for (const auto& proposal : proposals) {
        const QString source = requireLocalPath(proposal.source);
        if (!sameName(proposal.name, lastComponent(source)))
            changes.emplace_back(source, proposal.name);
    }
    if (changes.empty())
        return {};
    const QString folder = parentPath(changes.front().first);
    for (const auto& change : changes)
        if (parentPath(change.first) != folder)
            throw CommandFailure(QStringLiteral("Bulk rename requires items from one folder."));

    const QStringList folderNames = platform::TreeWalk::entryNames(folder);
    const bool folded = ignoresCase(folder, folderNames);
    auto key = [folded](const QString& name) { return folded ? name.toCaseFolded() : name; };

    QSet<QString> sourceKeys;
    for (const auto& change : changes)
        sourceKeys.insert(key(lastComponent(change.first)));
    QSet<QString> folderKeys;
    for (const auto& name : folderNames)
        folderKeys.insert(key(name));

    QSet<QString> newKeys;
    std::vector<PlannedRename> plan;
    for (const auto& [source, name] : changes) {
        checkName(name, rule);
        const QString nameKey = key(name);
        if (newKeys.contains(nameKey) || (folderKeys.contains(nameKey) && !sourceKeys.contains(nameKey)))
            throw StorageError::alreadyExists(name);
        newKeys.insert(nameKey);
        plan.push_back({source, childPath(folder, stagingName(QStringLiteral("rename"))), childPath(folder, name),
            platform::itemIdentity(platform::PinnedItem(source))});
    }

    runPlan(folder, plan, cancel);

    OperationReport report;
    std::vector<RenameUndoItem> items;
    for (const auto& step : plan) {
        report.completed.push_back(fileUrl(step.destination));
        items.push_back({fileUrl(step.destination), fileUrl(step.source), FileIdentity::ofPath(step.destination)});
    }
    report.undo.push_back(UndoStep::batchRename(std::move(items)));
    return report;
}

} // namespace tarnwick::storage
