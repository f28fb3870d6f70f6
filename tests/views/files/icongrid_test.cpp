// The icon grid over a real folder, a real pane and its item model: cell
// measures per layout, thumbnails of the rows in view only, the selection
// kept in step with the pane both ways, and pictures of three layouts, light
// and dark.

#include "views/files/icongrid.h"

#include "media/mediafixtures.h"
#include "media/thumbnailcache.h"
#include "media/thumbnailstore.h"
#include "model/panetesting.h"
#include "platform/paths.h"
#include "views/files/inlinerename.h"
#include "views/look/look.h"
#include "views/viewtesting.h"

#include <QApplication>
#include <QFileInfo>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::views;
using shared::LayoutMode;

namespace {

// Drives an icon grid with mouse, keys and scrolling, and checks what reaches the pane's
// selection, the thumbnail requests and the cell geometry. A test that needs files writes them
// before open(), which lists the folder in a pane, builds the item model on that pane and shows
// the grid on both. The memory cache of thumbnails and the source of look values belong to the
// whole process, so they are set up before a test, and the source is taken away after it.
// Thumbnails and batched layout arrive through the event loop, so checks that depend on them wait
// or process events first.
class IconGridTest : public test::ViewTest {
protected:
    void SetUp() override
    {
        media::ThumbnailCache::shared().removeAllObjects();
        preferences(false);
    }
    void TearDown() override { Look::setSource({}); }

    // Puts in a source that starts from default values and changes the checkbox preference alone.
    // The flag is captured by value because the source is called long after this function has
    // returned.
    static void preferences(bool checkboxes)
    {
        Look::setSource([checkboxes] {
            Look::Values values;
            values.preferences.selectionCheckboxes = checkboxes;
            return values;
        });
    }

    QString folder() const { return temp.file(QStringLiteral("files")); }
    // Goes through the same Paths call as the folder's own URL, since the tests compare these URLs
    // for equality with those the pane and the model give back.
    QUrl url(const QString& name) const { return platform::Paths::fileUrl(folder() + QLatin1Char('/') + name); }

    // Can be called several times in one test: each call builds a new pane, model and grid over
    // the same folder, so a layout starts with nothing kept from the one before.
    void open(LayoutMode layout)
    {
        // The views of an earlier pane go first: they read it to the end.
        grid.reset();
        items.reset();
        pane = panes.pane(platform::Paths::fileUrl(folder()));
        // Listing runs through the event loop. Waiting for it here means the model and the grid
        // start with the rows in place.
        ASSERT_TRUE(test::settle(*pane));
        pane->setLayout(layout);
        items = std::make_unique<PaneItemModel>(*pane);
        grid = std::make_unique<IconGrid>(*pane, *items);
        // A fixed size keeps the number of cells in view predictable, which the tests of visible
        // rows and scrolling rely on.
        grid->resize(760, 420);
        grid->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    }

    // Gives decoding up to 20 seconds and then runs the event loop once more, so that work queued
    // by the last thumbnail is done before the caller looks.
    void waitForThumbnails()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return grid->pendingThumbnails() == 0; }, 20000));
        QCoreApplication::processEvents();
    }

    // Members are destroyed from the last to the first: the grid, its model, the pane, and the
    // folder at the end. The order must stay, since the grid and the model read the pane until
    // they are gone.
    test::TempFolder temp;
    test::PaneFixture panes;
    std::unique_ptr<model::PaneViewModel> pane;
    std::unique_ptr<PaneItemModel> items;
    std::unique_ptr<IconGrid> grid;
};

// The measures come from static functions, so the table is checked without a folder, a pane or a
// grid.
TEST_F(IconGridTest, CellsFollowTheLayoutTable)
{
    struct Case {
        LayoutMode layout;
        QSize cell;
        int icon;
    } cases[] = {
        { LayoutMode::smallIcons, { 110, 88 }, 24 },
        { LayoutMode::mediumIcons, { 110, 112 }, 48 },
        { LayoutMode::largeIcons, { 159, 168 }, 104 },
        { LayoutMode::extraLargeIcons, { 215, 224 }, 160 },
        { LayoutMode::list, { 230, 34 }, 24 },
        { LayoutMode::tiles, { 300, 78 }, 48 },
        { LayoutMode::icons, { 123, 132 }, 68 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IconGrid::cellSize(c.layout), c.cell) << int(c.layout);
        EXPECT_EQ(IconGrid::iconSide(c.layout), c.icon) << int(c.layout);
    }
    const auto item = shared::ListedItem::virtualItem(
        platform::Paths::fileUrl(QStringLiteral("/p/a.png")), QStringLiteral("a.png"), false, 1, std::nullopt, false);
    // The last part of the key is the icon side, 68 for this layout as in the table above, so the
    // same file has different keys in layouts with different sides.
    EXPECT_EQ(IconGrid::thumbnailKey(item, LayoutMode::icons), QStringLiteral("/p/a.png:0.0:68.0"));
}

TEST_F(IconGridTest, ShowsThumbnailsOfTheFilesInLargeIconsTilesAndList)
{
    test::writePicture(folder() + "/Beach.jpg", 1200, 900, "JPEG", QColor(40, 150, 220));
    test::writePicture(folder() + "/Forest.png", 600, 800, "PNG", QColor(60, 120, 60));
    test::writePicture(folder() + "/Sunset.jpg", 1200, 800, "JPEG", QColor(230, 120, 50));
    test::writeSvg(folder() + "/Logo.svg");
    test::writePdf(folder() + "/Quarterly report.pdf");
    test::writeFile(folder() + "/Notes.txt", "notes\n");
    test::makeFolder(folder() + "/Projects");
    test::writeFile(folder() + "/A rather long file name that needs two lines.txt", "x");

    struct Shot {
        LayoutMode layout;
        const char* name;
    } shots[] = { { LayoutMode::largeIcons, "grid-large-icons" }, { LayoutMode::tiles, "grid-tiles" },
        { LayoutMode::list, "grid-list" } };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        open(shot.layout);
        EXPECT_EQ(grid->layout(), shot.layout);
        waitForThumbnails();
        // One file of each previewable format here: JPEG, PNG, SVG and PDF.
        for (const char* name : { "Beach.jpg", "Forest.png", "Logo.svg", "Quarterly report.pdf" }) {
            const int row = items->rowOf(url(QString::fromLatin1(name)));
            // Stops before rowItem() is dereferenced, as it gives null for a row outside the list.
            ASSERT_GE(row, 0);
            EXPECT_TRUE(grid->thumbnail(*items->rowItem(row))) << name;
        }
        EXPECT_FALSE(grid->thumbnail(*items->rowItem(items->rowOf(url("Projects")))));
        // Selected only so that the screenshots also show a selected cell.
        pane->setSelection({ url("Sunset.jpg") });
        for (bool dark : { false, true }) {
            grid->setPalette(test::appearance(dark));
            test::saveScreenshot(*grid, QString::fromLatin1(shot.name) + (dark ? "-dark" : "-light"));
        }
    }
}

TEST_F(IconGridTest, SelectionFollowsThePaneAndTheUsersClicksGoBackToIt)
{
    for (const char* name : { "a.txt", "b.txt", "c.txt", "d.txt" })
        test::writeFile(folder() + "/" + name, name);
    open(LayoutMode::icons);

    // URLs the grid does not show are left out, and the pane keeps them.
    const QUrl elsewhere = platform::Paths::fileUrl(temp.file("elsewhere.txt"));
    pane->setSelection({ url("a.txt"), url("c.txt"), elsewhere });
    // A set, because the selection model may list several columns of one row.
    QSet<int> rows;
    for (const QModelIndex& index : grid->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    EXPECT_EQ(rows, (QSet<int> { items->rowOf(url("a.txt")), items->rowOf(url("c.txt")) }));
    EXPECT_EQ(pane->selection().size(), 3);

    // A click selects that item alone in the pane and focuses it.
    const QModelIndex b = items->index(items->rowOf(url("b.txt")), int(FileColumn::name));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(b).center());
    EXPECT_EQ(pane->selection(), QSet<QUrl> { url("b.txt") });
    EXPECT_EQ(pane->focusedItemUrl(), url("b.txt"));

    // With checkboxes, the box toggles its item and keeps the others.
    preferences(true);
    // The grid was last painted without boxes, so a repaint is asked for under the new preference.
    grid->viewport()->update();
    const QModelIndex d = items->index(items->rowOf(url("d.txt")), int(FileColumn::name));
    // A point 11 pixels right of and below the cell's corner falls in the checkbox, while the
    // click at the centre above hit the item itself and replaced the selection.
    const QPoint box = grid->visualRect(d).topLeft() + QPoint(3 + 8, 3 + 8);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(pane->selection(), (QSet<QUrl> { url("b.txt"), url("d.txt") }));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(pane->selection(), QSet<QUrl> { url("b.txt") });
}

// Return opens nothing until an item is chosen, and Home chooses the first,
// however the keys arrived.
TEST_F(IconGridTest, KeysThatArriveWithTheFocusOpenNothingAndHomeSelectsTheFirst)
{
    for (const char* name : {"a.txt", "b.txt"})
        test::writeFile(folder() + "/" + name, name);
    open(LayoutMode::icons);
    QStringList opened;
    QObject::connect(grid.get(), &IconGrid::openRequested, [&](const QUrl& url) { opened << url.fileName(); });
    // Sent by hand, so the test does not depend on the desktop giving the window focus. On such an
    // event Qt's item views can make the first item current without selecting it, and Return must
    // not open that one.
    QFocusEvent focus(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(grid.get(), &focus);
    QTest::keyClick(grid.get(), Qt::Key_Return);
    EXPECT_TRUE(opened.isEmpty());
    QTest::keyClick(grid.get(), Qt::Key_Home);
    EXPECT_EQ(pane->selection(), QSet<QUrl>{url("a.txt")});
    // This leaves the selection alone: a.txt stays selected while no item is current, so End has
    // no starting place to move from.
    grid->selectionModel()->clearCurrentIndex();
    QTest::keyClick(grid.get(), Qt::Key_End);
    EXPECT_EQ(pane->selection(), QSet<QUrl>{url("b.txt")}) << "End goes to the last item from no current one";
}

// A tile asks for the cache's size class that covers it, not a picture
// several times its size.
TEST_F(IconGridTest, TilesAskForTheSizeClassThatCoversThem)
{
    test::writePicture(folder() + "/Beach.jpg", 1600, 1200, "JPEG");
    const QByteArray uri = media::ThumbnailStore::uriOf(folder() + "/Beach.jpg");
    const media::ThumbnailStore store;
    struct Case {
        LayoutMode layout;
        media::ThumbnailSize size;
    };
    // The icon sides are 68 and 160 pixels. The normal class reaches 128 and the large one 256, so
    // each case names the smallest class that covers its icon.
    for (const Case& c : { Case { LayoutMode::icons, media::ThumbnailSize::normal },
             Case { LayoutMode::extraLargeIcons, media::ThumbnailSize::large } }) {
        SCOPED_TRACE(int(c.layout));
        open(c.layout);
        waitForThumbnails();
        // Looks for all four classes, so a larger thumbnail made beside the right one fails as
        // well.
        for (const media::ThumbnailSize size : { media::ThumbnailSize::normal, media::ThumbnailSize::large,
                 media::ThumbnailSize::xLarge, media::ThumbnailSize::xxLarge })
            EXPECT_EQ(QFileInfo::exists(store.pathFor(uri, size)), size == c.size) << int(size);
        // Both copies must go before the next layout opens. The normal file left by the first pass
        // would fail the check of the second, and a picture still in memory could answer without
        // any file being written.
        QFile::remove(store.pathFor(uri, c.size));
        media::ThumbnailCache::shared().removeAllObjects();
    }
}

TEST_F(IconGridTest, OnlyTheRowsInViewAskForThumbnails)
{
    const QImage small = test::samplePicture(80, 60);
    test::makeFolder(folder());
    // Numbers are padded to three digits, so name order is number order and p399 is at row 399.
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(small.save(folder() + QStringLiteral("/p%1.png").arg(i, 3, 10, QLatin1Char('0'))));
    open(LayoutMode::icons);
    const auto [first, last] = grid->visibleRows();
    EXPECT_EQ(first, 0);
    // Cells of 123 by 132 in a view of 760 by 420 give at most six columns and four rows from the
    // top, about 24 of the 400 items. The limit of 60 leaves room for some extra.
    EXPECT_LT(last, 60);
    QCoreApplication::processEvents();
    // The range includes both ends, hence the one added. Fewer may be pending, as some thumbnails
    // can already have arrived.
    EXPECT_LE(grid->pendingThumbnails(), last - first + 1);

    // Scrolling to the end drops the requests of the rows left behind.
    grid->scrollToBottom();
    QCoreApplication::processEvents();
    const auto [endFirst, endLast] = grid->visibleRows();
    EXPECT_EQ(endLast, 399);
    EXPECT_LE(grid->pendingThumbnails(), endLast - endFirst + 1);
    waitForThumbnails();
    EXPECT_TRUE(grid->thumbnail(*items->rowItem(399)));
}

TEST_F(IconGridTest, IconsArrivingKeepTheLayoutAndTheScrollPosition)
{
    // More rows than the grid lays out in one batch.
    test::makeFolder(folder());
    for (int i = 0; i < 2500; ++i)
        test::writeFile(folder() + QStringLiteral("/f%1.txt").arg(i, 4, 10, QLatin1Char('0')), "");
    open(LayoutMode::icons);
    const QModelIndex last = items->index(items->rowCount() - 1, int(FileColumn::name));
    // A row that the batched layout has not reached has no valid rectangle. Scrolling to the
    // bottom before the last one is laid out would stop short.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->visualRect(last).isValid(); }, 10000));
    grid->scrollToBottom();
    QCoreApplication::processEvents();
    const int bottom = grid->verticalScrollBar()->value();
    // At zero the later comparison would hold even if the position had been lost.
    ASSERT_GT(bottom, 0);

    QSignalSpy changed(items.get(), &QAbstractItemModel::dataChanged);
    const auto [first, shownLast] = grid->visibleRows();
    items->fillIcons(first, shownLast);
    // The icons are told by dataChanged. If that made the grid lay out everything again, the last
    // row would lose its rectangle and the scroll bar its range, which the next checks would
    // catch.
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_TRUE(grid->visualRect(last).isValid());
    EXPECT_EQ(grid->verticalScrollBar()->value(), bottom);
    EXPECT_EQ(grid->visibleRows().second, items->rowCount() - 1);
}

TEST_F(IconGridTest, ARenameBringsItsCellIntoViewAndTheFieldStaysOnTheCell)
{
    test::makeFolder(folder());
    for (int i = 0; i < 2500; ++i)
        test::writeFile(folder() + QStringLiteral("/f%1.txt").arg(i, 4, 10, QLatin1Char('0')), "");
    open(LayoutMode::icons);
    const QUrl target = url("f2400.txt");
    const QModelIndex index = items->index(items->rowOf(target), int(FileColumn::name));
    const shared::ListedItem item = *items->rowItem(index.row());
    const auto inView = [&] { return grid->viewport()->rect().contains(grid->visualRect(index)); };
    // False while there is no field, so it can be polled. The field's geometry is held against a
    // cell rectangle in viewport coordinates, and must lie wholly inside it.
    const auto fieldOnCell = [&] {
        const RenameField* field = grid->renameField();
        return field && field->isVisible() && grid->visualRect(index).contains(field->geometry());
    };

    // Requests for another pane of the same folder, or for an item the grid
    // does not show, leave it where it is.
    auto other = panes.pane(platform::Paths::fileUrl(folder()));
    ASSERT_TRUE(test::settle(*other));
    const auto elsewhere = shared::ListedItem::virtualItem(platform::Paths::fileUrl(temp.file("elsewhere.txt")),
        QStringLiteral("elsewhere.txt"), false, 0, std::nullopt, false);
    EXPECT_FALSE(InlineRenameRequest::begin(*other, item, {})->handled);
    EXPECT_FALSE(InlineRenameRequest::begin(*pane, elsewhere, {})->handled);
    EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(grid->renameField());

    // Asked at once, before the batched layout reached the row.
    std::optional<QString> committed;
    // The flag is read right after the call, so a grid takes the request before begin() returns.
    // The callback only notes the name, and nothing is renamed on disk.
    const auto request = InlineRenameRequest::begin(*pane, item, [&](const QString& name) { committed = name; });
    ASSERT_TRUE(request->handled);
    ASSERT_TRUE(grid->renameField());
    EXPECT_TRUE(inView());
    EXPECT_TRUE(fieldOnCell());
    EXPECT_EQ(grid->renameField()->text(), QStringLiteral("f2400.txt"));
    // The suffix is left out of the selection, so typing replaces the name and keeps ".txt".
    EXPECT_EQ(grid->renameField()->selectedText(), QStringLiteral("f2400"));
    for (bool dark : {false, true}) {
        grid->setPalette(test::appearance(dark));
        test::saveScreenshot(*grid, dark ? QStringLiteral("grid-rename-dark") : QStringLiteral("grid-rename-light"));
    }

    // Scrolling moves the field with its cell, and so does a new layout.
    QScrollBar* bar = grid->verticalScrollBar();
    // Fifty pixels is less than the cell's height of 132, so the cell moves but does not leave the
    // view entirely.
    bar->setValue(bar->value() - 50);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fieldOnCell());
    const QRect before = grid->visualRect(index);
    grid->resize(560, 420);
    // At 560 wide at most four cells of 123 fit in a line instead of six, so the cell moves. Its
    // rectangle is invalid until the batches reach it again, hence the first half of the
    // condition.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return grid->visualRect(index).isValid() && grid->visualRect(index) != before; }));
    ASSERT_TRUE(QTest::qWaitFor(fieldOnCell));

    grid->renameField()->setText(QStringLiteral("renamed.txt"));
    QTest::keyClick(grid->renameField(), Qt::Key_Return);
    EXPECT_EQ(committed, QStringLiteral("renamed.txt"));
    EXPECT_FALSE(grid->renameField());
}

} // namespace
