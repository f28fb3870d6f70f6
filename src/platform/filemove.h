#pragma once
// Moves that never overwrite. Every move of a user's item goes through here;
// plain rename(2), which silently replaces what is at the target, is never
// used for user items.
//
// Blocking, on the caller's thread; safe from any thread.

#include "platform/cancel.h"
#include "platform/copyengine.h"

#include <QString>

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

// Moves the item at `from` to `to` without replacing anything at `to`.
// On one file system this is renameNoReplace. Across file systems (EXDEV)
// the item is copied with CopyEngine to a staging name in the target folder,
// renamed into place without replacing, and only then is the source removed.
// Any failure before the rename into place removes the staging entry and
// leaves the source untouched. If removing the source fails after the copy
// is in place, the copy stays and the error of the removal is thrown.
//
// When `from` lay directly in the files folder of a Trash, its
// ".trashinfo" is removed once the item has left, so the Trash stays in step.
//
// Throws SystemError (EEXIST naming `to` when occupied) or Cancelled (only
// during a copy across file systems, before the rename into place).
void move(const QString& from, const QString& to, const CancelToken& cancel = {}, const CopyProgress& progress = {});

// Removes the item at `path` for good (TreeWalk::removeTree, links never
// followed). When the item lay directly in the files folder of a Trash, its
// ".trashinfo" goes too.
void remove(const QString& path, const CancelToken& cancel = {});

} // namespace tarnwick::platform::FileMove
