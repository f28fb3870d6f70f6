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

#include <algorithm>
#include <exception>
#include <memory>
#include <numeric>
#include <optional>
#include <string_view>
#include <variant>

namespace tarnwick::storage {

using namespace detail;
using platform::CancelToken;

namespace {

enum Place { atSource, atTemporary, atDestination };

struct PlannedRename {
    QUrl sourceUrl;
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

// One item of the record, behind a comma unless it is the first.
void appendItem(std::string& text, const PlannedRename& item)
{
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
    text += text.empty() ? "{" : ",{";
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

// Settled at the next start by taking every item back to its old name: the
// record never changes while the renames run. Written as text, its items
// written beside each other (`items`, each a run of appendItem): a Json value
// of 10,000 items takes longer to build than all the renames to make.
platform::RecordText planRecord(const QString& folder, const std::vector<std::string>& items)
{
    std::string text = R"({"kind":"rename","direction":"back","folder":")";
    appendName(text, platform::Paths::encode(folder));
    text += R"(","items":[)";
    std::size_t size = text.size() + 2;
    for (const auto& run : items)
        size += run.size() + 1;
    text.reserve(size);
    bool first = true;
    for (const auto& run : items) {
        if (run.empty())
            continue;
        if (!first)
            text += ',';
        text += run;
        first = false;
    }
    text += "]}";
    return {std::move(text)};
}

bool sameName(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    // Text of plain ASCII is its own decomposed form.
    if (QtPrivate::isAscii(a) && QtPrivate::isAscii(b))
        return false;
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

// Whether the folder's volume ignores letter case: an entry's name with the
// case of its letters changed reaches the same item only where case is
// ignored (where it does not, that name is free or another item's). Nothing
// when no name of `names` has letters and still exists.
template<typename Names>
std::optional<bool> ignoresCase(const QString& folder, const Names& names)
{
    for (const QString& name : names) {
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
    return std::nullopt;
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

// Runs while the record of every step is on disk.
void runSteps(int folderFd, std::vector<PlannedRename>& plan, const std::vector<Step>& steps, const CancelToken& cancel)
{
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

// One proposal, read and checked on its own: its path and names, its
// identity, and what refuses it.
struct Prepared {
    PlannedRename rename;
    QString sourceName;
    bool changed = false;
    bool elsewhere = false; // in another folder than the first changed item
    std::exception_ptr notLocal;
    std::exception_ptr badName;
    std::exception_ptr unreadable;
};

// Where the volume keeps birth times, device, inode and birth tell an item
// from any later one, without opening it for its generation.
platform::ItemIdentity identityAt(int folderFd, const QByteArray& name, const QString& path)
{
    const platform::FileStatus status = platform::fileStatusAt(folderFd, name, platform::FollowLinks::no, path);
    if (status.birthNs)
        return {status.device, status.inode, status.birthNs, {}};
    return platform::itemIdentityAt(folderFd, name, path);
}

void prepare(const RenameProposal& proposal, Prepared& out, int folderFd, const QString& folder, NameRule rule,
    const QByteArray& temporaryName)
{
    try {
        out.rename.source = requireLocalPath(proposal.source);
    } catch (...) {
        out.notLocal = std::current_exception();
        return;
    }
    out.sourceName = lastComponent(out.rename.source);
    if (sameName(proposal.name, out.sourceName))
        return;
    out.changed = true;
    if (parentPath(out.rename.source) != folder) {
        out.elsewhere = true;
        return;
    }
    out.rename.sourceUrl = proposal.source;
    out.rename.newName = proposal.name;
    out.rename.names[atSource] = platform::Paths::encode(out.sourceName);
    out.rename.names[atTemporary] = temporaryName;
    out.rename.names[atDestination] = platform::Paths::encode(proposal.name);
    try {
        checkName(proposal.name, rule);
    } catch (...) {
        out.badName = std::current_exception();
        return;
    }
    try {
        out.rename.identity = identityAt(folderFd, out.rename.names[atSource], out.rename.source);
    } catch (...) {
        out.unreadable = std::current_exception();
    }
}

struct PreparedAll {
    std::vector<Prepared> items;
    // The record's items, a run for each stretch of proposals.
    std::vector<std::string> record;
};

// Every proposal from `first` on prepared side by side on the worker pool:
// the reads wait on the file system, not on each other.
PreparedAll prepareAllNow(const std::vector<RenameProposal>& proposals, std::size_t first, int folderFd,
    const QString& folder, NameRule rule)
{
    const QByteArray temporaryStem = platform::Paths::encode(stagingName(QStringLiteral("rename"))) + '-';
    PreparedAll all;
    all.items.resize(proposals.size() - first);
    constexpr std::size_t chunk = 256;
    all.record.resize((all.items.size() + chunk - 1) / chunk);
    std::vector<std::size_t> runs(all.record.size());
    std::iota(runs.begin(), runs.end(), std::size_t(0));
    QtConcurrent::blockingMap(&workerPool(), runs, [&](std::size_t run) {
        std::string& text = all.record[run];
        text.reserve(chunk * 200);
        for (std::size_t i = run * chunk; i < std::min((run + 1) * chunk, all.items.size()); ++i) {
            Prepared& item = all.items[i];
            prepare(proposals[first + i], item, folderFd, folder, rule,
                temporaryStem + QByteArray::number(qulonglong(i)));
            if (item.changed && !item.elsewhere && !item.badName && !item.unreadable)
                appendItem(text, item.rename);
        }
    });
    return all;
}

// The names of the folder's entries, as bytes: a Qt string for each of
// 10,000 entries costs more than reading them.
QSet<QByteArray> entryNames(int folderFd, const QString& folder)
{
    platform::FileDescriptor fd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto stream = fd ? platform::DirectoryStream::fromDescriptor(fd) : platform::DirectoryStream();
    if (!stream)
        platform::SystemError::throwErrno(folder);
    QSet<QByteArray> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (!entry && errno != 0)
            platform::SystemError::throwErrno(folder);
        if (!entry)
            return names;
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.insert(QByteArray(name.data(), qsizetype(name.size())));
    }
}

OperationReport reportOf(const std::vector<PlannedRename>& plan)
{
    OperationReport report;
    std::vector<RenameUndoItem> items;
    report.completed.reserve(plan.size());
    items.reserve(plan.size());
    for (const auto& item : plan) {
        report.completed.push_back(fileUrl(item.pathAt(atDestination)));
        items.push_back({report.completed.back(), item.sourceUrl, FileIdentity::of(item.identity)});
    }
    report.undo.push_back(UndoStep::batchRename(std::move(items)));
    return report;
}

} // namespace

OperationReport StorageService::bulkRenameNow(
    const std::vector<RenameProposal>& proposals, const CancelToken& cancel, NameRule rule)
{
    // The first item whose name changes gives the folder; those before it
    // change nothing.
    std::size_t first = 0;
    QString firstSource;
    for (; first < proposals.size(); ++first) {
        firstSource = requireLocalPath(proposals[first].source);
        if (!sameName(proposals[first].name, lastComponent(firstSource)))
            break;
    }
    if (first == proposals.size())
        return {};
    const QString folder = parentPath(firstSource);
    const platform::FileDescriptor folderFd(
        ::open(platform::Paths::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd)
        platform::SystemError::throwErrno(folder);

    auto preparing = QtConcurrent::run(&workerPool(),
        [&, folderFd = folderFd.get()] { return prepareAllNow(proposals, first, folderFd, folder, rule); });
    // Taking a result leaves a future that is never finished.
    const auto waitForPreparing = qScopeGuard([&] {
        if (preparing.isValid())
            preparing.waitForFinished();
    });
    const QSet<QByteArray> folderNames = entryNames(folderFd.get(), folder);
    PreparedAll prepared = preparing.takeResult();
    for (const Prepared& item : prepared.items)
        if (item.notLocal)
            std::rethrow_exception(item.notLocal);
    for (const Prepared& item : prepared.items)
        if (item.elsewhere)
            throw CommandFailure(QStringLiteral("Bulk rename requires items from one folder."));

    // The record is written and forced to disk while the checks that span
    // items run; a refusal removes it again. Its change starts only once it
    // is there.
    using Written = std::variant<std::unique_ptr<platform::Intent>, std::exception_ptr>;
    QFuture<Written> writing;
    const auto waitForWriting = qScopeGuard([&] {
        if (writing.isValid())
            writing.waitForFinished();
    });
    if (std::none_of(prepared.items.begin(), prepared.items.end(),
            [](const Prepared& item) { return item.badName || item.unreadable; }))
        writing = QtConcurrent::run(&workerPool(), [&]() -> Written {
            try {
                return std::make_unique<platform::Intent>(planRecord(folder, prepared.record));
            } catch (...) {
                return std::current_exception();
            }
        });

    std::vector<QString> sourceNames;
    sourceNames.reserve(prepared.items.size());
    for (const Prepared& item : prepared.items)
        if (item.changed)
            sourceNames.push_back(item.sourceName);
    // Without a name to probe, case counts as ignored, which refuses more
    // rather than less.
    std::optional<bool> ignored = ignoresCase(folder, sourceNames);
    if (!ignored) {
        QStringList names;
        for (const QByteArray& name : folderNames)
            names.append(platform::Paths::decode(name));
        ignored = ignoresCase(folder, names);
    }
    const bool folded = ignored.value_or(true);
    auto key = [folded](const QString& name) { return folded ? name.toCaseFolded() : name; };
    // Where case is ignored, a name is taken by any entry of the same letters.
    QSet<QString> foldedNames;
    if (folded)
        for (const QByteArray& name : folderNames)
            foldedNames.insert(key(platform::Paths::decode(name)));
    const auto taken = [&](const PlannedRename& item) {
        return folded ? foldedNames.contains(key(item.newName)) : folderNames.contains(item.names[atDestination]);
    };

    // For each name: the item leaving it, if any, and whether an item takes it.
    struct Name {
        std::optional<std::size_t> leaving;
        bool taken = false;
    };
    QHash<QString, Name> names;
    names.reserve(qsizetype(sourceNames.size()) * 2);
    for (std::size_t i = 0; i < sourceNames.size(); ++i)
        names[key(sourceNames[i])].leaving = i;

    // Each item is checked whole in turn, so the first refusal in their
    // order is the one told.
    std::vector<PlannedRename> plan;
    plan.reserve(sourceNames.size());
    std::vector<std::optional<std::size_t>> waitsFor;
    waitsFor.reserve(sourceNames.size());
    for (Prepared& item : prepared.items) {
        if (!item.changed)
            continue;
        if (item.badName)
            std::rethrow_exception(item.badName);
        Name& name = names[key(item.rename.newName)];
        if (name.taken || (!name.leaving && taken(item.rename)))
            throw StorageError::alreadyExists(item.rename.newName);
        if (item.unreadable)
            std::rethrow_exception(item.unreadable);
        name.taken = true;
        waitsFor.push_back(name.leaving);
        plan.push_back(std::move(item.rename));
    }

    const std::vector<Step> steps = orderSteps(waitsFor);
    // Built beside the renames, which wait on the disk while other cores idle.
    QFuture<OperationReport> report = QtConcurrent::run(&workerPool(), [&plan] { return reportOf(plan); });
    const auto waitForReport = qScopeGuard([&] {
        if (report.isValid())
            report.waitForFinished();
    });
    Written written = writing.takeResult();
    if (const auto* error = std::get_if<std::exception_ptr>(&written))
        std::rethrow_exception(*error);
    runSteps(folderFd.get(), plan, steps, cancel);
    return report.takeResult();
}

} // namespace tarnwick::storage
