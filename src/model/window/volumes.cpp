/*
 * Filters the system's mounts and relays changes of the mount table. mounted() passes the type and
 * root path of each valid volume through hidden(). A monitor carries no list, so a receiver of its
 * signal calls mounted() again.
 */
#include "model/window/volumes.h"

#include "platform/mountwatch.h"
#include "platform/paths.h"

#include <QSet>
#include <QStorageInfo>

namespace tarnwick::model {

bool Volumes::hidden(const QByteArray& fileSystemType, const QString& mountPoint)
{
    static const QSet<QByteArray> pseudo
        = {"proc", "sysfs", "cgroup", "cgroup2", "devtmpfs", "tmpfs", "overlay", "squashfs", "devpts", "mqueue",
            "debugfs", "tracefs", "securityfs", "pstore", "bpf", "configfs", "fusectl", "hugetlbfs", "autofs",
            "binfmt_misc", "efivarfs", "ramfs", "nsfs", "rpc_pipefs", "fuse.portal", "fuse.gvfsd-fuse"};
    if (pseudo.contains(fileSystemType))
        return true;
    // Matches whole path components: "/dev/shm" is under "/dev", "/devices" is not.
    auto under = [&](const QString& folder) {
        return mountPoint == folder || mountPoint.startsWith(folder + QLatin1Char('/'));
    };
    if (mountPoint.startsWith(QStringLiteral("/boot")) || under(QStringLiteral("/proc"))
        || under(QStringLiteral("/sys")) || under(QStringLiteral("/dev")))
        return true;
    // The last slash counts: "/run/media/user/disk" is shown, a mount at "/run/media" itself is
    // hidden.
    return under(QStringLiteral("/run")) && !mountPoint.startsWith(QStringLiteral("/run/media/"));
}

std::vector<QUrl> Volumes::mounted()
{
    std::vector<QUrl> urls;
    for (const auto& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || hidden(volume.fileSystemType(), volume.rootPath()))
            continue;
        urls.push_back(platform::Paths::fileUrl(volume.rootPath()));
    }
    return urls;
}

std::shared_ptr<VolumeMonitor> VolumeMonitor::system()
{
    auto monitor = std::make_shared<VolumeMonitor>();
    // The monitor is the parent, so the watch is deleted together with it.
    auto* watch = new platform::MountWatch(monitor.get());
    QObject::connect(watch, &platform::MountWatch::changed, monitor.get(), &VolumeMonitor::notify);
    return monitor;
}

} // namespace tarnwick::model
