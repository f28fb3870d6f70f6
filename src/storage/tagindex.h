#pragma once
// Where tagged items are found without a system index: a list of the local
// paths known to carry tags, kept beside the program's caches, and a walk
// that finds them on disk.
//
// The tag writer adds every path it tags; a walk replaces the list with what
// it found. The list may hold paths that lost their tags or are gone: a
// reader checks each item's attributes before showing it. Paths are stored
// as the bytes the file system gave, each ended by a NUL byte.
//
// Blocking; any thread. Appends from several threads or processes at once
// stay whole records (one write each, O_APPEND).

#include "platform/cancel.h"

#include <QString>

#include <vector>

namespace tarnwick::storage::TagIndex {

// The list's file: <caches>/tagged-items.
QString location();

// Records a path that now carries tags. Never throws: a path that cannot be
// recorded is found by the next walk.
void note(const QString& path);

// The recorded paths, each once, in the order first recorded. Empty when
// there is no list; at most maximumListBytes of it are read.
inline constexpr qint64 maximumListBytes = 64LL * 1024 * 1024;
std::vector<QString> recorded();

// Replaces the list with these paths in one step. False when it could not be
// written (the old list stays).
bool replace(const std::vector<QString>& paths);

struct WalkResult {
    std::vector<QString> tagged;   // pre-order, a folder before its contents
    qint64 visited = 0;            // entries looked at
    bool truncated = false;        // stopped at maximumEntries
};

// Every item below the roots (the roots too) that has a tag attribute,
// looked up by name without reading values. Never follows a link, never
// enters another file system, skips hidden folders below a root and folders
// that cannot be read. Stops quietly when cancelled, with what it found.
WalkResult walk(const std::vector<QString>& roots, const platform::CancelToken& cancel = {},
    qint64 maximumEntries = 4'000'000);

} // namespace tarnwick::storage::TagIndex
