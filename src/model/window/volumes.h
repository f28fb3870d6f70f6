#pragma once
// The mounted volumes a window shows, and the signal that they changed.
// Pseudo and system mounts are hidden: proc, sysfs, cgroup, devtmpfs,
// tmpfs, overlay, squashfs and their kin, "/boot…", "/proc", "/sys", "/dev"
// and "/run/…" except "/run/media/…".
//
// Main thread. mountedVolumes() reads the mount table (no disk access).

#include <QObject>
#include <QUrl>

#include <memory>
#include <vector>

namespace tarnwick::model {

namespace Volumes {
// The mount points shown, in the system's order.
std::vector<QUrl> mounted();
// Whether a mount of this file-system type at this path is hidden.
bool hidden(const QByteArray& fileSystemType, const QString& mountPoint);
} // namespace Volumes

// Emits changed() after every mount, unmount or remount.
class VolumeMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Watches the system's mount table.
    static std::shared_ptr<VolumeMonitor> system();
    void notify() { emit changed(); }

signals:
    void changed();
};

} // namespace tarnwick::model
