// Touch on the file views, driven by touch-screen events through the real
// window routing offscreen: taps select, double taps open, holds show the
// menu, a pan on an item drags files out, and a pan on empty space draws
// the drop host's finger box, selects what it covers and scrolls at the
// edges. Mouse input is left to the views' own tests.

#include "views/windowtesting.h"

#include "views/files/columnbrowser.h"
#include "views/files/fileinteractionhost.h"
#include "views/files/filetable.h"
#include "views/files/filetouchgestures.h"
#include "views/files/gallerylayout.h"
#include "views/files/icongrid.h"
#include "views/files/picturelayouts.h"
#include "views/files/sharedfilelayout.h"

#include <QDrag>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace tarnwick;
using views::FileTable;
using views::FileTouchGestures;
using views::IconGrid;
using views::SharedFileLayout;

namespace {

// The device is made on the first call and kept for the whole run. Press, move and release must
// come from one device, or Qt would not see them as one touch.
QPointingDevice* touchScreen()
{
    static QPointingDevice* device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    return device;
}

// Like the touch screen but of type TouchPad, which is what the gestures have to tell apart by the
// event's device.
QPointingDevice* touchPad()
{
    static QPointingDevice* device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchPad);
    return device;
}

// The sequence object is a temporary that sends its event when it is destroyed at the end of the
// statement, so the touch has been delivered once this returns. The point is in the widget's own
// coordinates. Every helper uses touch id 0, so a test has one finger.
void press(QWidget* widget, QPoint point, QPointingDevice* device = touchScreen())
{
    QTest::touchEvent(widget, device).press(0, point, widget);
}

void move(QWidget* widget, QPoint point, QPointingDevice* device = touchScreen())
{
    QTest::touchEvent(widget, device).move(0, point, widget);
}

void release(QWidget* widget, QPoint point, QPointingDevice* device = touchScreen())
{
    QTest::touchEvent(widget, device).release(0, point, widget);
}

void tap(QWidget* widget, QPoint point, QPointingDevice* device = touchScreen())
{
    press(widget, point, device);
    release(widget, point, device);
}

// A finger from one point to another in a few steps, left down.
void drag(QWidget* widget, QPoint from, QPoint to)
{
    press(widget, from);
    // Several moves, because a pan is recognised on the way and then has to follow the finger.
    // Multiplying before dividing makes the last step land exactly on the target: a way of 40
    // pixels goes 10, 20, 30, 40. The release is left to the caller, who can look at the running
    // pan first.
    for (int step = 1; step <= 4; ++step)
        move(widget, from + (to - from) * step / 4);
}

// Mouse events Qt makes of touches, as a running drag sees them: at the
// window.
struct MouseCount : QObject {
    int moves = 0;
    int releases = 0;
    // Installed on the application, this sees the events of every object. A mouse event passes the
    // window first and is then sent on to a widget, so counting only at windows counts it once. It
    // returns false to let everything through.
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (qobject_cast<QWindow*>(receiver)) {
            moves += event->type() == QEvent::MouseMove;
            releases += event->type() == QEvent::MouseButtonRelease;
        }
        return false;
    }
};

// What the last file drag looked like, filled by the runDrag hook that show() sets. Tests that run
// several drags reset it between them, as the count only grows.
struct Dragged {
    int count = 0;
    QList<QUrl> urls;
    Qt::DropActions offered;
    QSet<QUrl> selectionDuring;
    QPoint hotSpot;
};

// Shared by all tests here: show() builds a real layout over the fixture's pane and replaces what
// would block or disturb a run, namely menus, the drag loop and long timers. The accessors below
// read the layout and so may be used only after show().
class TouchTest : public test::WindowFixture {
protected:
    std::unique_ptr<SharedFileLayout> layout;
    std::vector<views::MenuEntry> menu;
    int menus = 0;
    Dragged dragged;

    // The layout was built on the fixture's window, pane and settings, so it goes first, while
    // these still exist.
    void TearDown() override { layout.reset(); }

    // Opens the names as a folder and shows it at 700 by 400, a size that points such as (300,
    // 300) in the tests rely on. The exposure check ends only this helper when it fails, not the
    // calling test.
    void show(const QStringList& names, shared::LayoutMode mode = shared::LayoutMode::details)
    {
        views::PictureLayouts::install();
        open(names);
        pane().setLayout(mode);
        layout = std::make_unique<SharedFileLayout>(*window, paneShared(), *settings);
        layout->resize(700, 400);
        layout->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(layout.get()));
        // In the table the menu is a callback, so replacing it keeps a popup from opening and lets
        // the tests count holds. The grid has no such hook and is counted by its context menu
        // signal instead.
        if (FileTable* table = this->table()) {
            table->showMenu = [this](const std::vector<views::MenuEntry>& entries, const QPoint&) {
                menu = entries;
                ++menus;
            };
        }
        if (IconGrid* grid = this->grid()) {
            // An open popup menu would take the following touches.
            QObject::disconnect(grid, &QWidget::customContextMenuRequested, nullptr, nullptr);
            QObject::connect(grid, &QWidget::customContextMenuRequested, grid, [this] { ++menus; });
        }
        // The column browser has neither view. Its rows each have gestures of their own, so the
        // tests for columns set the hooks and timers they need on the rows.
        if (!table() && !grid())
            return;
        // A single tap takes effect only after this interval, so a short one keeps the tests
        // quick. Waits of 60 ms further down are chosen to outlast it.
        gestures().setDoubleTapInterval(40);
        // No hold while a slow run moves the finger; the hold test sets its own.
        gestures().setSystemHoldDuration(60 * 1000);
        // Takes the place of QDrag::exec, which would not return until the drop. Everything is
        // copied out here because the drag is only lent for the call.
        gestures().runDrag = [this](QDrag& drag, Qt::DropActions offered) {
            ++dragged.count;
            dragged.urls = drag.mimeData()->urls();
            dragged.offered = offered;
            // Read during the drag, since the selection may be given up as soon as it ends and
            // would then look empty.
            dragged.selectionDuring = pane().selection();
            dragged.hotSpot = drag.hotSpot();
        };
    }
    FileTable* table() const { return qobject_cast<FileTable*>(layout->view()); }
    // In the gallery this finds the strip, so cell() and viewport() work there as well. The search
    // covers children only, not the view itself.
    IconGrid* grid() const { return layout->view()->findChild<IconGrid*>(); }
    // The casts give both branches one type. In columns both are null, so viewport(), cell() and
    // on() must not be used in that mode.
    QAbstractItemView* view() const
    {
        return table() ? static_cast<QAbstractItemView*>(table()) : static_cast<QAbstractItemView*>(grid());
    }
    QWidget* viewport() const { return view()->viewport(); }
    FileTouchGestures& gestures() const { return table() ? table()->touchGestures() : grid()->touchGestures(); }
    views::FileDropHost& host() const { return layout->dropHost(); }

    // The cast is unchecked: it relies on the table and the grid both showing the pane through a
    // PaneItemModel.
    int row(const QString& name) const { return static_cast<views::PaneItemModel*>(view()->model())->rowOf(url(name)); }
    // In viewport coordinates and as scrolled at the moment of the call, so a rectangle kept from
    // before a scroll or relayout is out of date.
    QRect cell(const QString& name, views::FileColumn column = views::FileColumn::name) const
    {
        return view()->visualRect(view()->model()->index(row(name), int(column)));
    }
    // On the item: the icon of a table row, the middle of a grid cell.
    QPoint on(const QString& name) const
    {
        // A table cell is mostly empty beside a short name, so its centre would be background. 18
        // pixels in from the left is on the item: a cell at (0, 24) with height 24 gives (18, 36).
        // This holds for left to right only.
        return table() ? cell(name).topLeft() + QPoint(18, cell(name).height() / 2) : cell(name).center();
    }
    // Beside the name in the table's name cell.
    QPoint beside(const QString& name) const { return QPoint(cell(name).right() - 4, cell(name).center().y()); }
    // A set, because the pane's selection has no order to compare.
    QSet<QUrl> urls(const QStringList& names) const
    {
        QSet<QUrl> result;
        for (const QString& name : names)
            result.insert(url(name));
        return result;
    }
    void select(const QStringList& names) { pane().setSelection(urls(names)); }
};

// ---- taps, holds and drags, in the table and in the grid ----

class ItemTouchTest : public TouchTest, public ::testing::WithParamInterface<shared::LayoutMode> {
protected:
    // The parameter picks the view, so each test of this suite runs over the table and again over
    // the grid, with the same three files.
    void SetUp() override
    {
        show({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}, GetParam());
    }
};

// One test in three parts, each building on the last: a single tap acts after the interval, a
// double tap acts at once and only once, and a hold shows the menu without also counting as a tap.
TEST_P(ItemTouchTest, ATapSelectsADoubleTapOpensAndAHoldShowsTheMenu)
{
    // Long enough that a slow run never outwaits it between two checks.
    gestures().setDoubleTapInterval(300);
    QUuid other = QUuid::createUuid();
    // Some other pane is made active, so that the check below proves the tap itself activated this
    // one.
    window->setActivePaneID(other);
    tap(viewport(), on(QStringLiteral("b.txt")));
    EXPECT_TRUE(pane().selection().isEmpty()) << "a tap waits for a second one";
    // The selection arrives when the double tap interval of 300 ms has run out without a second
    // tap.
    ASSERT_TRUE(test::waitUntil([&] { return pane().selection() == urls({QStringLiteral("b.txt")}); }));
    EXPECT_EQ(window->activePaneID(), pane().id());
    EXPECT_TRUE(desktop->opened.empty());

    // The spy starts after the single tap, so it counts only what the double tap changes.
    QSignalSpy selections(&pane(), &model::PaneViewModel::selectionChanged);
    tap(viewport(), on(QStringLiteral("c.txt")));
    tap(viewport(), on(QStringLiteral("c.txt")));
    // No waiting here: the second release has to open the file and select it before tap() returns.
    EXPECT_EQ(desktop->opened, std::vector<QUrl>{url(QStringLiteral("c.txt"))});
    EXPECT_EQ(pane().selection(), urls({QStringLiteral("c.txt")}));
    // Longer than the 300 ms interval. Had the first tap left its timer running, a second
    // selection or opening would show up by now.
    QTest::qWait(350);
    EXPECT_EQ(selections.count(), 1) << "the first tap of a double tap does not select on its own";
    EXPECT_EQ(desktop->opened.size(), 1u);

    // A held item of a multiple selection keeps the selection; an
    // unselected one becomes the selection.
    gestures().setSystemHoldDuration(60);
    select({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    press(viewport(), on(QStringLiteral("a.txt")));
    ASSERT_TRUE(test::waitUntil([&] { return menus == 1; }));
    release(viewport(), on(QStringLiteral("a.txt")));
    EXPECT_EQ(pane().selection(), urls({QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    press(viewport(), on(QStringLiteral("c.txt")));
    ASSERT_TRUE(test::waitUntil([&] { return menus == 2; }));
    release(viewport(), on(QStringLiteral("c.txt")));
    EXPECT_EQ(pane().selection(), urls({QStringLiteral("c.txt")}));
    // Resets the selection after the second hold. If its release had been taken for a tap, c.txt
    // would be selected again within the 350 ms that follow.
    select({QStringLiteral("a.txt")});
    QTest::qWait(350);
    EXPECT_EQ(pane().selection(), urls({QStringLiteral("a.txt")})) << "a hold is no tap";
    EXPECT_TRUE(dragged.count == 0);
}

// Each case sets the two preferences and a starting selection, pans on one item and checks what
// was carried and what stays selected. An unselected item travels alone; a selected one takes the
// whole selection along.
TEST_P(ItemTouchTest, APanOnAnItemDragsItOrItsSelectionOut)
{
    const QString a = QStringLiteral("a.txt"), b = QStringLiteral("b.txt"), c = QStringLiteral("c.txt");
    struct Case {
        const char* what;
        QStringList selected;
        QString touched;
        bool selectedOnly;
        bool keep;
        QStringList carried; // empty: no drag
        QStringList after;
    };
    // Read the second row as: a and b are selected, the finger is on b, the selection is to be
    // kept, so both travel and both stay selected. In the fourth row c is not selected and only
    // selected items may go, so nothing is carried and a stays selected.
    const Case cases[] = {
        {"an unselected item alone", {a}, c, false, false, {c}, {}},
        {"the whole selection", {a, b}, b, false, true, {a, b}, {a, b}},
        {"the selection, given up after", {a, b}, a, false, false, {a, b}, {}},
        {"only selected items may go", {a}, c, true, false, {}, {a}},
        {"a selected one when only those may go", {c}, c, true, true, {c}, {c}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        settings->setDragSelectedOnly(test.selectedOnly);
        settings->setKeepTouchDragSelection(test.keep);
        select(test.selected);
        dragged = {};
        const QPoint start = on(test.touched);
        drag(viewport(), start, start + QPoint(0, 40));
        // The rest of the touch goes on as mouse events, which move and drop
        // the drag.
        MouseCount mice;
        // Installed only after drag() has returned, so that just the moves and the release after
        // the start of the drag are counted.
        qApp->installEventFilter(&mice);
        move(viewport(), start + QPoint(0, 50));
        release(viewport(), start + QPoint(0, 50));
        // The counter lives on the stack of this round, so it comes off before the checks, any of
        // which may leave the test.
        qApp->removeEventFilter(&mice);
        // Compares two booleans: with a drag, the window must have seen at least one mouse move
        // and exactly one release; without one, that pair must not occur.
        EXPECT_EQ(mice.moves > 0 && mice.releases == 1, !test.carried.isEmpty());
        EXPECT_FALSE(host().boxRunning());
        if (test.carried.isEmpty()) {
            EXPECT_EQ(dragged.count, 0);
        } else {
            ASSERT_EQ(dragged.count, 1);
            QSet<QUrl> carried(dragged.urls.begin(), dragged.urls.end());
            EXPECT_EQ(carried, urls(test.carried));
            EXPECT_EQ(dragged.offered, Qt::CopyAction | Qt::MoveAction);
            // Also true for the first case, where c was not selected before: a dragged item
            // becomes selected for the time of the drag.
            EXPECT_TRUE(dragged.selectionDuring.contains(url(test.touched)));
        }
        EXPECT_EQ(pane().selection(), urls(test.after));
        test::settle();
        // Outlasts the 40 ms double tap interval from show(), after which a pan mistaken for a tap
        // would have changed the selection.
        QTest::qWait(60);
        EXPECT_EQ(pane().selection(), urls(test.after)) << "a pan is no tap";
    }
}

// The same kind of downward pan that drags a file from a touch screen, but sent by the touchpad
// device. No menu, drag or box may come of it.
TEST_P(ItemTouchTest, ATouchpadNeverReachesTheGestures)
{
    // Held past the hold, then moved: neither a menu nor a file drag.
    const QPoint start = on(QStringLiteral("b.txt"));
    press(viewport(), start, touchPad());
    QTest::qWait(100);
    move(viewport(), start + QPoint(0, 40), touchPad());
    release(viewport(), start + QPoint(0, 40), touchPad());
    test::settle();
    EXPECT_EQ(menus, 0);
    EXPECT_EQ(dragged.count, 0);
    EXPECT_FALSE(host().boxRunning());
}

// Details gives the FileTable and icons the IconGrid, the two views that the fixture's accessors
// know.
INSTANTIATE_TEST_SUITE_P(
    Views, ItemTouchTest, ::testing::Values(shared::LayoutMode::details, shared::LayoutMode::icons));

TEST_F(TouchTest, TheHoldFollowsTheUsersChoice)
{
    show({QStringLiteral("a.txt")});
    gestures().setSystemHoldDuration(1000);
    // With a system hold of 1000 ms the three choices have to give 650, 1000 and 1600 ms. The
    // gestures object stays the same throughout, so a changed setting must take effect without
    // building the view again.
    for (const auto& [hold, ms] : {std::pair{model::TouchHold::shortPress, 650}, std::pair{model::TouchHold::system, 1000},
             std::pair{model::TouchHold::longPress, 1600}}) {
        settings->setTouchHold(hold);
        EXPECT_EQ(gestures().holdDuration(), ms);
    }
}

// Needs no layout: the functions are static and work on the pane alone. The selection mixes files
// and a folder so that both symbols are covered.
TEST_F(TouchTest, DraggedItemsStackFourPixelsApartAndLeaveOutWhatCannotTravel)
{
    open({QStringLiteral("a.txt"), QStringLiteral("b/"), QStringLiteral("c.txt")});
    pane().setSelection({url(QStringLiteral("a.txt")), url(QStringLiteral("b")), url(QStringLiteral("c.txt"))});
    const auto items = FileTouchGestures::draggingItems(pane().selectedItems().front(), pane(), QPoint(8, 2));
    ASSERT_EQ(items.size(), 3u);
    for (size_t i = 0; i < items.size(); ++i) {
        // Each item is moved 4 pixels right and down from the one before. From (8, 2) the third
        // one sits at (16, 10).
        EXPECT_EQ(items[i].frame, QRect(8 + 4 * int(i), 2 + 4 * int(i), 32, 32));
        EXPECT_EQ(items[i].url, pane().selectedItems()[i].url());
        EXPECT_EQ(items[i].symbol, pane().selectedItems()[i].isDirectory() ? "folder" : "doc");
    }
    const auto alone = FileTouchGestures::draggingItems(
        pane().selectedItems().front(), pane(), QPoint(0, 0));
    EXPECT_EQ(alone.size(), 3u) << "a selected item carries the selection";
    pane().setSelection({});
    // With nothing selected, selectedItems() is empty and the first visible item is used. It is
    // not part of a selection, so it travels alone.
    EXPECT_EQ(FileTouchGestures::draggingItems(pane().selectedItems().size() ? pane().selectedItems().front()
                                                                              : pane().visibleItems()->front(),
                  pane(), QPoint())
                  .size(),
        1u);
    // A QDrag belongs to its source widget. With a null source it has no parent, so the test has
    // to own it.
    std::unique_ptr<QDrag> made(FileTouchGestures::makeDrag(items, nullptr, QPoint(8, 2)));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->mimeData()->urls().size(), 3);
    // The picture spans the whole stack: 32 pixels for one item plus two offsets of 4 make 40. The
    // size is taken in device independent pixels, so it is the same on any screen scale.
    EXPECT_EQ(made->pixmap().deviceIndependentSize().toSize(), QSize(40, 40));
    // With no items there is nothing to drag, and the result is null rather than an empty drag.
    EXPECT_FALSE(FileTouchGestures::makeDrag({}, nullptr, QPoint()));
}

TEST_F(TouchTest, ACheckboxKeepsItsTouches)
{
    show({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    shared::ExplorerPreferences preferences = settings->preferences();
    preferences.selectionCheckboxes = true;
    settings->setPreferences(preferences);
    // Lets the table take up the new preference first, because the checkbox cell is measured right
    // after.
    test::settle();
    const QPoint box = cell(QStringLiteral("b.txt"), views::FileColumn::selection).center();
    select({QStringLiteral("a.txt")});
    // Qt makes mouse clicks of a touch nobody took: the box toggles alone.
    tap(viewport(), box);
    test::settle();
    // Both files are selected only if the box toggled. A tap handled as a gesture would have
    // replaced a.txt with b.txt.
    EXPECT_EQ(pane().selection(), urls({QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    EXPECT_FALSE(host().boxRunning());
}

// ---- the finger box ----

TEST_F(TouchTest, WhereAPanStartsDecidesBetweenTheBoxAndTheItem)
{
    show({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
    const QString a = QStringLiteral("a.txt");
    // The start is a function, so the cells are measured when the case runs and not when the list
    // is built.
    struct Case {
        const char* what;
        std::function<QPoint()> start; // in the viewport
        bool box;
        bool drags;
    };
    const Case cases[] = {
        {"beside a name", [&] { return beside(a); }, true, false},
        {"below the rows", [&] { return QPoint(300, 300); }, true, false},
        {"on the name itself", [&] { return on(a); }, false, true},
        {"in another column of the row", [&] { return cell(a, views::FileColumn::modified).center(); }, false, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        select({});
        dragged = {};
        const QPoint start = test.start();
        drag(viewport(), start, start + QPoint(-30, 20));
        EXPECT_EQ(host().boxRunning(), test.box);
        // The running state and the visible frame have to agree, both now and after the release.
        EXPECT_EQ(host().selectionBox()->isVisible(), test.box);
        release(viewport(), start + QPoint(-30, 20));
        EXPECT_FALSE(host().boxRunning());
        EXPECT_FALSE(host().selectionBox()->isVisible());
        EXPECT_EQ(dragged.count, test.drags ? 1 : 0);
    }

    // The header is neither.
    QHeaderView* header = table()->horizontalHeader();
    // The finger starts on the header and ends over the rows. Where the press landed decides, so
    // reaching the rows later must not start a box.
    drag(header->viewport(), QPoint(100, 5), QPoint(130, 60));
    EXPECT_FALSE(host().boxRunning());
    release(header->viewport(), QPoint(130, 60));

    // The same start that gave a box in the first case now has to scroll instead, and leave the
    // selection empty.
    settings->setScrollEmptySpace(true);
    drag(viewport(), beside(a), beside(a) + QPoint(-20, 60));
    EXPECT_FALSE(host().boxRunning()) << "the user chose to scroll on empty space";
    release(viewport(), beside(a) + QPoint(-20, 60));
    EXPECT_TRUE(pane().selection().isEmpty());
}

TEST_F(TouchTest, TheBoxSelectsTheRowsItCoversAndKeepsOrReplacesTheSelection)
{
    QStringList names;
    for (char letter = 'a'; letter <= 'f'; ++letter)
        names << QString(QLatin1Char(letter)) + QStringLiteral(".txt");
    show(names);
    const QString a = names[0], b = names[1], c = names[2], e = names[4];
    const QUuid other = QUuid::createUuid();

    // Both rounds start with e selected, which the box never touches. It is what shows whether the
    // old selection was kept or replaced.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keeping" : "replacing");
        settings->setKeepTouchDragSelection(keep);
        select({e});
        // Focus on e and another active pane are set up to be changed: starting the box must clear
        // the one and switch the other back to this pane.
        pane().setFocusedItemUrl(url(e));
        window->setActivePaneID(other);
        drag(viewport(), beside(a), beside(c));
        ASSERT_TRUE(host().boxRunning());
        EXPECT_EQ(window->activePaneID(), pane().id());
        EXPECT_EQ(pane().focusedItemUrl(), std::nullopt);
        const QSet<QUrl> kept = keep ? urls({e}) : QSet<QUrl>();
        // From beside a to beside c the box crosses three rows. Replacing gives a, b and c;
        // keeping gives a, b, c and e.
        EXPECT_EQ(pane().selection(), urls({a, b, c}) | kept);
        // Edge scrolling is on for as long as the box runs, not only once the finger is near an
        // edge; the release below has to end it.
        EXPECT_TRUE(host().edgeScrolling());

        // Shrinking gives back only what the box had added; a finger at
        // its start keeps a one-pixel box over the row there.
        move(viewport(), beside(a));
        EXPECT_EQ(pane().selection(), urls({a}) | kept);
        EXPECT_GE(host().selectionBox()->width(), 1);
        release(viewport(), beside(a));
        EXPECT_FALSE(host().edgeScrolling());
        EXPECT_EQ(pane().selection(), urls({a}) | kept) << "the selection stays as the box left it";
    }
}

TEST_F(TouchTest, AFingerAtTheEdgeScrollsUntilTheEndOfTheContent)
{
    QStringList names;
    for (int i = 0; i < 60; ++i)
        names << QStringLiteral("file%1.txt").arg(i, 2, 10, QLatin1Char('0'));
    show(names, shared::LayoutMode::icons);
    QScrollBar* bar = grid()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    // An hour between ticks means the timer never fires during the test. Each call of
    // scrollAtEdge() below is then exactly one tick, and the scroll values can be checked to the
    // pixel.
    host().setEdgeTickInterval(60 * 60 * 1000);
    const int height = viewport()->height();
    // In the gap right of the first cell; the box spans the first column.
    const QRect first = cell(names[0]);
    // The box must start where there is no item, or the pan would drag a file. The check below
    // makes sure that the gap is wide enough for this.
    const QPoint start(first.right() + 4, first.center().y());
    ASSERT_FALSE(grid()->indexAt(start).isValid());
    // Always 5 pixels into the first column, so only the height changes and the box never reaches
    // the second column.
    const auto bottom = [&](int y) { return QPoint(first.left() + 5, y); };
    drag(viewport(), start, bottom(height + 30));
    ASSERT_TRUE(host().boxRunning());
    const QSet<QUrl> before = pane().selection();
    EXPECT_FALSE(before.isEmpty());
    // The finger is 30 pixels below the viewport, but the frame stops at its last visible line.
    // The frame is placed in the host's coordinates, hence the mapping.
    EXPECT_EQ(host().selectionBox()->geometry().bottom(), viewport()->mapTo(&host(), QPoint(0, height - 1)).y())
        << "drawn only over the visible part";

    // Past the edge: full steps of 18 px; the box follows the content.
    for (int tick = 1; tick <= 3; ++tick) {
        host().scrollAtEdge();
        EXPECT_EQ(bar->value(), 18 * tick);
    }
    // The start of the box stays with the content while that moves up, so the box grows and takes
    // in more cells although the finger rests.
    EXPECT_GT(pane().selection().size(), before.size());

    // Half way into the band: half a step.
    move(viewport(), bottom(height - 20));
    int now = bar->value();
    host().scrollAtEdge();
    EXPECT_EQ(bar->value(), now + 9);

    // In the middle nothing moves.
    move(viewport(), bottom(height / 2));
    now = bar->value();
    host().scrollAtEdge();
    EXPECT_EQ(bar->value(), now);

    move(viewport(), bottom(height + 30));
    // The limit on ticks turns a scroll that gets stuck into a failed check below instead of an
    // endless loop.
    for (int tick = 0; tick < 500 && bar->value() < bar->maximum(); ++tick)
        host().scrollAtEdge();
    ASSERT_EQ(bar->value(), bar->maximum());
    QSignalSpy selections(&pane(), &model::PaneViewModel::selectionChanged);
    host().scrollAtEdge();
    EXPECT_EQ(selections.count(), 0) << "at the end a tick touches nothing";
    // Scrolling moves cells up and down but not sideways, so comparing left edges finds the first
    // column even among cells far out of view.
    QSet<QUrl> firstColumn;
    for (const QString& name : names)
        if (cell(name).left() == first.left())
            firstColumn.insert(url(name));
    // The files scrolled out at the top must still be selected, not only those now visible.
    EXPECT_EQ(pane().selection(), firstColumn);
    release(viewport(), bottom(height + 30));
}

// Here the scroll bar counts rows, while the finger asks for pixels. The pixels of several ticks
// have to add up until they make a row.
TEST_F(TouchTest, ATableThatScrollsByRowsMovesARowOnceTheFingerAskedForOne)
{
    QStringList names;
    for (int i = 0; i < 60; ++i)
        names << QStringLiteral("file%1.txt").arg(i, 2, 10, QLatin1Char('0'));
    show(names);
    host().setEdgeTickInterval(60 * 60 * 1000);
    QScrollBar* bar = table()->verticalScrollBar();
    ASSERT_EQ(table()->verticalScrollMode(), QAbstractItemView::ScrollPerItem);
    const QPoint start = beside(names[0]);
    drag(viewport(), start, QPoint(start.x() - 40, viewport()->height() + 30));
    ASSERT_TRUE(host().boxRunning());
    const int shown = int(pane().selection().size());
    const int height = table()->rowHeight();
    for (int tick = 1; tick <= 8; ++tick) {
        host().scrollAtEdge();
        // The integer division gives the whole rows reached so far. With rows of 24 pixels, one
        // tick asks for 18 and moves nothing, two ask for 36 and move one row, four ask for 72 and
        // move three. Dropping the rest after each tick would never move such a table.
        EXPECT_EQ(bar->value(), 18 * tick / height);
    }
    // Each row scrolled brings one more row under the box, and those that left at the top stay
    // selected.
    EXPECT_EQ(int(pane().selection().size()), shown + bar->value());
    release(viewport(), QPoint(start.x() - 40, viewport()->height() + 30));
}

TEST_F(TouchTest, TheGridBoxStartsOnlyWhereNoItemIs)
{
    show({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}, shared::LayoutMode::icons);
    const QRect first = cell(QStringLiteral("a.txt"));
    const QRect last = cell(QStringLiteral("c.txt"));
    // From below the cells up over the first two.
    const QPoint start(first.left() + 2, last.bottom() + 40);
    // The box ends in the middle of b, so it covers a wholly and b by half. Touching a cell is
    // enough to select it, and c lies beyond.
    drag(viewport(), start, QPoint(cell(QStringLiteral("b.txt")).center().x(), first.center().y()));
    ASSERT_TRUE(host().boxRunning());
    EXPECT_EQ(pane().selection(), urls({QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    release(viewport(), first.center());

    select({});
    drag(viewport(), first.center(), first.center() + QPoint(0, 200));
    EXPECT_FALSE(host().boxRunning());
    EXPECT_EQ(dragged.count, 1) << "a pan on an item drags it";
    release(viewport(), first.center() + QPoint(0, 200));
}

// In columns a box also sets the pane's column directory and items, which are checked here beside
// the selection.
TEST_F(TouchTest, InColumnsTheBoxFillsTheColumnOfTheItemsItCovers)
{
    views::ColumnBrowser::install();
    show({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}, shared::LayoutMode::columns);
    auto* browser = qobject_cast<views::ColumnBrowser*>(layout->view());
    ASSERT_TRUE(browser);
    views::ColumnList* list = browser->column(0);
    QWidget* viewport = list->viewport();
    // show() has set no hooks in this mode. Every row has its own gestures, so each needs the
    // replacement, or the pan on a row at the end would start a real drag.
    for (views::ColumnRow* row : list->rows())
        row->touchGestures().runDrag = [this](QDrag&, Qt::DropActions) { ++dragged.count; };
    const QRect first = list->rowRect(1);
    const QPoint below(first.center().x(), list->rowRect(2).bottom() + 40);
    // Guards the setup: a point outside the list would make the box fail to start for the wrong
    // reason.
    ASSERT_LT(below.y(), viewport->height());

    // From below the rows up over the last two.
    settings->setKeepTouchDragSelection(true);
    select({QStringLiteral("a.txt")});
    drag(viewport, below, first.center());
    ASSERT_TRUE(host().boxRunning());
    // a was selected before and is kept, b and c come from the box.
    EXPECT_EQ(pane().selection(), urls({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    EXPECT_EQ(pane().columnDirectory(), platform::Paths::fileUrl(folder()));
    // The column's items are only those the box covers. The kept a.txt belongs to the selection
    // but not to this list.
    QStringList column;
    for (const auto& item : pane().columnItems())
        column << item.name();
    EXPECT_EQ(column, (QStringList{QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    release(viewport, first.center());

    // A box over no item leaves the column alone.
    drag(viewport, below, below + QPoint(20, 10));
    ASSERT_TRUE(host().boxRunning());
    // Still b and c from the box before, since an empty box must not clear them.
    EXPECT_EQ(pane().columnItems().size(), 2u);
    release(viewport, below + QPoint(20, 10));

    // On a row the row's own gestures answer: a drag, no box.
    drag(viewport, first.center(), first.center() + QPoint(0, 60));
    EXPECT_FALSE(host().boxRunning());
    EXPECT_EQ(dragged.count, 1);
    release(viewport, first.center() + QPoint(0, 60));
}

TEST_F(TouchTest, AColumnRowSelectsOnATapAndOpensOnADoubleTap)
{
    views::ColumnBrowser::install();
    show({QStringLiteral("box/"), QStringLiteral("doc.txt")}, shared::LayoutMode::columns);
    // Gives the folder some content for the column that the double tap opens.
    test::writeFile(file(QStringLiteral("box/inner.txt")), "x");
    auto* browser = qobject_cast<views::ColumnBrowser*>(layout->view());
    ASSERT_TRUE(browser);
    views::ColumnList* list = browser->column(0);
    // The rows' own timers, as show() sets none in this mode. The hold is a minute long so that a
    // slow run cannot turn a tap into a menu.
    for (views::ColumnRow* row : list->rows()) {
        row->touchGestures().setDoubleTapInterval(300);
        row->touchGestures().setSystemHoldDuration(60 * 1000);
    }
    const auto centre = [&](const QString& name) { return list->rowRect(list->rowOfUrl(url(name))).center(); };

    // A tap only selects, also a folder: no column opens.
    tap(list->viewport(), centre(QStringLiteral("box")));
    ASSERT_TRUE(test::waitUntil([&] { return pane().selection() == urls({QStringLiteral("box")}); }));
    // A column might open a little after the selection, so pending work is run before the columns
    // are counted.
    test::settle();
    EXPECT_EQ(browser->columnCount(), 1);

    // A double tap opens the folder's column, and a file.
    tap(list->viewport(), centre(QStringLiteral("box")));
    tap(list->viewport(), centre(QStringLiteral("box")));
    ASSERT_TRUE(test::waitUntil([&] { return browser->columnCount() == 2; }));
    // A folder opens as a column inside the browser and must not be handed to the desktop, as the
    // file below is.
    EXPECT_TRUE(desktop->opened.empty());
    tap(list->viewport(), centre(QStringLiteral("doc.txt")));
    tap(list->viewport(), centre(QStringLiteral("doc.txt")));
    ASSERT_TRUE(test::waitUntil([&] { return !desktop->opened.empty(); }));
    EXPECT_EQ(desktop->opened.front(), url(QStringLiteral("doc.txt")));
}

// Asks the table directly, without touches, which points count as empty space. The answer has to
// mirror with the layout direction, since the name moves to the other side of its cell.
TEST_F(TouchTest, TheTableBackgroundIsBesideTheNameOnEitherSide)
{
    show({QStringLiteral("a.txt")});
    FileTable* table = this->table();
    const QString a = QStringLiteral("a.txt");
    for (const bool rtl : {false, true}) {
        SCOPED_TRACE(rtl ? "right to left" : "left to right");
        layout->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // The cells are measured only after the new direction has been laid out.
        test::settle();
        const QRect name = cell(a);
        // The name's side of the cell and the empty side across from it.
        const QPoint text = rtl ? QPoint(name.right() - 45, name.center().y()) : QPoint(name.left() + 45, name.center().y());
        // 10 pixels from the edge across from the name, while the text point is 45 pixels from the
        // edge where the name starts.
        const QPoint empty = rtl ? QPoint(name.left() + 10, name.center().y()) : QPoint(name.right() - 10, name.center().y());
        EXPECT_FALSE(table->isTouchSelectionBackground(text));
        EXPECT_TRUE(table->isTouchSelectionBackground(empty));
        // Only the name column has empty space beside its text; the whole of another column's cell
        // counts as the item.
        EXPECT_FALSE(table->isTouchSelectionBackground(cell(a, views::FileColumn::kind).center()));
        EXPECT_TRUE(table->isTouchSelectionBackground(QPoint(name.center().x(), name.bottom() + 50)));
    }
}

TEST_F(TouchTest, TheRenameFieldKeepsItsTouches)
{
    show({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    select({QStringLiteral("a.txt")});
    window->rename();
    // The field does not have to be there when rename() returns, and its geometry is needed next.
    ASSERT_TRUE(test::waitUntil([&] { return table()->renaming(); }));
    views::RenameField* field = table()->renameField();
    const QPoint inField = field->geometry().center();
    // The pan leaves the field and ends over the space below, yet the touch stays with the field
    // it was pressed on.
    drag(viewport(), inField, inField + QPoint(-40, 60));
    release(viewport(), inField + QPoint(-40, 60));
    EXPECT_FALSE(host().boxRunning());
    EXPECT_EQ(dragged.count, 0);
    test::settle();
    // Checked after pending work has run, so that a late loss of the field would be noticed too.
    EXPECT_TRUE(table()->renaming());
    EXPECT_EQ(pane().selection(), urls({QStringLiteral("a.txt")}));
}

TEST_F(TouchTest, InTheGalleryOnlyTheStripTakesABox)
{
    show({QStringLiteral("a.txt"), QStringLiteral("b.txt")}, shared::LayoutMode::gallery);
    auto* gallery = layout->view()->findChild<views::GalleryLayout*>();
    ASSERT_TRUE(gallery);
    IconGrid* strip = gallery->strip();
    const QRect last = cell(QStringLiteral("b.txt"));
    // Past the last picture, where the strip is empty. The pan then goes back to 10 pixels inside
    // b, so a stays outside the box.
    const QPoint empty(last.right() + 30, last.center().y());
    ASSERT_FALSE(strip->indexAt(empty).isValid());
    drag(strip->viewport(), empty, QPoint(last.left() + 10, last.center().y()));
    EXPECT_TRUE(host().boxRunning());
    EXPECT_EQ(pane().selection(), urls({QStringLiteral("b.txt")}));
    release(strip->viewport(), QPoint(last.left() + 10, last.center().y()));

    // The stage above the strip.
    drag(&host(), QPoint(host().width() / 2, 40), QPoint(host().width() / 2 + 60, 120));
    EXPECT_FALSE(host().boxRunning());
    release(&host(), QPoint(host().width() / 2 + 60, 120));
}

// The box over the table, light and dark, as a user sees it.
TEST_F(TouchTest, PicturesOfTheBox)
{
    show({QStringLiteral("alpha.txt"), QStringLiteral("beta.txt"), QStringLiteral("gamma.txt"),
        QStringLiteral("delta.txt")});
    for (const bool dark : {false, true}) {
        layout->setPalette(test::appearance(dark));
        // From the empty space below the rows up over the last two.
        const QPoint start(viewport()->width() - 120, viewport()->height() - 120);
        // Half a cell to the left of the point beside the name, so the frame is wide enough to be
        // seen over the rows.
        const QPoint end = beside(QStringLiteral("delta.txt")) - QPoint(cell(QStringLiteral("delta.txt")).width() / 2, 0);
        drag(viewport(), start, end);
        ASSERT_TRUE(host().boxRunning());
        // Taken while the finger is still down, as the release hides the frame. The picture is
        // only saved, not compared.
        test::saveScreenshot(*layout, dark ? QStringLiteral("finger-box-dark") : QStringLiteral("finger-box-light"));
        release(viewport(), end);
    }
}

TEST_F(TouchTest, HidingTheLayoutEndsTheBox)
{
    show({QStringLiteral("a.txt")});
    drag(viewport(), QPoint(300, 300), QPoint(200, 200));
    ASSERT_TRUE(host().boxRunning());
    // No release is sent: hiding alone has to end the box and its edge scrolling, or ticks would
    // go on for a view no longer shown.
    layout->hide();
    EXPECT_FALSE(host().boxRunning());
    EXPECT_FALSE(host().edgeScrolling());
}

} // namespace
