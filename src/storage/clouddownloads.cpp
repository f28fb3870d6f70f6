/*
 * Fetches provider files by reading each one through, and refuses every request to evict one.
 * download checks an item, hands its local path to readThrough and sorts the outcome into the
 * report; downloadAsync runs that same call as a pool task. A platform error costs one item and
 * becomes a line in the report, while a cancellation leaves the loop as an exception and takes the
 * whole batch with it.
 */
#include "storage/clouddownloads.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "shared/listeditem.h"
#include "shared/nativelocalization.h"
#include "storage/processservice.h"

#include <QFile>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tarnwick::storage {

using platform::SystemError;

const QString CloudService::regularFileMessage = QStringLiteral("Choose a regular cloud file to download.");
const QString CloudService::evictMessage
    = QStringLiteral("Only an uploaded iCloud file without conflicts can have its local download removed.");

namespace {

// Reads the file to its end and drops what was read. O_NOFOLLOW: a link
// swapped in after the item was checked is refused, not followed.
void readThrough(const QString& path, const platform::CancelToken& cancel)
{
    platform::FileDescriptor fd(::open(platform::Paths::encode(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        SystemError::throwErrno(path);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // On the heap, since a mebibyte is much to ask of a worker thread's stack.
    const auto buffer = std::make_unique<char[]>(std::size_t(CloudService::chunkSize));
    for (;;) {
        // A read may return fewer bytes than asked for, so a short chunk does not mean the end;
        // only zero does.
        const ssize_t got = ::read(fd.get(), buffer.get(), std::size_t(CloudService::chunkSize));
        if (got < 0) {
            // A signal that arrives before any data is no failure, so the same read is tried
            // again.
            if (errno == EINTR)
                continue;
            SystemError::throwErrno(path);
        }
        if (got == 0)
            return;
        cancel.check();
    }
}

} // namespace

OperationReport CloudService::download(const QList<QUrl>& urls, const platform::CancelToken& cancel)
{
    OperationReport report;
    for (const QUrl& url : urls) {
        cancel.check();
        try {
            const shared::ListedItem item = shared::ListedItem::fromUrl(url);
            if (!item.cloud().isCloud() || item.isDirectory() || item.isSymbolicLink())
                throw CommandFailure(regularFileMessage);
            readThrough(platform::Paths::localPath(url), cancel);
            report.completed.push_back(url);
        } catch (const platform::Cancelled&) {
            // Handled ahead of the clause below, so that a cancellation never turns into one
            // item's error line.
            throw;
        } catch (const platform::Error& error) {
            report.errors.append(
                url.fileName() + QStringLiteral(": ") + shared::NativeLocalization::text(error.localizedDescription()));
        }
    }
    return report;
}

// The list and the token are captured by value, because the task may start after the caller's
// arguments are gone.
QFuture<OperationReport> CloudService::downloadAsync(const QList<QUrl>& urls, const platform::CancelToken& cancel)
{
    // Through a promise, so that Cancelled reaches the caller as itself.
    return QtConcurrent::run(platform::workPool(), [urls, cancel](QPromise<OperationReport>& promise) {
        try {
            promise.addResult(download(urls, cancel));
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

void CloudService::evictICloud(const QUrl& url)
{
    platform::fileStatus(platform::Paths::localPath(url), platform::FollowLinks::no);
    throw CommandFailure(evictMessage);
}

} // namespace tarnwick::storage
