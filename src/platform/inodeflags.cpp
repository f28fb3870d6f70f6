/*
 * Pins an item with an O_PATH descriptor and makes later checks and changes through that
 * descriptor instead of the name. Such a descriptor allows fstat and fchownat directly, but chmod
 * and the flag ioctls need a detour through its /proc/self/fd link. The flag functions open a
 * second, readable descriptor that way for the length of one call. Failures surface as SystemError
 * with the item's original path.
 */
#include "platform/inodeflags.h"

#include "platform/error.h"
#include "platform/paths.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::platform {

PinnedItem::PinnedItem(const QString& path)
    : m_path(path)
{
    // A trailing separator would make the lookup follow a final link.
    m_fd = ::open(Paths::encode(Paths::trimmed(path)).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        SystemError::throwErrno(path);
}

PinnedItem::~PinnedItem()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

PinnedItem::Status PinnedItem::status() const
{
    struct stat info { };
    if (::fstat(m_fd, &info) != 0)
        SystemError::throwErrno(m_path);
    return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), info.st_mode, info.st_uid, info.st_gid};
}

bool PinnedItem::isSymbolicLink() const
{
    return S_ISLNK(status().mode);
}

bool PinnedItem::isDirectory() const
{
    return S_ISDIR(status().mode);
}

// The result holds only in this process and while this object lives: once the descriptor is
// closed, its number may name another file.
QByteArray PinnedItem::inodePath() const
{
    return "/proc/self/fd/" + QByteArray::number(m_fd);
}

void PinnedItem::setMode(mode_t mode) const
{
    // chmod through the proc link would follow a link's own target.
    if (isSymbolicLink())
        throw SystemError(EOPNOTSUPP, m_path);
    if (::chmod(inodePath().constData(), mode) != 0)
        SystemError::throwErrno(m_path);
}

void PinnedItem::setOwner(uid_t uid, gid_t gid) const
{
    // The empty path with AT_EMPTY_PATH means the descriptor itself; plain fchown refuses an
    // O_PATH one. An id of -1 leaves that owner or group unchanged.
    if (::fchownat(m_fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
        SystemError::throwErrno(m_path);
}

namespace InodeFlags {

namespace {

// The flag ioctls refuse O_PATH descriptors; reopen the same inode through
// its proc link. O_NONBLOCK keeps a FIFO from blocking the open.
class FlagDescriptor {
public:
    explicit FlagDescriptor(const PinnedItem& item)
    {
        // The type is checked before the reopen, so device nodes are never opened here. For them,
        // FIFOs, sockets and links fd() stays -1, which callers take as "carries no flags".
        const mode_t mode = item.status().mode;
        if (!S_ISREG(mode) && !S_ISDIR(mode))
            return;
        m_fd = ::open(item.inodePath().constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0)
            SystemError::throwErrno(item.path());
    }
    ~FlagDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

bool unsupported(int code)
{
    return code == ENOTTY || code == EOPNOTSUPP || code == EINVAL;
}

} // namespace

bool isImmutable(const PinnedItem& item)
{
    FlagDescriptor flags(item);
    if (flags.fd() < 0)
        return false;
    int value = 0;
    if (::ioctl(flags.fd(), FS_IOC_GETFLAGS, &value) != 0) {
        if (unsupported(errno))
            return false;
        SystemError::throwErrno(item.path());
    }
    return (value & FS_IMMUTABLE_FL) != 0;
}

// Here false can also mean that the flag couldn't be read, for instance without read permission;
// the PinnedItem overload throws in that case.
bool isImmutable(const QString& path)
{
    try {
        PinnedItem item(path);
        return isImmutable(item);
    } catch (const SystemError&) {
        return false;
    }
}

void setImmutable(const PinnedItem& item, bool immutable)
{
    FlagDescriptor flags(item);
    if (flags.fd() < 0) {
        if (immutable)
            throw SystemError(EOPNOTSUPP, item.path());
        return;
    }
    int value = 0;
    if (::ioctl(flags.fd(), FS_IOC_GETFLAGS, &value) != 0) {
        const int code = errno;
        // Only clearing may end quietly here, since without flags the item is already as wanted; a
        // request to set the flag must not seem to have worked.
        if (!immutable && unsupported(code))
            return;
        throw SystemError(code, item.path());
    }
    // FS_IOC_SETFLAGS replaces the whole set, so the other flags are carried over: with
    // append-only (0x20) present, setting gives 0x30 and clearing gives 0x20 again.
    const int wanted = immutable ? (value | FS_IMMUTABLE_FL) : (value & ~FS_IMMUTABLE_FL);
    // Nothing is written when the flag is already right, so such a call needs no privilege.
    if (wanted == value)
        return;
    if (::ioctl(flags.fd(), FS_IOC_SETFLAGS, &wanted) != 0)
        SystemError::throwErrno(item.path());
}

} // namespace InodeFlags

} // namespace tarnwick::platform
