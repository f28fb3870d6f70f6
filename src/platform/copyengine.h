#pragma once
// Our copy engine: copies one file, symbolic link or whole folder tree to a
// destination path that must not exist yet.
//
// Data goes by reflink (FICLONE) where the file system offers it, else by
// copy_file_range(2), else by read/write; holes of sparse files stay holes.
// Kept: permission bits, access and modification times (nanoseconds), user
// extended attributes ("user.*"), POSIX ACLs (access ACLs, and default ACLs
// of folders), owner and group where the system permits it. Symbolic links
// are copied as links and never followed, at the source or the destination;
// fifos and devices are recreated. A destination file system that can't hold
// attributes or ACLs at all (EOPNOTSUPP) gets the data without them.
//
// All or nothing: on any failure or cancellation everything the call created
// is removed again before it throws, so no half-copied item is left behind.
//
// Blocking; safe from any thread. The files of a folder tree are filled by
// a few helper threads while the caller's thread walks the tree, and the
// call returns once all are done. The token is checked before every item
// and every data chunk (at most 4 MiB).

#include "platform/cancel.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <set>
#include <utility>

namespace tarnwick::platform {

// Bytes of file data copied so far in this call (holes included), called
// after every chunk. Runs on one of the copying threads, one call at a time.
using CopyProgress = std::function<void(std::uint64_t bytesCopied)>;

namespace CopyEngine {

// What a caller learns of a copy while it runs.
struct Tracking {
    // Called once the destination entry exists, before anything goes into
    // it, with the open folder that holds it and its name; what it throws
    // fails the copy (and removes the entry again).
    std::function<void(int parent, const QByteArray& name)> created;
    // Filled with the (device, inode) of every source entry whose copy is
    // complete, so that afterwards only what was copied is removed.
    std::set<std::pair<std::uint64_t, std::uint64_t>>* copied = nullptr;
};

// Copies `source` (not followed when it is a link) to `destination`.
// Throws:
// - SystemError(EEXIST, destination) when anything (even a dangling link)
//   is at the destination; nothing is touched then;
// - SystemError(EINVAL, destination) when a folder would be copied into
//   itself or below itself; nothing is touched then;
// - SystemError with the errno and the path of the source item that failed
//   (ENOSPC, EACCES, EIO, ...);
// - Cancelled.
void copy(const QString& source, const QString& destination, const CancelToken& cancel = {},
    const CopyProgress& progress = {}, const Tracking& tracking = {});

// The same between open folders: copies the entry `sourceName` of the folder
// `sourceParent` to the new entry `destinationName` of `destinationParent`.
// `source` and `destination` are the paths the two entries stand for, used
// only to name them in errors.
void copyAt(int sourceParent, const QByteArray& sourceName, const QString& source, int destinationParent,
    const QByteArray& destinationName, const QString& destination, const CancelToken& cancel = {},
    const CopyProgress& progress = {}, const Tracking& tracking = {});

// Gives the open file `destination` what the copy keeps of the open file
// `source` besides its data and times: user extended attributes, ACL, owner
// and group where the system permits it, permission bits. For a new version
// of a file written beside it. Throws SystemError naming `source`.
void copyAttributes(int source, int destination, const QString& sourcePath);

} // namespace CopyEngine
} // namespace tarnwick::platform
