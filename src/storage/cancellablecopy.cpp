#include "storage/cancellablecopy.h"

#include "platform/copyengine.h"
#include "platform/error.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "platform/treewalk.h"
#include "storage/storagerecords.h"

#include <cerrno>

namespace tarnwick::storage::CancellableCopy {

void copy(const QUrl& source, const QUrl& destination, const platform::CancelToken& cancel,
    const platform::CopyEngine::Tracking& tracking)
{
    cancel.check();
    const QString target = platform::Paths::localPath(destination);
    const QString name = platform::Paths::lastComponent(target);
    // A NUL would end a path early: another item would be copied, or the copy
    // made under another name.
    const QString from = platform::Paths::localPath(source);
    if (from.contains(QChar(0)))
        throw platform::SystemError(ENOENT, from);
    if (target.contains(QChar(0)))
        throw platform::SystemError(EINVAL, target);
    if (platform::tryFileStatus(target))
        throw StorageError::alreadyExists(name);
    try {
        platform::CopyEngine::copy(from, target, cancel, {}, tracking);
    } catch (const platform::SystemError& error) {
        // Something appeared at the destination since the check above.
        if (error.code() == EEXIST && error.path() == target)
            throw StorageError::alreadyExists(name);
        throw;
    }
    // A cancellation that came as the engine finished still cancels: the
    // caller gets no result, so the finished copy goes again.
    if (cancel.isCancelled()) {
        try {
            platform::TreeWalk::removeTree(target);
        } catch (const platform::Error&) {
        }
        throw platform::Cancelled();
    }
}

} // namespace tarnwick::storage::CancellableCopy
