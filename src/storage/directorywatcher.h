#pragma once
// Tells its owner that something changed in one local folder, so that the
// pane showing it can list it again. It reports that an event happened, never
// which one or for which entry: entries created, deleted or renamed, the
// folder's own attributes changed, or the folder itself deleted or moved.
// Writing into an existing child and changes inside subfolders do not count.
//
// Thread: created, used and dropped on the main thread; `changed` runs on the
// main thread from the Qt event loop. Bursts may arrive as one call.
// Cost: one shared kernel watch per folder (see platform/inotifywatcher.h);
// nothing is read from the folder.

#include "platform/inotifywatcher.h"

#include <QUrl>

#include <functional>

namespace tarnwick::storage {

class DirectoryWatcher {
public:
    DirectoryWatcher() = default;
    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

    // Stops any earlier watch of this watcher, then watches the folder. A
    // folder that cannot be watched (missing, inaccessible, the system's watch
    // limit reached) leaves the watcher idle, silently. When the folder
    // vanishes, `changed` runs once more and the watcher turns idle.
    void watch(const QUrl& folder, std::function<void()> changed);
    // Stops watching; safe to call repeatedly and without a prior watch.
    void stop();
    // True while a folder is being watched.
    bool isWatching() const { return m_source.isActive(); }

private:
    platform::InotifyWatch m_source;
};

} // namespace tarnwick::storage
