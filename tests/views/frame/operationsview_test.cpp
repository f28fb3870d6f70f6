// The operations panel over a real queue: rows newest first, the buttons of
// running and waiting rows, "Clear finished", and how it looks in light and
// dark (PNGs in the build folder).

#include "model/modeltesting.h"

#include "model/queue/operationqueue.h"
#include "model/queue/undojournal.h"
#include "platform/userdefaults.h"
#include "storage/storageservice.h"
#include "views/frame/operationsview.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::model;
using namespace tarnwick::test;
using storage::OperationReport;
using views::OperationsView;

namespace {

// A host for the queue that keeps only the latest status message, since each call overwrites the
// one before. The other calls do nothing: the tests read results from the queue and the panel, so
// no pane has to exist.
class NullHost : public OperationQueueHost {
public:
    QString status;
    void setStatusMessage(const QString& message) override { status = message; }
    void refreshAll() override { }
    void selectCompleted(PaneViewModel*, const std::vector<QUrl>&) override { }
    void recordTrashed(const std::vector<storage::UndoStep>&) override { }
};

// Each test runs the real queue with work it finishes by hand. add() enqueues an operation whose
// future stays open until finish() is called on its entry in works, so a row can be held running
// or waiting while the panel is checked.
class OperationsViewTest : public TempFolderTest {
protected:
    static void SetUpTestSuite()
    {
        // Widgets need a QApplication, and a process can have only one, so an instance made
        // earlier is kept.
        if (!QCoreApplication::instance()) {
            // Static because QApplication refers to argc and argv for as long as it lives.
            static int argc = 1;
            static char name[] = "tarnwick-tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
            QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        }
    }

    platform::UserDefaults defaults{temp.file(QStringLiteral("defaults.json"))};
    UndoJournal journal{defaults};
    storage::StorageService storage;
    NullHost host;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    // Built from the members above, so it has to be declared after them.
    OperationQueue queue{host, journal, storage, dialogs};
    // One entry per add(), in call order, cancelled operations included. The actions hold raw
    // pointers to the entries; the unique_ptr keeps those valid when the vector grows.
    std::vector<std::unique_ptr<HeldWork<OperationReport>>> works;

    QUuid add(const QString& title)
    {
        works.push_back(std::make_unique<HeldWork<OperationReport>>());
        PendingOperation job;
        job.title = title;
        job.action = [work = works.back().get()](const platform::CancelToken&) { return work->future(); };
        // Read before the move below, after which job must not be relied on.
        const QUuid id = job.id;
        queue.enqueue(std::move(job));
        return id;
    }
    // Finds the row by object name on each call, so a test need not hold a pointer across a
    // rebuild of the panel. Null when the operation has no row.
    static QWidget* row(OperationsView& view, const QUuid& id)
    {
        return view.findChild<QWidget*>(QStringLiteral("operation-") + id.toString(QUuid::WithoutBraces));
    }
    static std::vector<QString> rowOrder(OperationsView& view)
    {
        // Titles are told from other labels by their bold font and by a direct parent named as a
        // row. The order is that of the object tree, not of positions on screen.
        std::vector<QString> titles;
        for (auto* label : view.findChildren<QLabel*>())
            if (label->font().bold() && label->parentWidget()->objectName().startsWith(u"operation-"_qs))
                titles.push_back(label->text());
        return titles;
    }
};

// One completed item and two errors: the detail text built from it needs a count line and two
// error lines.
OperationReport failedReport()
{
    OperationReport report;
    report.completed.push_back(QUrl::fromLocalFile(u"/tmp/a"_qs));
    report.errors << u"b.txt: Permission denied"_qs << u"c.txt: No space left on device"_qs;
    return report;
}

} // namespace

TEST_F(OperationsViewTest, RowsShowTheirStateButtonsAndCancelThroughTheQueue)
{
    OperationsView view(queue);
    view.resize(520, 420);
    EXPECT_TRUE(view.findChildren<QProgressBar*>().empty()) << "no history: header and note only";

    const QUuid done = add(u"Copying"_qs);
    works[0]->finish(failedReport());
    ASSERT_TRUE(waitUntil([&] { return !queue.isRunning(); }));
    // The queue is idle here, so this one starts at once as works[1], and the next two wait behind
    // it as works[2] and works[3].
    const QUuid running = add(u"Moving"_qs);
    const QUuid waiting = add(u"Moving to Trash"_qs);
    const QUuid waiting2 = add(u"Renaming a.txt"_qs);

    EXPECT_EQ(rowOrder(view),
        (std::vector<QString>{u"Renaming a.txt"_qs, u"Moving to Trash"_qs, u"Moving"_qs, u"Copying"_qs}));
    EXPECT_EQ(view.findChildren<QProgressBar*>().size(), 1u);
    EXPECT_NE(row(view, running)->findChild<QProgressBar*>(), nullptr);
    EXPECT_NE(row(view, waiting)->findChild<QPushButton*>(u"cancelQueued"_qs), nullptr);
    EXPECT_EQ(row(view, running)->findChild<QLabel*>(u"detail"_qs), nullptr);
    auto* detail = row(view, done)->findChild<QLabel*>(u"detail"_qs);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), u"1 item(s) completed\nb.txt: Permission denied\nc.txt: No space left on device"_qs);
    EXPECT_TRUE(detail->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Two operations were waiting, so one is left. The cancelled one keeps its row but swaps its
    // button for a detail text.
    QTest::mouseClick(row(view, waiting)->findChild<QPushButton*>(u"cancelQueued"_qs), Qt::LeftButton);
    EXPECT_EQ(queue.queuedCount(), 1);
    EXPECT_EQ(row(view, waiting)->findChild<QPushButton*>(u"cancelQueued"_qs), nullptr);
    EXPECT_EQ(row(view, waiting)->findChild<QLabel*>(u"detail"_qs)->text(),
        u"Cancelled before starting. No files were changed."_qs);

    // Removes the failed and the cancelled row; the running and the waiting one stay.
    QTest::mouseClick(view.findChild<QPushButton*>(u"clearFinished"_qs), Qt::LeftButton);
    EXPECT_EQ(rowOrder(view), (std::vector<QString>{u"Renaming a.txt"_qs, u"Moving"_qs}));

    // Cancelling only asks the work to stop: the row keeps running until works[1] is finished
    // below, which lets the next one start.
    QTest::mouseClick(row(view, running)->findChild<QPushButton*>(u"cancelRunning"_qs), Qt::LeftButton);
    EXPECT_EQ(host.status, u"Cancelling the current operation…"_qs);
    works[1]->finish(OperationReport{});
    ASSERT_TRUE(waitUntil([&] { return row(view, waiting2)->findChild<QProgressBar*>() != nullptr; }))
        << "a waiting row that starts shows the progress bar instead of its button";
    EXPECT_EQ(row(view, waiting2)->findChild<QPushButton*>(u"cancelQueued"_qs), nullptr);
    // Index 3, because works[2] belongs to the operation cancelled before it started.
    works[3]->finish(OperationReport{});
    ASSERT_TRUE(waitUntil([&] { return !queue.isRunning(); }));
}

TEST_F(OperationsViewTest, Screenshots)
{
    add(u"Copying"_qs);
    works[0]->finish(failedReport());
    ASSERT_TRUE(waitUntil([&] { return !queue.isRunning(); }));
    add(u"Moving"_qs);
    add(u"Moving to Trash"_qs);
    // The palette is set before each panel is built. Only the saving of the images is checked;
    // their look is for the eye.
    for (const bool dark : {false, true}) {
        QPalette palette = QApplication::style()->standardPalette();
        if (dark) {
            palette.setColor(QPalette::Window, QColor(0x26, 0x26, 0x28));
            palette.setColor(QPalette::WindowText, QColor(0xec, 0xec, 0xec));
            palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
            palette.setColor(QPalette::Text, QColor(0xec, 0xec, 0xec));
            palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
            palette.setColor(QPalette::ButtonText, QColor(0xec, 0xec, 0xec));
            palette.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0xa0));
        }
        QApplication::setPalette(palette);
        OperationsView view(queue);
        view.resize(560, 440);
        view.show();
        const QString file = QCoreApplication::applicationDirPath()
            + (dark ? u"/operationsview-dark.png"_qs : u"/operationsview-light.png"_qs);
        EXPECT_TRUE(view.grab().save(file));
    }
    // Releases the held work so that the queue is idle before the fixture goes.
    works[1]->finish(OperationReport{});
    works[2]->finish(OperationReport{});
    ASSERT_TRUE(waitUntil([&] { return !queue.isRunning(); }));
}
