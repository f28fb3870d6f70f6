// The program's panes show the icon grid and the gallery through the shared
// file layout; opening an item from the grid goes through the window model.

#include "windowtesting.h"

#include "views/gallerylayout.h"
#include "views/icongrid.h"
#include "views/picturelayouts.h"
#include "views/sharedfilelayout.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QTest>

using namespace tarnwick;
using tarnwick::views::SharedFileLayout;

namespace {

class PictureLayoutsTest : public test::WindowFixture { };

TEST_F(PictureLayoutsTest, GridLayoutsShareTheGridAndTheGalleryHasItsOwnView)
{
    open({ QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("inbox/") });
    // Installed before the host is built, so that the grid and gallery are there when the host
    // makes its views.
    views::PictureLayouts::install();
    SharedFileLayout host(*window, paneShared(), *settings);
    host.resize(600, 400);
    host.show();

    pane().setLayout(shared::LayoutMode::largeIcons);
    auto* grid = host.view()->findChild<views::IconGrid*>();
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->layout(), shared::LayoutMode::largeIcons);
    pane().setLayout(shared::LayoutMode::tiles);
    // The same widget must survive a change between two grid modes. The rest of the test also
    // relies on it, since it keeps using this pointer and the model taken from it.
    EXPECT_EQ(host.view()->findChild<views::IconGrid*>(), grid);
    EXPECT_EQ(grid->layout(), shared::LayoutMode::tiles);

    // Opening a file from the grid (Return) hands it to the desktop.
    const QUrl b = platform::Paths::fileUrl(file(QStringLiteral("b.txt")));
    auto* items = qobject_cast<views::PaneItemModel*>(grid->model());
    ASSERT_TRUE(items);
    // The row is looked up by URL because it depends on the pane's sort order, not on the order in
    // which the files were created.
    const QModelIndex index = items->index(items->rowOf(b), int(views::FileColumn::name));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // An item has no valid rectangle until the grid has laid it out, and the clicks below take
    // their positions from these rectangles.
    ASSERT_TRUE(test::waitUntil([&] { return grid->visualRect(index).isValid(); }));
    grid->setCurrentIndex(index);
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([&] { return !desktop->opened.empty(); }));
    EXPECT_EQ(desktop->opened, std::vector<QUrl> { b });
    // And by a double click, once.
    const QUrl a = platform::Paths::fileUrl(file(QStringLiteral("a.txt")));
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the grid
    // itself.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {},
        grid->visualRect(items->index(items->rowOf(a), int(views::FileColumn::name))).center());
    EXPECT_TRUE(test::waitUntil([&] { return desktop->opened.size() == 2; }));
    // Return opened b first, so one more entry gives {b, a}. A double click handled twice would
    // add a second a.
    EXPECT_EQ(desktop->opened, (std::vector<QUrl> { b, a }));

    // A right click selects the item under it and shows its menu; on empty
    // space the background menu.
    const QPoint onA = grid->visualRect(items->index(items->rowOf(a), int(views::FileColumn::name))).center();
    // The signal is emitted directly with a viewport position, which spares the test a real right
    // click and its timing.
    emit grid->customContextMenuRequested(onA);
    EXPECT_EQ(pane().selection(), QSet<QUrl> { a });
    auto* menu = grid->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    EXPECT_FALSE(menu->actions().isEmpty());
    menu->close();
    // findChild returns the first menu it meets, so the old one is closed and pending events run
    // before the second menu is asked for.
    QCoreApplication::processEvents();
    // Three items do not reach the bottom right corner of a 600 x 400 view, so a point five pixels
    // in from it hits no cell. The selection made before stays as it was.
    emit grid->customContextMenuRequested(QPoint(grid->viewport()->width() - 5, grid->viewport()->height() - 5));
    menu = grid->findChild<QMenu*>();
    ASSERT_TRUE(menu);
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
    // The drag offers both copy and move, and Control asks for a copy. The drop must therefore
    // report CopyAction and leave the source file where it is.
    QDragEnterEvent enter(onInbox, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::ControlModifier);
    // The enter event goes first, as in a real drag, where a widget that refuses it gets no drop.
    QApplication::sendEvent(grid->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(onInbox), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(grid->viewport(), &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    EXPECT_EQ(dropped.dropAction(), Qt::CopyAction);
    // The drop merely starts the transfer, so the file is awaited. The source is checked after
    // that, when a move would already have removed it.
    EXPECT_TRUE(test::waitUntil([&] { return QFileInfo::exists(file(QStringLiteral("inbox/outside.txt"))); }));
    EXPECT_TRUE(QFileInfo::exists(temp.file(QStringLiteral("outside.txt"))));

    pane().setLayout(shared::LayoutMode::gallery);
    EXPECT_EQ(host.kind(), SharedFileLayout::Kind::gallery);
    EXPECT_TRUE(host.view()->findChild<views::GalleryLayout*>());
}

} // namespace
