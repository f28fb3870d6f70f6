// One window's operation queue: order and states while questions and alerts
// wait for the user, what an ending files and reports, cancellation, and
// copy, move and Trash through the real storage service on real files.

#include "model/modeltesting.h"

#include "model/window/diagnosticsstore.h"
#include "model/queue/operationactivity.h"
#include "model/queue/operationqueue.h"
#include "model/queue/undojournal.h"
#include "platform/trash.h"
#include "platform/userdefaults.h"
#include "storage/storageservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using storage::FileOperation;
using storage::OperationReport;
using storage::UndoStep;

namespace {

// What the window does at the end of a job, written down.
class RecordingHost : public OperationQueueHost {
public:
    // Holds the latest message only; the cancellation test relies on seeing one replaced by the
    // next.
    QString status;
    int refreshes = 0;
    // One entry for each call, so an ending that completed nothing still leaves an empty list
    // here.
    std::vector<std::vector<QUrl>> selections;
    std::vector<UndoStep> trashed;

    void setStatusMessage(const QString& message) override { status = message; }
    void refreshAll() override { ++refreshes; }
    void selectCompleted(PaneViewModel*, const std::vector<QUrl>& completed) override
    {
        selections.push_back(completed);
    }
    void recordTrashed(const std::vector<UndoStep>& steps) override
    {
        trashed.insert(trashed.end(), steps.begin(), steps.end());
    }
};

// The queue is declared last because it is handed the host, journal, storage and dialogs: members
// are built in this order and destroyed in reverse, so it goes before the things it uses. The
// settings live in a file of the temporary folder, which keeps each test's undo journal apart.
class OperationQueueTest : public TempFolderTest {
protected:
    platform::UserDefaults defaults{temp.file(QStringLiteral("defaults.json"))};
    UndoJournal journal{defaults};
    storage::StorageService storage;
    RecordingHost host;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    OperationQueue queue{host, journal, storage, dialogs};

    // A job whose work the test ends; `started` counts its starts.
    PendingOperation held(
        const QString& title, HeldWork<OperationReport>& work, int* started = nullptr, bool recordingUndo = true)
    {
        PendingOperation job;
        job.title = title;
        job.recordingUndo = recordingUndo;
        // The work is captured by reference, so the HeldWork must outlive the job. The token is
        // ignored: cancelling such a job doesn't end it, and the test decides when the work
        // notices.
        job.action = [&work, started](const platform::CancelToken&) {
            if (started)
                ++*started;
            return work.future();
        };
        return job;
    }
    // An unknown id gives a text that matches no state, so a wrong expectation reads clearly in
    // the failure output.
    QString state(const QUuid& id) const
    {
        for (const auto& record : queue.operationRecords())
            if (record.id == id)
                return record.state;
        return QStringLiteral("(none)");
    }
    // The id must belong to a job that already has a record, since the result of the search is
    // used as it is. state() is the one to ask when that is in doubt.
    const OperationRecord& record(const QUuid& id) const
    {
        return *std::find_if(queue.operationRecords().begin(), queue.operationRecords().end(),
            [&](const auto& r) { return r.id == id; });
    }
    // Flushes first, so that lines still waiting to be written are in the file. A log that can't
    // be opened counts as empty, which is what the tests for refused requests expect.
    static QStringList logLines()
    {
        DiagnosticsStore::flush();
        QFile file(DiagnosticsStore::logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        // Drops the first word of a line: "DATE Queued Copying" becomes "Queued Copying".
        for (const auto& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
            lines << line.section(u' ', 1); // without the date
        return lines;
    }
    QString path(const QString& relative) const { return temp.file(relative); }
    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(temp.file(relative)); }
};

// The number of undo steps is independent of the number of completed items, so a test can have
// finished work with nothing to undo. Each error is a single line, which the tests that count
// lines depend on.
OperationReport reportWith(int completed, int errors = 0, int renamed = 0, int steps = 1)
{
    OperationReport report;
    for (int n = 0; n < completed; ++n)
        report.completed.push_back(QUrl::fromLocalFile(QStringLiteral("/tmp/done%1").arg(n)));
    for (int n = 0; n < errors; ++n)
        report.errors << QStringLiteral("item%1: refused").arg(n);
    for (int n = 0; n < steps; ++n)
        report.undo.push_back(UndoStep::trash(QUrl::fromLocalFile(QStringLiteral("/tmp/done%1").arg(n)), std::nullopt));
    report.renamedCount = renamed;
    return report;
}

} // namespace

TEST_F(OperationQueueTest, JobsRunOneAtATimeInOrderAndWaitForTheAlertOfTheOneBefore)
{
    // Alerts now stay open until dismissNext(), so the time between the end of one job and the
    // start of the next can be examined.
    dialogs->dismissAlertsAtOnce = false;
    HeldWork<OperationReport> first, second, third;
    int startedFirst = 0, startedSecond = 0, startedThird = 0;
    auto a = held(QStringLiteral("Copying"), first, &startedFirst);
    auto b = held(QStringLiteral("Moving"), second, &startedSecond);
    auto c = held(QStringLiteral("Renaming x"), third, &startedThird);
    // A job has its id from the moment it is made, and its record in the queue carries the same
    // one.
    const QUuid idA = a.id, idB = b.id, idC = c.id;

    queue.enqueue(a);
    // An idle queue starts the job within enqueue itself, so nothing has to be waited for. The
    // running job is not included in queuedCount().
    EXPECT_EQ(state(idA), u"Running"_qs);
    EXPECT_EQ(queue.queuedCount(), 0);
    EXPECT_EQ(OperationActivity::shared().count(), 1);
    queue.enqueue(b);
    queue.enqueue(c);
    EXPECT_EQ(queue.queuedCount(), 2);
    EXPECT_EQ(state(idB), u"Queued"_qs);
    EXPECT_EQ(state(idC), u"Queued"_qs);

    first.finish(reportWith(2, 1));
    ASSERT_TRUE(waitUntil([&] { return dialogs->heldAlerts.size() == 1; }));
    EXPECT_EQ(state(idA), u"Completed with errors"_qs);
    EXPECT_EQ(dialogs->alerts.back().title, u"Some items couldn’t be completed"_qs);
    // While the alert is open nothing else starts, whatever else runs.
    settle();
    EXPECT_EQ(startedSecond, 0);
    EXPECT_EQ(state(idB), u"Queued"_qs);
    EXPECT_EQ(queue.queuedCount(), 2);
    // The work is over, but the job counts as running until its alert is closed.
    EXPECT_TRUE(queue.isRunning());

    dialogs->dismissNext();
    // Closing the alert starts the next job within the same call.
    EXPECT_EQ(startedSecond, 1);
    EXPECT_EQ(state(idB), u"Running"_qs);
    EXPECT_EQ(queue.queuedCount(), 1);
    EXPECT_EQ(OperationActivity::shared().count(), 1) << "no drop to zero between two jobs";

    second.fail(platform::Error(QStringLiteral("The disk is gone.")));
    ASSERT_TRUE(waitUntil([&] { return dialogs->heldAlerts.size() == 1; }));
    EXPECT_EQ(state(idB), u"Failed"_qs);
    EXPECT_EQ(record(idB).detail, u"The disk is gone."_qs);
    EXPECT_EQ(dialogs->alerts.back().title, u"Operation failed"_qs);
    // A failed job holds the queue behind its alert just as one with item errors does, and its
    // failure doesn't drop the jobs after it.
    EXPECT_EQ(startedThird, 0);
    dialogs->dismissNext();

    EXPECT_EQ(state(idC), u"Running"_qs);
    third.finish(reportWith(1));
    ASSERT_TRUE(waitUntil([&] { return !queue.isRunning(); }));
    EXPECT_EQ(state(idC), u"Completed"_qs);
    EXPECT_EQ(OperationActivity::shared().count(), 0);
    // One refresh for each ending, the failed one included, since a failure may come after part of
    // the work was done.
    EXPECT_EQ(host.refreshes, 3);
    // Copying and Renaming file one group each; that Copying had an item error doesn't matter.
    EXPECT_EQ(journal.undo().size(), 2u) << "the failed job files nothing";

    // Being queued is logged by title, later states by id. An ending with a report adds a line of
    // counts; the failed job had no report and so has no such line.
    EXPECT_EQ(logLines(),
        (QStringList{u"Queued Copying"_qs, uuidText(idA) + u" Running"_qs, u"Queued Moving"_qs, u"Queued Renaming x"_qs,
            uuidText(idA) + u" Completed with errors"_qs, u"Completed 2 items; 1 errors"_qs,
            uuidText(idB) + u" Running"_qs, uuidText(idB) + u" Failed"_qs, uuidText(idC) + u" Running"_qs,
            uuidText(idC) + u" Completed"_qs, u"Completed 1 items; 0 errors"_qs}));
}

TEST_F(OperationQueueTest, AnEndingWritesStatusDetailAndTheFirstEightErrors)
{
    struct Case {
        int completed, errors, renamed;
        QString status;
        bool alert;
        QString state;
    };
    // An alert appears as soon as there is one error. The state then depends on whether anything
    // was completed: 1 done with 9 errors is "Completed with errors", 0 done with 1 error is
    // "Failed". Name conflicts change just the status text.
    const Case cases[] = {
        {3, 0, 0, u"3 item(s) completed"_qs, false, u"Completed"_qs},
        {5, 0, 2, u"5 item(s) completed · Both versions kept for 2 name conflict(s)"_qs, false, u"Completed"_qs},
        {1, 9, 0, u"1 item(s) completed"_qs, true, u"Completed with errors"_qs},
        // Nothing done at all (a folder moved into itself, say).
        {0, 1, 0, u"0 item(s) completed"_qs, true, u"Failed"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        HeldWork<OperationReport> work;
        auto job = held(QStringLiteral("Copying"), work);
        int failures = 0;
        job.onFailure = [&] { ++failures; };
        const QUuid id = job.id;
        // Alerts pile up over the cases, so the count before this one is the base for the
        // comparison.
        const auto alertsBefore = dialogs->alerts.size();
        queue.enqueue(job);
        work.finish(reportWith(c.completed, c.errors, c.renamed));
        ASSERT_TRUE(waitUntil([&] { return !queue.isRunning(); }));
        EXPECT_EQ(host.status, c.status);
        EXPECT_EQ(state(id), c.state);
        // Item errors tell the job's own handler once the alert is closed.
        EXPECT_EQ(failures, c.errors > 0 ? 1 : 0);
        const QStringList detail = record(id).detail.split(u'\n');
        // The detail holds the status line followed by all errors, one to a line: 9 errors make 10
        // lines, while the alert for the same job stops at 8.
        EXPECT_EQ(detail.size(), 1 + c.errors);
        EXPECT_EQ(detail.front(), c.status);
        EXPECT_EQ(dialogs->alerts.size(), alertsBefore + (c.alert ? 1 : 0));
        if (c.alert) {
            // The first eight errors at most.
            EXPECT_EQ(dialogs->alerts.back().message.split(u'\n').size(), std::min(c.errors, 8));
        }
        // Completed items are handed over for selection even when there are none, which gives an
        // empty list.
        EXPECT_EQ(host.selections.back().size(), std::size_t(c.completed));
    }
}

TEST_F(OperationQueueTest, OnlyUndoRecordingJobsWithStepsFileAGroup)
{
    // Starts with one redo group, so it becomes visible when filing a new undo group clears the
    // redo side.
    journal.setRedo({{UndoStep::trash(url(u"r"_qs), std::nullopt)}});
    struct Case {
        bool recording;
        int steps;
        std::size_t undoGroups, redoGroups;
    };
    // The journal is shared by the three cases, so their order matters: a job not recording undo
    // and one without steps leave both sides alone, and only the last files a group and empties
    // the redo list.
    const Case cases[] = {{false, 2, 0, 1}, {true, 0, 0, 1}, {true, 2, 1, 0}};
    for (const auto& c : cases) {
        HeldWork<OperationReport> work;
        queue.enqueue(held(QStringLiteral("Job"), work, nullptr, c.recording));
        work.finish(reportWith(1, 0, 0, c.steps));
        ASSERT_TRUE(waitUntil([&] { return !queue.isRunning(); }));
        EXPECT_EQ(journal.undo().size(), c.undoGroups);
        EXPECT_EQ(journal.redo().size(), c.redoGroups);
    }
}

TEST_F(OperationQueueTest, CancellingTheRunningJobEndsItCancelledWithoutAlertButFilesWhatWasDone)
{
    HeldWork<OperationReport> work;
    bool onCancelRan = false;
    platform::CancelToken seen;
    auto job = held(QStringLiteral("Copying"), work);
    job.onCancel = [&] { onCancelRan = true; };
    auto action = job.action;
    // Wraps the held action to keep the token the queue passes in. The copy shares its state with
    // the original, so it shows the cancellation that comes later.
    job.action = [&, action](const platform::CancelToken& cancel) {
        seen = cancel;
        return action(cancel);
    };
    const QUuid id = job.id;
    queue.enqueue(job);
    queue.cancelJob(id);
    EXPECT_TRUE(seen.isCancelled());
    EXPECT_EQ(host.status, u"Cancelling the current operation…"_qs);
    EXPECT_EQ(state(id), u"Running"_qs) << "the job runs until its work notices";

    // Two items were done and three refused. Without the cancellation this would bring up an alert
    // and end as "Completed with errors".
    work.finish(reportWith(2, 3));
    ASSERT_TRUE(waitUntil([&] { return !queue.isRunning(); }));
    EXPECT_EQ(state(id), u"Cancelled"_qs);
    EXPECT_TRUE(dialogs->alerts.empty());
    // This handler is meant for a job cancelled before it started; a running job ends through its
    // work instead.
    EXPECT_FALSE(onCancelRan);
    // The two finished items stay where they are, so their undo steps must be filed all the same.
    EXPECT_EQ(journal.undo().size(), 1u);
    EXPECT_EQ(host.status, u"2 item(s) completed"_qs);
}

TEST_F(OperationQueueTest, AJobWhoseWorkEndsWithoutAResultEndsFailedOrCancelledAndTheNextRuns)
{
    // Work that ends with no result: finished bare, or cancelled as a chain
    // whose context went away is.
    for (const bool chainCancelled : {false, true})
        for (const bool cancelledByUser : {false, true}) {
            SCOPED_TRACE(testing::Message() << chainCancelled << cancelledByUser);
            // Shared, because the action is copied along with the job while the test ends the same
            // promise from outside.
            auto promise = std::make_shared<QPromise<OperationReport>>();
            PendingOperation job;
            job.title = QStringLiteral("Uploading");
            job.action = [promise](const platform::CancelToken&) {
                promise->start();
                return promise->future();
            };
            const QUuid id = job.id;
            HeldWork<OperationReport> after;
            int startedAfter = 0;
            const auto alertsBefore = dialogs->alerts.size();
            queue.enqueue(job);
            queue.enqueue(held(QStringLiteral("Next"), after, &startedAfter));
            if (cancelledByUser)
                queue.cancelJob(id);
            // Cancelling the future here is not the user's cancellation: the queue sees a future
            // that ends without a result in both rounds and must not ask for one.
            if (chainCancelled)
                promise->future().cancel();
            promise->finish();
            // The next job starting is the main point, as a result that never comes could
            // otherwise leave the queue waiting for good.
            ASSERT_TRUE(waitUntil([&] { return startedAfter == 1; }));
            // What the user asked for decides the state, and not how the future ended. A cancelled
            // future without a user's request is a failure and gets an alert.
            EXPECT_EQ(state(id), cancelledByUser ? u"Cancelled"_qs : u"Failed"_qs);
            EXPECT_EQ(dialogs->alerts.size(), alertsBefore + (cancelledByUser ? 0 : 1));
            after.finish(reportWith(1));
            ASSERT_TRUE(waitUntil([&] { return !queue.isRunning(); }));
        }
}

TEST_F(OperationQueueTest, CancellingAWaitingJobRunsItsCancelHandlerOnceAndNeverStartsIt)
{
    HeldWork<OperationReport> running, waiting, after;
    int started = 0, cancels = 0;
    queue.enqueue(held(QStringLiteral("First"), running));
    auto job = held(QStringLiteral("Second"), waiting, &started);
    // The id the canceller hands in is what its handler resets, as a
    // browser holding the id of its queued job does.
    std::optional<QUuid> holder = job.id;
    job.onCancel = [&] {
        ++cancels;
        holder.reset();
    };
    const QUuid id = job.id;
    queue.enqueue(job);
    auto third = held(QStringLiteral("Third"), after);
    const QUuid thirdId = third.id;
    queue.enqueue(third);

    // The argument refers into `holder`, which the handler empties during this very call, so the
    // queue can't count on reading the id through it afterwards.
    queue.cancelJob(*holder);
    // The job has already left the waiting list, so cancelling it by the other way finds nothing
    // and the handler isn't run again.
    queue.cancelQueued(id);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(queue.queuedCount(), 1);
    EXPECT_EQ(state(id), u"Cancelled"_qs);
    EXPECT_EQ(record(id).detail, u"Cancelled before starting. No files were changed."_qs);

    running.finish(reportWith(1));
    // The cancelled job is passed over and the third takes its turn.
    ASSERT_TRUE(waitUntil([&] { return state(thirdId) == u"Running"_qs; }));
    EXPECT_EQ(started, 0);

    // Removes the completed first job and the cancelled second one; the running job keeps its
    // record.
    queue.clearFinished();
    ASSERT_EQ(queue.operationRecords().size(), 1u);
    EXPECT_EQ(queue.operationRecords().front().id, thirdId);
    after.finish(reportWith(1));
    ASSERT_TRUE(waitUntil([&] { return !queue.isRunning(); }));
}

TEST_F(OperationQueueTest, CopyIntoAFolderAsksAboutClashingNamesBeforeQueuing)
{
    makeFolder(path(u"src"_qs));
    makeFolder(path(u"dst"_qs));
    std::vector<QUrl> sources;
    for (int n = 0; n < 7; ++n) {
        const QString name = QStringLiteral("f%1.txt").arg(n);
        writeFile(path(u"src/"_qs + name), "new");
        // f0 to f5 exist on both sides, while f6 is new. The link added below makes the seventh
        // clash, so eight sources give a question about 7 names.
        if (n < 6)
            writeFile(path(u"dst/"_qs + name), "old");
        sources.push_back(url(u"src/"_qs + name));
    }
    // A dangling link is a name that exists, too.
    ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(path(u"dst/link"_qs)).constData()), 0);
    // A check that follows links would find no target and report the name as free, and the count
    // in the question would be 6.
    ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(path(u"src/link"_qs)).constData()), 0);
    sources.push_back(url(u"src/link"_qs));

    dialogs->answers = {3}; // Cancel
    queue.perform(FileOperation::copy, sources, url(u"dst"_qs), nullptr);
    ASSERT_EQ(dialogs->questions.size(), 1u);
    const auto& question = dialogs->questions.back().question;
    EXPECT_EQ(question.message, u"7 destination name(s) already exist"_qs);
    // Five of the seven names are listed, then a blank line and the explanation of the choices.
    EXPECT_TRUE(question.informative.startsWith(u"f0.txt\nf1.txt\nf2.txt\nf3.txt\nf4.txt\n\nKeep both"_qs));
    EXPECT_EQ(question.buttons, (QStringList{u"Keep both"_qs, u"Replace"_qs, u"Skip existing"_qs, u"Cancel"_qs}));
    EXPECT_EQ(question.cancelButton, 3) << "Escape cancels";
    // The question comes before the job is made, so cancelling it leaves neither a record nor a
    // line in the log.
    EXPECT_TRUE(queue.operationRecords().empty());
    EXPECT_TRUE(logLines().isEmpty());

    dialogs->answers = {2}; // Skip existing
    queue.perform(FileOperation::copy, sources, url(u"dst"_qs), nullptr);
    // Both conditions are needed: right after perform() the queue may have no job yet and would
    // look idle.
    ASSERT_TRUE(waitUntil([&] { return !queue.operationRecords().empty() && !queue.isRunning(); }));
    // Skipping spares just the clashing names: f0 keeps its old content, while f6, which had no
    // counterpart, is copied.
    EXPECT_EQ(readFile(path(u"dst/f0.txt"_qs)), "old");
    EXPECT_EQ(readFile(path(u"dst/f6.txt"_qs)), "new");
    EXPECT_EQ(queue.operationRecords().back().title, u"Copying"_qs);
    EXPECT_DOUBLE_EQ(queue.operationProgress(), 1.0);
}

TEST_F(OperationQueueTest, DuplicatingIntoTheSameFolderAsksNothingAndKeepsBoth)
{
    makeFolder(path(u"dst"_qs));
    writeFile(path(u"dst/a.txt"_qs), "a");
    queue.perform(FileOperation::copy, {url(u"dst/a.txt"_qs)}, url(u"dst"_qs), nullptr);
    // The source is its own clash here, and replacing or skipping it would make no sense, so a
    // second name is chosen without asking. The status still counts it as a name conflict.
    EXPECT_TRUE(dialogs->questions.empty());
    ASSERT_TRUE(waitUntil([&] { return !queue.operationRecords().empty() && !queue.isRunning(); }));
    EXPECT_EQ(readFile(path(u"dst/a (2).txt"_qs)), "a");
    EXPECT_EQ(host.status, u"1 item(s) completed · Both versions kept for 1 name conflict(s)"_qs);
    ASSERT_EQ(journal.undo().size(), 1u);
}

TEST_F(OperationQueueTest, TrashNeverAsksAndTellsTheHostWhereItemsCameFrom)
{
    makeFolder(path(u"dst"_qs));
    writeFile(path(u"dst/a.txt"_qs), "a");
    queue.perform(FileOperation::trash, {url(u"dst/a.txt"_qs)}, std::nullopt, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !queue.operationRecords().empty() && !queue.isRunning(); }));
    EXPECT_TRUE(dialogs->questions.empty());
    EXPECT_EQ(queue.operationRecords().back().title, u"Moving to Trash"_qs);
    EXPECT_FALSE(QFileInfo::exists(path(u"dst/a.txt"_qs)));
    ASSERT_EQ(host.trashed.size(), 1u);
    // The step handed to the host is the way back: from the item's place in the Trash to its
    // former path. as() gives null for a step of another kind, hence the check before it is used.
    const auto* move = host.trashed.front().as<UndoStep::Move>();
    ASSERT_NE(move, nullptr);
    EXPECT_TRUE(move->from.toLocalFile().startsWith(platform::Trash::homeTrash() + u"/files/"_qs));
    EXPECT_EQ(move->to, url(u"dst/a.txt"_qs));
}

TEST_F(OperationQueueTest, NothingButLocalFilesReachesTheStorageService)
{
    // An empty list, a source inside an archive and a remote destination are each turned away
    // before a job is made, so neither the records nor the log show them.
    queue.perform(FileOperation::copy, {}, url(u"dst"_qs), nullptr);
    queue.perform(FileOperation::trash, {QUrl(u"tarnwick-archive://x/a.txt"_qs)}, std::nullopt, nullptr);
    queue.perform(FileOperation::copy, {url(u"a"_qs)}, QUrl(u"tarnwick-remote://x/dir"_qs), nullptr);
    EXPECT_TRUE(queue.operationRecords().empty());
    EXPECT_TRUE(logLines().isEmpty());
}
