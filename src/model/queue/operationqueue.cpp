/*
 * Runs jobs through a chain of steps: enqueue starts a job or parks it, start launches its action
 * and hooks the future, endWithReport or endWithError records the outcome, and resetAndContinue
 * pulls the next job. m_operationTitle doubles as the busy flag: it stays set from start to
 * resetAndContinue, so also while an error alert is open. perform turns a request for copy, move
 * or Trash into such a job, after asking about name clashes. Callbacks that may outlive the queue
 * hold a QPointer and check it before they touch members.
 */
#include "model/queue/operationqueue.h"

#include "model/window/diagnosticsstore.h"
#include "model/queue/operationactivity.h"
#include "model/queue/undojournal.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "shared/visiblename.h"
#include "storage/storageservice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <sys/stat.h>

namespace tarnwick::model {

namespace {

using shared::NativeLocalization;
using storage::ConflictPolicy;
using storage::FileOperation;
using storage::OperationReport;

// These two words are also compared in finished(), so rows must store them in English, never
// localized.
const QString queued = QStringLiteral("Queued");
const QString running = QStringLiteral("Running");
// Lets through about ten progress reports a second.
constexpr qint64 progressIntervalMs = 100;

QString localized(const QString& english)
{
    return NativeLocalization::text(english);
}

// An item counts as present when its own attributes can be read, so a
// dangling link is a clash too.
bool present(const QString& path)
{
    struct stat status;
    return ::lstat(platform::Paths::encode(path).constData(), &status) == 0;
}

// Resolves dot segments first, so that /a/b/../c and /a/c compare as the same place.
QString standardizedPath(const QUrl& url)
{
    return platform::Paths::trimmed(platform::Paths::localPath(url.adjusted(QUrl::NormalizePathSegments)));
}

} // namespace

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool OperationRecord::finished() const
{
    // Every state word other than these two counts as final, so a new waiting or running state has
    // to be added here, or clearFinished() would drop its row.
    return state != queued && state != running;
}

OperationQueue::OperationQueue(OperationQueueHost& host, UndoJournal& journal, storage::StorageService& storage,
    std::shared_ptr<WindowDialogs> dialogs, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_journal(journal)
    , m_storage(storage)
    , m_dialogs(std::move(dialogs))
{
}

OperationQueue::~OperationQueue()
{
    // A queue destroyed in the middle of a job gives its count back here, because the job's
    // continuation then finds the QPointer null and returns without reaching resetAndContinue().
    if (m_counted)
        OperationActivity::shared().lower();
}

void OperationQueue::enqueue(PendingOperation job)
{
    m_records.push_back({job.id, job.title, QDateTime::currentDateTime(), queued, QString()});
    DiagnosticsStore::append(QStringLiteral("Queued ") + job.title);
    // Also true while the last job's error alert is open, so a job added then waits until the
    // alert is dismissed.
    if (m_operationTitle) {
        m_pending.push_back(std::move(job));
        emit changed();
        return;
    }
    start(std::move(job));
}

void OperationQueue::start(PendingOperation job)
{
    m_currentOperation = job.id;
    m_operationTitle = job.title;
    m_progress = 0;
    setOperation(job.id, running, QString());
    // One raise covers a whole run of jobs: three jobs back to back raise the count once and lower
    // it once, after the third.
    if (!m_counted) {
        OperationActivity::shared().raise();
        m_counted = true;
    }
    platform::CancelToken token;
    // The queue keeps its own copy of the token given to the action; cancelJob() cancels through
    // it, and the end methods read it to tell a cancelled job from a failed one.
    m_operationToken = token;
    emit changed();

    QFuture<OperationReport> future;
    try {
        future = job.action(token);
    } catch (const std::exception& error) {
        // An action that throws before it returns a future ends like a failed one, so the queue
        // still moves on to the next job.
        endWithError(job, platform::describe(error));
        return;
    }
    // Through the application object: a continuation checks its context on
    // the thread that finished the job, and a queue closed meanwhile with
    // its window would be posted to after it was freed.
    // A cancelled future runs no continuation: the job ends through the
    // handler of the cancelled chain instead.
    future.then(qApp, [this, self = QPointer(this), job](QFuture<OperationReport> done) {
        if (!self)
            return;
        try {
            // Rethrows a stored exception. A future cancelled before it had a
            // result (a chain whose context went away) has none to read.
            done.waitForFinished();
            if (done.resultCount() == 0) {
                endWithError(job, QStringLiteral("The operation failed."));
                return;
            }
            endWithReport(job, done.result());
        } catch (const std::exception& error) {
            endWithError(job, platform::describe(error));
        } catch (...) {
            endWithError(job, QStringLiteral("The operation failed."));
        }
    }).onCanceled(qApp, [this, self = QPointer(this), job = std::move(job)] {
        if (self)
            endWithError(job, QStringLiteral("The operation failed."));
    });
}

void OperationQueue::endWithReport(const PendingOperation& job, const OperationReport& report)
{
    // The token decides, not the report: a job cancelled after 3 of 10 items ends "Cancelled", yet
    // its 3 items are still counted in the status, and its undo steps are filed if it records
    // undo.
    const bool cancelled = m_operationToken && m_operationToken->isCancelled();
    if (job.recordingUndo)
        m_journal.file(report.undo);
    // The last progress report may still be on its way; an ended job is done.
    if (!cancelled)
        m_progress = 1.0;

    QString status = QString::number(report.completed.size()) + QStringLiteral(" item(s) completed");
    if (report.renamedCount >= 1)
        status += QStringLiteral(" · Both versions kept for ") + QString::number(report.renamedCount)
            + QStringLiteral(" name conflict(s)");
    m_host.setStatusMessage(status);

    // Errors without a single item done: nothing happened.
    const QString state = cancelled ? QStringLiteral("Cancelled")
        : report.errors.isEmpty()   ? QStringLiteral("Completed")
        : report.completed.empty()  ? QStringLiteral("Failed")
                                    : QStringLiteral("Completed with errors");
    // The row keeps every error, one per line below the status; the alert further down shows only
    // the first alertLineLimit of them.
    setOperation(job.id, state, (QStringList{status} + report.errors).join(QLatin1Char('\n')));

    m_host.refreshAll();
    m_host.selectCompleted(job.pane.get(), report.completed);

    DiagnosticsStore::append(
        QStringLiteral("Completed %1 items; %2 errors").arg(report.completed.size()).arg(report.errors.size()));

    // The next job starts from the dismissal handler, not from here. The queue is reset before
    // onFailure runs, so a job enqueued by that handler meets a queue that has already moved on.
    // onFailure runs even when the queue is gone by then.
    if (!report.errors.isEmpty() && !cancelled) {
        alert(QStringLiteral("Some items couldn’t be completed"),
            report.errors.mid(0, alertLineLimit).join(QLatin1Char('\n')),
            [self = QPointer(this), failed = job.onFailure] {
                if (self)
                    self->resetAndContinue();
                if (failed)
                    failed();
            });
        return;
    }
    resetAndContinue();
}

void OperationQueue::endWithError(const PendingOperation& job, const QString& description)
{
    // A cancelled job may end as an exception or a cancelled future too; it then gets no alert,
    // onFailure is not called, and the next job starts at once.
    const bool cancelled = m_operationToken && m_operationToken->isCancelled();
    setOperation(job.id, cancelled ? QStringLiteral("Cancelled") : QStringLiteral("Failed"), localized(description));
    m_host.refreshAll();
    if (!cancelled) {
        alert(QStringLiteral("Operation failed"), description, [self = QPointer(this), failed = job.onFailure] {
            if (self)
                self->resetAndContinue();
            if (failed)
                failed();
        });
        return;
    }
    resetAndContinue();
}

void OperationQueue::resetAndContinue()
{
    m_currentOperation.reset();
    m_operationTitle.reset();
    m_operationToken.reset();
    // A fresh id makes applyProgress() drop reports of the ended job that are still waiting in the
    // event loop.
    m_operationID = QUuid::createUuid();
    if (!m_pending.empty()) {
        // Taken off the list before start(), so that queuedCount() no longer includes the job when
        // start() emits changed().
        PendingOperation next = std::move(m_pending.front());
        m_pending.pop_front();
        // The next job raises nothing: the count stays above 0 between jobs.
        start(std::move(next));
        return;
    }
    if (m_counted) {
        m_counted = false;
        OperationActivity::shared().lower();
    }
    emit changed();
}

void OperationQueue::setOperation(const QUuid& id, const QString& state, const QString& detail)
{
    DiagnosticsStore::append(uuidText(id) + QLatin1Char(' ') + state);
    // Without a matching row the state is still logged and changed() still emitted.
    for (auto& record : m_records) {
        if (record.id == id) {
            record.state = state;
            record.detail = detail;
            break;
        }
    }
    emit changed();
}

void OperationQueue::cancelJob(const QUuid& id)
{
    if (m_currentOperation == id) {
        // Only asks the work to stop. The row stays "Running" and the queue stays busy until the
        // job's future ends.
        if (m_operationToken)
            m_operationToken->cancel();
        m_host.setStatusMessage(QStringLiteral("Cancelling the current operation…"));
        return;
    }
    cancelQueued(id);
}

void OperationQueue::cancelQueued(const QUuid& requested)
{
    // The caller's id may live in what the cancel handler resets.
    const QUuid id = requested;
    auto found = std::find_if(m_pending.begin(), m_pending.end(), [&](const auto& job) { return job.id == id; });
    if (found == m_pending.end())
        return;
    if (found->onCancel)
        found->onCancel();
    // Searches by id again instead of erasing `found`, since the handler may have changed
    // m_pending and left the iterator invalid.
    std::erase_if(m_pending, [&](const auto& job) { return job.id == id; });
    setOperation(id, QStringLiteral("Cancelled"), QStringLiteral("Cancelled before starting. No files were changed."));
}

void OperationQueue::clearFinished()
{
    std::erase_if(m_records, [](const auto& record) { return record.finished(); });
    emit changed();
}

void OperationQueue::alert(const QString& title, const QString& message, std::function<void()> dismissed)
{
    if (!dismissed)
        dismissed = [] {};
    // Without dialogs the handler runs at once; the end methods rely on that, as the queue
    // continues only from it.
    if (!m_dialogs) {
        dismissed();
        return;
    }
    m_dialogs->alert(localized(title), localized(message), std::move(dismissed));
}

void OperationQueue::perform(FileOperation operation, std::vector<QUrl> urls, std::optional<QUrl> destination,
    std::shared_ptr<PaneViewModel> pane)
{
    // Only local items reach the storage service.
    std::erase_if(urls, [](const QUrl& url) { return !url.isLocalFile(); });
    // A destination that is not local drops the whole request, whereas single items that are not
    // local are just left out.
    if (destination && !destination->isLocalFile())
        return;
    if (urls.empty())
        return;
    // Trash, or a request without a destination, has no target names to compare, so it is queued
    // without a question.
    if (operation == FileOperation::trash || !destination) {
        queuePerform(operation, std::move(urls), destination, ConflictPolicy::keepBoth, std::move(pane));
        return;
    }
    const QString folder = platform::Paths::localPath(*destination);
    QStringList clashes;
    for (const auto& url : urls) {
        const QString name = platform::Paths::lastComponent(platform::Paths::localPath(url));
        const QString target = folder + QLatin1Char('/') + name;
        // An item whose target is itself, such as /a/x copied into /a, is no clash: replacing or
        // skipping would make no sense there, and it goes on under keepBoth.
        if (present(target) && standardizedPath(url) != standardizedPath(platform::Paths::fileUrl(target)))
            clashes << name;
    }
    if (clashes.isEmpty()) {
        queuePerform(operation, std::move(urls), destination, ConflictPolicy::keepBoth, std::move(pane));
        return;
    }
    // With clashes and nobody to ask, nothing is queued; no policy is chosen on the user's behalf.
    if (!m_dialogs)
        return;
    Question question;
    question.message
        = localized(QString::number(clashes.size()) + QStringLiteral(" destination name(s) already exist"));
    QStringList names;
    // The message above gives the full number of clashes, but only the first five names are
    // listed.
    for (const auto& name : clashes.mid(0, 5))
        names << shared::visibleName(name);
    question.informative = names.join(QLatin1Char('\n')) + QStringLiteral("\n\n")
        + localized(
            QStringLiteral("Keep both creates numbered names. Replace moves previous versions to Trash and supports "
                           "Undo. Folders are replaced as a whole."));
    question.buttons = {localized(QStringLiteral("Keep both")), localized(QStringLiteral("Replace")),
        localized(QStringLiteral("Skip existing")), localized(QStringLiteral("Cancel"))};
    // The position of "Cancel" in the buttons above.
    question.cancelButton = 3;
    m_dialogs->ask(question,
        [self = QPointer(this), operation, urls = std::move(urls), destination, pane = std::move(pane)](int answer) {
            // In the order of the first three buttons, as the answer is used as the index: 1 is
            // "Replace". Cancel (3) and negative answers queue nothing. Keep this list, the
            // buttons and the range check in step.
            static const ConflictPolicy policies[]
                = {ConflictPolicy::keepBoth, ConflictPolicy::replace, ConflictPolicy::skip};
            if (!self || answer < 0 || answer > 2)
                return;
            self->queuePerform(operation, urls, destination, policies[answer], pane);
        });
}

void OperationQueue::queuePerform(FileOperation operation, std::vector<QUrl> urls, std::optional<QUrl> destination,
    ConflictPolicy conflict, std::shared_ptr<PaneViewModel> pane)
{
    const QString title = operation == FileOperation::copy ? QStringLiteral("Copying")
        : operation == FileOperation::move                 ? QStringLiteral("Moving")
                                                           : QStringLiteral("Moving to Trash");
    // Separate from the job's own id: it marks the progress reports of this one run and becomes
    // m_operationID only when the action starts.
    const QUuid token = QUuid::createUuid();
    PendingOperation job;
    job.title = title;
    job.pane = std::move(pane);
    job.recordingUndo = true;
    job.action = [self = QPointer(this), &storage = m_storage, token, title, operation, urls = std::move(urls),
                     destination, conflict](const platform::CancelToken& cancel) {
        if (self)
            self->m_operationID = token;
        // Called on the storage thread for every item: only a few reports a
        // second (and the first and last) cross to the main thread, so that
        // thousands of small items do not wake it thousands of times.
        auto progress = [self, token, title, since = std::optional<QElapsedTimer>()](
                            int done, int total, const QString& name) mutable {
            // The timer is empty until the first report, which therefore passes. Item 40 of 1000,
            // 30 ms after the last report sent, is dropped; item 1000 of 1000 passes whatever the
            // time.
            if (since && done < total && since->elapsed() < progressIntervalMs)
                return;
            since.emplace();
            since->start();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, token, title, done, total, name] {
                    if (self)
                        self->applyProgress(token, title, done, total, name);
                },
                Qt::QueuedConnection);
        };
        auto future = storage.perform(operation, urls, destination, conflict, progress, cancel);
        if (operation != FileOperation::trash)
            return future;
        // start() attaches its continuation to the future returned here, so the origins of trashed
        // items are recorded before the job's ending re-lists the panes.
        return future.then(qApp, [self](const OperationReport& report) {
            if (self)
                self->m_host.recordTrashed(report.undo);
            return report;
        });
    };
    enqueue(std::move(job));
}

void OperationQueue::applyProgress(const QUuid& token, const QString& title, int done, int total, const QString& name)
{
    // Drops reports from a run that is no longer current.
    if (m_operationID != token || !m_operationTitle)
        return;
    // 3 of 12 gives 0.25; the lower bound of 1 keeps a total of 0 from dividing by zero.
    m_progress = double(done) / double(std::max(total, 1));
    m_operationTitle = name.isEmpty() ? title : title + QStringLiteral(" · ") + name;
    emit changed();
}

void OperationQueue::reportProgress(const QUuid& id, std::int64_t done, std::int64_t total, const QString& detail)
{
    if (m_currentOperation != id || !m_operationTitle)
        return;
    const auto record = std::find_if(
        m_records.begin(), m_records.end(), [&](const OperationRecord& candidate) { return candidate.id == id; });
    // Starts from the row's plain title, because m_operationTitle may already carry the previous
    // detail and details would pile up.
    const QString title = record == m_records.end() ? *m_operationTitle : record->title;
    // Clamped to 0 to 1: 50 of 200 gives 0.25, 250 of 200 gives 1, and an unknown total of 0 or
    // less shows 0.
    m_progress = total > 0 ? double(std::clamp<std::int64_t>(done, 0, total)) / double(total) : 0;
    m_operationTitle = detail.isEmpty() ? title : title + QStringLiteral(" · ") + detail;
    emit changed();
}

} // namespace tarnwick::model
