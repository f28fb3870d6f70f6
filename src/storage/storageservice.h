#pragma once
// The one local storage service of the process. Every local change of the
// program runs through it: copy, move and Trash with conflict policies,
// create, rename, flatten, permanent delete, the prepared replace of an
// edited file, aliases (symbolic links), items from templates, bulk renames,
// and undo and redo of the steps these return.
//
// Threads: one call at a time, in arrival order, on the service's own serial
// executor; every public call returns at once with a future. Progress
// callbacks run on that executor. The only wait that leaves local work is a
// remote undo step, which waits for the remote undo registry's future.
//
// Every entry point refuses a URL that is not a local "file:" URL before it
// touches any path. Nothing is cached between calls. Report lines carry their
// messages in the interface language; thrown errors carry the English message
// (a StorageError's is already localized) for the caller to show.

#include "platform/cancel.h"
#include "platform/serialexecutor.h"
#include "platform/trash.h"
#include "storage/storagepaths.h"
#include "storage/storagerecords.h"

#include <QDateTime>
#include <QFuture>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick::storage {

// (index of the item about to be handled from 0, number of items, its name);
// called last with (n, n, "").
using StorageProgress = std::function<void(int index, int count, const QString& name)>;

class StorageService {
public:
    static StorageService& shared();

    StorageService();
    virtual ~StorageService();
    StorageService(const StorageService&) = delete;
    StorageService& operator=(const StorageService&) = delete;

    // Copies, moves or trashes the sources. Never fails as a whole: a failed
    // item is one "<name>: <message>" line in the report. `destination` and
    // `conflict` are ignored for trash. Cancelling stops before the next item.
    QFuture<OperationReport> perform(FileOperation operation, std::vector<QUrl> sources,
        std::optional<QUrl> destination, ConflictPolicy conflict, StorageProgress progress = {},
        platform::CancelToken cancel = {});

    // An empty folder or file; fails with StorageError when the name is
    // refused or taken.
    QFuture<OperationReport> create(QUrl folder, QString name, bool directory);
    // Renames in place, also a change of letter case only on a volume that
    // ignores case.
    QFuture<OperationReport> rename(QUrl item, QString newName);
    // Moves every file below the folder up into it, then trashes the
    // subfolders that became empty.
    QFuture<OperationReport> flatten(QUrl folder, platform::CancelToken cancel = {});
    // Removes for good (no Trash); records no undo. Never fails as a whole.
    QFuture<OperationReport> permanentlyDelete(std::vector<QUrl> items, platform::CancelToken cancel = {});
    // Installs a file another service prepared in place of `original`, only
    // when the original is still the file that was edited.
    QFuture<OperationReport> replacePrepared(QUrl prepared, QUrl original, std::optional<FileIdentity> identity,
        std::optional<QDateTime> modified, qint64 size);
    // Puts a file another service wrote and synced in the original's folder
    // (under a hidden staging name) in the original's place by one rename,
    // with the same check. The original goes to the Trash; where its Trash
    // is on the same file system it gets its name there before the rename,
    // so that the original's own name never stands empty.
    QFuture<OperationReport> installStaged(QUrl staged, QUrl original, std::optional<FileIdentity> identity,
        std::optional<QDateTime> modified, qint64 size);
    // Reverses the steps from the last to the first; never fails as a whole.
    // The report's `inverse` redoes what was reversed, its `undo` holds the
    // steps that failed. The token reaches batch-rename and remote steps.
    QFuture<OperationReport> undo(std::vector<UndoStep> steps, platform::CancelToken cancel = {});

    // An alias is a symbolic link to the source's absolute path.
    QFuture<OperationReport> createAlias(QUrl source, QUrl folder, QString name);
    // "<name> alias", then "<name> alias 2", … up to 9,999.
    QFuture<OperationReport> createUniqueAlias(QUrl source, QUrl folder);
    QFuture<OperationReport> createFromTemplate(
        QUrl templateItem, QUrl folder, QString name, platform::CancelToken cancel = {});
    // Points a symbolic link at another item; the old link goes to the Trash.
    QFuture<OperationReport> retargetShortcut(QUrl shortcut, QUrl target);
    // Renames items of one folder at once (swaps and cycles allowed); all or
    // nothing.
    QFuture<OperationReport> bulkRename(std::vector<RenameProposal> proposals, platform::CancelToken cancel = {});

    // The rule for names a user types: not empty after trimming, not "." or
    // "..", no "/", ":" or NUL. Throws StorageError::invalidName.
    static void validateName(const QString& name);

protected:
    // The work of each call, run on the service's executor. A subclass may
    // replace these; the others are fixed.
    virtual OperationReport performNow(FileOperation operation, const std::vector<QUrl>& sources,
        const std::optional<QUrl>& destination, ConflictPolicy conflict, const StorageProgress& progress,
        const platform::CancelToken& cancel);
    virtual OperationReport createNow(const QUrl& folder, const QString& name, bool directory);
    virtual OperationReport installStagedNow(const QUrl& staged, const QUrl& original,
        const std::optional<FileIdentity>& identity, const std::optional<QDateTime>& modified, qint64 size);
    virtual OperationReport renameNow(
        const QUrl& item, const QString& newName, detail::NameRule rule = detail::NameRule::typed);
    virtual OperationReport flattenNow(const QUrl& folder, const platform::CancelToken& cancel);
    virtual OperationReport permanentlyDeleteNow(const std::vector<QUrl>& items, const platform::CancelToken& cancel);
    virtual OperationReport undoNow(const std::vector<UndoStep>& steps, const platform::CancelToken& cancel);

    OperationReport replacePreparedNow(const QUrl& prepared, const QUrl& original,
        const std::optional<FileIdentity>& identity, const std::optional<QDateTime>& modified, qint64 size);
    OperationReport createAliasNow(const QUrl& source, const QUrl& folder, const QString& name);
    OperationReport createUniqueAliasNow(const QUrl& source, const QUrl& folder);
    OperationReport createFromTemplateNow(
        const QUrl& templateItem, const QUrl& folder, const QString& name, const platform::CancelToken& cancel);
    OperationReport retargetShortcutNow(const QUrl& shortcut, const QUrl& target);
    OperationReport bulkRenameNow(const std::vector<RenameProposal>& proposals, const platform::CancelToken& cancel,
        detail::NameRule rule = detail::NameRule::typed);

    // The keep-both name for a path: the path itself when free, else
    // "<base> (<n>).<ext>" (a folder: "<name> (<n>)") with the first free n
    // from 2.
    static QString available(const QString& path);

private:
    struct Destination;
    void copyOrMoveItem(FileOperation operation, const QString& item, Destination& destination,
        ConflictPolicy conflict, const platform::CancelToken& cancel, OperationReport& report);
    // Reverses one step that is not a compound; throws when it fails.
    void undoSimpleStep(const UndoStep& step, const platform::CancelToken& cancel, OperationReport& report);
    void undoCompound(const UndoStep::Compound& compound, const platform::CancelToken& cancel, OperationReport& report);

    platform::SerialExecutor m_executor;
};

} // namespace tarnwick::storage
