#pragma once
// The mounted file systems as the kernel lists them in
// /proc/self/mountinfo: each mount point with its file system type.
//
// Reads the table on every call (a few kilobytes). Any thread.

#include <QString>

#include <vector>

namespace tarnwick::platform {

struct MountEntry {
    QString point;
    // "ext4", "fuse.rclone", ...
    QString type;

    bool operator==(const MountEntry&) const = default;
};

namespace MountTable {

// The entries in table order; none when the table cannot be read. Escaped
// characters of mount points ("\040") are decoded.
std::vector<MountEntry> read(const QString& tablePath = QStringLiteral("/proc/self/mountinfo"));

} // namespace MountTable
} // namespace tarnwick::platform
