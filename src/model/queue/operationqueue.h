#pragma once
// One window's queue of file operations: first in, first out, one job at a
// time. Each job gets a history row ("Queued", "Running", then "Completed",
// "Completed with errors", "Cancelled" or "Failed") and operation log lines;
// when it ends the queue files its undo steps as one group, writes the
// status line, re-lists the panes, selects what it produced, shows the first
// errors in an alert and only after that alert starts the next job.
//
// Main thread only; every call returns at once. A job's action runs its work
// elsewhere and hands back a future; its progress callback may come from any
// thread and is applied on the main thread, and only while its job runs.
// The queue owns nothing of the window: what an ending does to the window
// goes through OperationQueueHost.

#include "model/window/windowservices.h"
#include "platform/cancel.h"
#include "storage/storagerecords.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::storage {
class StorageService;
}

namespace tarnwick::model {

class PaneViewModel;
class UndoJournal;

// One queued job. A waiting job keeps its pane and whatever its action
// captured alive until it runs or is cancelled.
struct PendingOperation {
    using Action = std::function<QFuture<storage::OperationReport>(const platform::CancelToken& cancel)>;

    QUuid id = QUuid::createUuid();
    // English; localized only where it is shown.
    QString title;
    std::shared_ptr<PaneViewModel> pane;
    bool recordingUndo = false;
    // Called when the job is cancelled while it waits.
    std::function<void()> onCancel;
    // Called when the job failed (not when cancelled), once its alert was
    // dismissed.
    std::function<void()> onFailure;
    // The work; the token is cancelled when the running job is cancelled.
    // A failed future ends the job "Failed".
    Action action;
};

// One row of the window's operation history.
struct OperationRecord {
    QUuid id;
    QString title;
    QDateTime date;
    // English state word, localized only where it is shown.
    QString state;
    QString detail;

    bool finished() const;
};

// What the end of a job does to its window.
class OperationQueueHost {
public:
    virtual ~OperationQueueHost() = default;
    virtual void setStatusMessage(const QString& message) = 0;
    // Re-lists every pane of every tab.
    virtual void refreshAll() = 0;
    // The completed items that lie in the pane's folder become its
    // selection; a pane without a local folder keeps its selection.
    virtual void selectCompleted(PaneViewModel* pane, const std::vector<QUrl>& completed) = 0;
    // Remembers where trashed items came from.
    virtual void recordTrashed(const std::vector<storage::UndoStep>& steps) = 0;
};

class OperationQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int alertLineLimit = 8;

    OperationQueue(OperationQueueHost& host, UndoJournal& journal, storage::StorageService& storage,
        std::shared_ptr<WindowDialogs> dialogs, QObject* parent = nullptr);
    ~OperationQueue() override;

    const std::optional<QUuid>& currentOperation() const { return m_currentOperation; }
    const std::vector<OperationRecord>& operationRecords() const { return m_records; }
    int queuedCount() const { return int(m_pending.size()); }
    // Present exactly while a job runs.
    const std::optional<QString>& operationTitle() const { return m_operationTitle; }
    double operationProgress() const { return m_progress; }
    bool isRunning() const { return m_operationTitle.has_value(); }

    void enqueue(PendingOperation job);
    // Cancels the running job with this id (it ends "Cancelled" once its
    // work notices), else the waiting one.
    void cancelJob(const QUuid& id);
    void cancelQueued(const QUuid& id);
    // Removes the rows in a final state.
    void clearFinished();
    // A running job's own progress: `done` of `total` (bytes or items),
    // with what it works on; ignored unless that job runs.
    void reportProgress(const QUuid& id, std::int64_t done, std::int64_t total, const QString& detail);

    // Copy, move or Trash of `urls` for `pane`. Copy and move into a folder
    // that holds some of the names ask first which policy to use; the job is
    // queued only after the answer, and not at all when it is "Cancel".
    void perform(storage::FileOperation operation, std::vector<QUrl> urls, std::optional<QUrl> destination,
        std::shared_ptr<PaneViewModel> pane);

    // The alert shown by the queue, localized here; `dismissed` runs when the
    // user closed it (at once without dialogs).
    void alert(const QString& title, const QString& message, std::function<void()> dismissed = {});

signals:
    // Any published member changed.
    void changed();

private:
    void start(PendingOperation job);
    void endWithReport(const PendingOperation& job, const storage::OperationReport& report);
    void endWithError(const PendingOperation& job, const QString& description);
    void resetAndContinue();
    void setOperation(const QUuid& id, const QString& state, const QString& detail);
    void queuePerform(storage::FileOperation operation, std::vector<QUrl> urls, std::optional<QUrl> destination,
        storage::ConflictPolicy conflict, std::shared_ptr<PaneViewModel> pane);
    void applyProgress(const QUuid& token, const QString& title, int done, int total, const QString& name);

    OperationQueueHost& m_host;
    UndoJournal& m_journal;
    storage::StorageService& m_storage;
    std::shared_ptr<WindowDialogs> m_dialogs;

    std::optional<QUuid> m_currentOperation;
    std::vector<OperationRecord> m_records;
    std::deque<PendingOperation> m_pending;
    std::optional<QString> m_operationTitle;
    double m_progress = 0;
    std::optional<platform::CancelToken> m_operationToken;
    QUuid m_operationID = QUuid::createUuid();
    bool m_counted = false;
};

// The id's stored text form: 36 upper-case characters with hyphens.
QString uuidText(const QUuid& id);

} // namespace tarnwick::model
