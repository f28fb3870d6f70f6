#include "platform/mountwatch.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::platform {

MountWatch::MountWatch(QObject* parent)
    : QObject(parent)
    , m_fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC))
{
    if (!m_fd)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Exception);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        // The condition stays raised until the table is read again from the
        // start.
        char buffer[4096];
        ::lseek(m_fd.get(), 0, SEEK_SET);
        while (::read(m_fd.get(), buffer, sizeof buffer) > 0) { }
        emit changed();
    });
}

MountWatch::~MountWatch() = default;

} // namespace tarnwick::platform
