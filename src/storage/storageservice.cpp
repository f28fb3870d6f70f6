#include "storage/storageservice.h"

#include "platform/filemove.h"
#include "platform/filestatus.h"
#include "platform/intentjournal.h"
#include "platform/itemidentity.h"
#include "platform/trash.h"
#include "platform/treewalk.h"
#include "shared/nativelocalization.h"
#include "storage/cancellablecopy.h"
#include "storage/processservice.h"

#include "platform/fd.h"
#include "platform/paths.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace tarnwick::storage {

Q_LOGGING_CATEGORY(lcStorage, "tarnwick.storage")

using namespace detail;
using platform::CancelToken;

namespace {

QString stoppedMessage()
{
    return QStringLiteral("Stopped before the next item. Completed items were kept.");
}

// Standardized paths of the sources, without duplicates and without items
// that lie inside another source (they travel with it), sorted by path.
std::vector<QString> preparedSources(const std::vector<QUrl>& sources, QStringList& refusals)
{
    std::vector<QString> paths;
    for (const auto& url : sources) {
        if (auto path = localPath(url))
            paths.push_back(*path);
        else
            refusals.append(errorLine(lastComponent(url), notLocalMessage()));
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    // A path is inside another source when one of its parent folders is a
    // source: a look-up per level rather than a comparison per pair.
    const QSet<QString> all(paths.begin(), paths.end());
    std::vector<QString> kept;
    for (const auto& path : paths) {
        bool inside = false;
        for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0 && !inside;
             slash = path.lastIndexOf(QLatin1Char('/'), slash - 1))
            inside = all.contains(path.left(slash));
        if (!inside)
            kept.push_back(path);
    }
    return kept;
}

// A folder may not go into itself or below itself. Compared on resolved
// paths, so a link to the folder or a path through one is caught as well.
void checkNotInsideItself(const QString& item, const QString& destination)
{
    const QString resolvedItem = resolvedPath(item);
    const QString resolvedDestination = resolvedPath(destination);
    if (resolvedItem.isEmpty() || resolvedDestination.isEmpty())
        return;
    if (resolvedItem == QLatin1String("/") || resolvedDestination == resolvedItem
        || resolvedDestination.startsWith(resolvedItem + QLatin1Char('/')))
        throw StorageError::recursiveDestination();
}

using Identity = std::pair<std::uint64_t, std::uint64_t>;

} // namespace

// The destination folder of one copy or move, read once for all its items:
// its identity and that of every folder above it, so that what each item
// needs checked is a comparison, not a resolution of two paths.
struct StorageService::Destination {
    QString path;
    Identity identity;
    // The folder and every folder above it, up to the root; complete unless
    // a folder on the way could not be searched.
    std::set<Identity> ancestors;
    bool ancestorsComplete = false;
    // The identity of each source folder met so far, links followed.
    QHash<QString, std::optional<Identity>> sourceFolders;

    // The destination folder's path, or StorageError::notDirectory.
    static Destination read(const std::optional<QUrl>& destination)
    {
        const auto path = destination ? localPath(*destination) : std::nullopt;
        const auto status = path ? platform::tryFileStatus(*path) : std::nullopt;
        if (!status || !status->isDirectory())
            throw StorageError::notDirectory();
        Destination folder{*path, {status->device, status->inode}, {}, false, {}};
        platform::FileDescriptor current(
            ::open(platform::Paths::encode(*path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        while (current) {
            struct stat here;
            if (::fstat(current.get(), &here) != 0)
                break;
            const Identity identity{std::uint64_t(here.st_dev), std::uint64_t(here.st_ino)};
            if (!folder.ancestors.insert(identity).second) {
                // ".." of the root is the root.
                folder.ancestorsComplete = true;
                break;
            }
            current = platform::FileDescriptor(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        return folder;
    }

    bool stillThere() const
    {
        const auto status = platform::tryFileStatus(path);
        return status && status->isDirectory();
    }

    // Whether the folder `item` (its status read without following a link)
    // is the destination or lies above it.
    void checkNotAbove(const QString& item, const platform::FileStatus& status) const
    {
        if (!status.isDirectory() || platform::isPackage(item))
            return;
        if (!ancestorsComplete) {
            checkNotInsideItself(item, path);
            return;
        }
        if (ancestors.contains({status.device, status.inode}))
            throw StorageError::recursiveDestination();
    }

    // Whether `item` is already the destination's entry of its name: its
    // folder, links followed, is the destination.
    bool holds(const QString& item)
    {
        const QString folder = parentPath(item);
        if (folder == path)
            return true;
        auto found = sourceFolders.constFind(folder);
        if (found == sourceFolders.constEnd()) {
            const auto status = platform::tryFileStatus(folder, platform::FollowLinks::yes);
            found = sourceFolders.insert(
                folder, status ? std::optional<Identity>(Identity{status->device, status->inode}) : std::nullopt);
        }
        return *found == identity;
    }
};

StorageService& StorageService::shared()
{
    // Never destroyed: calls may still be queued while the process ends.
    static StorageService* service = new StorageService;
    return *service;
}

StorageService::StorageService()
{
    // First in the queue: whatever a killed process left half-done is
    // settled before any new change touches the same items.
    m_executor.submit([] {
        QStringList settled;
        for (const QString& line : platform::IntentJournal::reconcile(&settled))
            qCWarning(lcStorage).noquote() << "interrupted change:" << line;
        for (const QString& line : settled)
            qCInfo(lcStorage).noquote() << "interrupted change settled:" << line;
    });
}
StorageService::~StorageService() = default;

void StorageService::validateName(const QString& name)
{
    checkName(name, NameRule::typed);
}

// ---- Public calls: each runs its work on the executor -----------------------

QFuture<OperationReport> StorageService::perform(FileOperation operation, std::vector<QUrl> sources,
    std::optional<QUrl> destination, ConflictPolicy conflict, StorageProgress progress, CancelToken cancel)
{
    return m_executor.submit([=, this, sources = std::move(sources)] {
        return performNow(operation, sources, destination, conflict, progress, cancel);
    });
}

QFuture<OperationReport> StorageService::create(QUrl folder, QString name, bool directory)
{
    return m_executor.submit([=, this] { return createNow(folder, name, directory); });
}

QFuture<OperationReport> StorageService::rename(QUrl item, QString newName)
{
    return m_executor.submit([=, this] { return renameNow(item, newName); });
}

QFuture<OperationReport> StorageService::flatten(QUrl folder, CancelToken cancel)
{
    return m_executor.submit([=, this] { return flattenNow(folder, cancel); });
}

QFuture<OperationReport> StorageService::permanentlyDelete(std::vector<QUrl> items, CancelToken cancel)
{
    return m_executor.submit([=, this, items = std::move(items)] { return permanentlyDeleteNow(items, cancel); });
}

QFuture<OperationReport> StorageService::replacePrepared(
    QUrl prepared, QUrl original, std::optional<FileIdentity> identity, std::optional<QDateTime> modified, qint64 size)
{
    return m_executor.submit([=, this] { return replacePreparedNow(prepared, original, identity, modified, size); });
}

QFuture<OperationReport> StorageService::installStaged(
    QUrl staged, QUrl original, std::optional<FileIdentity> identity, std::optional<QDateTime> modified, qint64 size)
{
    return m_executor.submit([=, this] { return installStagedNow(staged, original, identity, modified, size); });
}

QFuture<OperationReport> StorageService::undo(std::vector<UndoStep> steps, CancelToken cancel)
{
    return m_executor.submit([=, this, steps = std::move(steps)] { return undoNow(steps, cancel); });
}

QFuture<OperationReport> StorageService::createAlias(QUrl source, QUrl folder, QString name)
{
    return m_executor.submit([=, this] { return createAliasNow(source, folder, name); });
}

QFuture<OperationReport> StorageService::createUniqueAlias(QUrl source, QUrl folder)
{
    return m_executor.submit([=, this] { return createUniqueAliasNow(source, folder); });
}

QFuture<OperationReport> StorageService::createFromTemplate(
    QUrl templateItem, QUrl folder, QString name, CancelToken cancel)
{
    return m_executor.submit([=, this] { return createFromTemplateNow(templateItem, folder, name, cancel); });
}

QFuture<OperationReport> StorageService::retargetShortcut(QUrl shortcut, QUrl target)
{
    return m_executor.submit([=, this] { return retargetShortcutNow(shortcut, target); });
}

QFuture<OperationReport> StorageService::bulkRename(std::vector<RenameProposal> proposals, CancelToken cancel)
{
    return m_executor.submit([=, this, proposals = std::move(proposals)] { return bulkRenameNow(proposals, cancel); });
}

// ---- Keep-both names ----------------------------------------------------------

QString StorageService::available(const QString& path)
{
    if (!exists(path))
        return path;
    const QString folder = parentPath(path);
    const QString name = lastComponent(path);
    const auto status = platform::tryFileStatus(path);
    const bool plainFolder = status && status->isDirectory() && !platform::isPackage(path);
    QString base = name;
    QString extension;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (!plainFolder && dot > 0 && dot < name.size() - 1) {
        base = name.left(dot);
        extension = name.mid(dot + 1);
    }
    for (qint64 n = 2;; ++n) {
        QString candidate = base + QStringLiteral(" (%1)").arg(n);
        if (!extension.isEmpty())
            candidate += QLatin1Char('.') + extension;
        const QString candidatePath = childPath(folder, candidate);
        if (!exists(candidatePath))
            return candidatePath;
    }
}

// ---- perform ------------------------------------------------------------------

OperationReport StorageService::performNow(FileOperation operation, const std::vector<QUrl>& sources,
    const std::optional<QUrl>& destination, ConflictPolicy conflict, const StorageProgress& progress,
    const CancelToken& cancel)
{
    OperationReport report;
    const std::vector<QString> items = preparedSources(sources, report.errors);
    const int count = int(items.size());
    const auto next = [&](std::size_t index) {
        if (cancel.isCancelled()) {
            report.errors.append(shared::NativeLocalization::text(stoppedMessage()));
            return false;
        }
        if (progress)
            progress(int(index), count, lastComponent(items[index]));
        return true;
    };
    if (operation == FileOperation::trash) {
        platform::Trash::Mover trasher;
        trasher.moveAll(items, cancel, next,
            [&](std::size_t index, const QString& trashed, const std::optional<platform::ItemIdentity>& identity,
                const std::exception_ptr& error) {
                const QString& item = items[index];
                try {
                    if (error)
                        std::rethrow_exception(error);
                    report.completed.push_back(fileUrl(item));
                    std::optional<FileIdentity> moved;
                    if (identity)
                        moved = FileIdentity::of(*identity);
                    report.undo.push_back(UndoStep::move(fileUrl(trashed), fileUrl(item), moved));
                } catch (const std::exception& failure) {
                    report.errors.append(errorLine(lastComponent(item), failure));
                }
            });
    } else {
        std::optional<Destination> folder;
        std::exception_ptr unusable;
        try {
            folder = Destination::read(destination);
        } catch (const std::exception&) {
            unusable = std::current_exception();
        }
        for (std::size_t index = 0; index < items.size() && next(index); ++index) {
            try {
                if (unusable)
                    std::rethrow_exception(unusable);
                copyOrMoveItem(operation, items[index], *folder, conflict, cancel, report);
            } catch (const std::exception& error) {
                // A destination that went away meanwhile is named as such,
                // not by what the item's move or copy then met.
                if (folder && !folder->stillThere())
                    report.errors.append(errorLine(lastComponent(items[index]), StorageError::notDirectory()));
                else
                    report.errors.append(errorLine(lastComponent(items[index]), error));
            }
        }
    }
    if (progress)
        progress(count, count, QString());
    return report;
}

void StorageService::copyOrMoveItem(FileOperation operation, const QString& item, Destination& destination,
    ConflictPolicy conflict, const CancelToken& cancel, OperationReport& report)
{
    const bool copying = operation == FileOperation::copy;
    const QString& folder = destination.path;
    const auto status = platform::tryFileStatus(item);
    if (status)
        destination.checkNotAbove(item, *status);
    const QString target = childPath(folder, lastComponent(item));
    const bool onItself = item == target || destination.holds(item);
    if (!copying && onItself)
        return;

    // Another process may take the keep-both name before the item gets
    // there: the next free name is taken then, and the item counts as
    // renamed once. A name that is free again by then (its taker moved on)
    // is tried again, as long as names keep changing hands.
    const auto nextFreeName = [&](bool counted) {
        return [&, counted, again = 0](const QString& taken) mutable -> std::optional<QString> {
            const QString next = available(target);
            if (next == taken && ++again > 64)
                return std::nullopt;
            if (!counted)
                ++report.renamedCount;
            counted = true;
            return next;
        };
    };

    // A move within one file system is a rename, and its target is usually
    // free: the rename itself finds out whether it is, so nothing is looked
    // up before it.
    if (!copying) {
        platform::FileMove::MoveOptions options{cancel, {}, {}};
        if (conflict == ConflictPolicy::keepBoth)
            options.retarget = nextFreeName(false);
        bool renamed = false;
        options.renamed = &renamed;
        try {
            const QString moved = platform::FileMove::move(item, target, options);
            // A rename keeps the inode, so the status read before it names
            // the item: device, inode and birth time tell it from any later
            // one. A copy, or an item without a birth time, is read anew.
            const auto identity = renamed && status && status->birthNs
                ? std::optional<FileIdentity>(FileIdentity{status->device, status->inode, status->birthNs, {}})
                : FileIdentity::ofPath(moved);
            const QUrl movedUrl = fileUrl(moved);
            report.undo.push_back(UndoStep::move(movedUrl, fileUrl(item), identity));
            report.completed.push_back(movedUrl);
            return;
        } catch (const platform::SystemError& error) {
            // An occupied name under another policy is settled below.
            if (error.code() != EEXIST || error.path() != target || options.retarget)
                throw;
        }
    }

    QString finalPath = target;
    bool replacing = false;
    if (exists(target)) {
        if (conflict == ConflictPolicy::skip)
            return;
        if (conflict == ConflictPolicy::keepBoth || onItself)
            finalPath = available(target);
        else
            replacing = true;
    }
    if (finalPath != target)
        ++report.renamedCount;

    platform::FileMove::MoveOptions options{cancel, {}, {}};
    if (conflict == ConflictPolicy::keepBoth || finalPath != target)
        options.retarget = nextFreeName(finalPath != target);

    // A move within one file system is a rename: no staging, no record.
    const QString staging = copying ? childPath(folder, stagingName(QStringLiteral("copy"))) : QString();
    platform::Json record;
    std::optional<platform::Intent> intent;
    if (copying) {
        record = {{"kind", "copy"}, {"staging", platform::IntentJournal::pathValue(staging)}};
        intent.emplace(record, false);
    }
    // The record names the staging copy by its identity as soon as it exists;
    // its folder is held open, so that it is removed from where it was made
    // even when the folder's path leads elsewhere by then.
    platform::CopyEngine::Tracking tracking;
    platform::FileDescriptor stagingFolder;
    tracking.created = [&](int parent, const QByteArray& name) {
        stagingFolder = platform::FileDescriptor(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
        record["identity"] = platform::IntentJournal::identityValue(platform::itemIdentityAt(parent, name, staging));
        intent->update(record);
    };
    const auto removeStagingCopy = [&] {
        struct stat left;
        const QByteArray name = platform::Paths::encode(lastComponent(staging));
        if (stagingFolder && ::fstatat(stagingFolder.get(), name.constData(), &left, AT_SYMLINK_NOFOLLOW) == 0) {
            try {
                platform::TreeWalk::removeTreeAt(stagingFolder.get(), name, staging);
            } catch (const std::exception&) {
                // A staging entry that cannot be removed is left for the
                // user; the operation's own outcome matters more.
            }
        }
    };
    std::optional<QString> previous;
    try {
        if (copying)
            CancellableCopy::copy(fileUrl(item), fileUrl(staging), cancel, tracking);
        if (replacing) {
            const QString trashed = platform::Trash::moveToTrash(finalPath);
            if (trashed.isEmpty())
                throw CommandFailure(QStringLiteral("macOS moved the previous version to Trash but did not return "
                                                    "its location. The new version was not installed."));
            previous = trashed;
        }
        finalPath = platform::FileMove::move(copying ? staging : item, finalPath, options);
    } catch (...) {
        if (previous) {
            // Put the previous version back where it was, or at least keep
            // the step that restores it.
            if (!exists(finalPath)) {
                try {
                    platform::FileMove::move(*previous, finalPath);
                } catch (const std::exception&) {
                }
            }
            if (exists(*previous))
                report.undo.push_back(
                    UndoStep::move(fileUrl(*previous), fileUrl(finalPath), FileIdentity::ofPath(*previous)));
        }
        if (copying)
            removeStagingCopy();
        throw;
    }
    if (previous)
        report.undo.push_back(UndoStep::move(fileUrl(*previous), fileUrl(finalPath), FileIdentity::ofPath(*previous)));
    if (copying)
        report.undo.push_back(UndoStep::trash(fileUrl(finalPath), FileIdentity::ofPath(finalPath)));
    else
        report.undo.push_back(UndoStep::move(fileUrl(finalPath), fileUrl(item), FileIdentity::ofPath(finalPath)));
    report.completed.push_back(fileUrl(finalPath));
    if (copying)
        removeStagingCopy();
}

} // namespace tarnwick::storage
