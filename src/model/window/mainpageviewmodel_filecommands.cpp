// File commands of the selection: a folder made from it, aliases, deleting
// for good, pins, tag removal, quick compression and extraction.

#include "model/window/mainpageviewmodel.h"

#include "archive/archiveservice.h"
#include "model/transfer/clipboardstaging.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "shared/namecomponent.h"
#include "shared/nativelocalization.h"
#include "storage/metadataservice.h"
#include "storage/storageservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace tarnwick::model {

namespace {

using storage::OperationReport;

QString localized(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// Finishes the promise with the failure of the future it was given.
auto failInto(const std::shared_ptr<QPromise<OperationReport>>& promise)
{
    // Qt calls an onFailed handler from within its catch block, so current_exception() returns the
    // original exception with its full type. Without finish() whoever waits for the promise's
    // future would wait forever.
    return [promise](const std::exception&) {
        promise->setException(std::current_exception());
        promise->finish();
    };
}

} // namespace

// Reads the active pane at the time of the call. Commands that ask the user something take this
// list first and capture it, so a later change of selection does not alter what they work on.
std::vector<QUrl> MainPageViewModel::selectedUrls() const
{
    std::vector<QUrl> urls;
    for (const auto& item : activePane().selectedItems())
        urls.push_back(item.url());
    return urls;
}

// Asks for a name, creates the folder, then moves the selection into it, all as one job with one
// undo. Folder and items are fixed before the prompt opens.
void MainPageViewModel::createFolderWithSelection()
{
    const auto& pane = activePane();
    const auto folder = pane.operationDirectory();
    const auto urls = selectedUrls();
    const auto& dialogs = m_env.services.dialogs;
    if (running() || pane.isVirtual() || !folder || urls.empty() || !dialogs)
        return;
    dialogs->promptName(localized(QStringLiteral("CreateFolderWithSelection")), QString(),
        localized(QStringLiteral("Create")),
        [self = QPointer(this), folder = *folder, urls](std::optional<QString> name) {
            if (!self || !name)
                return;
            auto& storage = *self->m_env.storage;
            self->queueJob(QStringLiteral("Moving files"), true,
                [self, &storage, folder, urls, name = *name](const platform::CancelToken& cancel) {
                    // The move needs the path that the creation reports, so the two futures are
                    // joined by hand in one promise. Each path has to finish it exactly once: the
                    // early return, the completed move, or a failure in either step.
                    auto promise = std::make_shared<QPromise<OperationReport>>();
                    promise->start();
                    storage.create(folder, name, true)
                        .then(qApp,
                            [self, &storage, urls, promise, cancel](const OperationReport& made) {
                                // A closed window moves nothing into the new folder.
                                if (!self || made.completed.empty()) {
                                    // The report of the creation stands alone here. Without a
                                    // completed entry there is also no folder that front() could
                                    // name below.
                                    promise->addResult(made);
                                    promise->finish();
                                    return;
                                }
                                storage
                                    .perform(storage::FileOperation::move, urls, made.completed.front(),
                                        storage::ConflictPolicy::keepBoth, {}, cancel)
                                    .then([made, promise](const OperationReport& moved) {
                                        // One undo takes the items back and the folder away.
                                        OperationReport report = made;
                                        // The new folder comes first in the list, followed by the
                                        // items that were moved.
                                        report.completed.insert(
                                            report.completed.end(), moved.completed.begin(), moved.completed.end());
                                        // The steps keep the order in which they were done,
                                        // creation before moves. One creation step and three move
                                        // steps become a single compound of four, hence a single
                                        // undo.
                                        std::vector<storage::UndoStep> steps = made.undo;
                                        steps.insert(steps.end(), moved.undo.begin(), moved.undo.end());
                                        report.undo = {storage::UndoStep::compound(std::move(steps))};
                                        // Items that could not be moved appear as error lines; the
                                        // job still succeeds with the folder and the rest.
                                        report.errors += moved.errors;
                                        promise->addResult(report);
                                        promise->finish();
                                    })
                                    .onFailed(failInto(promise));
                            })
                        .onFailed(failInto(promise));
                    return promise->future();
                });
        });
}

// Works on the first selected item only; canExecute() enables the action for exactly one. For
// "Report.pdf" the proposed name is "Report.pdf alias".
void MainPageViewModel::makeAlias()
{
    const auto& pane = activePane();
    const auto folder = pane.operationDirectory();
    const auto items = pane.selectedItems();
    const auto& dialogs = m_env.services.dialogs;
    if (running() || items.empty() || pane.isVirtual() || !folder || !dialogs)
        return;
    const auto& item = items.front();
    askAliasName(item.url(), *folder, item.name() + QStringLiteral(" alias"));
}

// Shared end of makeAlias() and createAliasFromDialog(). It uses the dialog service without
// testing it, so a caller must have made sure that it exists.
void MainPageViewModel::askAliasName(const QUrl& source, const QUrl& folder, const QString& proposed)
{
    m_env.services.dialogs->promptName(localized(QStringLiteral("Create alias")), proposed,
        localized(QStringLiteral("Create")), [self = QPointer(this), folder, source](std::optional<QString> name) {
            if (!self || !name)
                return;
            self->queueJob(QStringLiteral("Creating alias"), true,
                [&storage = *self->m_env.storage, source, folder, name = *name](
                    const platform::CancelToken&) { return storage.createAlias(source, folder, name); });
        });
}

// Here the user picks the original in a dialog; the alias is made in the folder of the active pane
// as it was when the command began.
void MainPageViewModel::createAliasFromDialog()
{
    const auto folder = activePane().operationDirectory();
    const auto& dialogs = m_env.services.dialogs;
    if (running() || !folder || activePane().isVirtual() || !dialogs)
        return;
    dialogs->chooseItem(localized(QStringLiteral("CreateShortcut")),
        [self = QPointer(this), folder = *folder](std::optional<QUrl> chosen) {
            // The dialog service is tested again because askAliasName() depends on it and time has
            // passed since the first test.
            if (!self || !chosen || !self->m_env.services.dialogs)
                return;
            self->askAliasName(
                *chosen, folder, platform::Paths::lastComponent(platform::Paths::localPath(*chosen)) + u" alias"_qs);
        });
}

// Creates an alias in the current folder for each file on the pasteboard, as one job with a
// combined report.
void MainPageViewModel::pasteAliases()
{
    const auto folder = activePane().operationDirectory();
    const auto& pasteboard = m_env.services.pasteboard;
    if (running() || !folder || activePane().isVirtual() || !pasteboard)
        return;
    const auto urls = pasteboard->fileUrls();
    if (urls.empty())
        return;
    // An alias to a staged copy would break once the staging is swept.
    for (const auto& url : urls) {
        // The path is cleaned first so that ".." or doubled slashes cannot hide a staged location
        // from the comparison. A single staged file refuses the whole paste, so no aliases are
        // made for the others either.
        if (ClipboardStaging::contains(QDir::cleanPath(platform::Paths::localPath(url)))) {
            alert(QStringLiteral("Create alias"),
                QStringLiteral("Paste the files into a permanent folder before creating aliases to them."));
            return;
        }
    }
    queueJob(QStringLiteral("Creating alias"), true,
        [self = QPointer(this), &storage = *m_env.storage, urls, folder = *folder](
            const platform::CancelToken& cancel) {
            // Shared, because the chain of continuations goes on after this function has returned
            // its future.
            auto report = std::make_shared<OperationReport>();
            auto promise = std::make_shared<QPromise<OperationReport>>();
            promise->start();
            // One alias after the other; a failure is a line and the next goes on.
            auto next = std::make_shared<std::function<void(std::size_t)>>();
            *next = [self, &storage, urls, folder, cancel, report, promise, weak = std::weak_ptr(next)](
                        std::size_t index) {
                // The function holds itself only weakly; a strong capture would be a cycle that is
                // never freed. Each pending continuation keeps this locked pointer and so carries
                // the chain to its next step.
                auto step = weak.lock();
                // With three files the indexes run 0, 1, 2, and index 3 ends the chain. Cancelling
                // or closing the window ends it early, and the report then still holds the aliases
                // made so far together with their undo steps.
                if (!self || !step || index == urls.size() || cancel.isCancelled()) {
                    promise->addResult(*report);
                    promise->finish();
                    return;
                }
                storage.createUniqueAlias(urls[index], folder)
                    .then(qApp,
                        [report, step, index](const OperationReport& made) {
                            report->completed.insert(
                                report->completed.end(), made.completed.begin(), made.completed.end());
                            report->undo.insert(report->undo.end(), made.undo.begin(), made.undo.end());
                            (*step)(index + 1);
                        })
                    .onFailed(qApp, [report, step, index](const std::exception& error) {
                        // The error becomes a line in the report and the chain moves on, so the
                        // promise itself does not fail over one file.
                        report->errors.push_back(platform::describe(error));
                        (*step)(index + 1);
                    });
            };
            (*next)(0);
            // The chain holds itself until the promise is finished.
            return promise->future().then([next](const OperationReport& done) { return done; });
        });
}

// Queues a separate job for each item, where pasteAliases() makes one job of the whole list. The
// jobs hold the storage service and not the window.
void MainPageViewModel::makeLinks(
    const std::vector<QUrl>& items, std::shared_ptr<PaneViewModel> pane, const QUrl& folder)
{
    for (const QUrl& url : items) {
        PendingOperation job;
        job.title = QStringLiteral("Making aliases");
        // Copied and not moved, since the next round of the loop needs the pointer again.
        job.pane = pane;
        job.recordingUndo = true;
        job.action = [&storage = *m_env.storage, url, folder](const platform::CancelToken&) {
            return storage.createUniqueAlias(url, folder);
        };
        enqueue(std::move(job));
    }
}

// Returns a text to show to the user, or nothing when the name is acceptable. The storage rules
// are asked first and report by throwing; the second check runs only for a name that passed them.
std::optional<QString> MainPageViewModel::newNameProblem(const QString& name)
{
    try {
        storage::StorageService::validateName(name);
    } catch (const storage::StorageError& error) {
        return error.localizedDescription();
    }
    if (const auto component = shared::nameComponentProblem(name))
        return shared::NativeLocalization::text(*component);
    return std::nullopt;
}

// Deletes after a confirmation. The list is taken once, so the number in the question and the
// items deleted belong together even if the selection changes while the question is open.
void MainPageViewModel::deletePermanently()
{
    const auto& pane = activePane();
    const auto urls = selectedUrls();
    const auto& dialogs = m_env.services.dialogs;
    if (running() || pane.isVirtual() || urls.empty() || !dialogs)
        return;
    Question question;
    question.message = localized(QStringLiteral("Delete permanently"));
    question.informative
        = shared::NativeLocalization::plural(QStringLiteral("NativeSelectedCount"), qint64(urls.size())) + u'\n'
        + localized(QStringLiteral("This cannot be undone."));
    // The order matters: the default and cancel indexes and the answer tested below refer to
    // positions in this list. Cancel is 0 and serves both roles, so confirming by default deletes
    // nothing.
    question.buttons = {localized(QStringLiteral("Cancel")), localized(QStringLiteral("Delete permanently"))};
    question.defaultButton = 0;
    question.cancelButton = 0;
    dialogs->ask(question, [self = QPointer(this), urls](int answer) {
        // Only button 1, the deletion, goes on; any other answer ends here.
        if (!self || answer != 1)
            return;
        self->queueJob(QStringLiteral("Deleting permanently"), false,
            [&storage = *self->m_env.storage, urls](
                const platform::CancelToken& cancel) { return storage.permanentlyDelete(urls, cancel); });
    });
}

// Adds the selected folders to the favorites or, with remove set, takes them out. It is a settings
// change and queues no job.
void MainPageViewModel::pinSelection(bool remove)
{
    const auto& pane = activePane();
    if (pane.isVirtual() || !m_env.settings)
        return;
    const auto items = pane.selectedItems();
    // One item that cannot be browsed refuses the whole selection, so a mix of folders and plain
    // files pins nothing.
    for (const auto& item : items)
        if (!item.isBrowsable())
            return;
    std::vector<QUrl> targets;
    // With nothing selected, the folder shown in the pane is meant. If there is none either, the
    // target list stays empty and the favorites are left unchanged.
    if (!pane.selection().isEmpty())
        targets = selectedUrls();
    else if (const auto folder = pane.operationDirectory())
        targets.push_back(*folder);

    SettingsService& settings = *m_env.settings;
    auto samePath
        = [](const QString& a, const QString& b) { return platform::Paths::trimmed(a) == platform::Paths::trimmed(b); };
    if (remove) {
        // Entries are removed from a copy, which is stored only if its size changed; unpinning a
        // folder that was not pinned writes nothing.
        auto favorites = settings.favorites();
        const auto before = favorites.size();
        std::erase_if(favorites, [&](const shared::Favorite& favorite) {
            return std::any_of(targets.begin(), targets.end(),
                [&](const QUrl& target) { return samePath(favorite.path, platform::Paths::localPath(target)); });
        });
        if (favorites.size() != before)
            settings.setFavorites(std::move(favorites));
        return;
    }
    for (const auto& target : targets) {
        const QString path = platform::Paths::trimmed(platform::Paths::localPath(target));
        // Read again for each target so that entries added in earlier rounds are seen. If the same
        // path occurs twice among the targets, the second one finds the first and is skipped.
        auto favorites = settings.favorites();
        if (std::any_of(favorites.begin(), favorites.end(),
                [&](const shared::Favorite& favorite) { return samePath(favorite.path, path); }))
            continue;
        // New entries go to the end, in the order of the selection.
        favorites.emplace_back(platform::Paths::lastComponent(path), path, QStringLiteral("folder"));
        settings.setFavorites(std::move(favorites));
    }
}

// Keeps only the local files of the selection and drops the others without a message; if none
// remain, no job is queued.
void MainPageViewModel::removeSelectionTags()
{
    std::vector<QUrl> urls;
    for (const auto& url : selectedUrls())
        if (url.isLocalFile())
            urls.push_back(url);
    if (running() || urls.empty())
        return;
    queueJob(QStringLiteral("Removing tags"), false, [urls](const platform::CancelToken& cancel) {
        // Each file on its own, so one refusal does not keep the tags of the rest.
        return QtConcurrent::run(platform::workPool(), [urls, cancel] {
            OperationReport report;
            for (const auto& url : urls) {
                try {
                    // An empty tag list clears the tags. Passing one URL at a time lets the catch
                    // below tie a failure to a single file.
                    storage::MetadataService::setTags({}, {url}, cancel);
                    report.completed.push_back(url);
                } catch (const std::exception& error) {
                    report.errors.push_back(platform::describe(error));
                }
            }
            return report;
        });
    });
}

} // namespace tarnwick::model
