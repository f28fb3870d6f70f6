#pragma once
// Walks, removals and size sums of folder trees on descriptors: every folder
// is entered with openat(O_DIRECTORY | O_NOFOLLOW) relative to its parent's
// descriptor, so a folder swapped for a symbolic link while we walk is never
// followed, and no path is checked and then used again.
//
// Blocking, on the caller's thread; no shared state, safe from any thread.
// Each level of depth holds one open descriptor while the walk is below it.

#include "platform/cancel.h"
#include "platform/error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace tarnwick::platform::TreeWalk {

// One entry below the walked root, as the visitor sees it. Valid only during
// the visitor call.
struct Entry {
    int folderFd; // the open folder that holds the entry
    const QByteArray& name; // raw name inside that folder
    const QByteArray& path; // root path + "/" + relative path, raw bytes
    const struct stat& status; // lstat of the entry (links not followed)
    int depth; // 1 for the root's own children
};

enum class Action {
    proceed,
    skipChildren,
    stop
};

// Called for an entry the walk could not read (a folder it could not open or
// list, an entry whose status failed). Return true to go on without it,
// false to end the walk by throwing the error.
using ErrorHandler = std::function<bool(const SystemError&)>;

// Visits every entry below `root` in pre-order (a folder before its
// contents). `root` itself must be a folder and is opened without following a
// final link (a link there throws SystemError ELOOP/ENOTDIR). The token is
// checked before each entry (throws Cancelled). Without an error handler the
// first error is thrown.
void walk(const QString& root, const std::function<Action(const Entry&)>& visit, const CancelToken& cancel,
    const ErrorHandler& onError = {});

// Every entry name of the folder at `path` (hidden ones included, "." and
// ".." not), in the order the system gives them. `followLink` says whether
// a symbolic link in place of the folder itself is followed or refused
// (SystemError ELOOP). Throws SystemError.
QStringList entryNames(const QString& path, bool followLink = true);

// Removes the item at `path` for good: a file or link is unlinked (a link is
// never followed), a folder is emptied depth first and removed. Throws
// SystemError naming the entry that could not be removed, or Cancelled
// (checked between entries; what was removed stays removed).
void removeTree(const QString& path, const CancelToken& cancel = {});

// The same for the entry `name` inside the open folder `parentFd`; `path`
// only names the item in errors.
void removeTreeAt(int parentFd, const QByteArray& name, const QString& path, const CancelToken& cancel = {});

// Sums of one tree, in one pass over it.
struct Totals {
    // Like `du -sb`: apparent sizes of every entry including `path` itself,
    // folders and links (their st_size) included, each inode counted once.
    std::uint64_t apparentBytes = 0;
    // Logical sizes of the regular files below `path`, each link of a file
    // counted (a hard-linked file adds its size once per name).
    std::uint64_t regularFileBytes = 0;
    // Entries of every kind below `path`, `path` itself not included.
    std::uint64_t entries = 0;
    // The most recent error met on the way (an unreadable folder or entry);
    // the walk went on without it.
    std::optional<SystemError> lastError;
};

// Sums the tree at `path` (a file gives its own size and 0 entries) without
// following any link. The token is checked between entries (throws
// Cancelled). Throws SystemError only when `path` itself can't be read.
// Cost: one fstatat per entry, hard-link bookkeeping only for files with
// more than one link. A tree of more than one folder, or a folder of more
// than a few hundred entries, is summed on several threads (at most one per
// core for all sums of the process together). The most recent error is the
// last one met by any of them.
Totals sum(const QString& path, const CancelToken& cancel = {});

} // namespace tarnwick::platform::TreeWalk
