/*
 * Turns one statx call into a FileStatus, whether the item is given by path, by name within an
 * open folder, or by descriptor. Path lookups go through tryFileStatusAt, which rejects unusable
 * names and reports failure through errno; the throwing forms turn that errno into a SystemError.
 * The descriptor form calls statx directly, since it needs the empty name that the others refuse.
 */
#include "platform/paths.h"
#include "platform/filestatus.h"

#include "platform/error.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tarnwick::platform {

namespace {

constexpr unsigned wantedFields = STATX_BASIC_STATS | STATX_BTIME;

FileType typeOf(std::uint16_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return FileType::regular;
    case S_IFDIR:
        return FileType::directory;
    case S_IFLNK:
        return FileType::symbolicLink;
    case S_IFCHR:
        return FileType::characterDevice;
    case S_IFBLK:
        return FileType::blockDevice;
    case S_IFIFO:
        return FileType::fifo;
    case S_IFSOCK:
        return FileType::socket;
    default:
        return FileType::unknown;
    }
}

// The nanosecond part counts forward even before 1970: 1.5 s before the epoch is -2 s plus
// 500,000,000 ns, giving -1,500,000,000. The 64-bit result covers roughly 292 years either side of
// 1970.
std::int64_t nanoseconds(const struct statx_timestamp& time)
{
    return std::int64_t(time.tv_sec) * 1'000'000'000 + std::int64_t(time.tv_nsec);
}

FileStatus fromStatx(const struct statx& raw)
{
    FileStatus status;
    status.type = typeOf(raw.stx_mode);
    status.mode = raw.stx_mode & 07777;
    status.size = std::int64_t(raw.stx_size);
    status.allocatedSize = std::int64_t(raw.stx_blocks) * 512;
    status.uid = raw.stx_uid;
    status.gid = raw.stx_gid;
    status.device = makedev(raw.stx_dev_major, raw.stx_dev_minor);
    status.inode = raw.stx_ino;
    status.linkCount = raw.stx_nlink;
    status.modifiedNs = nanoseconds(raw.stx_mtime);
    status.changedNs = nanoseconds(raw.stx_ctime);
    status.accessedNs = nanoseconds(raw.stx_atime);
    // The kernel sets this bit only when it filled in the creation time. Without the test a
    // missing time would look like 1970.
    if (raw.stx_mask & STATX_BTIME)
        status.birthNs = nanoseconds(raw.stx_btime);
    // Bits outside the mask are not supported by the file system, so their value says nothing and
    // they are dropped.
    status.attributes = raw.stx_attributes & raw.stx_attributes_mask;
    return status;
}

bool statxAt(int folderFd, const char* name, int flags, struct statx& raw)
{
    return ::statx(folderFd, name, flags | AT_STATX_SYNC_AS_STAT, wantedFields, &raw) == 0;
}

// An empty name, or one with a NUL that would end it early and so name
// another item, reaches no item.
bool unusableName(const QByteArray& name)
{
    return name.isEmpty() || name.contains('\0');
}

int followFlags(FollowLinks follow)
{
    return follow == FollowLinks::yes ? 0 : AT_SYMLINK_NOFOLLOW;
}

} // namespace

// False can also mean that the file system does not report the flag.
bool FileStatus::isImmutable() const
{
    return (attributes & STATX_ATTR_IMMUTABLE) != 0;
}

std::optional<QDateTime> FileStatus::created() const
{
    if (!birthNs)
        return std::nullopt;
    return dateFromNanoseconds(*birthNs);
}

QDateTime FileStatus::dateFromNanoseconds(std::int64_t nanoseconds)
{
    // Floor division, so times before 1970 round towards the past like the
    // seconds field does.
    std::int64_t milliseconds = nanoseconds / 1'000'000;
    // Division truncates towards zero, so a negative remainder needs one step down: -1,500,000 ns
    // gives -1 with a remainder and becomes -2 ms.
    if (nanoseconds % 1'000'000 < 0)
        --milliseconds;
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

FileStatus fileStatus(const QString& path, FollowLinks follow)
{
    return fileStatusAt(AT_FDCWD, Paths::encode(path), follow, path);
}

std::optional<FileStatus> tryFileStatus(const QString& path, FollowLinks follow)
{
    return tryFileStatusAt(AT_FDCWD, Paths::encode(path), follow);
}

std::optional<FileStatus> tryFileStatusAt(int folderFd, const QByteArray& name, FollowLinks follow)
{
    struct statx raw { };
    if (unusableName(name)) {
        // No system call has run here, so errno is set by hand for callers that read it after
        // nullopt.
        errno = ENOENT;
        return std::nullopt;
    }
    if (!statxAt(folderFd, name.constData(), followFlags(follow), raw))
        return std::nullopt;
    return fromStatx(raw);
}

FileStatus fileStatusAt(int folderFd, const QByteArray& name, FollowLinks follow, const QString& pathForErrors)
{
    // throwErrno depends on the errno left by this call, so nothing that might change it belongs
    // in between.
    std::optional<FileStatus> status = tryFileStatusAt(folderFd, name, follow);
    if (!status)
        SystemError::throwErrno(pathForErrors);
    return *status;
}

FileStatus fileStatus(int fd, const QString& pathForErrors)
{
    struct statx raw { };
    // With AT_EMPTY_PATH an empty name means the descriptor itself, so an item that was renamed or
    // unlinked since it was opened can still be queried.
    if (!statxAt(fd, "", AT_EMPTY_PATH, raw))
        SystemError::throwErrno(pathForErrors);
    return fromStatx(raw);
}

bool isPackage(const QString&)
{
    return false;
}

} // namespace tarnwick::platform
