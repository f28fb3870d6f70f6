// Which mounts a window lists as volumes.

#include "model/modeltesting.h"

#include "model/window/volumes.h"

using namespace tarnwick;

TEST(VolumesTest, PseudoAndSystemMountsAreHidden)
{
    struct Case {
        QByteArray type;
        QString mountPoint;
        bool hidden;
    };
    // The table pairs the two reasons for hiding: overlay on / is hidden for its type, although
    // ext4 on / is listed, and ext4 on /boot is hidden for its place. The path /running starts
    // with the letters of /run without lying below it, so a plain comparison of prefixes could go
    // wrong there.
    const Case cases[] = {
        {"ext4", u"/"_qs, false},
        {"ext4", u"/home"_qs, false},
        {"vfat", u"/run/media/ana/USB"_qs, false},
        {"ext4", u"/media/disk"_qs, false},
        {"proc", u"/proc"_qs, true},
        {"sysfs", u"/sys"_qs, true},
        {"cgroup2", u"/sys/fs/cgroup"_qs, true},
        {"tmpfs", u"/dev/shm"_qs, true},
        {"overlay", u"/"_qs, true},
        {"squashfs", u"/snap/core/1"_qs, true},
        {"devtmpfs", u"/dev"_qs, true},
        {"vfat", u"/boot/efi"_qs, true},
        {"ext4", u"/boot"_qs, true},
        {"ext4", u"/run/user/1000/doc"_qs, true},
        {"ext4", u"/running"_qs, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model::Volumes::hidden(c.type, c.mountPoint), c.hidden)
            << c.type.constData() << " " << c.mountPoint.toStdString();
}
