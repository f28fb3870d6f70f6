/*
 * Holds at most one folder watch: watch drops the earlier one first, so a non-local folder leaves
 * the watcher idle.
 */
#include "storage/directorywatcher.h"

#include "platform/paths.h"

namespace tarnwick::storage {

void DirectoryWatcher::watch(const QUrl& folder, std::function<void()> changed)
{
    stop();
    if (!folder.isLocalFile())
        return;
    m_source = platform::InotifyWatch::watch(platform::Paths::localPath(folder), std::move(changed));
}

void DirectoryWatcher::stop()
{
    m_source.reset();
}

} // namespace tarnwick::storage
