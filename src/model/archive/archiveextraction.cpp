/*
 * Queues the extraction of one or more archives as a single operation and keeps the list of
 * recently used destinations. start checks the destination and enqueues an action; when the queue
 * runs it, next extracts one archive, merges its report and calls itself for the following index
 * until finish resolves the promise. A shared Job carries the state between these steps and is
 * kept alive by the callbacks that capture it. Continuations run in the application object's
 * thread, so the report is merged there and not on a pool thread.
 */
#include "model/archive/archiveextraction.h"

#include "archive/archiveservice.h"
#include "archive/archiveworkflows.h"
#include "model/window/mainpageviewmodel.h"
#include "model/queue/operationqueue.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/appfolders.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "platform/userdefaults.h"

#include <QCoreApplication>
#include <QPromise>

namespace tarnwick::model::ArchiveExtraction {

using storage::OperationReport;

QStringList recentDestinations(const platform::UserDefaults& defaults)
{
    QStringList paths;
    // A missing key gives an empty list, and stored values that are not strings are skipped.
    for (const QVariant& value : defaults.array(QLatin1String(recentKey)).value_or(QVariantList()))
        if (value.typeId() == QMetaType::QString)
            paths << value.toString();
    return paths;
}

void remember(platform::UserDefaults& defaults, const QString& path)
{
    QStringList paths = recentDestinations(defaults);
    // Removing before prepending moves a known path to the front instead of listing it twice: B
    // remembered into A, B, C gives B, A, C. The cut to recentLimit then drops the oldest.
    paths.removeAll(path);
    paths.prepend(path);
    QVariantList stored;
    for (const QString& entry : paths.mid(0, recentLimit))
        stored << entry;
    defaults.set(QLatin1String(recentKey), stored);
}

namespace {

// State of one queued extraction, shared by its callbacks. The cancel token and promise are set
// only when the queue starts the action, so next and finish must not run earlier.
struct Job {
    std::vector<QUrl> archives;
    std::optional<archive::ExtractionPlacement> placement;
    QUrl destination;
    QString password;
    QSet<QString> selection;
    bool openAfterwards = false;
    // Weak: the job's last reference may go on a pool thread, and a pane
    // must only be destroyed on the main thread.
    std::weak_ptr<PaneViewModel> pane;
    QPointer<MainPageViewModel> window;
    platform::CancelToken cancel;
    OperationReport report;
    std::shared_ptr<QPromise<OperationReport>> promise;
    // Kept until the job ends: their workers are waited for when they go.
    std::shared_ptr<archive::ArchiveService> archiveService;
    std::shared_ptr<archive::ArchiveWorkflows> workflows;
};

// A placement picks the workflows, which are not given the selection; without one the service
// extracts the selection straight into the destination. The worker object is stored in the job
// because it has to outlive this call, and the next archive's replaces it. The caller must have
// checked that the window still exists.
QFuture<OperationReport> extractOne(Job& job, const QUrl& archive)
{
    if (job.placement) {
        job.workflows = std::make_shared<archive::ArchiveWorkflows>(job.window->storage());
        return job.workflows->extract(archive, job.destination, *job.placement, job.password, job.cancel);
    }
    job.archiveService = std::make_shared<archive::ArchiveService>(job.window->storage());
    return job.archiveService->extract(archive, job.destination, job.selection, job.password, job.cancel);
}

void finish(const std::shared_ptr<Job>& job)
{
    // One error among several archives is enough to skip remembering and opening the destination,
    // even if the others were extracted. The report is delivered either way.
    if (!job->cancel.isCancelled() && job->report.errors.isEmpty() && !job->report.completed.empty()) {
        if (job->window && job->window->settings())
            remember(job->window->settings()->defaults(), platform::Paths::localPath(job->destination));
        const auto pane = job->pane.lock();
        if (job->openAfterwards && pane)
            pane->navigate(job->destination);
    }
    job->promise->addResult(job->report);
    // Has to be reached on every path, cancellation included, or the future handed to the queue
    // would never finish.
    job->promise->finish();
}

// One archive at a time, in the request's order; a failed archive adds its
// message and the next goes on.
void next(const std::shared_ptr<Job>& job, std::size_t index)
{
    // The window is tested again before each archive, as it may have been destroyed during the
    // last one and extractOne dereferences it. Work completed so far stays in the report.
    if (index >= job->archives.size() || job->cancel.isCancelled() || !job->window) {
        finish(job);
        return;
    }
    // Through the application object: a pane named as the context is checked
    // on the pool thread and could be freed before the call is posted to it.
    extractOne(*job, job->archives[index]).then(qApp, [job, index](QFuture<OperationReport> done) {
        try {
            // Rethrows a stored exception; a future cancelled before it had a
            // result has none to read.
            done.waitForFinished();
            if (done.resultCount() == 0) {
                // A cancellation by the user is not reported as an error.
                if (!job->cancel.isCancelled())
                    job->report.errors << QStringLiteral("The operation failed.");
            } else {
                const OperationReport report = done.result();
                // Appending keeps completed items and undo steps in archive order, so one report
                // covers the whole batch.
                job->report.completed.insert(
                    job->report.completed.end(), report.completed.begin(), report.completed.end());
                job->report.undo.insert(job->report.undo.end(), report.undo.begin(), report.undo.end());
                job->report.errors << report.errors;
            }
        } catch (const std::exception& error) {
            job->report.errors << platform::describe(error);
        }
        // Outside the try block, so a failed archive still leads on to the next.
        next(job, index + 1);
    }).onCanceled(qApp, [job, index] {
        // A cancelled future runs no continuation above.
        if (!job->cancel.isCancelled())
            job->report.errors << QStringLiteral("The operation failed.");
        next(job, index + 1);
    });
}

} // namespace

// Returns a message only when the destination is refused; no value means the work was queued or
// there was nothing to extract. Failures during extraction arrive in the operation's report
// instead.
std::optional<QString> start(MainPageViewModel& window, const ToolRequest& request, const QString& destination,
    const QString& password, bool openDestination)
{
    if (request.urls.empty())
        return std::nullopt;
    QString path = destination;
    // "~/Out" becomes the home folder followed by "/Out". A form such as "~name" is left as it is
    // and then refused below for not starting with "/".
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = platform::AppFolders::home() + path.mid(1);
    // Relative and empty paths are refused without touching the disk. Links are followed, so a
    // link to a folder is accepted.
    const auto status = path.startsWith(QLatin1Char('/')) ? platform::tryFileStatus(path, platform::FollowLinks::yes)
                                                          : std::nullopt;
    if (!status || !status->isDirectory())
        return QStringLiteral("Couldn’t open this location");

    auto job = std::make_shared<Job>();
    job->archives = request.urls;
    job->placement = request.extractionPlacement;
    job->destination = platform::Paths::fileUrl(platform::Paths::trimmed(path));
    job->password = password;
    job->selection = request.archiveSelection;
    job->openAfterwards = openDestination && request.chooseExtractionDestination;
    const std::shared_ptr<PaneViewModel> pane = window.activePaneShared();
    job->pane = pane;
    job->window = &window;

    PendingOperation operation;
    operation.title = QStringLiteral("Extracting");
    // The pending operation holds the pane strongly, while the job has only a weak reference.
    operation.pane = pane;
    operation.recordingUndo = true;
    operation.action = [job](const platform::CancelToken& cancel) {
        job->cancel = cancel;
        job->promise = std::make_shared<QPromise<OperationReport>>();
        // Started before next, which can call finish at once when the token is already cancelled
        // or the window is gone. The future taken afterwards still delivers that result.
        job->promise->start();
        next(job, 0);
        return job->promise->future();
    };
    window.enqueue(std::move(operation));
    return std::nullopt;
}

} // namespace tarnwick::model::ArchiveExtraction
