// The program's panes show the icon grid and the gallery through the shared
// file layout; opening an item from the grid goes through the window model.

#include "views/windowtesting.h"

#include "views/files/gallerylayout.h"
#include "views/files/icongrid.h"
#include "views/files/inlinerename.h"
#include "views/files/picturelayouts.h"
#include "views/files/sharedfilelayout.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QTest>

using namespace tarnwick;
using tarnwick::views::SharedFileLayout;

namespace {

class PictureLayoutsTest : public test::WindowFixture { };

// The steps run on one window, one host and one grid, so they depend on their order: the list of
// opened files, the selection and the folder's contents carry over from step to step. A new step
// belongs after those whose state it needs.
TEST_F(PictureLayoutsTest, GridLayoutsShareTheGridAndTheGalleryHasItsOwnView)
{
    // The trailing slash asks for a folder: inbox later takes a dropped file.
    open({ QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("inbox/") });
    // The layouts must be installed before the pane turns to a grid mode, because a host with no
    // grid registered goes on showing the table and the search for the grid would find nothing.
    views::PictureLayouts::install();
    SharedFileLayout host(*window, paneShared(), *settings);
    host.resize(600, 400);
    host.show();

    pane().setLayout(shared::LayoutMode::largeIcons);
    // findChild looks at descendants and not at the widget it is called on, so the host's view has
    // to be a container with the grid inside it.
    auto* grid = host.view()->findChild<views::IconGrid*>();
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->layout(), shared::LayoutMode::largeIcons);
    pane().setLayout(shared::LayoutMode::tiles);
    // The same pointer must come back, since a mode change reuses the grid and the rest of the
    // test goes on using this one.
    EXPECT_EQ(host.view()->findChild<views::IconGrid*>(), grid);
    EXPECT_EQ(grid->layout(), shared::LayoutMode::tiles);

    // Opening a file from the grid (Return) hands it to the desktop.
    const QUrl b = platform::Paths::fileUrl(file(QStringLiteral("b.txt")));
    auto* items = qobject_cast<views::PaneItemModel*>(grid->model());
    ASSERT_TRUE(items);
    // Rows are looked up by URL, so the test does not depend on the sort order.
    const QModelIndex index = items->index(items->rowOf(b), int(views::FileColumn::name));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // An item has no valid rectangle until the view has laid it out, and the clicks further down
    // aim at the centre of such rectangles.
    ASSERT_TRUE(test::waitUntil([&] { return grid->visualRect(index).isValid(); }));
    // Return acts on the current item, so b has to be made current before the key is sent.
    grid->setCurrentIndex(index);
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([&] { return !desktop->opened.empty(); }));
    EXPECT_EQ(desktop->opened, std::vector<QUrl> { b });
    // And by a double click (a click, then the second press), once.
    const QUrl a = platform::Paths::fileUrl(file(QStringLiteral("a.txt")));
    const QPoint onItem = grid->visualRect(items->index(items->rowOf(a), int(views::FileColumn::name))).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, onItem);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, onItem);
    // The list still holds b from the Return key, so a size of 2 means one more open.
    EXPECT_TRUE(test::waitUntil([&] { return desktop->opened.size() == 2; }));
    EXPECT_EQ(desktop->opened, (std::vector<QUrl> { b, a }));

    // A right click selects the item under it and shows its menu; on empty
    // space the background menu.
    const QPoint onA = grid->visualRect(items->index(items->rowOf(a), int(views::FileColumn::name))).center();
    // The signal is raised directly instead of through a mouse event; its point is in viewport
    // coordinates, the same as those of visualRect.
    emit grid->customContextMenuRequested(onA);
    EXPECT_EQ(pane().selection(), QSet<QUrl> { a });
    // The handler has to show the menu without waiting for it to close, or the emit above would
    // not return while the menu is open.
    auto* menu = grid->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    EXPECT_FALSE(menu->actions().isEmpty());
    menu->close();
    QCoreApplication::processEvents();
    // Five pixels in from the lower right corner counts as empty space as long as the three items
    // do not fill the view that far.
    emit grid->customContextMenuRequested(QPoint(grid->viewport()->width() - 5, grid->viewport()->height() - 5));
    menu = grid->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    // The background menu leaves the selection alone, so a is still selected although no item was
    // hit.
    EXPECT_EQ(pane().selection(), QSet<QUrl> { a });
    menu->close();

    // A file dropped on a folder's cell goes into that folder.
    test::writeFile(temp.file(QStringLiteral("outside.txt")), "from elsewhere");
    const QUrl folderUrl = platform::Paths::fileUrl(file(QStringLiteral("inbox")));
    ASSERT_TRUE(test::waitUntil([&] { return items->rowOf(folderUrl) >= 0; }));
    const QModelIndex inbox = items->index(items->rowOf(folderUrl), int(views::FileColumn::name));
    ASSERT_TRUE(test::waitUntil([&] { return grid->visualRect(inbox).isValid(); }));
    QMimeData data;
    data.setUrls({ platform::Paths::fileUrl(temp.file(QStringLiteral("outside.txt"))) });
    const QPoint onInbox = grid->visualRect(inbox).center();
    // Both copy and move are offered, and the held Control key settles it as a copy. That is why
    // the source file must still exist at the end.
    QDragEnterEvent enter(onInbox, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(grid->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(onInbox), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(grid->viewport(), &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    EXPECT_EQ(dropped.dropAction(), Qt::CopyAction);
    // Accepting the drop comes before the file work is done, so the copy has to be waited for.
    EXPECT_TRUE(test::waitUntil([&] { return QFileInfo::exists(file(QStringLiteral("inbox/outside.txt"))); }));
    EXPECT_TRUE(QFileInfo::exists(temp.file(QStringLiteral("outside.txt"))));

    // An item of this folder, dragged from its own cell, enters there and
    // may move into a folder it passes.
    finishQueue();
    QMimeData own;
    own.setUrls({ a });
    const QPoint nowOnA = grid->visualRect(items->index(items->rowOf(a), int(views::FileColumn::name))).center();
    // The cell under the pointer is the dragged item's own. The enter is accepted with no action:
    // nothing can be dropped there, but Qt sends no move events to a widget that refused the
    // enter.
    QDragEnterEvent ownEnter(nowOnA, Qt::CopyAction | Qt::MoveAction, &own, Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &ownEnter);
    EXPECT_TRUE(ownEnter.isAccepted());
    EXPECT_EQ(ownEnter.dropAction(), Qt::IgnoreAction);
    // With no modifier held, an item from this same folder is moved into inbox, where the Control
    // drop above made a copy.
    QDragMoveEvent ownMove(onInbox, Qt::CopyAction | Qt::MoveAction, &own, Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &ownMove);
    EXPECT_TRUE(ownMove.isAccepted());
    EXPECT_EQ(ownMove.dropAction(), Qt::MoveAction);

    // The window's rename command edits the name in the grid.
    finishQueue();
    pane().setSelection({b});
    // The rename command belongs to the window, so it needs to know which pane is active, and that
    // pane needs a selection.
    window->setActivePaneID(pane().id());
    window->rename();
    ASSERT_TRUE(grid->renameField());
    grid->renameField()->setText(QStringLiteral("c.txt"));
    // Return commits the name, and the rename then runs through the queue, so the disk is checked
    // after the queue has finished.
    QTest::keyClick(grid->renameField(), Qt::Key_Return);
    finishQueue();
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("c.txt"))));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("b.txt"))));

    pane().setLayout(shared::LayoutMode::gallery);
    EXPECT_EQ(host.kind(), SharedFileLayout::Kind::gallery);
    EXPECT_TRUE(host.view()->findChild<views::GalleryLayout*>());
}

} // namespace

namespace {

TEST_F(PictureLayoutsTest, GridClicksOpenByTheUsersChoiceAndGoUp)
{
    open({ QStringLiteral("a.txt"), QStringLiteral("inbox/") });
    views::Look::useSettings(*settings);
    // Changes one preference on a copy of the current ones and stores the whole set, so choices
    // made earlier in the test survive.
    const auto choose = [&](const std::function<void(shared::ExplorerPreferences&)>& change) {
        shared::ExplorerPreferences preferences = settings->preferences();
        change(preferences);
        settings->setPreferences(preferences);
    };
    views::PictureLayouts::install();
    SharedFileLayout host(*window, paneShared(), *settings);
    host.resize(600, 400);
    host.show();
    pane().setLayout(shared::LayoutMode::largeIcons);
    auto* grid = host.view()->findChild<views::IconGrid*>();
    ASSERT_TRUE(grid);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    auto* items = qobject_cast<views::PaneItemModel*>(grid->model());
    const QUrl a = platform::Paths::fileUrl(file(QStringLiteral("a.txt")));
    const QUrl inbox = platform::Paths::fileUrl(file(QStringLiteral("inbox")));
    ASSERT_TRUE(test::waitUntil([&] { return items->rowOf(a) >= 0 && items->rowOf(inbox) >= 0; }));
    // Works the point out anew on each call, so a later layout pass leaves no stale position
    // behind.
    const auto centre = [&](const QUrl& url) {
        return grid->visualRect(items->index(items->rowOf(url), int(views::FileColumn::name))).center();
    };
    // An invalid rectangle runs from 0 to -1, and its centre rounds to (0, 0), which is the null
    // point. A centre that is not null therefore means a has been laid out.
    ASSERT_TRUE(test::waitUntil([&] { return !centre(a).isNull(); }));

    // One click on a file opens it only when files open on one click, with
    // no modifier held; a double click then opens it no second time.
    struct Case {
        bool singleClickFiles;
        Qt::KeyboardModifiers modifiers;
        bool twice;
        // The number of opens expected from this case alone, as the list is cleared before its
        // clicks.
        size_t opened;
    };
    // In the fourth case the first click opens the file and the double click adds nothing, giving
    // 1. In the fifth the first click opens nothing and the double click does, again 1. Control
    // held, as in the second, keeps a click from opening even with the preference on.
    const Case cases[] = { { false, {}, false, 0 }, { true, Qt::ControlModifier, false, 0 }, { true, {}, false, 1 },
        { true, {}, true, 1 }, { false, {}, true, 1 } };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "single=" << test.singleClickFiles << " twice=" << test.twice);
        choose([&](auto& p) { p.singleClickFiles = test.singleClickFiles; });
        desktop->opened.clear();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, test.modifiers, centre(a));
        if (test.twice)
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, test.modifiers, centre(a));
        // A fixed wait, because a case that expects no open has no condition to wait for; a late
        // one gets time to show up.
        QTest::qWait(50);
        EXPECT_EQ(desktop->opened.size(), test.opened);
    }

    // A second press on another item than the first opens nothing.
    desktop->opened.clear();
    // The last case left singleClickFiles off, so a single click on a file would open nothing here
    // either.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre(inbox));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centre(a));
    QTest::qWait(50);
    EXPECT_TRUE(desktop->opened.empty());

    // A double click on empty space goes up only when the user chose that.
    const QPoint empty(grid->viewport()->width() - 5, grid->viewport()->height() - 5);
    const auto folder = pane().history().current();
    // The refusing half runs first, while the pane is still in the folder that both halves compare
    // with.
    choose([](auto& p) { p.doubleClickUp = false; });
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, empty);
    QTest::qWait(50);
    EXPECT_EQ(pane().history().current(), folder);
    choose([](auto& p) { p.doubleClickUp = true; });
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, empty);
    EXPECT_TRUE(test::waitUntil([&] { return pane().history().current() != folder; }));
}

} // namespace
