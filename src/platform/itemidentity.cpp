#include "platform/itemidentity.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/filestatus.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace tarnwick::platform {

namespace {

// The ioctl refuses O_PATH descriptors, so the pinned inode is opened again
// through its proc link; devices are never opened (an open may act on the
// device) and O_NONBLOCK keeps anything else from waiting.
std::optional<std::uint32_t> generationOf(const QByteArray& inodePath, const FileStatus& status)
{
    if (!status.isRegular() && !status.isDirectory())
        return std::nullopt;
    const FileDescriptor fd(::open(inodePath.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    // Declared long, though file systems write an int: zeroed, the low half
    // holds the value either way.
    long value = 0;
    if (::ioctl(fd.get(), FS_IOC_GETVERSION, &value) != 0)
        return std::nullopt;
    return std::uint32_t(value);
}

// The entry pinned first (O_PATH), so that every fact is read from one inode.
ItemIdentity pinnedIdentityAt(int parent, const QByteArray& name, const QString& path)
{
    const FileDescriptor fd(::openat(parent, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        SystemError::throwErrno(path);
    const FileStatus status = fileStatus(fd.get(), path);
    return {status.device, status.inode, status.birthNs,
        generationOf("/proc/self/fd/" + QByteArray::number(fd.get()), status)};
}

} // namespace

bool ItemIdentity::sameItem(const ItemIdentity& other) const
{
    if (device != other.device || inode != other.inode)
        return false;
    if (birthNs && other.birthNs && *birthNs != *other.birthNs)
        return false;
    return !(generation && other.generation && *generation != *other.generation);
}

ItemIdentity itemIdentity(const PinnedItem& item)
{
    const FileStatus status = fileStatus(item.descriptor(), item.path());
    return {status.device, status.inode, status.birthNs, generationOf(item.inodePath(), status)};
}

ItemIdentity itemIdentityOf(int fd, const QString& path)
{
    const FileStatus status = fileStatus(fd, path);
    long value = 0;
    std::optional<std::uint32_t> generation;
    if (::ioctl(fd, FS_IOC_GETVERSION, &value) == 0)
        generation = std::uint32_t(value);
    return {status.device, status.inode, status.birthNs, generation};
}

ItemIdentity itemIdentityAt(int parent, const QByteArray& name, const QString& path)
{
    // Relative to the folder, without pinning the inode and going through
    // /proc: a name is opened only once it was seen to hold a file or a
    // folder, and its generation is kept only when the opened inode is the
    // one examined. Otherwise the pinned way below decides.
    const FileStatus status = fileStatusAt(parent, name, FollowLinks::no, path);
    ItemIdentity identity{status.device, status.inode, status.birthNs, {}};
    if (!status.isRegular() && !status.isDirectory())
        return identity;
    const FileDescriptor fd(::openat(parent, name.constData(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (status.isDirectory() ? O_DIRECTORY : 0)));
    if (!fd)
        return identity;
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != status.device || opened.st_ino != status.inode)
        return pinnedIdentityAt(parent, name, path);
    long value = 0;
    if (::ioctl(fd.get(), FS_IOC_GETVERSION, &value) == 0)
        identity.generation = std::uint32_t(value);
    return identity;
}

std::optional<ItemIdentity> tryItemIdentity(const QString& path)
{
    // A NUL would end the path early and so name another item.
    if (path.isEmpty() || path.contains(QChar(0)))
        return std::nullopt;
    try {
        const PinnedItem item(path);
        return itemIdentity(item);
    } catch (const SystemError&) {
        return std::nullopt;
    }
}

} // namespace tarnwick::platform
