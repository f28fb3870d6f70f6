// The layout host picks the pane's layout view (the table standing in for
// layouts not built yet, the grid kept across the grid layouts), the drop
// host takes files dropped on empty space into the pane's folder, the item
// interaction host makes a single drawn item behave like a row, and a
// window's pane gets the host as its file layout.

#include "views/windowtesting.h"

#include "views/frame/explorerpane.h"
#include "views/files/fileinteractionhost.h"
#include "views/files/filetable.h"
#include "views/files/sharedfilelayout.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>

using namespace tarnwick;
using tarnwick::views::FileInteractionHost;
using tarnwick::views::SharedFileLayout;

namespace {

// Sends one event straight to the widget. Callers spell out the whole sequence themselves; a
// double click is press, release, double click, release.
void mouse(QWidget* widget, QEvent::Type type, Qt::KeyboardModifiers modifiers = {})
{
    const QPoint point(10, 10);
    // Qt reports the buttons still down after the event, so a release of the left button carries
    // none, while a press or double click carries the left one.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, point, widget->mapToGlobal(point), Qt::LeftButton, held, modifiers);
    QApplication::sendEvent(widget, &event);
}

// Enters and drops at the same point and returns whether the drop was accepted. The file work may
// still be queued by then, so callers run the queue before they look at the disk.
bool drop(QWidget* widget, const QUrl& url, Qt::KeyboardModifiers modifiers)
{
    // The data lives on the stack; both events are delivered before this function returns, so a
    // handler may read it but must not keep the pointer.
    QMimeData data;
    data.setUrls({url});
    // A drop goes where the drag entered.
    QDragEnterEvent enter(
        QPoint(5, 5), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(widget, &enter);
    QDropEvent event(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

class LayoutHostTest : public test::WindowFixture { };

TEST_F(LayoutHostTest, TheHostKeepsOneViewPerLayoutKind)
{
    open({QStringLiteral("a.txt")});
    SharedFileLayout host(*window, paneShared(), *settings);
    EXPECT_EQ(host.kind(), SharedFileLayout::Kind::table);
    QWidget* table = host.view();
    ASSERT_TRUE(qobject_cast<views::FileTable*>(table));

    // Until the grid exists, the table stands in and stays.
    pane().setLayout(shared::LayoutMode::icons);
    // The kind follows the pane's mode even while the view shown is still the table.
    EXPECT_EQ(host.kind(), SharedFileLayout::Kind::grid);
    EXPECT_EQ(host.view(), table);

    // Counts the factory's calls, which shows whether the host makes a new grid or reuses the one
    // it has.
    int made = 0;
    SharedFileLayout::registerLayout(SharedFileLayout::Kind::grid,
        [&](model::MainPageViewModel&, std::shared_ptr<model::PaneViewModel>, model::SettingsService&, QWidget*) {
            ++made;
            return new QLabel(QStringLiteral("grid"));
        });
    // The host settled on the table while the mode was icons. Going to details and then to a grid
    // mode makes it choose again, now with the factory in place.
    pane().setLayout(shared::LayoutMode::details);
    pane().setLayout(shared::LayoutMode::list);
    QWidget* grid = host.view();
    EXPECT_EQ(made, 1);
    pane().setLayout(shared::LayoutMode::tiles);
    EXPECT_EQ(host.view(), grid) << "the grid layouts share one grid";
    pane().setLayout(shared::LayoutMode::details);
    EXPECT_TRUE(qobject_cast<views::FileTable*>(host.view()));
    // The registration is static and outlives this host. The empty function replaces the lambda,
    // which refers to the local counter and would otherwise be left for later tests to call.
    SharedFileLayout::registerLayout(SharedFileLayout::Kind::grid, {});

    // The mapping needs no host.
    for (const auto& [mode, kind] : {std::pair{shared::LayoutMode::columns, SharedFileLayout::Kind::columns},
             std::pair{shared::LayoutMode::gallery, SharedFileLayout::Kind::gallery},
             std::pair{shared::LayoutMode::extraLargeIcons, SharedFileLayout::Kind::grid},
             std::pair{shared::LayoutMode::details, SharedFileLayout::Kind::table}})
        EXPECT_EQ(SharedFileLayout::kindOf(mode), kind);
}

TEST_F(LayoutHostTest, EmptySpaceTakesDropsIntoThePanesFolderUnlessAnOperationRuns)
{
    open({});
    const QString outside = temp.file(u"outside.txt"_qs);
    test::writeFile(outside, "x");
    SharedFileLayout host(*window, paneShared(), *settings);
    // Control asks for a copy, so the file ends up both in the pane's folder and where it came
    // from.
    EXPECT_TRUE(drop(&host.dropHost(), platform::Paths::fileUrl(outside), Qt::ControlModifier));
    finishQueue();
    EXPECT_TRUE(QFileInfo::exists(file(u"outside.txt"_qs)));
    EXPECT_TRUE(QFileInfo::exists(outside));

    // The job's future stays open until finish is called, which keeps the queue busy for exactly
    // as long as the test needs. It is declared before the job because the job's action refers to
    // it.
    test::HeldWork<storage::OperationReport> held;
    model::PendingOperation job;
    job.title = QStringLiteral("Waiting");
    job.action = [&](const platform::CancelToken&) { return held.future(); };
    window->enqueue(std::move(job));
    EXPECT_FALSE(drop(&host.dropHost(), platform::Paths::fileUrl(outside), Qt::ControlModifier));
    held.finish({});
    // Waits for the job to leave the queue before the held work it refers to goes out of scope.
    ASSERT_TRUE(test::waitUntil([&] { return !window->queue().isRunning(); }));
}

TEST_F(LayoutHostTest, AWindowsPaneShowsTheLayoutHost)
{
    open({QStringLiteral("a.txt")});
    views::ExplorerPane view(*settings, *window, paneShared(), views::WindowActions{});
    // The search goes through all descendants, so this finds the host inside the pane and then the
    // table inside the host.
    EXPECT_TRUE(view.findChild<SharedFileLayout*>());
    EXPECT_TRUE(view.findChild<views::FileTable*>());
}

TEST_F(LayoutHostTest, AnItemViewSelectsOpensShowsItsMenuAndTakesDrops)
{
    open({QStringLiteral("doc.txt"), QStringLiteral("box/")});
    // Falls back to the first item when the name is not listed, so the pane must hold at least
    // one.
    const auto item = [&](const QString& name) {
        for (const auto& listed : *pane().visibleItems())
            if (listed.name() == name)
                return listed;
        return pane().visibleItems()->front();
    };
    int selects = 0;
    // Counts its calls and selects doc.txt whatever argument it gets, standing in for the view
    // that would own the item.
    const auto select = [&](std::optional<bool>) {
        ++selects;
        pane().setSelection({url(u"doc.txt"_qs)});
    };
    FileInteractionHost host(new QLabel(QStringLiteral("doc.txt")), *settings);
    mouse(&host, QEvent::MouseButtonPress);
    EXPECT_EQ(selects, 0) << "nothing before the first update";

    // From here on the host knows its item, pane and window, and a press reaches the callback.
    host.update(item(u"doc.txt"_qs), paneShared(), window.get(), select);
    mouse(&host, QEvent::MouseButtonPress);
    mouse(&host, QEvent::MouseButtonRelease);
    EXPECT_EQ(selects, 1);
    EXPECT_TRUE(desktop->opened.empty());
    mouse(&host, QEvent::MouseButtonDblClick);
    mouse(&host, QEvent::MouseButtonRelease);
    EXPECT_EQ(desktop->opened.size(), 1u) << "the second press opens; its release does nothing";

    settings->setPreferences([&] {
        auto p = settings->preferences();
        p.singleClickFiles = true;
        p.selectionCheckboxes = true;
        return p;
    }());
    // Shift held keeps a click from opening although files now open on one click; the same click
    // without it raises the count from 1 to 2.
    mouse(&host, QEvent::MouseButtonPress, Qt::ShiftModifier);
    mouse(&host, QEvent::MouseButtonRelease, Qt::ShiftModifier);
    EXPECT_EQ(desktop->opened.size(), 1u);
    mouse(&host, QEvent::MouseButtonPress);
    mouse(&host, QEvent::MouseButtonRelease);
    EXPECT_EQ(desktop->opened.size(), 2u);

    // Clears the selection and updates the host again, so the checkbox starts from an unselected
    // item.
    pane().setSelection({});
    host.update(item(u"doc.txt"_qs), paneShared(), window.get(), select);
    EXPECT_TRUE(host.checkbox()->isVisibleTo(&host));
    host.checkbox()->click();
    EXPECT_EQ(pane().selection(), QSet<QUrl>{url(u"doc.txt"_qs)});
    // The callback can only select doc.txt, so an empty selection here means the checkbox itself
    // took the item out.
    host.checkbox()->click();
    EXPECT_TRUE(pane().selection().isEmpty());

    std::vector<views::MenuEntry> shown;
    // Catches the entries instead of opening a real menu, which would need closing.
    host.showMenu = [&](const std::vector<views::MenuEntry>& menu, const QPoint&) { shown = menu; };
    // Earlier presses have already raised the counter, so the check is against its value at this
    // point.
    const int before = selects;
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(&host, &menuEvent);
    EXPECT_EQ(selects, before + 1) << "an unselected item is selected first";
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().kind, views::MenuEntry::Kind::quickActions);

    // A file passes drops to the pane's folder, a folder takes them itself.
    const QString outside = temp.file(u"in.txt"_qs);
    test::writeFile(outside, "x");
    FileInteractionHost folder(new QLabel(QStringLiteral("box")), *settings);
    // The callback still selects doc.txt, which does not matter here: the drop's target comes from
    // the item given to the host, and the file lands in box.
    folder.update(item(u"box"_qs), paneShared(), window.get(), select);
    EXPECT_TRUE(drop(&folder, platform::Paths::fileUrl(outside), Qt::ControlModifier));
    finishQueue();
    EXPECT_TRUE(QFileInfo::exists(file(u"box/in.txt"_qs)));
}

} // namespace
