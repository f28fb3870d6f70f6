/*
 * Wraps a cloud download into a job for the window's operation queue, tied to the pane that is
 * active at the time of queueing.
 */
#include "model/cloud/clouddownloadrequest.h"

#include "model/window/mainpageviewmodel.h"
#include "storage/clouddownloads.h"

namespace tarnwick::model::CloudDownloadRequest {

QUuid queue(MainPageViewModel& window, std::vector<QUrl> urls)
{
    PendingOperation job;
    job.title = QString::fromLatin1(title);
    job.pane = window.activePaneShared();
    job.recordingUndo = false;
    job.action = [urls = QList<QUrl>(urls.begin(), urls.end())](const platform::CancelToken& cancel) {
        return storage::CloudService::downloadAsync(urls, cancel);
    };
    // Read before the move, which hands the job over to the queue.
    const QUuid id = job.id;
    window.enqueue(std::move(job));
    return id;
}

} // namespace tarnwick::model::CloudDownloadRequest
