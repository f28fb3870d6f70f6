#pragma once
// Folder change events on inotify, event-only.
//
// The process keeps one inotify descriptor, opened with the first watch and
// closed with the last one (off the calling thread, as closing can wait);
// watches of the same folder share one kernel watch (reference-counted,
// since the kernel hands out one watch per inode). A watch reports that its
// folder's entries changed (created, deleted, moved in or out), that the
// folder's own attributes changed, or that the folder itself was deleted,
// moved or unmounted. Writes into existing children, and changes of a child's
// attributes, do not count.
//
// Thread: main thread only (the descriptor is read by a QSocketNotifier, so a
// running Qt event loop delivers the callbacks). Bursts read in one go call each
// callback once; callers must not count calls.
//
// A folder that cannot be watched (missing, not accessible, the kernel's watch
// or instance limit reached) gives an inactive watch that never calls back.
// When the kernel drops a watch (the folder was deleted or unmounted) the
// callback runs once more and the watch turns inactive.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace tarnwick::platform {

namespace detail {
class InotifyHub;
}

class InotifyWatch {
public:
    InotifyWatch() = default;
    ~InotifyWatch();
    InotifyWatch(InotifyWatch&& other) noexcept;
    InotifyWatch& operator=(InotifyWatch&& other) noexcept;
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    // Starts watching the folder at path (symbolic links followed). On failure
    // the result is inactive and errorCode(), when asked, holds the errno.
    static InotifyWatch watch(const QString& path, std::function<void()> changed, int* errorCode = nullptr);

    // True while the kernel watch exists and callbacks may still come.
    bool isActive() const;
    // Stops the watch; no callback runs afterwards. Safe when inactive.
    void reset();

private:
    InotifyWatch(std::shared_ptr<detail::InotifyHub> hub, std::uint64_t id);

    std::shared_ptr<detail::InotifyHub> m_hub;
    std::uint64_t m_id = 0;
};

} // namespace tarnwick::platform
