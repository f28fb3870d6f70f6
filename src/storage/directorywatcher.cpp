#include "storage/directorywatcher.h"

namespace tarnwick::storage {

void DirectoryWatcher::watch(const QUrl& folder, std::function<void()> changed)
{
    stop();
    if (!folder.isLocalFile())
        return;
    m_source = platform::InotifyWatch::watch(folder.toLocalFile(), std::move(changed));
}

void DirectoryWatcher::stop()
{
    m_source.reset();
}

} // namespace tarnwick::storage
