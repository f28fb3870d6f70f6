#pragma once
// Moves that never overwrite. Every move of a user's item goes through here;
// plain rename(2), which silently replaces what is at the target, is never
// used for user items.
//
// Blocking, on the caller's thread; safe from any thread.

#include "platform/cancel.h"
#include "platform/copyengine.h"

#include "platform/error.h"

#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <functional>
#include <optional>

namespace tarnwick::platform::FileMove {

// Prefix of the hidden staging entry a move across file systems writes into
// the target folder before it renames it into place.
inline constexpr char stagingPrefix[] = ".Tarnwick-copy-";

// ".Tarnwick-copy-<UUID>" with a fresh upper-case UUID.
QString stagingName();

// renameat2(RENAME_NOREPLACE): one atomic rename that refuses an occupied
// target (SystemError EEXIST, naming `to`). Both paths must be on the same
// mount (else SystemError EXDEV). A final link at `from` is moved as the
// link itself.
void renameNoReplace(const QString& from, const QString& to);

// renameat2(RENAME_EXCHANGE): swaps two existing entries atomically, on one
// mount. Used to put a prepared replacement in place while the previous
// item keeps existing under the other name.
void exchange(const QString& first, const QString& second);

// Asked for another target when the one chosen is found taken at the last
// moment (another process took the name); returns the next target to try,
// in the same folder, or nullopt to fail with EEXIST.
using Retarget = std::function<std::optional<QString>(const QString& taken)>;

struct MoveOptions {
    CancelToken cancel;
    CopyProgress progress;
    Retarget retarget;
    // Set when given: whether the item went by a rename (keeping its inode)
    // rather than by a copy.
    bool* renamed = nullptr;
};

// Thrown by move when the item is whole at its target but its source could
// not be removed (wholly or at all). `target()` is where the item now is.
class SourceNotRemoved : public SystemError {
public:
    SourceNotRemoved(const SystemError& removal, QString target)
        : SystemError(removal.code(), removal.path(), removal.localizedDescription())
        , m_target(std::move(target))
    {
    }
    const QString& target() const { return m_target; }

private:
    QString m_target;
};

// Moves the item at `from` to `to` without replacing anything at `to` and
// returns where it went (`to`, or a target `retarget` gave).
//
// On one file system this is renameNoReplace. Across file systems (EXDEV)
// the source's folder and the target's folder are opened once, the item is
// checked to be the one at `from`, and everything after goes relative to
// those two folders, never following a link: a folder renamed or replaced by
// a link meanwhile changes nothing. The item is copied with CopyEngine to a
// staging entry in the target folder, the copy is forced to disk (syncfs),
// renamed into place without replacing and its entry forced to disk; only
// then is the source removed. The change is recorded in the intent journal
// first, so a process killed at any instant leaves either the source or the
// whole copy (the rest is settled at the next start).
//
// Only what was copied is removed from the source: an entry put into a
// moved folder while it was being copied stays, in the folders that hold it
// (SourceNotRemoved, ENOTEMPTY naming the first).
//
// Before copying, a source that could not be removed afterwards (a folder in
// it we may not write) fails the move with nothing copied. Any failure
// before the rename into place removes the staging entry and leaves the
// source untouched. When removing the source fails after that, what was
// removed is copied back from the placed copy and the copy goes, so the
// move fails with the source whole; only when that fails too (or the source
// was replaced meanwhile) does the copy stay: SourceNotRemoved.
//
// When `from` lay directly in the files folder of a Trash, its
// ".trashinfo" is removed once the item has left, so the Trash stays in step.
//
// Throws SystemError (EEXIST naming `to` when occupied), SourceNotRemoved,
// or Cancelled (only during a copy across file systems, before the rename
// into place).
QString move(const QString& from, const QString& to, const MoveOptions& options);
void move(const QString& from, const QString& to, const CancelToken& cancel = {}, const CopyProgress& progress = {});

// Whether an entry of a moved source was copied: given its path below the
// moved item ("" for the item itself) and its status.
using CopiedTest = std::function<bool(const QByteArray& relative, const struct stat& status)>;

// Removes the entry `name` of the open folder `parent` (`path` names it in
// errors), a folder depth first, but only entries `copied` accepts: an entry
// it refuses stays, and so do the folders that hold it. Links are never
// followed. Returns the paths of the entries kept. Throws SystemError naming
// the entry that could not be removed.
QStringList removeCopied(int parent, const QByteArray& name, const QString& path, const CopiedTest& copied);

// Removes the item at `path` for good (TreeWalk::removeTree, links never
// followed). When the item lay directly in the files folder of a Trash, its
// ".trashinfo" goes too.
void remove(const QString& path, const CancelToken& cancel = {});

} // namespace tarnwick::platform::FileMove
