// Renaming several items of one folder at once. Each item goes straight to
// its new name, in an order where every name is free when it is taken: an
// item whose new name is another's current name waits until that one has
// left, and a cycle of them (a swap, a rotation, a change of letter case
// where case is ignored) sends one item through a hidden temporary name
// first. All or nothing: a failure or a cancellation puts every name back
// before the call fails. One intent record, forced to disk before the first
// rename, lists every item with its old, temporary and new names, so a
// process killed at any instant is settled at the next start: every item gets
// its old name back.

#include "storage/storageservice.h"

#include "platform/fd.h"
#include "platform/filestatus.h"
#include "platform/intentjournal.h"
#include "platform/itemidentity.h"
#include "platform/paths.h"
#include "platform/testhooks.h"
#include "platform/treewalk.h"
#include "storage/processservice.h"
#include "storage/workerpool.h"

#include <QFuture>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <exception>
#include <optional>
#include <string_view>
#include <variant>

namespace tarnwick::storage {

using namespace detail;
using platform::CancelToken;

namespace {

enum Place { atSource, atTemporary, atDestination };

struct PlannedRename {
    QString source;
    QString newName;
    QByteArray names[3]; // at each Place
    platform::ItemIdentity identity;
    Place at = atSource;

    // Made only for a message or the report, away from the renames' thread.
    QString pathAt(Place place) const
    {
        if (place == atSource)
            return source;
        return childPath(parentPath(source),
            place == atDestination ? newName : platform::Paths::decode(names[atTemporary]));
    }
};

struct Step {
    std::size_t item;
    Place from;
    Place to;
};

// A name as records hold it (IntentJournal::pathOf reads it back): bytes
// other than letters, digits, "-._~", "/" and " " percent-encoded, so that the
// text needs no escaping.
void appendName(std::string& text, const QByteArray& name)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || std::string_view("-._~/ ").find(c) != std::string_view::npos) {
            text += c;
        } else {
            text += '%';
            text += hex[byte >> 4];
            text += hex[byte & 15];
        }
    }
}

// Settled at the next start by taking every item back to its old name: the
// record never changes while the renames run. Written as text: a Json value
// of 10,000 items takes longer to build than all the renames to make.
platform::RecordText planRecord(const QString& folder, const std::vector<PlannedRename>& plan)
{
    std::string text = R"({"kind":"rename","direction":"back","folder":")";
    appendName(text, platform::Paths::encode(folder));
    text += R"(","items":[)";
    const auto name = [&](const char* key, const QByteArray& value) {
        text += '"';
        text += key;
        text += R"(":")";
        appendName(text, value);
        text += R"(",)";
    };
    const auto number = [&](const char* key, auto value) {
        text += R"(,")";
        text += key;
        text += R"(":)";
        text += std::to_string(value);
    };
    text.reserve(text.size() + plan.size() * 200);
    for (const auto& item : plan) {
        text += &item == &plan.front() ? "{" : ",{";
        name("source", item.names[atSource]);
        name("temporary", item.names[atTemporary]);
        name("destination", item.names[atDestination]);
        text += R"("identity":{"device":)";
        text += std::to_string(item.identity.device);
        number("inode", item.identity.inode);
        if (item.identity.birthNs)
            number("birth", *item.identity.birthNs);
        if (item.identity.generation)
            number("generation", *item.identity.generation);
        text += "}}";
    }
    text += "]}";
    return {std::move(text)};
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

// The renames in an order where each new name is free when taken. `waitsFor`
// holds, for each item, the item whose current name it takes, if any; no two
// items take the same one, so the items fall into chains and cycles.
std::vector<Step> orderSteps(const std::vector<std::optional<std::size_t>>& waitsFor)
{
    const std::size_t count = waitsFor.size();
    std::vector<std::optional<std::size_t>> waitedBy(count);
    for (std::size_t i = 0; i < count; ++i)
        if (waitsFor[i])
            waitedBy[*waitsFor[i]] = i;
    std::vector<Step> steps;
    steps.reserve(count);
    std::vector<bool> placed(count);
    // A chain starts at an item whose new name is free and goes back through
    // the items waiting for it.
    for (std::size_t i = 0; i < count; ++i) {
        if (waitsFor[i])
            continue;
        for (std::optional<std::size_t> k = i; k; k = waitedBy[*k]) {
            steps.push_back({*k, atSource, atDestination});
            placed[*k] = true;
        }
    }
    // What is left are cycles: one item steps aside, the others follow round,
    // and it arrives last.
    for (std::size_t i = 0; i < count; ++i) {
        if (placed[i])
            continue;
        steps.push_back({i, atSource, atTemporary});
        placed[i] = true;
        for (std::size_t k = *waitedBy[i]; k != i; k = *waitedBy[k]) {
            steps.push_back({k, atSource, atDestination});
            placed[k] = true;
        }
        steps.push_back({i, atTemporary, atDestination});
    }
    return steps;
}

void move(int folder, PlannedRename& item, Place from, Place to)
{
    if (::renameat2(folder, item.names[from].constData(), folder, item.names[to].constData(), RENAME_NOREPLACE) != 0) {
        const int code = errno;
        throw platform::SystemError(code, item.pathAt(code == EEXIST ? to : from));
    }
    item.at = to;
}

// Undoes the steps taken, last first, so that every old name is free again
// when its item comes back to it.
[[noreturn]] void rollBack(int folder, std::vector<PlannedRename>& plan, const std::vector<Step>& steps,
    std::size_t taken, const QString& stopping)
{
    for (std::size_t k = taken; k-- > 0;) {
        PlannedRename& item = plan[steps[k].item];
        if (item.at != steps[k].to)
            continue;
        try {
            move(folder, item, steps[k].to, steps[k].from);
        } catch (const std::exception&) {
        }
    }
    QStringList preserved;
    for (const auto& item : plan)
        if (item.at != atSource)
            preserved.append(item.pathAt(item.at));
    if (preserved.isEmpty())
        throw CommandFailure(stopping + QStringLiteral(" No names were changed."));
    throw CommandFailure(stopping + QStringLiteral(" Items preserved at: ") + preserved.join(QStringLiteral(", ")));
}

void runSteps(int folderFd, const QString& folder, std::vector<PlannedRename>& plan, const std::vector<Step>& steps,
    const CancelToken& cancel)
{
    const platform::Intent intent(planRecord(folder, plan));
    std::size_t taken = 0;
    try {
        for (; taken < steps.size(); ++taken) {
            cancel.check();
            move(folderFd, plan[steps[taken].item], steps[taken].from, steps[taken].to);
            platform::TestHooks::reach("rename.step");
        }
    } catch (const std::exception& error) {
        rollBack(folderFd, plan, steps, taken, platform::describe(error));
    }
}

using IdentityRead = std::variant<platform::ItemIdentity, std::exception_ptr>;

// The identities of the folder's entries `names`, read side by side on the
// worker pool while the caller goes on: each read waits on the file system,
// not on the others. An entry that cannot be read holds its error.
QFuture<std::vector<IdentityRead>> readIdentities(int folderFd, const QString& folder, std::vector<QByteArray> names)
{
    return QtConcurrent::run(&workerPool(), [folderFd, folder, names = std::move(names)] {
        std::vector<IdentityRead> identities(names.size());
        constexpr std::size_t chunk = 256;
        std::vector<std::size_t> starts;
        for (std::size_t start = 0; start < names.size(); start += chunk)
            starts.push_back(start);
        QtConcurrent::blockingMap(&workerPool(), starts, [&](std::size_t start) {
            for (std::size_t i = start; i < std::min(start + chunk, names.size()); ++i) {
                try {
                    identities[i] = platform::itemIdentityAt(
                        folderFd, names[i], childPath(folder, platform::Paths::decode(names[i])));
                } catch (...) {
                    identities[i] = std::current_exception();
                }
            }
        });
        return identities;
    });
}

OperationReport reportOf(const std::vector<PlannedRename>& plan)
{
    OperationReport report;
    std::vector<RenameUndoItem> items;
    report.completed.reserve(plan.size());
    items.reserve(plan.size());
    for (const auto& item : plan) {
        report.completed.push_back(fileUrl(item.pathAt(atDestination)));
        items.push_back({report.completed.back(), fileUrl(item.source), FileIdentity::of(item.identity)});
    }
    report.undo.push_back(UndoStep::batchRename(std::move(items)));
    return report;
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

    const platform::FileDescriptor folderFd(
        ::open(platform::Paths::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd)
        platform::SystemError::throwErrno(folder);
    std::vector<QString> sourceNames;
    std::vector<QByteArray> sourceBytes;
    sourceNames.reserve(changes.size());
    sourceBytes.reserve(changes.size());
    for (const auto& change : changes) {
        sourceNames.push_back(lastComponent(change.first));
        sourceBytes.push_back(platform::Paths::encode(sourceNames.back()));
    }
    auto identities = readIdentities(folderFd.get(), folder, sourceBytes);
    // Taking a result leaves a future that is never finished.
    const auto waitForIdentities = qScopeGuard([&] {
        if (identities.isValid())
            identities.waitForFinished();
    });

    const QStringList folderNames = platform::TreeWalk::entryNames(folder);
    const bool folded = ignoresCase(folder, folderNames);
    auto key = [folded](const QString& name) { return folded ? name.toCaseFolded() : name; };
    QHash<QString, std::size_t> sourceKeys;
    for (std::size_t i = 0; i < sourceNames.size(); ++i)
        sourceKeys.insert(key(sourceNames[i]), i);
    QSet<QString> folderKeys;
    for (const auto& name : folderNames)
        folderKeys.insert(key(name));

    // The names are checked while the identities are read; a refusal counts
    // from its item on, as if each item were checked whole in turn.
    const QByteArray temporaryStem = platform::Paths::encode(stagingName(QStringLiteral("rename"))) + '-';
    QSet<QString> newKeys;
    std::vector<PlannedRename> plan;
    std::vector<std::optional<std::size_t>> waitsFor;
    std::exception_ptr refusal;
    for (const auto& [source, name] : changes) {
        const QString nameKey = key(name);
        const auto taking = sourceKeys.constFind(nameKey);
        try {
            checkName(name, rule);
            if (newKeys.contains(nameKey) || (folderKeys.contains(nameKey) && taking == sourceKeys.cend()))
                throw StorageError::alreadyExists(name);
        } catch (...) {
            refusal = std::current_exception();
            break;
        }
        newKeys.insert(nameKey);
        const std::size_t index = plan.size();
        waitsFor.push_back(taking == sourceKeys.cend() ? std::nullopt : std::optional(taking.value()));
        plan.push_back({source, name,
            {sourceBytes[index], temporaryStem + QByteArray::number(qulonglong(index)), platform::Paths::encode(name)},
            {}});
    }
    const std::vector<IdentityRead> read = identities.takeResult();
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (const auto* error = std::get_if<std::exception_ptr>(&read[i]))
            std::rethrow_exception(*error);
        plan[i].identity = std::get<platform::ItemIdentity>(read[i]);
    }
    if (refusal)
        std::rethrow_exception(refusal);

    const std::vector<Step> steps = orderSteps(waitsFor);
    // Built beside the renames, which wait on the disk while other cores idle.
    QFuture<OperationReport> report = QtConcurrent::run(&workerPool(), [&plan] { return reportOf(plan); });
    const auto waitForReport = qScopeGuard([&] {
        if (report.isValid())
            report.waitForFinished();
    });
    runSteps(folderFd.get(), folder, plan, steps, cancel);
    return report.takeResult();
}

} // namespace tarnwick::storage
