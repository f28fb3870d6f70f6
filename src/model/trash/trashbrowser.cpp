/*
 * Presents the items of the Trash folders as sorted, grouped rows and queues their restoring and
 * deletion. load() lists the folders on the work pool, and a future watcher brings the batches to
 * apply(), which collects items and origins; publish() and regroup() derive the rows from them,
 * and finish() settles selection and message. The worker hands over results through its promise
 * and touches no member. Actions go through the window's operation queue, and queueChanged() reads
 * the Trash again when that queue falls idle.
 */
#include "model/trash/trashbrowser.h"

#include "model/pane/itemorder.h"
#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/error.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "platform/trash.h"
#include "shared/nativelocalization.h"
#include "storage/directoryservice.h"
#include "storage/storageservice.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent>

#include <cerrno>
#include <numeric>

namespace tarnwick::model {

using platform::Paths::fileUrl;
using storage::OperationReport;
using storage::UndoStep;

// One batch passed from the worker to apply(). A folder that cannot be read sends a batch with no
// items and a failure count of 1.
struct TrashBrowser::Listing {
    std::vector<shared::ListedItem> items;
    // What the ".trashinfo" files say, with each item's identity as read.
    QHash<QUrl, TrashRecord> infos;
    int failures = 0;
};

namespace {

QStringList defaultTrashFolders(const std::vector<QUrl>& volumes)
{
    QStringList tops;
    for (const QUrl& volume : volumes)
        tops.append(platform::Paths::localPath(volume));
    return platform::Trash::trashDirectoriesOn(tops);
}

// Lists one Trash folder, handing over its items a batch at a time with
// what their info files say.
void listFolder(const QString& trash, QPromise<TrashBrowser::Listing>& promise)
{
    const QString files = trash + QStringLiteral("/files");
    try {
        storage::DirectoryService::list(fileUrl(files), true, {}, [&](std::vector<shared::ListedItem>&& found) {
            // Info files are read on several threads: one open and read per
            // item is most of a big Trash's listing.
            std::vector<std::optional<TrashRecord>> records(found.size());
            // The map runs over the numbers 0, 1, 2 and so on, one per item. Each task writes only
            // its own slot of records, so no lock is needed, and the call returns only when all
            // are done.
            std::vector<std::size_t> indexes(found.size());
            std::iota(indexes.begin(), indexes.end(), std::size_t(0));
            QtConcurrent::blockingMap(platform::workPool(), indexes, [&](std::size_t index) {
                const auto& item = found[index];
                try {
                    const auto info = platform::Trash::readInfo(
                        trash + QStringLiteral("/info/") + item.name() + QStringLiteral(".trashinfo"));
                    TrashRecord record;
                    record.trashed = item.url();
                    record.original = fileUrl(info.originalPath);
                    record.date = info.deletionDate;
                    // Kept with the record so that a later restore can name the very item that was
                    // listed, not just its path.
                    record.identity = storage::FileIdentity::ofPath(files + QLatin1Char('/') + item.name());
                    // Assigned last: if reading the info or the identity throws, the slot stays
                    // empty and no half-filled record gets through.
                    records[index] = std::move(record);
                } catch (const std::exception&) {
                    // No info, or a damaged one: the item is listed without
                    // an origin.
                }
            });
            TrashBrowser::Listing batch;
            // The hash is filled here, on one thread, after the parallel part has ended.
            for (auto& record : records) {
                if (record)
                    batch.infos.insert(record->trashed, std::move(*record));
            }
            // Moved out only now, because the tasks above still referred to its elements.
            batch.items = std::move(found);
            promise.addResult(std::move(batch));
        });
    } catch (const platform::SystemError& error) {
        // A volume without a Trash of ours is no failure.
        if (error.code() != ENOENT && error.code() != ENOTDIR) {
            TrashBrowser::Listing failed;
            failed.failures = 1;
            promise.addResult(std::move(failed));
        }
    } catch (const std::exception&) {
        // Any other error counts as a failed folder as well. Batches already handed over stay
        // valid, and the caller goes on with the next folder.
        TrashBrowser::Listing failed;
        failed.failures = 1;
        promise.addResult(std::move(failed));
    }
}

// Rows are published at most this often while a read runs.
constexpr qint64 publishInterval = 100;

} // namespace

// An empty trashFolders falls back to the folders found on the window's volumes. The watcher is a
// child of this object and lives as long as it does.
TrashBrowser::TrashBrowser(MainPageViewModel& window, TrashFolders trashFolders, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_trashFolders(trashFolders ? std::move(trashFolders) : TrashFolders(&defaultTrashFolders))
    , m_watcher(new QFutureWatcher<Listing>(this))
{
    connect(&m_window, &MainPageViewModel::operationsChanged, this, &TrashBrowser::queueChanged);
    // The signal covers a range with its end excluded: 3 and 5 mean results 3 and 4. They are
    // applied in that order.
    connect(m_watcher, &QFutureWatcher<Listing>::resultsReadyAt, this, [this](int begin, int end) {
        for (int index = begin; index < end; ++index)
            apply(m_watcher->resultAt(index));
    });
    connect(m_watcher, &QFutureWatcher<Listing>::finished, this, &TrashBrowser::finish);
    // Taken at the start so that an operation already running now is noticed when it ends.
    m_wasRunning = m_window.operationTitle().has_value();
    regroup();
}

TrashBrowser::~TrashBrowser()
{
    // The watcher is destroyed by the QObject base, after this class's own members are gone;
    // cutting the connections first keeps its signals from reaching them.
    m_watcher->disconnect(this);
}

void TrashBrowser::load()
{
    // A call during a running read is dropped, not queued: a second future would replace the first
    // one in the watcher.
    if (m_loading)
        return;
    m_loading = true;
    m_batches = 0;
    m_failures = 0;
    emit changed();
    // Asked for here, on the calling thread, so that the worker gets a plain list of its own and
    // needs neither the window nor this object.
    const QStringList folders = m_trashFolders(m_window.volumes());
    m_watcher->setFuture(QtConcurrent::run(platform::workPool(), [folders](QPromise<Listing>& promise) {
        for (const QString& folder : folders)
            listFolder(folder, promise);
    }));
}

void TrashBrowser::apply(Listing batch)
{
    m_failures += batch.failures;
    // The old rows are kept until the first batch arrives, so the view does not go blank while the
    // folders are opened.
    if (m_batches++ == 0) {
        m_items.clear();
        m_origins.clear();
    }
    TrashRegistry* registry = m_window.trashRegistry();
    for (auto& item : batch.items) {
        const QUrl url = item.url();
        // The registry's record wins; the info file is used only for items the registry does not
        // know.
        std::optional<TrashRecord> record = registry ? registry->original(url) : std::nullopt;
        if (!record) {
            const auto info = batch.infos.constFind(url);
            if (info != batch.infos.cend())
                record = *info;
        }
        if (record) {
            item.setOriginalLocation(record->original);
            item.setDeleted(record->date.isValid() ? std::optional(record->date) : std::nullopt);
            m_origins.insert(url, *record);
        } else {
            // Cleared explicitly, so that an item without a record shows no origin or date of
            // deletion. Its absence from m_origins is what the restore checks look at.
            item.setOriginalLocation(std::nullopt);
            item.setDeleted(std::nullopt);
        }
        m_items.push_back(std::move(item));
    }
    // The first rows show at once; later batches are gathered a while.
    if (m_batches == 1 || m_published.elapsed() >= publishInterval) {
        publish();
        m_published.start();
    }
}

// Keeps m_items itself in name order, hidden items included and folders mixed in; the order chosen
// for display is applied to a copy in regroup().
void TrashBrowser::publish()
{
    OrderRules byName;
    byName.includeHidden = true;
    byName.foldersFirst = false;
    m_items = orderItems(m_items, byName);
    regroup();
    emit changed();
}

void TrashBrowser::finish()
{
    // With no batch at all apply() never ran, so the items of the previous read have to be cleared
    // here.
    if (m_batches == 0) {
        m_items.clear();
        m_origins.clear();
    }
    QSet<QUrl> listed;
    for (const auto& item : m_items)
        listed.insert(item.url());
    // Drops selected URLs that are no longer listed, so that a later action cannot include items
    // that have left the Trash.
    m_selected.intersect(listed);
    m_message = m_failures < 1
        ? QString::fromUtf8(rememberedNote)
        : QString::number(m_failures)
            + QStringLiteral(" Trash location(s) could not be read. macOS may require Full Disk Access for Trash. "
                             "Items listed here remain available to manage.");
    // Reset before publishing, because listeners of changed() ask canRestoreAll(), which is false
    // while loading.
    m_loading = false;
    publish();
}

// Works on the items already read; the Trash itself is not listed again.
void TrashBrowser::setPresentation(const Presentation& presentation)
{
    m_presentation = presentation;
    regroup();
    emit changed();
}

void TrashBrowser::regroup()
{
    OrderRules rules;
    rules.includeHidden = true;
    const SettingsService* settings = m_window.settings();
    // Without a settings service neither folders nor files are put first.
    rules.foldersFirst = settings ? settings->foldersFirst() : false;
    rules.filesFirst = settings ? settings->filesFirst() : false;
    rules.sort = m_presentation.sort;
    rules.ascending = m_presentation.ascending;
    const auto sorted = orderItems(m_items, rules);
    m_groups = shared::ItemGrouping::groups(sorted, m_presentation.group, QDateTime::currentDateTime(),
        m_presentation.groupAscending, m_presentation.dateUnit);
    m_rows.clear();
    m_groupTitles.clear();
    // Flattens the groups into rows in the same order, and notes each item's group title by URL
    // for groupTitle().
    for (const auto& group : m_groups) {
        const QString title = group.localizedTitle(m_presentation.group);
        for (const auto& item : group.items()) {
            m_groupTitles.insert(item.url(), title);
            m_rows.push_back(item);
        }
    }
}

QString TrashBrowser::groupTitle(const QUrl& url) const
{
    if (m_presentation.group == shared::GroupField::none)
        return {};
    return m_groupTitles.value(url);
}

void TrashBrowser::setSelected(const QSet<QUrl>& urls)
{
    // An equal set sends no signal, which also ends the loop when a view sets the selection it has
    // just been told about.
    if (urls == m_selected)
        return;
    m_selected = urls;
    emit selectionChanged();
}

std::vector<shared::ListedItem> TrashBrowser::selection() const
{
    // The result follows the order of m_items, not the order of selecting, and leaves out selected
    // URLs that are not listed.
    std::vector<shared::ListedItem> chosen;
    for (const auto& item : m_items) {
        if (m_selected.contains(item.url()))
            chosen.push_back(item);
    }
    return chosen;
}

std::optional<TrashRecord> TrashBrowser::origin(const QUrl& url) const
{
    const auto found = m_origins.constFind(url);
    if (found == m_origins.cend())
        return std::nullopt;
    return *found;
}

bool TrashBrowser::idle() const
{
    return !m_window.operationTitle().has_value();
}

bool TrashBrowser::canRestoreAll() const
{
    // Refused during a read, when the list may still hold only some of the items.
    return idle() && !m_items.empty() && !m_loading;
}

bool TrashBrowser::canRestoreSelected() const
{
    const auto chosen = selection();
    if (!idle() || chosen.empty())
        return false;
    // One selected item without an origin is enough to refuse, since it has no place to go back
    // to; restoring to a chosen folder needs no origin.
    return std::all_of(chosen.begin(), chosen.end(), [this](const auto& item) { return m_origins.contains(item.url()); });
}

bool TrashBrowser::canRestoreTo() const
{
    return idle() && !selection().empty();
}

bool TrashBrowser::canDeleteSelected() const
{
    return canRestoreTo();
}

bool TrashBrowser::canEmpty() const
{
    return idle() && !m_items.empty();
}

void TrashBrowser::queueChanged()
{
    const bool running = m_window.operationTitle().has_value();
    // Only the change from running to idle reloads, as the operation may have altered the Trash.
    // Other changes just announce that the can...() answers may differ.
    const bool ended = m_wasRunning && !running;
    m_wasRunning = running;
    if (ended)
        load();
    else
        emit changed();
}

void TrashBrowser::enqueue(const QString& title, bool recordingUndo, PendingOperation::Action action)
{
    PendingOperation job;
    job.title = title;
    // The active pane is the one at the time of queueing; switching panes later does not change
    // it.
    job.pane = m_window.activePaneShared();
    job.recordingUndo = recordingUndo;
    job.action = std::move(action);
    m_window.enqueue(std::move(job));
}

void TrashBrowser::restoreOriginal(bool all)
{
    const auto candidates = all ? m_items : selection();
    std::vector<TrashRecord> records;
    for (const auto& item : candidates) {
        if (auto record = origin(item.url()))
            records.push_back(*record);
    }
    // Only a note: with 3 origins for 5 items, the message is set and those 3 are still restored.
    if (records.size() < candidates.size()) {
        m_message = QString::fromUtf8(missingOriginNote);
        emit changed();
    }
    if (records.empty())
        return;
    std::vector<UndoStep> steps;
    // Restoring is expressed as undo steps that move each item back to its origin, with the
    // identity read at listing.
    for (const auto& record : records)
        steps.push_back(UndoStep::move(record.trashed, record.original, record.identity));
    enqueue(QStringLiteral("Restoring from Trash"), true,
        [&window = m_window, steps, records](const platform::CancelToken& cancel) {
            // The continuation may run after the window is gone; the guarded pointer then reads as
            // null and the registry is left alone.
            const QPointer<MainPageViewModel> guard = &window;
            return window.storage().undo(steps, cancel).then(qApp, [guard, records](const OperationReport& done) {
                std::vector<QUrl> left;
                // The report names the places restored to, while the registry goes by the places
                // in the Trash, so the two are matched through each record. Items that failed keep
                // their registry entry.
                for (const auto& record : records) {
                    if (std::find(done.completed.begin(), done.completed.end(), record.original)
                        != done.completed.end())
                        left.push_back(record.trashed);
                }
                if (TrashRegistry* registry = guard ? guard->trashRegistry() : nullptr)
                    registry->remove(left);
                // The steps that moved items out are undone by moving them
                // back; what failed is reported, not kept for undo.
                OperationReport report;
                report.completed = done.completed;
                report.undo = done.inverse;
                report.errors = done.errors;
                return report;
            });
        });
}

void TrashBrowser::restoreTo()
{
    const auto& dialogs = m_window.services().dialogs;
    if (!dialogs)
        return;
    // The answer comes through a callback, by which time this object may be gone, hence the
    // guarded pointer. No folder means that the choice was cancelled.
    dialogs->choose(shared::NativeLocalization::text(QStringLiteral("Restore here")), true, std::nullopt,
        [self = QPointer(this)](std::optional<QUrl> folder) {
            if (!self || !folder)
                return;
            std::vector<QUrl> sources;
            // The selection is read when the folder has been chosen, so it is the one in force
            // then, and it may have become empty.
            for (const auto& item : self->selection())
                sources.push_back(item.url());
            if (sources.empty())
                return;
            self->enqueue(QStringLiteral("Restoring from Trash"), true,
                [&window = self->m_window, sources, destination = *folder](const platform::CancelToken& cancel) {
                    return window.storage()
                        .perform(storage::FileOperation::move, sources, destination, storage::ConflictPolicy::keepBoth,
                            {}, cancel)
                        .then(qApp, [guard = QPointer(&window), sources](const OperationReport& report) {
                            std::vector<QUrl> gone;
                            for (const QUrl& source : sources) {
                                // With keepBoth an item may arrive under another name, so the test
                                // looks at the source instead: one whose status can no longer be
                                // had counts as moved out, even if other items failed.
                                if (!platform::tryFileStatus(platform::Paths::localPath(source)))
                                    gone.push_back(source);
                            }
                            if (TrashRegistry* registry = guard ? guard->trashRegistry() : nullptr)
                                registry->remove(gone);
                            return report;
                        });
                });
        });
}

// Shared by deleting the selection and emptying the Trash. The URLs are fixed before the question
// is asked, so a selection or list that changes while the dialog is open does not alter what gets
// deleted.
void TrashBrowser::permanentlyDelete(const std::vector<QUrl>& urls)
{
    const auto& dialogs = m_window.services().dialogs;
    if (urls.empty() || !dialogs)
        return;
    Question question;
    question.message
        = shared::NativeLocalization::plural(QStringLiteral("NativePermanentlyDeleteCount"), qint64(urls.size()));
    question.informative
        = shared::NativeLocalization::text(QStringLiteral("These items will be removed from Trash. This cannot be undone."));
    question.buttons = {shared::NativeLocalization::text(QStringLiteral("Cancel")),
        shared::NativeLocalization::text(QStringLiteral("Delete permanently"))};
    // Button 0 is Cancel, so a plain confirmation of the default deletes nothing; only answer 1,
    // the second button, goes on.
    question.defaultButton = 0;
    dialogs->ask(question, [self = QPointer(this), urls](int answer) {
        if (!self || answer != 1)
            return;
        // Queued without undo recording, as there is nothing to bring the items back from.
        self->enqueue(QStringLiteral("Deleting permanently"), false,
            [&window = self->m_window, urls](const platform::CancelToken& cancel) {
                return window.storage().permanentlyDelete(urls, cancel).then(
                    qApp, [guard = QPointer(&window)](const OperationReport& report) {
                        // Only what was really deleted leaves the registry; an item that failed is
                        // still in the Trash and keeps its origin.
                        if (TrashRegistry* registry = guard ? guard->trashRegistry() : nullptr)
                            registry->remove(report.completed);
                        return report;
                    });
            });
    });
}

void TrashBrowser::deleteSelected()
{
    std::vector<QUrl> urls;
    for (const auto& item : selection())
        urls.push_back(item.url());
    permanentlyDelete(urls);
}

// Passes on the items listed at this moment, not the folders themselves: something trashed since
// the last read is not deleted.
void TrashBrowser::emptyTrash()
{
    std::vector<QUrl> urls;
    for (const auto& item : m_items)
        urls.push_back(item.url());
    permanentlyDelete(urls);
}

} // namespace tarnwick::model
