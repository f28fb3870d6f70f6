#pragma once
// What tells one file-system item from another that later took its name:
// device and inode, and where the file system gives them, the birth time
// (statx) and the inode generation (FS_IOC_GETVERSION). ext4 hands a freed
// inode number to the next new file, so device and inode alone take a
// re-created file for the original; its birth time and generation differ.
//
// Read without following a final symbolic link. Blocking (an open, a statx
// and an ioctl); safe from any thread.

#include "platform/inodeflags.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick::platform {

struct ItemIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Nanoseconds since 1970-01-01 UTC; absent where the file system keeps none.
    std::optional<std::int64_t> birthNs;
    // Absent where the file system has none, or the item can't be opened to
    // ask (only regular files and folders are asked).
    std::optional<std::uint32_t> generation;

    // Same device and inode, and same birth time and generation wherever
    // both sides hold one: a side recorded before a field was known still
    // compares on what it holds.
    bool sameItem(const ItemIdentity& other) const;
    bool operator==(const ItemIdentity&) const = default;
};

// Throws SystemError when the item can't be read.
ItemIdentity itemIdentity(const PinnedItem& item);
// nullopt when the item can't be reached.
std::optional<ItemIdentity> tryItemIdentity(const QString& path);
// The entry `name` of the open folder `parent`; `path` names it in errors.
// The cheap form for many entries: examined by name, then opened by name
// only when it holds a file or a folder. Throws SystemError.
ItemIdentity itemIdentityAt(int parent, const QByteArray& name, const QString& path);
// The open file `fd` (a regular file, perhaps without a name yet).
ItemIdentity itemIdentityOf(int fd, const QString& path);

} // namespace tarnwick::platform
