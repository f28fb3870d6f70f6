#pragma once
// Tells when the mounted file systems change: the kernel marks
// /proc/self/mountinfo with an exceptional condition on every mount,
// unmount and remount, which a socket notifier of the exception kind sees.
//
// Main thread (a QObject of the thread that made it). Holds one descriptor.

#include "platform/fd.h"

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace tarnwick::platform {

class MountWatch : public QObject {
    Q_OBJECT
public:
    explicit MountWatch(QObject* parent = nullptr);
    ~MountWatch() override;
    // False when the table could not be opened; changed() never comes then.
    bool watching() const { return m_notifier != nullptr; }

signals:
    void changed();

private:
    FileDescriptor m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tarnwick::platform
