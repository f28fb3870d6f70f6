#pragma once
// Changes to one item's inode (owner, mode, the immutable flag) made through a
// descriptor pinned to that item, so that a check of the item and the change
// that follows meet the same inode even when its name is replaced meanwhile.
// Blocking; a PinnedItem belongs to one thread at a time.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstdint>

namespace tarnwick::platform {

// An item opened without following a final symbolic link (O_PATH|O_NOFOLLOW):
// on a link it is the link itself, also when the path ends in a separator.
// Owns the descriptor.
class PinnedItem {
public:
    struct Status {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        mode_t mode = 0;
        uid_t uid = 0;
        gid_t gid = 0;
    };

    // Throws SystemError with the path when the item can't be opened.
    explicit PinnedItem(const QString& path);
    ~PinnedItem();
    PinnedItem(const PinnedItem&) = delete;
    PinnedItem& operator=(const PinnedItem&) = delete;

    const QString& path() const { return m_path; }
    int descriptor() const { return m_fd; }
    // fstat of the descriptor: the identity and mode of the pinned inode.
    Status status() const;
    bool isSymbolicLink() const;
    bool isDirectory() const;
    // "/proc/self/fd/<n>": names the pinned inode itself for calls that only
    // take a path (chmod, ACLs); resolving it never looks the name up again.
    QByteArray inodePath() const;

    // chmod of the pinned inode; refused (EOPNOTSUPP) for a symbolic link.
    void setMode(mode_t mode) const;
    // chown of the pinned inode itself (a link's own owner on a link).
    void setOwner(uid_t uid, gid_t gid) const;

private:
    QString m_path;
    int m_fd = -1;
};

// The immutable inode flag (FS_IMMUTABLE_FL), read and set with
// FS_IOC_GETFLAGS/FS_IOC_SETFLAGS on a second descriptor of the pinned inode.
// Only regular files and folders carry flags; other items, and file systems
// without flags, read as not immutable.
namespace InodeFlags {

bool isImmutable(const PinnedItem& item);
// Opens the path without following a final link; false when it can't.
bool isImmutable(const QString& path);
// Setting it needs CAP_LINUX_IMMUTABLE; a refusal throws SystemError (EPERM).
// Clearing the flag where flags are unsupported is a no-op.
void setImmutable(const PinnedItem& item, bool immutable);

} // namespace InodeFlags

} // namespace tarnwick::platform
