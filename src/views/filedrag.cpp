/*
 * Decides what a drop of local files does and turns a decided drop into jobs for the window's
 * queue. operation(), enterAnyway() and receive() start from fileUrls() and do nothing for a drag
 * from which it draws no URL. operation() picks the action from paths, modifier keys and devices;
 * receive() expects that result, since it repeats none of the path comparisons. Nothing is kept
 * between calls, so the jobs capture copies of what they need.
 */
#include "views/filedrag.h"

#include "model/mainpageviewmodel.h"
#include "model/paneviewmodel.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "storage/storageservice.h"

#include <QDropEvent>

namespace tarnwick::views::FileDrag {

namespace {

QString pathOf(const QUrl& url)
{
    return platform::Paths::trimmed(platform::Paths::localPath(url));
}

// The added slash stops a sibling with a longer name from matching: /a/bc is not inside /a/b,
// while /a/b/c and /a/b itself are.
bool inside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

QStringList types()
{
    return {QStringLiteral("text/uri-list")};
}

std::vector<QUrl> fileUrls(const QMimeData* data)
{
    std::vector<QUrl> urls;
    if (!data || !data->hasUrls())
        return urls;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            urls.push_back(url);
    return urls;
}

Qt::DropAction operation(const QMimeData* data, Qt::DropActions allowed, const std::optional<QUrl>& destination,
    Qt::KeyboardModifiers modifiers, bool virtualPane)
{
    const std::vector<QUrl> urls = fileUrls(data);
    if (urls.empty() || (!destination && !virtualPane))
        return Qt::IgnoreAction;
    // The check above has ensured a destination here, because an ordinary pane without one has
    // already returned.
    if (!virtualPane && destination->isLocalFile()) {
        const QString target = pathOf(*destination);
        bool allHere = true;
        for (const QUrl& url : urls) {
            const QString source = pathOf(url);
            // Asks whether the target lies in the dragged item, not the reverse: dropping /a/b
            // onto /a/b/c refuses the whole drag, even if its other items could go there.
            if (inside(target, source))
                return Qt::IgnoreAction;
            allHere = allHere && platform::Paths::parentOf(source) == target;
        }
        const bool ctrl = modifiers & Qt::ControlModifier;
        const bool shift = modifiers & Qt::ShiftModifier;
        Qt::DropAction wanted = Qt::IgnoreAction;
        if (ctrl && shift)
            wanted = Qt::LinkAction;
        else if (ctrl)
            wanted = Qt::CopyAction;
        else if (shift)
            wanted = Qt::MoveAction;
        else {
            // A status that cannot be read leads to a copy, which keeps the sources in place.
            const auto there = platform::tryFileStatus(target, platform::FollowLinks::yes);
            const auto source = platform::tryFileStatus(pathOf(urls.front()));
            wanted = there && source && there->device == source->device ? Qt::MoveAction : Qt::CopyAction;
        }
        // Tested before the fallback to copying below; otherwise a drag that allows no move,
        // dropped back into its own folder without modifiers, would become a copy there. A Ctrl
        // copy into the same folder passes.
        if (wanted == Qt::MoveAction && allHere)
            return Qt::IgnoreAction;
        if (wanted == Qt::MoveAction && !(allowed & Qt::MoveAction))
            wanted = Qt::CopyAction;
        return (allowed & wanted) ? wanted : Qt::IgnoreAction;
    }
    // An archive or server folder takes copies.
    return (allowed & Qt::CopyAction) ? Qt::CopyAction : Qt::IgnoreAction;
}

void enterAnyway(QDropEvent* event)
{
    if (event->type() != QEvent::DragEnter || event->isAccepted() || fileUrls(event->mimeData()).empty())
        return;
    // An enter that was already accepted has returned above with its action intact, so this
    // belongs after the view's own decision.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

bool receive(const QMimeData* data, model::MainPageViewModel& model, const std::shared_ptr<model::PaneViewModel>& pane,
    const std::optional<QUrl>& destination, Qt::DropAction operation)
{
    std::vector<QUrl> urls = fileUrls(data);
    if (urls.empty() || !pane || model.operationTitle() || operation == Qt::IgnoreAction)
        return false;
    if (pane->isVirtual()) {
        if (!pane->virtualPaste)
            return false;
        model::PendingOperation job;
        job.title = QStringLiteral("Copying files");
        job.pane = pane;
        // The job may run after this call returns, so it holds its own copies of the paste hook,
        // the URLs and the destination.
        job.action = [paste = pane->virtualPaste, urls, destination](
                         const platform::CancelToken&) { return paste(urls, destination, false); };
        model.enqueue(std::move(job));
        return true;
    }
    if (!destination || !destination->isLocalFile())
        return false;
    if (operation == Qt::LinkAction) {
        // createUniqueAlias() takes one file, so three dragged files queue three jobs.
        for (const QUrl& url : urls) {
            model::PendingOperation job;
            job.title = QStringLiteral("Making aliases");
            job.pane = pane;
            job.recordingUndo = true;
            job.action = [url, folder = *destination](const platform::CancelToken&) {
                return storage::StorageService::shared().createUniqueAlias(url, folder);
            };
            model.enqueue(std::move(job));
        }
        return true;
    }
    const bool move = operation == Qt::MoveAction;
    model::PendingOperation job;
    job.title = move ? QStringLiteral("Moving files") : QStringLiteral("Copying files");
    job.pane = pane;
    job.recordingUndo = true;
    job.action = [urls, folder = *destination, move](const platform::CancelToken& cancel) {
        return storage::StorageService::shared().perform(
            move ? storage::FileOperation::move : storage::FileOperation::copy, urls, folder,
            storage::ConflictPolicy::keepBoth, {}, cancel);
    };
    model.enqueue(std::move(job));
    return true;
}

} // namespace tarnwick::views::FileDrag
