#pragma once
// The status of one file-system item, read with statx(2): type, permission
// bits, size, owner, identity (device and inode), link count and the four
// times in nanoseconds. A final symbolic link is not followed unless the
// caller asks for it, so the status describes the link itself by default.
//
// Used for listed items, item identity (device and inode) before undo and
// ownership changes, properties and sizes. Blocking (one system call);
// safe from any thread.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick::platform {

enum class FileType {
    regular,
    directory,
    symbolicLink,
    characterDevice,
    blockDevice,
    fifo,
    socket,
    unknown
};

enum class FollowLinks {
    no,
    yes
};

struct FileStatus {
    FileType type = FileType::unknown;
    // Permission bits with set-user-id, set-group-id and sticky (st_mode & 07777).
    std::uint32_t mode = 0;
    // Bytes of a regular file; the length of the target text for a link;
    // what the file system reports for anything else.
    std::int64_t size = 0;
    // Bytes allocated on disk (blocks of 512).
    std::int64_t allocatedSize = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    // st_dev as one number (makedev of the major and minor numbers).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t linkCount = 0;
    // Nanoseconds since 1970-01-01 UTC.
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0; // inode change (status) time
    std::int64_t accessedNs = 0;
    // Creation time; absent where the file system keeps none.
    std::optional<std::int64_t> birthNs;
    // statx attribute flags (STATX_ATTR_IMMUTABLE, STATX_ATTR_APPEND, ...)
    // that the file system reported.
    std::uint64_t attributes = 0;

    bool isDirectory() const { return type == FileType::directory; }
    bool isRegular() const { return type == FileType::regular; }
    bool isSymbolicLink() const { return type == FileType::symbolicLink; }
    bool isImmutable() const;

    // The times as UTC dates (millisecond precision).
    QDateTime modified() const { return dateFromNanoseconds(modifiedNs); }
    QDateTime changed() const { return dateFromNanoseconds(changedNs); }
    QDateTime accessed() const { return dateFromNanoseconds(accessedNs); }
    std::optional<QDateTime> created() const;

    static QDateTime dateFromNanoseconds(std::int64_t nanoseconds);
};

// The status of the item at path. Throws SystemError (errno and path) when
// the item cannot be reached.
FileStatus fileStatus(const QString& path, FollowLinks follow = FollowLinks::no);

// The same without throwing: nullopt when the call fails (errno is kept).
std::optional<FileStatus> tryFileStatus(const QString& path, FollowLinks follow = FollowLinks::no);

// The status of the entry `name` inside the open folder `folderFd`, for tree
// walks that work on descriptors. Throws SystemError naming pathForErrors.
FileStatus fileStatusAt(int folderFd, const QByteArray& name, FollowLinks follow, const QString& pathForErrors);
// The same without throwing: nullopt when the call fails (errno is kept).
std::optional<FileStatus> tryFileStatusAt(int folderFd, const QByteArray& name, FollowLinks follow);

// The status of an open descriptor.
FileStatus fileStatus(int fd, const QString& pathForErrors);

// Whether a folder is a package (a bundle shown as one file). Linux has no
// packages, so this is always false; every caller asks here so that the rule
// lives in one place.
bool isPackage(const QString& path);

} // namespace tarnwick::platform
