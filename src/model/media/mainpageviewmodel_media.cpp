// The window's media commands: turning the selected pictures and editing a
// file's metadata as queued, undoable operations, and making a picture the
// wallpaper.

#include "model/window/mainpageviewmodel.h"

#include "media/mediaservice.h"
#include "model/pane/paneviewmodel.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "platform/wallpaper.h"
#include "storage/storageservice.h"

#include <QtConcurrent>

namespace tarnwick::model {

namespace {

// Appends one file's report to that of the batch. Completed items, undo steps and errors keep the
// order in which the files were edited.
void gather(storage::OperationReport& into, storage::OperationReport&& report)
{
    into.completed.insert(into.completed.end(), report.completed.begin(), report.completed.end());
    into.undo.insert(into.undo.end(), report.undo.begin(), report.undo.end());
    into.errors << report.errors;
}

} // namespace

// Filters the selection here, then queues one job for the whole batch, so that several pictures
// make a single operation with one report.
void MainPageViewModel::rotateImages(bool clockwise)
{
    std::vector<QUrl> urls;
    // A folder named like a picture is no picture.
    for (const shared::ListedItem& item : activePane().selectedItems())
        if (!item.isSymbolicLink() && !item.isDirectory()
            && media::MediaService::isImage(platform::Paths::localPath(item.url())))
            urls.push_back(item.url());
    // Without this an operation with nothing to do would be queued.
    if (urls.empty())
        return;
    // The URLs are copied into the job, which may run after this function has returned. The
    // storage service is held by reference and must outlive the job.
    queueJob(clockwise ? QStringLiteral("Rotating right") : QStringLiteral("Rotating left"), true,
        [urls, clockwise, &storage = *m_env.storage](const platform::CancelToken& cancel) {
            return QtConcurrent::run(platform::workPool(), [urls, clockwise, &storage, cancel] {
                storage::OperationReport gathered;
                for (const QUrl& url : urls) {
                    // Asked between files as well as inside edit(). The pictures already turned
                    // stay in the report that is returned.
                    if (cancel.isCancelled())
                        break;
                    const QString path = platform::Paths::localPath(url);
                    try {
                        // No fields are passed, so this edit only turns the picture;
                        // saveMediaMetadata() passes fields and no direction.
                        gather(gathered, media::MediaService::edit(path, clockwise, std::nullopt, storage, cancel));
                    } catch (const platform::Cancelled&) {
                        // Cancelling is no failure: the loop ends without an error line, and the
                        // report of the files before is kept.
                        break;
                    } catch (const std::exception& error) {
                        // A failing file does not stop the batch. If the second of three pictures
                        // fails, the report holds the results of the first and third and one error
                        // line.
                        gathered.errors << platform::Paths::lastComponent(path) + QStringLiteral(": ")
                                + platform::describe(error);
                    }
                }
                return gathered;
            });
        });
}

void MainPageViewModel::saveMediaMetadata(const QUrl& url, const media::MediaFields& fields)
{
    queueJob(QStringLiteral("Updating media metadata"), true,
        [url, fields, &storage = *m_env.storage](const platform::CancelToken& cancel) {
            // With a single file there is nothing to gather, so an exception is left to travel
            // through the future instead of being turned into an error line.
            return QtConcurrent::run(platform::workPool(), [url, fields, &storage, cancel] {
                return media::MediaService::edit(platform::Paths::localPath(url), std::nullopt, fields, storage, cancel);
            });
        });
}

void MainPageViewModel::setWallpaper()
{
    const auto items = activePane().selectedItems();
    if (items.empty())
        return;
    // Only the first selected item counts, however many are selected.
    const QString path = platform::Paths::localPath(items.front().url());
    if (items.front().isDirectory() || !media::MediaService::isImage(path))
        return;
    // The window may close while the pool works, so the task holds a guarded pointer instead of
    // this.
    QPointer self(this);
    (void)QtConcurrent::run(platform::workPool(), [self, path] {
        QString failure;
        try {
            platform::Wallpaper::set(path);
        } catch (const std::exception& error) {
            failure = platform::describe(error);
        }
        // Success stays silent; only a failure goes back to the main thread.
        if (failure.isEmpty())
            return;
        // Posted to the application object, which does not depend on the window's life. The guard
        // is read on the main thread, where the window cannot vanish between the test and the
        // call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, failure] {
                if (self)
                    self->alert(QStringLiteral("Wallpaper could not be changed"), failure);
            },
            Qt::QueuedConnection);
    });
}

} // namespace tarnwick::model
