// The details table on a real folder, driven with mouse and keyboard events
// offscreen: columns and header sorting, selection written to the pane,
// opening by one or two clicks, hover, type-to-select, inline rename by key
// and by a slow click (queued as a window command), context menus as data,
// drops built with QMimeData, and pictures of the table.

#include "views/windowtesting.h"

#include "model/settings/appearancepalette.h"
#include "shared/exploreraction.h"
#include "shared/shortcutconfiguration.h"
#include "shared/virtuallocation.h"
#include "views/look/explorerfont.h"
#include "views/files/filetable.h"
#include "views/files/sharedfilelayout.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPromise>
#include <QRegularExpression>
#include <QScrollBar>

using namespace tarnwick;
using tarnwick::views::FileColumn;
using tarnwick::views::FileTable;
using tarnwick::views::MenuEntry;

namespace {

// Counts the Escape presses that reach the objects it watches.
class EscapeCounter : public QObject {
public:
    // Goes up on each Escape key press seen by the filter; a test compares it after sending the
    // key.
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The type check has to come first, since the cast to QKeyEvent holds only for key events.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            ++count;
        // False lets the event go on to its target, so counting does not change how the watched
        // widget reacts.
        return false;
    }
};

// Sends one event straight to the widget and returns after its handlers have run. Nothing here
// joins two presses into a double click, so a test that wants one must send MouseButtonDblClick
// itself.
void mouse(QWidget* widget, QEvent::Type type, QPoint point, Qt::KeyboardModifiers modifiers = {},
    Qt::MouseButton button = Qt::LeftButton)
{
    // As in real events, the state of held buttons still contains the button on a press or double
    // click, but no longer on the release that lets it go.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, point, widget->mapToGlobal(point), button, held, modifiers);
    QApplication::sendEvent(widget, &event);
}

// Gives the tests a table on the fixture's window, pane and settings. The helpers below reach
// through the table, so show() has to run first. Positions are computed from the current layout at
// each call and are in viewport coordinates.
class FileTableTest : public test::WindowFixture {
protected:
    // Null until show() fills it; another show() replaces the table. As a member of the derived
    // class it is destroyed before the fixture's own members, so the window and the settings it
    // was given outlive it.
    std::unique_ptr<FileTable> table;

    // Lists the names in the pane and puts a fresh table over it. A name ending in a slash makes a
    // folder, which the tests then address without the slash. A failed assertion here leaves only
    // this function, and the calling test goes on.
    void show(const QStringList& names)
    {
        open(names);
        table = std::make_unique<FileTable>(*window, paneShared(), *settings);
        // A known size matters: the column widths are checked against it, and short lists leave
        // empty space near the bottom for clicks and drops.
        table->resize(900, 420);
        table->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(table.get()));
    }
    // Negative while the listing lacks the name, which the waits after a refresh use to see a new
    // item arrive.
    int row(const QString& name) const { return table->itemModel().rowOf(url(name)); }
    // The centre of a cell. A point kept across a sort, scroll or refresh may lie on another row,
    // so ask again unless the test is about exactly that.
    QPoint at(const QString& name, FileColumn column = FileColumn::name) const
    {
        return table->visualRect(table->itemModel().index(row(name), int(column))).center();
    }
    // Mouse and drag events of an item view arrive at its viewport, while keys go to the table
    // itself.
    QWidget* viewport() const { return table->viewport(); }
    // The point is looked up again for the release, so the release still meets the named row if
    // the press made the view scroll.
    void click(const QString& name, Qt::KeyboardModifiers modifiers = {})
    {
        mouse(viewport(), QEvent::MouseButtonPress, at(name), modifiers);
        mouse(viewport(), QEvent::MouseButtonRelease, at(name), modifiers);
    }
    // This is Qt's order for a double click: the second press arrives as MouseButtonDblClick in
    // place of a plain press. Two points allow the presses to hit different rows.
    void doubleClick(QPoint first, QPoint second)
    {
        mouse(viewport(), QEvent::MouseButtonPress, first);
        mouse(viewport(), QEvent::MouseButtonRelease, first);
        mouse(viewport(), QEvent::MouseButtonDblClick, second);
        mouse(viewport(), QEvent::MouseButtonRelease, second);
    }
    // A set, because the pane's selection is compared without regard to order.
    QSet<QUrl> urls(const QStringList& names) const
    {
        QSet<QUrl> result;
        for (const QString& name : names)
            result.insert(url(name));
        return result;
    }
    // Changes a copy of the current preferences and stores it whole, so what an earlier step of
    // the test set stays as it was.
    void setPreferences(const std::function<void(shared::ExplorerPreferences&)>& change)
    {
        shared::ExplorerPreferences preferences = settings->preferences();
        change(preferences);
        settings->setPreferences(preferences);
    }
    // The titles of a menu level: "-" for a separator, "[row]" for the
    // quick-action row, "name>" for a submenu.
    static QStringList titles(const std::vector<MenuEntry>& entries)
    {
        QStringList result;
        // Reads one level only; to check a submenu, pass its own entries.
        for (const MenuEntry& entry : entries) {
            switch (entry.kind) {
            case MenuEntry::Kind::separator:
                result << QStringLiteral("-");
                break;
            case MenuEntry::Kind::quickActions:
                result << QStringLiteral("[row]");
                break;
            case MenuEntry::Kind::submenu:
                result << entry.title + QLatin1Char('>');
                break;
            default:
                result << entry.title;
            }
        }
        return result;
    }
    // Puts a hook in place of the popup and returns the entries the table wanted to show. The
    // event is handled before sendEvent returns, so the result is complete, and it stays empty if
    // no menu was asked for.
    std::vector<MenuEntry> rightClick(QPoint point)
    {
        std::vector<MenuEntry> shown;
        table->showMenu = [&](const std::vector<MenuEntry>& menu, const QPoint&) { shown = menu; };
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, viewport()->mapToGlobal(point));
        QApplication::sendEvent(viewport(), &event);
        return shown;
    }
    // A drop at a point with file URLs, as another program's drag brings it.
    bool drop(QPoint point, const std::vector<QUrl>& dropped, Qt::KeyboardModifiers modifiers,
        Qt::DropAction* action = nullptr)
    {
        // The events keep only a pointer to this data, so it has to live until both have been
        // sent.
        QMimeData data;
        data.setUrls(QList<QUrl>(dropped.begin(), dropped.end()));
        // All three actions are offered, so the action that comes out is the table's own choice
        // from the modifiers and the target.
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(point, offered, &data, Qt::LeftButton, modifiers);
        // A drag enters before it drops, so the table sees the same order here. The answer to the
        // enter is not looked at; only the drop decides the result.
        QApplication::sendEvent(viewport(), &enter);
        QDropEvent event(point, offered, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(viewport(), &event);
        if (action)
            *action = event.dropAction();
        // Qt creates drop events as ignored, so true means that a handler took the drop.
        return event.isAccepted();
    }
};

TEST_F(FileTableTest, ColumnsFollowTheSettingsAndFitTheirContent)
{
    // The long name gives auto-fit something wider than the name column's own width to measure.
    show({QStringLiteral("a.txt"), QStringLiteral("a rather long name for a file that needs room.txt")});
    QHeaderView* header = table->horizontalHeader();
    settings->setVisibleColumns({QStringLiteral("size"), QStringLiteral("kind")});
    EXPECT_FALSE(table->isColumnHidden(int(FileColumn::name))) << "name is always shown";
    EXPECT_FALSE(table->isColumnHidden(int(FileColumn::size)));
    EXPECT_TRUE(table->isColumnHidden(int(FileColumn::modified)));
    // The checkbox column does not depend on the list of visible columns but on a preference,
    // switched on next.
    EXPECT_TRUE(table->isColumnHidden(int(FileColumn::selection)));

    setPreferences([](auto& p) { p.selectionCheckboxes = true; });
    EXPECT_FALSE(table->isColumnHidden(int(FileColumn::selection)));
    EXPECT_EQ(header->sectionSize(int(FileColumn::selection)), 28);
    EXPECT_EQ(header->sectionResizeMode(int(FileColumn::selection)), QHeaderView::Fixed);

    // Asks for 10 pixels and gets 70, because the header raises the width to the column's minimum.
    header->resizeSection(int(FileColumn::kind), 10);
    EXPECT_EQ(header->sectionSize(int(FileColumn::kind)), 70) << "never below the column's minimum";

    // The name column fills what the other columns leave.
    const auto shownWidth = [&] {
        // Adds up the shown sections. With the checkboxes at 28 and the kind at 70, the sum equals
        // the viewport's width only if the name takes that width less 98 and less the size column.
        int width = 0;
        for (int column = 0; column < header->count(); ++column)
            width += table->isColumnHidden(column) ? 0 : header->sectionSize(column);
        return width;
    };
    EXPECT_EQ(shownWidth(), table->viewport()->width()) << "no empty band at the right";
    // In a table 420 wide the checkbox and kind columns leave at most 322, and the size column
    // needs its share of that. Filling alone would squeeze the name, so the floor of 300 applies
    // and the columns may run past the edge.
    table->resize(420, 420);
    EXPECT_EQ(header->sectionSize(int(FileColumn::name)), 300) << "never narrower than its own width";

    // The table is still narrow here, so a name wider than 300 comes from the measured content and
    // not from spare room. Content can widen it to 500 at most.
    settings->setAutoFitColumns(true);
    const int name = header->sectionSize(int(FileColumn::name));
    EXPECT_GT(name, 300);
    EXPECT_LE(name, 500);
    // With room again the name column takes up the rest, also while columns fit themselves.
    table->resize(900, 420);
    EXPECT_EQ(shownWidth(), table->viewport()->width());
    const QFontMetrics metrics(views::ExplorerFont::native(12));
    // The least width is the title's own width plus 36, but not under 70: a title 30 wide gives 66
    // and so 70, one 50 wide gives 86.
    EXPECT_GE(header->sectionSize(int(FileColumn::size)), std::max(70, metrics.horizontalAdvance(u"Size"_qs) + 36))
        << "the header title sets the least width";

    EXPECT_EQ(table->rowHeight(), 26) << "compact by default";
    settings->setCompactRows(false);
    EXPECT_EQ(table->rowHeight(), 34);
    settings->setCompactRows(true);
    EXPECT_EQ(table->rowHeight(), 26);
    // Checks a row as laid out, not just the height the table reports.
    EXPECT_EQ(table->visualRect(table->itemModel().index(0, 1)).height(), 26);
}

TEST_F(FileTableTest, HeaderClicksSortThePaneAndTheIndicatorFollowsThePane)
{
    show({QStringLiteral("b.txt"), QStringLiteral("a.txt")});
    settings->setVisibleColumns({QStringLiteral("modified"), QStringLiteral("size")});
    QHeaderView* header = table->horizontalHeader();
    // Clicks 20 pixels inside the section's left edge, since a press close to an edge grabs the
    // section for resizing and would not sort. The position is looked up at each click, as columns
    // can move or change width.
    const auto clickHeader = [&](FileColumn column) {
        const QPoint point(header->sectionViewportPosition(int(column)) + 20, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, point);
    };
    // A first click on a column sorts ascending and a second one reverses it. Going to another
    // column starts ascending again, although the sort before it was descending.
    clickHeader(FileColumn::modified);
    EXPECT_EQ(pane().sort(), shared::SortField::modified);
    EXPECT_TRUE(pane().ascending());
    clickHeader(FileColumn::modified);
    EXPECT_FALSE(pane().ascending());
    clickHeader(FileColumn::size);
    EXPECT_EQ(pane().sort(), shared::SortField::size);
    EXPECT_TRUE(pane().ascending());

    // No column stands for this sort field, so the indicator has to vanish; leaving it on the last
    // column would show a sort that is not in force.
    pane().setSort(shared::SortField::deleted);
    EXPECT_EQ(header->sortIndicatorSection(), -1);
    pane().setSort(shared::SortField::name);
    pane().setAscending(false);
    EXPECT_EQ(header->sortIndicatorSection(), int(FileColumn::name));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // Moving the indicator from code must not count as a click on the header, or the table would
    // send the pane's own change back to it.
    EXPECT_EQ(pane().sort(), shared::SortField::name) << "following the pane writes nothing back";
}

TEST_F(FileTableTest, ClicksAndKeysSelectInThePaneAndTheTableShowsThePanesSelection)
{
    show({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"), QStringLiteral("d.txt")});
    click(QStringLiteral("b.txt"));
    EXPECT_EQ(pane().selection(), urls({u"b.txt"_qs}));
    EXPECT_EQ(window->activePaneID(), pane().id());
    // Ctrl adds d.txt and also makes it the place a later Shift click starts from.
    click(QStringLiteral("d.txt"), Qt::ControlModifier);
    EXPECT_EQ(pane().selection(), urls({u"b.txt"_qs, u"d.txt"_qs}));
    // The range runs from d.txt, the last item clicked, up to a.txt and so covers all four rows.
    // Starting from b.txt it would have held two.
    click(QStringLiteral("a.txt"), Qt::ShiftModifier);
    EXPECT_EQ(pane().selection(), urls({u"a.txt"_qs, u"b.txt"_qs, u"c.txt"_qs, u"d.txt"_qs}));
    EXPECT_EQ(pane().focusedItemUrl(), url(u"a.txt"_qs)) << "the first selected row is focused";
    // Leaves one selected item as a known start for the keys.
    click(QStringLiteral("b.txt"));

    QTest::keyClick(table.get(), Qt::Key_Down);
    EXPECT_EQ(pane().selection(), urls({u"c.txt"_qs}));
    // Down has just made c.txt the start of the range. Shift+Up moves the current row to b.txt and
    // keeps c.txt selected, which is why b.txt is the focused item in the check after the click on
    // empty space.
    QTest::keyClick(table.get(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(pane().selection(), urls({u"b.txt"_qs, u"c.txt"_qs}));

    // Empty space clears the selection and keeps the focused item.
    const QPoint below(100, table->viewport()->height() - 5);
    // Four compact rows of 26 end at 104 pixels, far above this point near the bottom of the
    // viewport.
    mouse(viewport(), QEvent::MouseButtonPress, below);
    mouse(viewport(), QEvent::MouseButtonRelease, below);
    EXPECT_TRUE(pane().selection().isEmpty());
    EXPECT_EQ(pane().focusedItemUrl(), url(u"b.txt"_qs));

    // Now the other direction: the pane is set and the table has to follow.
    pane().setSelection(urls({u"c.txt"_qs, u"d.txt"_qs}));
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows << index.row();
    // The selection model promises no order for its rows, so they are sorted before they are
    // compared with the two expected rows in listing order.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (QList<int>{row(u"c.txt"_qs), row(u"d.txt"_qs)}));
    // Showing the pane's selection must leave that selection as it was and not write a partial one
    // back while rows are being selected.
    EXPECT_EQ(pane().selection(), urls({u"c.txt"_qs, u"d.txt"_qs}));

    // Checkboxes add and remove their own item only.
    setPreferences([](auto& p) { p.selectionCheckboxes = true; });
    pane().setSelection({});
    click(QStringLiteral("a.txt"));
    // A plain click without modifiers, aimed at the checkbox column. On the name column the same
    // click would replace the whole selection.
    const auto box = [&](const QString& name) {
        const QPoint point = at(name, FileColumn::selection);
        mouse(viewport(), QEvent::MouseButtonPress, point);
        mouse(viewport(), QEvent::MouseButtonRelease, point);
    };
    box(QStringLiteral("c.txt"));
    box(QStringLiteral("d.txt"));
    EXPECT_EQ(pane().selection(), urls({u"a.txt"_qs, u"c.txt"_qs, u"d.txt"_qs}));
    // The second state of the box: a.txt was selected by the click on its name and is now taken
    // out. It still has the focus, so focus and selection are separate things.
    box(QStringLiteral("a.txt"));
    EXPECT_EQ(pane().selection(), urls({u"c.txt"_qs, u"d.txt"_qs}));
    EXPECT_EQ(pane().focusedItemUrl(), url(u"a.txt"_qs));

    // Type-to-select finds a name from its first letters.
    table->keyboardSearch(QStringLiteral("a"));
    EXPECT_EQ(pane().selection(), urls({u"a.txt"_qs}));
}

TEST_F(FileTableTest, GroupHeaderRowsCannotBeSelectedClickedOrDragged)
{
    show({QStringLiteral("one.txt"), QStringLiteral("two.txt"), QStringLiteral("three.png")});
    pane().setGroup(shared::GroupField::kind);
    // Grouping puts a header row before the first group, so row 0 is no file. The steps below rest
    // on this.
    ASSERT_TRUE(table->itemModel().isHeaderRow(0));
    const QPoint header = table->visualRect(table->itemModel().index(0, 1)).center();
    mouse(viewport(), QEvent::MouseButtonPress, header);
    mouse(viewport(), QEvent::MouseButtonRelease, header);
    EXPECT_TRUE(pane().selection().isEmpty());
    // An item's menu starts with the quick-action row, so a first entry of View tells the
    // background menu apart from it.
    EXPECT_EQ(titles(rightClick(header)).first(), u"View>"_qs) << "a header row gives the background menu";

    // Keys step over header rows.
    click(QStringLiteral("three.png"));
    // Whatever order the groups come in, the key has to end on an item, with one item selected.
    QTest::keyClick(table.get(), Qt::Key_Down);
    EXPECT_EQ(pane().selection().size(), 1);
    EXPECT_FALSE(table->itemModel().isHeaderRow(table->currentIndex().row()));
    // Without data an item view starts no drag, which keeps header rows from being dragged.
    EXPECT_EQ(table->itemModel().mimeData({table->itemModel().index(0, 1)}), nullptr);
}

TEST_F(FileTableTest, HomeAndEndGoToTheFirstAndLastItemAndTheViewFollows)
{
    QStringList names;
    // Sixty rows of 26 pixels need 1560, several times the table's height, so first and last
    // cannot both be in view. The two-digit numbers make name order the same as number order.
    for (int n = 0; n < 60; ++n)
        names << QStringLiteral("file%1.txt").arg(n, 2, 10, QLatin1Char('0'));
    show(names);
    // Asks for the whole cell to be inside the viewport; a row that is partly cut off does not
    // count as shown.
    const auto shown = [&](const QString& name) {
        return viewport()->rect().contains(table->visualRect(table->itemModel().index(row(name), 1)));
    };
    // Starts on the second item, so neither End nor Home is already at its goal.
    click(QStringLiteral("file01.txt"));
    QTest::keyClick(table.get(), Qt::Key_End);
    EXPECT_EQ(pane().selection(), urls({u"file59.txt"_qs}));
    EXPECT_TRUE(shown(u"file59.txt"_qs));
    QTest::keyClick(table.get(), Qt::Key_Home);
    EXPECT_EQ(pane().selection(), urls({u"file00.txt"_qs}));
    EXPECT_TRUE(shown(u"file00.txt"_qs));
    EXPECT_FALSE(shown(u"file59.txt"_qs));
    // Home left file00.txt as the start of the range, so extending to the end takes in all 60.
    QTest::keyClick(table.get(), Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(pane().selection().size(), 60) << "Shift extends to the last item";
}

// The keys reach a table already holding rows before any row is current:
// the first Home, Down or End selects from the start of the list.
TEST_F(FileTableTest, KeysThatArriveWithTheFocusStartFromTheFirstItem)
{
    // Each key gets a freshly shown table, since a key pressed earlier would leave a current row
    // behind.
    for (const auto& [key, expected] : std::vector<std::pair<Qt::Key, QString>>{
             {Qt::Key_Home, u"a.txt"_qs}, {Qt::Key_Down, u"a.txt"_qs}, {Qt::Key_End, u"c.txt"_qs}}) {
        SCOPED_TRACE(QTest::toString(key));
        show({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
        QFocusEvent focus(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(table.get(), &focus);
        // Receiving the focus must not make a row current. If a.txt were already current, Down
        // would step on to b.txt instead of selecting the first item.
        EXPECT_FALSE(table->currentIndex().isValid());
        QTest::keyClick(table.get(), key);
        EXPECT_EQ(pane().selection(), urls({expected}));
    }
}

TEST_F(FileTableTest, ClicksOpenItemsOnceAndOnlyTheItemBothPressesHit)
{
    show({QStringLiteral("doc.txt"), QStringLiteral("other.txt"), QStringLiteral("inner/")});
    // One row of the table below. The modifiers are used for single clicks only, because the
    // double-click helper sends none.
    struct Case {
        bool singleClickFiles;
        const char* first;
        const char* second;
        Qt::KeyboardModifiers modifiers;
        bool twice; // a double click, else one click
        int opened;
    };
    // The fifth row is the subtle one: with single-click opening, the first release opens the file
    // and the double click that follows must not add a second opening. In the third row the
    // presses hit different items, so nothing opens. With Shift or Ctrl a click selects and does
    // not open.
    const Case cases[] = {
        {false, "doc.txt", "doc.txt", {}, false, 0},
        {false, "doc.txt", "doc.txt", {}, true, 1},
        {false, "doc.txt", "other.txt", {}, true, 0},
        {true, "doc.txt", "doc.txt", {}, false, 1},
        {true, "doc.txt", "doc.txt", {}, true, 1},
        {true, "doc.txt", "doc.txt", Qt::ShiftModifier, false, 0},
        {true, "doc.txt", "doc.txt", Qt::ControlModifier, false, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message()
            << test.first << " then " << test.second << " single=" << test.singleClickFiles << " twice=" << test.twice);
        setPreferences([&](auto& p) { p.singleClickFiles = test.singleClickFiles; });
        // Cleared for each case, so the number read below counts this case's openings alone.
        desktop->opened.clear();
        const QPoint first = at(QString::fromLatin1(test.first));
        const QPoint second = at(QString::fromLatin1(test.second));
        if (test.twice) {
            doubleClick(first, second);
        } else {
            mouse(viewport(), QEvent::MouseButtonPress, first, test.modifiers);
            mouse(viewport(), QEvent::MouseButtonRelease, first, test.modifiers);
        }
        EXPECT_EQ(int(desktop->opened.size()), test.opened);
    }

    // A folder opened by one click is not opened again by the second press,
    // which lands on whatever the new listing shows there.
    setPreferences([](auto& p) {
        p.singleClickFolders = true;
        // With files back on double click, a file opened by mistake by the second press would show
        // up in the desktop's list.
        p.singleClickFiles = false;
    });
    // The point is kept on purpose: after the folder opens, the same place belongs to another
    // listing.
    const QPoint folderPoint = at(QStringLiteral("inner"));
    mouse(viewport(), QEvent::MouseButtonPress, folderPoint);
    mouse(viewport(), QEvent::MouseButtonRelease, folderPoint);
    EXPECT_EQ(pane().history().current(), url(u"inner"_qs));
    // Without this wait the second press could still meet the old rows, and the case under test
    // would not occur.
    ASSERT_TRUE(test::waitUntil([&] { return !pane().loading(); }));
    mouse(viewport(), QEvent::MouseButtonDblClick, folderPoint);
    mouse(viewport(), QEvent::MouseButtonRelease, folderPoint);
    EXPECT_EQ(pane().history().current(), url(u"inner"_qs));
    EXPECT_TRUE(desktop->opened.empty());
}

TEST_F(FileTableTest, DoubleClickOnEmptySpaceGoesUpOnlyWhenAskedTo)
{
    show({QStringLiteral("inner/")});
    // Gives the folder one item to list, so its row can be waited for.
    test::writeFile(file(u"inner/x.txt"_qs), "x");
    pane().navigate(url(u"inner"_qs));
    // Both parts are needed. The parent's listing also has one row, so the count alone could be
    // right before the new folder has been read.
    ASSERT_TRUE(test::waitUntil([&] { return !pane().loading() && table->itemModel().rowCount() == 1; }));
    // One row fills only the top of the viewport, so this point near the bottom lies on no item.
    const QPoint empty(100, viewport()->height() - 5);
    doubleClick(empty, empty);
    EXPECT_EQ(pane().history().current(), url(u"inner"_qs));
    setPreferences([](auto& p) { p.doubleClickUp = true; });
    doubleClick(empty, empty);
    EXPECT_EQ(pane().history().current(), platform::Paths::fileUrl(folder()));
}

TEST_F(FileTableTest, HoverSelectsTheRestingItemUnlessAButtonOrModifierIsDown)
{
    show({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    // One millisecond makes the resting time pass within a short wait, so the checks that nothing
    // is selected mean something.
    table->hover().setDelay(std::chrono::milliseconds(1));
    const auto move = [&](const QString& name, Qt::KeyboardModifiers modifiers) {
        QMouseEvent event(
            QEvent::MouseMove, at(name), viewport()->mapToGlobal(at(name)), Qt::NoButton, Qt::NoButton, modifiers);
        QApplication::sendEvent(viewport(), &event);
    };
    move(QStringLiteral("b.txt"), {});
    // Lets a started hover timer run out, so an empty selection afterwards shows that hovering did
    // nothing and not that it was too early to tell.
    test::settle();
    EXPECT_TRUE(pane().selection().isEmpty()) << "off by default";

    setPreferences([](auto& p) { p.selectOnHover = true; });
    // The preference is on by now, so the held Shift alone keeps the item from being selected.
    move(QStringLiteral("b.txt"), Qt::ShiftModifier);
    test::settle();
    EXPECT_TRUE(pane().selection().isEmpty());
    // Both moves are sent without a return to the event loop in between. The rest on a.txt
    // therefore cannot complete, and the wait on b.txt takes its place.
    move(QStringLiteral("a.txt"), {});
    move(QStringLiteral("b.txt"), {});
    ASSERT_TRUE(test::waitUntil([&] { return !pane().selection().isEmpty(); }));
    EXPECT_EQ(pane().selection(), urls({u"b.txt"_qs}));

    move(QStringLiteral("a.txt"), {});
    // Leaves while the rest on a.txt is still pending; the selection must stay on b.txt from
    // before.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(table.get(), &leave);
    test::settle();
    EXPECT_EQ(pane().selection(), urls({u"b.txt"_qs})) << "leaving the table cancels";
}

TEST_F(FileTableTest, RenameByKeyQueuesTheRenameAndRefusesNamesThatAreNotOneItem)
{
    show({QStringLiteral("report.pdf"), QStringLiteral("other.txt")});
    click(QStringLiteral("report.pdf"));
    QTest::keyClick(table.get(), Qt::Key_F2);
    ASSERT_TRUE(table->renaming());
    views::RenameField* field = table->renameField();
    EXPECT_EQ(field->text(), u"report.pdf"_qs);
    // The name without its extension is preselected, so typing replaces "report" and keeps ".pdf".
    EXPECT_EQ(field->selectedText(), u"report"_qs);

    // A path separator, a colon, an empty name, blanks and the two dot names: after each one the
    // editor has to stay open and give the reason in its tool tip.
    for (const QString& refused : {u"a/b"_qs, u"a:b"_qs, u""_qs, u"  "_qs, u"."_qs, u".."_qs}) {
        field->setText(refused);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_TRUE(table->renaming()) << refused.toStdString();
        EXPECT_FALSE(field->toolTip().isEmpty());
    }
    EscapeCounter escapes;
    // A key that a child widget ignores goes on to its parent. Watching the table and its viewport
    // catches an Escape that gets past the editor.
    table->installEventFilter(&escapes);
    table->viewport()->installEventFilter(&escapes);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(table->renaming());
    EXPECT_EQ(escapes.count, 0) << "the Escape that cancels goes no further";
    table->removeEventFilter(&escapes);
    table->viewport()->removeEventFilter(&escapes);
    // A rename runs as a queued operation, so time has to pass before an empty record list proves
    // that none was started.
    test::settle();
    EXPECT_TRUE(window->queue().operationRecords().empty()) << "nothing reached the disk";
    EXPECT_TRUE(QFileInfo::exists(file(u"report.pdf"_qs)));

    // Unchanged: nothing happens.
    QTest::keyClick(table.get(), Qt::Key_F2);
    ASSERT_TRUE(table->renaming());
    // Return with the old name closes the editor without queueing a rename of the file to itself.
    QTest::keyClick(table->renameField(), Qt::Key_Return);
    EXPECT_FALSE(table->renaming());
    test::settle();
    EXPECT_TRUE(window->queue().operationRecords().empty());

    // A name the disk refuses (it is taken) comes back in the editor once
    // the alert is closed.
    test::writeFile(file(u"taken.pdf"_qs), "taken");
    QTest::keyClick(table.get(), Qt::Key_F2);
    table->renameField()->setText(QStringLiteral("taken.pdf"));
    QTest::keyClick(table->renameField(), Qt::Key_Return);
    // The failure is reported first and the editor comes back after it, so the waits follow that
    // order. Looking for the editor alone would not show that the alert was given.
    ASSERT_TRUE(test::waitUntil([&] { return !dialogs->alerts.empty(); }));
    ASSERT_TRUE(test::waitUntil([&] { return table->renaming(); }));
    // The rejected name is offered again, not the old one, so the user can correct what was typed.
    EXPECT_EQ(table->renameField()->text(), u"taken.pdf"_qs);
    EXPECT_EQ(table->renameField()->selectedText(), u"taken"_qs);
    EXPECT_EQ(test::readFile(file(u"taken.pdf"_qs)), "taken") << "the other file is untouched";
    // Ends the second attempt, so that the next F2 starts afresh from report.pdf.
    QTest::keyClick(table->renameField(), Qt::Key_Escape);

    QTest::keyClick(table.get(), Qt::Key_F2);
    table->renameField()->setText(QStringLiteral("summary.pdf"));
    QTest::keyClick(table->renameField(), Qt::Key_Return);
    EXPECT_FALSE(table->renaming());
    // The editor closes as soon as the name is accepted, while the file changes later in the
    // queue; the disk is checked after the queue is done.
    finishQueue();
    EXPECT_TRUE(QFileInfo::exists(file(u"summary.pdf"_qs)));
    EXPECT_FALSE(QFileInfo::exists(file(u"report.pdf"_qs)));
    EXPECT_FALSE(window->journal().undo().empty()) << "the rename is undoable";
}

TEST_F(FileTableTest, ARenameRequestIsTakenOnlyByTheTableOfItsPaneAndShowsItsRow)
{
    QStringList names;
    for (int n = 0; n < 60; ++n)
        names << QStringLiteral("file %1.txt").arg(n, 2, 10, QLatin1Char('0'));
    show(names);
    // A second pane on the same folder with its own selection, so it can show the same rows as the
    // first.
    auto otherPane = std::make_shared<model::PaneViewModel>(platform::Paths::fileUrl(folder()), panes.environment());
    ASSERT_TRUE(test::settle(*otherPane));
    FileTable other(*window, otherPane, *settings);
    other.resize(600, 300);
    other.show();
    const QString far = QStringLiteral("file 55.txt");
    // Both panes select the same item. The active pane is then the one thing that tells the two
    // tables apart when the request comes.
    otherPane->setSelection({url(far)});
    pane().setSelection({url(far)});
    window->setActivePaneID(pane().id());
    const QModelIndex index = table->itemModel().index(row(far), int(FileColumn::name));
    // Row 55 starts 1430 pixels down and is out of view. Without this precondition the check that
    // renaming scrolls to it would prove nothing.
    ASSERT_FALSE(table->viewport()->rect().contains(table->visualRect(index).center()));

    window->rename();
    ASSERT_TRUE(table->renaming());
    EXPECT_FALSE(other.renaming()) << "the other pane shows the same folder but was not asked";
    // The cell's place is asked for again, because the scrolling moved it.
    EXPECT_TRUE(table->viewport()->rect().contains(table->visualRect(index).center()));
    EXPECT_EQ(table->renameField()->text(), far);
    QTest::keyClick(table->renameField(), Qt::Key_Escape);
    // Stops the second pane while the table that shows it still exists; the locals are destroyed
    // after this.
    otherPane->shutdown();
}

// Uses no fixture, as the rule is a static function of the name and the folder flag.
TEST(InlineRenameTest, TheInitialSelectionLeavesOutTheLastExtension)
{
    struct Case {
        const char* name;
        bool directory;
        int length;
    };
    // Only the last extension is left out, so "archive.tar.gz" selects the 11 characters of
    // "archive.tar". A folder's dot starts no extension, and neither does a leading dot, so
    // "my.folder" and ".profile" are selected whole with 9 and 8.
    for (const Case& test : {Case{"report.pdf", false, 6}, Case{"archive.tar.gz", false, 11},
             Case{"my.folder", true, 9}, Case{"README", false, 6}, Case{".profile", false, 8}}) {
        const auto [start, length]
            = views::InlineRenameRequest::initialSelection(QString::fromUtf8(test.name), test.directory);
        EXPECT_EQ(start, 0) << test.name;
        EXPECT_EQ(length, test.length) << test.name;
    }
}

TEST_F(FileTableTest, ASlowSecondClickOnTheSelectedNameRenamesAndFocusLossCancels)
{
    show({QStringLiteral("notes.txt"), QStringLiteral("box/")});
    // Five milliseconds shorten the pause that separates a slow second click from a double click,
    // so the test does not wait for it at full length.
    table->setSlowClickDelay(5);
    click(QStringLiteral("notes.txt"));
    // Gives a wrongly started timer the time to fire before the check that nothing was opened for
    // editing.
    test::settle();
    EXPECT_FALSE(table->renaming()) << "the first click only selects";
    click(QStringLiteral("notes.txt"));
    // The editor does not open during the click: the delay has to pass and the queued window
    // command has to run.
    ASSERT_TRUE(test::waitUntil([&] { return table->renaming(); }, 2000));
    EXPECT_EQ(table->renameField()->selectedText(), u"notes"_qs);
    table->renameField()->setText(QStringLiteral("changed.txt"));
    // Losing the focus cancels and does not accept: the changed text is dropped and no rename is
    // queued.
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(table->renameField(), &out);
    EXPECT_FALSE(table->renaming());
    test::settle();
    EXPECT_TRUE(window->queue().operationRecords().empty());

    // A double click never starts a rename; a folder's name is selected whole.
    click(QStringLiteral("box"));
    // The folder is selected by the click before, so the first press of this double click looks
    // just like a slow second click. The second press has to call off the rename that would
    // follow.
    doubleClick(at(u"box"_qs), at(u"box"_qs));
    test::settle();
    EXPECT_FALSE(table->renaming());
}

TEST_F(FileTableTest, MenusAreBuiltForTheClickedRowAndRunTheirCommands)
{
    show({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("box/")});
    click(QStringLiteral("a.txt"));
    click(QStringLiteral("b.txt"), Qt::ControlModifier);

    // On one of several selected items the selection stays.
    std::vector<MenuEntry> menu = rightClick(at(u"b.txt"_qs));
    EXPECT_EQ(pane().selection(), urls({u"a.txt"_qs, u"b.txt"_qs}));
    const QStringList expected{u"[row]"_qs, u"-"_qs, u"Open"_qs, u"Quick Look"_qs, u"Open with…"_qs, u"-"_qs,
        u"Copy path"_qs, u"Compress…"_qs, u"-"_qs, u"Properties"_qs, u"-"_qs, u"Show more options>"_qs};
    EXPECT_EQ(titles(menu), expected);
    // The search also goes into submenus, as the lookups of Duplicate and Details from the top
    // level show. The result points into the menu, so it is good only until that variable is
    // assigned again.
    const MenuEntry* more = views::ItemMenus::find(menu, u"Show more options"_qs);
    ASSERT_TRUE(more);
    EXPECT_EQ(titles(more->entries),
        (QStringList{u"Make alias…"_qs, u"CreateFolderWithSelection"_qs, u"Duplicate"_qs, u"Edit tags…"_qs,
            u"Calculate hashes…"_qs, u"Extended attributes…"_qs, u"Add to shelf"_qs, u"Permissions…"_qs,
            u"Reveal in Finder"_qs}));
    struct Enabled {
        const char* title;
        bool enabled;
    };
    // With two items selected, entries that handle a single item are off, while Duplicate and Open
    // still apply.
    for (const Enabled& entry : {Enabled{"Make alias…", false}, Enabled{"Calculate hashes…", false},
             Enabled{"Extended attributes…", false}, Enabled{"Duplicate", true}, Enabled{"Open", true}}) {
        const MenuEntry* found = views::ItemMenus::find(menu, QString::fromUtf8(entry.title));
        ASSERT_TRUE(found) << entry.title;
        EXPECT_EQ(found->enabled, entry.enabled) << entry.title;
    }
    QStringList quick;
    // The first entry is the quick-action row, which holds its buttons as its own entries.
    for (const MenuEntry& button : menu.front().entries)
        quick << button.title;
    EXPECT_EQ(quick, (QStringList{u"Cut"_qs, u"Copy"_qs, u"Paste"_qs, u"Rename"_qs, u"Share"_qs, u"Move to Trash"_qs}));

    views::ItemMenus::find(menu, u"Copy path"_qs)->action();
    // One path per line in listing order, although the selection itself is an unordered set.
    EXPECT_EQ(pasteboard->text, file(u"a.txt"_qs) + u'\n' + file(u"b.txt"_qs));
    // Index 1 is Copy in the list checked just above. What it puts on the pasteboard also enables
    // Paste further down.
    menu.front().entries[1].action();
    EXPECT_EQ(pasteboard->urls.size(), 2u) << "the row's Copy copies the selection";

    // On an unselected folder it becomes the only selected item.
    menu = rightClick(at(u"box"_qs));
    EXPECT_EQ(pane().selection(), urls({u"box"_qs}));
    for (const char* title : {"Open in new tab", "Open in new window", "Open in other pane", "Pin to sidebar"})
        EXPECT_TRUE(views::ItemMenus::find(menu, QString::fromUtf8(title))) << title;
    EXPECT_FALSE(views::ItemMenus::find(menu, u"Open in new window"_qs)->enabled) << "no window to open it in";
    const size_t tabs = window->tabs().size();
    views::ItemMenus::find(menu, u"Open in new tab"_qs)->action();
    EXPECT_EQ(window->tabs().size(), tabs + 1);
    // Makes the table's pane active again, whichever pane opening a tab has switched to, so the
    // commands below apply to it.
    window->setActivePaneID(table->pane().id());

    // Hidden entries are left out; the background menu has its submenus.
    setPreferences([](auto& p) { p.hiddenContextActions = {u"Copy path"_qs, u"Cut"_qs}; });
    // Menus are built from the preferences at the time of the call, so the change just made shows
    // without a new table.
    menu = table->menuFor(row(u"a.txt"_qs));
    EXPECT_FALSE(views::ItemMenus::find(menu, u"Copy path"_qs));
    // Hiding works inside the quick-action row as well: with Cut gone, Copy moves to the front.
    EXPECT_EQ(menu.front().entries.front().title, u"Copy"_qs);
    menu = rightClick(QPoint(100, viewport()->height() - 5));
    EXPECT_EQ(titles(menu),
        (QStringList{u"View>"_qs, u"Sort by>"_qs, u"Group by>"_qs, u"New>"_qs, u"Paste"_qs, u"-"_qs,
            u"Open in Terminal"_qs, u"Refresh"_qs}));
    EXPECT_TRUE(views::ItemMenus::find(menu, u"Paste"_qs)->enabled) << "the copied items can be pasted";
    EXPECT_EQ(views::ItemMenus::find(menu, u"Details"_qs)->checked, true);
    views::ItemMenus::find(menu, u"Descending"_qs)->action();
    EXPECT_FALSE(table->pane().ascending());
    // A menu is a snapshot, so its marks do not follow the action just run; a new one has to be
    // built. Row -1 asks for the background menu.
    menu = table->menuFor(-1);
    EXPECT_EQ(views::ItemMenus::find(menu, u"Ascending"_qs)->checked, false);
    EXPECT_EQ(views::ItemMenus::find(menu, u"Descending"_qs)->checked, true);

    // The View submenu switches hidden files on and off.
    const bool hidden = settings->showsHiddenFiles();
    EXPECT_EQ(views::ItemMenus::find(menu, u"Show hidden files"_qs)->checked, hidden);
    views::ItemMenus::find(menu, u"Show hidden files"_qs)->action();
    // Compared with the value read before, so the test does not depend on the default of this
    // setting.
    EXPECT_EQ(settings->showsHiddenFiles(), !hidden);
    EXPECT_EQ(views::ItemMenus::find(table->menuFor(-1), u"Show hidden files"_qs)->checked, !hidden);
}

TEST_F(FileTableTest, PicturesTurnAndPicturesSongsAndMoviesGetTheirFieldsEdited)
{
    // The upper-case extension checks that a picture is recognised whatever the case of its
    // ending.
    show({QStringLiteral("harbour.JPG"), QStringLiteral("clip.mov"), QStringLiteral("notes.txt")});
    // Right-clicks one item and keeps the media entries of its submenu in their order, so other
    // entries can come and go without touching this test.
    const auto moreOf = [&](const QString& name) {
        click(name);
        const std::vector<MenuEntry> menu = rightClick(at(name));
        const MenuEntry* more = views::ItemMenus::find(menu, u"Show more options"_qs);
        QStringList media;
        // A missing submenu gives an empty list here, and the comparison with the expected entries
        // then reports it.
        for (const MenuEntry& entry : more ? more->entries : std::vector<MenuEntry>())
            if (entry.title.startsWith(u"Rotate") || entry.title == u"Set as wallpaper" || entry.title.startsWith(u"Edit media"))
                media << entry.title;
        return media;
    };
    EXPECT_EQ(moreOf(u"harbour.JPG"_qs),
        (QStringList{u"Rotate left"_qs, u"Rotate right"_qs, u"Set as wallpaper"_qs, u"Edit media metadata…"_qs}));
    EXPECT_EQ(moreOf(u"clip.mov"_qs), QStringList{u"Edit media metadata…"_qs});
    EXPECT_TRUE(moreOf(u"notes.txt"_qs).isEmpty());
}

// Texts are written as English source texts or as keys ("CreateFolderWithSelection");
// a key must never reach the user, nor the name of another system's facility.
TEST_F(FileTableTest, EveryMenuTextIsEnglishWording)
{
    show({QStringLiteral("a.txt"), QStringLiteral("box/")});
    // Matches a single word of letters with a capital right after a small letter.
    // "CreateFolderWithSelection" is caught at "eF"; "Cut" has no such place, and "Copy path" is
    // left alone because of its space.
    static const QRegularExpression key(QStringLiteral("^[A-Za-z]*[a-z][A-Z][A-Za-z]*$"));
    static const QRegularExpression foreign(
        QStringLiteral("macOS|\\bMac\\b|Finder|Spotlight|TextEdit|Disk Utility|Keychain|[⌘⌥⌃]"));
    // Collects the offending texts, so that one failure lists them together.
    QStringList wrong;
    const auto check = [&](const QString& shown) {
        if (key.match(shown).hasMatch() || foreign.match(shown).hasMatch())
            wrong << shown;
    };
    // A std::function rather than a plain lambda, because the walk has to call itself for nested
    // entries.
    const std::function<void(const std::vector<MenuEntry>&)> walk = [&](const std::vector<MenuEntry>& entries) {
        for (const MenuEntry& entry : entries) {
            // Separators and the quick-action row are skipped as they show no text of their own,
            // but the row's buttons are still reached through its entries. The check reads the
            // text shown to the user, not the title used for lookups.
            if (entry.kind != MenuEntry::Kind::separator && entry.kind != MenuEntry::Kind::quickActions)
                check(entry.text);
            walk(entry.entries);
        }
    };
    walk(rightClick(at(u"a.txt"_qs)));
    walk(rightClick(at(u"box"_qs)));
    walk(table->menuFor(-1));
    // These texts appear outside the menus, in the list of shortcuts and as names of actions, and
    // are held to the same rule.
    for (const auto& definition : shared::ShortcutConfiguration::catalog())
        check(definition.localizedTitle());
    for (const shared::ExplorerAction action : shared::allExplorerActions())
        check(shared::localizedTitle(action));
    EXPECT_EQ(wrong, QStringList());
}

TEST_F(FileTableTest, DropsFollowTheModifiersAndTheRowTheyLandOn)
{
    show({QStringLiteral("box/"), QStringLiteral("here.txt")});
    // A folder beside the pane's own, so a drop from it is a real transfer.
    const QString elsewhere = temp.file(u"elsewhere"_qs);
    test::makeFolder(elsewhere);
    // Creates the file with its own name as content and returns its URL for the drag.
    const auto source = [&](const QString& name) {
        test::writeFile(elsewhere + u'/' + name, name.toUtf8());
        return platform::Paths::fileUrl(elsewhere + u'/' + name);
    };
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        const char* onto; // a row, or "" for the pane's folder
        Qt::DropAction action;
        bool sourceStays;
    };
    // No modifier moves here, Ctrl copies, Shift moves and both together make a link. The last
    // case lands on a file, which cannot take a drop, so the copy goes into the pane's folder.
    const Case cases[] = {
        {"plain.txt", {}, "", Qt::MoveAction, false},
        {"copied.txt", Qt::ControlModifier, "", Qt::CopyAction, true},
        {"moved.txt", Qt::ShiftModifier, "box", Qt::MoveAction, false},
        {"linked.txt", Qt::ControlModifier | Qt::ShiftModifier, "", Qt::LinkAction, true},
        {"onfile.txt", Qt::ControlModifier, "here.txt", Qt::CopyAction, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QUrl dragged = source(QString::fromLatin1(test.name));
        const QString onto = QString::fromLatin1(test.onto);
        const QPoint point = onto.isEmpty() ? QPoint(100, viewport()->height() - 5) : at(onto);
        Qt::DropAction action = Qt::IgnoreAction;
        const size_t before = window->queue().operationRecords().size();
        ASSERT_TRUE(drop(point, {dragged}, test.modifiers, &action));
        EXPECT_EQ(action, test.action);
        // A new record and an idle queue are both needed: just after the drop the queue may still
        // be idle because nothing has started.
        ASSERT_TRUE(test::waitUntil(
            [&] { return window->queue().operationRecords().size() > before && !window->queue().isRunning(); }));
        const QString target = (onto == u"box" ? file(u"box"_qs) : folder()) + u'/';
        // A link is stored as a symbolic link under the name with " alias" added, so "linked.txt"
        // becomes "linked.txt alias".
        if (test.action == Qt::LinkAction)
            EXPECT_TRUE(QFileInfo(target + QString::fromLatin1(test.name) + u" alias"_qs).isSymLink());
        else
            EXPECT_TRUE(QFileInfo::exists(target + QString::fromLatin1(test.name)));
        EXPECT_EQ(QFileInfo::exists(platform::Paths::localPath(dragged)), test.sourceStays);
    }

    // A name that is taken gets a numbered name; nothing is replaced.
    const QUrl again = source(u"here.txt"_qs);
    ASSERT_TRUE(drop(QPoint(100, viewport()->height() - 5), {again}, Qt::ControlModifier));
    finishQueue();
    EXPECT_EQ(test::readFile(file(u"here.txt"_qs)), QByteArray("here.txt"));
    // The original and the numbered copy make two. Had the drop replaced the file there would be
    // one, and none of the cases above left another name starting with "here".
    EXPECT_EQ(QDir(folder()).entryList({u"here*"_qs}).size(), 2);

    // A folder cannot go into itself; its own items moving onto their own
    // folder do nothing.
    EXPECT_FALSE(drop(at(u"box"_qs), {url(u"box"_qs)}, Qt::ShiftModifier));
    EXPECT_FALSE(drop(QPoint(100, viewport()->height() - 5), {url(u"here.txt"_qs)}, {}));
    // Only files can be dropped; a web address is refused.
    EXPECT_FALSE(drop(QPoint(100, viewport()->height() - 5), {QUrl(u"https://example.com/x"_qs)}, {}));

    // Nothing is dropped while the window runs an operation.
    test::HeldWork<storage::OperationReport> held;
    model::PendingOperation job;
    job.title = QStringLiteral("Waiting");
    job.action = [&](const platform::CancelToken&) { return held.future(); };
    window->enqueue(std::move(job));
    // A title means that the job has started. Without this the refusals below could pass or fail
    // by timing.
    ASSERT_TRUE(window->operationTitle());
    EXPECT_FALSE(drop(QPoint(100, viewport()->height() - 5), {source(u"late.txt"_qs)}, Qt::ControlModifier));
    const std::vector<MenuEntry> busy = table->menuFor(row(u"here.txt"_qs));
    ASSERT_TRUE(views::ItemMenus::find(busy, u"Duplicate"_qs));
    EXPECT_FALSE(views::ItemMenus::find(busy, u"Duplicate"_qs)->enabled);
    // Only a paste may join the queue; the other quick actions wait for it.
    for (const MenuEntry& button : busy.front().entries)
        EXPECT_EQ(button.enabled, button.title == u"Paste" && window->canPaste()) << button.title.toStdString();
    // Completes the held job, and the queue is then run to its end while the objects the job
    // refers to are still alive.
    held.finish({});
    finishQueue();
}

TEST_F(FileTableTest, AFileDraggedOntoAFolderOfTheSameListingMovesIntoIt)
{
    show({QStringLiteral("a.txt"), QStringLiteral("box/"), QStringLiteral("b.txt")});
    QMimeData data;
    data.setUrls({url(u"a.txt"_qs)});
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // Sends one step of the drag and turns a refusal into IgnoreAction, so one value tells both
    // whether and how the row would take the file.
    const auto move = [&](const QString& name) {
        QDragMoveEvent event(at(name), offered, &data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport(), &event);
        return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
    };

    // The drag starts over its own row, where it cannot drop, and still enters.
    QDragEnterEvent enter(at(u"a.txt"_qs), offered, &data, Qt::LeftButton, {});
    QApplication::sendEvent(viewport(), &enter);
    // Qt sends move events only to a widget that accepted the enter. Refusing here would end the
    // drag at once, so the table accepts it but names no action.
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::IgnoreAction);
    EXPECT_EQ(table->dropRow(), -1);

    // Each row decides as the drag passes; the folder that would take it is marked.
    EXPECT_EQ(move(u"box"_qs), Qt::MoveAction);
    EXPECT_EQ(table->dropRow(), row(u"box"_qs));
    // A file row stands for the pane's folder, and a.txt is already there, so nothing would move
    // and the mark has to go.
    EXPECT_EQ(move(u"b.txt"_qs), Qt::IgnoreAction);
    EXPECT_EQ(table->dropRow(), -1);
    EXPECT_EQ(move(u"box"_qs), Qt::MoveAction);

    QDropEvent dropped(QPointF(at(u"box"_qs)), offered, &data, Qt::LeftButton, {});
    QApplication::sendEvent(viewport(), &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    // The mark is cleared with the drop and does not wait for the operation.
    EXPECT_EQ(table->dropRow(), -1);
    finishQueue();
    EXPECT_EQ(test::readFile(file(u"box/a.txt"_qs)), "a.txt");
    EXPECT_FALSE(QFileInfo::exists(file(u"a.txt"_qs)));
}

TEST_F(FileTableTest, TheMarkedFolderTakesTheDropWhenTheListingMovedItsRow)
{
    show({QStringLiteral("a.txt"), QStringLiteral("box/"), QStringLiteral("b.txt")});
    QMimeData data;
    data.setUrls({url(u"a.txt"_qs)});
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // One fixed point for the whole drag: the pointer does not move while the listing changes
    // beneath it.
    const QPoint point = at(u"box"_qs);
    QDragEnterEvent enter(point, offered, &data, Qt::LeftButton, {});
    QApplication::sendEvent(viewport(), &enter);
    QDragMoveEvent moved(point, offered, &data, Qt::LeftButton, {});
    QApplication::sendEvent(viewport(), &moved);
    // From here on the marked folder is the one the user expects to receive the file.
    ASSERT_EQ(table->dropRow(), row(u"box"_qs));

    // Another program adds a folder that sorts first; the pane lists again
    // before the button is let go.
    test::makeFolder(file(u"aaa"_qs));
    // Taken before the refresh, so the wait can tell that the row really moved and not just that a
    // new one appeared.
    const int boxRow = row(u"box"_qs);
    pane().refresh();
    ASSERT_TRUE(test::waitUntil([&] { return row(u"aaa"_qs) >= 0 && row(u"box"_qs) != boxRow; }));

    // No move event comes between the refresh and the drop. Going by the point alone could put the
    // file into the folder that now lies there, so the drop has to go by the folder that was
    // marked.
    QDropEvent dropped(QPointF(point), offered, &data, Qt::LeftButton, {});
    QApplication::sendEvent(viewport(), &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    finishQueue();
    EXPECT_EQ(test::readFile(file(u"box/a.txt"_qs)), "a.txt");
    EXPECT_FALSE(QFileInfo::exists(file(u"aaa/a.txt"_qs)));
}

TEST_F(FileTableTest, AnArchivePaneHasItsOwnMenuAndTakesDropsOnlyThroughItsPasteHook)
{
    show({QStringLiteral("a.txt")});
    pane().openVirtual(shared::VirtualLocation::archive(url(u"a.zip"_qs), QString()));
    ASSERT_TRUE(pane().isVirtual());
    const std::vector<MenuEntry> menu = table->menuFor(-1);
    EXPECT_EQ(titles(menu),
        (QStringList{u"View>"_qs, u"Sort by>"_qs, u"Group by>"_qs, u"New>"_qs, u"Cut"_qs, u"Copy"_qs, u"Paste"_qs,
            u"Rename"_qs, u"Remove from archive"_qs, u"Properties"_qs, u"Quick Look"_qs, u"Share"_qs, u"Open with"_qs,
            u"-"_qs, u"Refresh"_qs}));
    // The entry stays in the menu but is off, as the item inside an archive cannot be shared.
    EXPECT_FALSE(views::ItemMenus::find(menu, u"Share"_qs)->enabled);

    const QString outside = temp.file(u"in.txt"_qs);
    test::writeFile(outside, "x");
    const QPoint empty(100, viewport()->height() - 5);
    // An archive is no folder on the disk, so without the hook there is nowhere to put the files
    // and the drop is refused.
    EXPECT_FALSE(drop(empty, {platform::Paths::fileUrl(outside)}, {})) << "no paste hook";
    std::vector<QUrl> pasted;
    // Stands in for the archive's own paste: it notes what it was given and returns a future that
    // is already finished, so the queue does not have to wait for other work.
    pane().virtualPaste = [&](const std::vector<QUrl>& urls, const std::optional<QUrl>& destination,
                              const model::PasteCheck&) {
        pasted = urls;
        EXPECT_EQ(destination, pane().virtualUrl(QString())) << "the folder shown in the archive";
        QPromise<storage::OperationReport> done;
        done.start();
        // A default report, which does not claim that a move was carried out; the second drop
        // depends on that.
        done.addResult(storage::OperationReport{});
        done.finish();
        return done.future();
    };
    Qt::DropAction action = Qt::IgnoreAction;
    EXPECT_TRUE(drop(empty, {platform::Paths::fileUrl(outside)}, {}, &action));
    // Differs from a folder on the disk, where the same drop without modifiers moves.
    EXPECT_EQ(action, Qt::CopyAction) << "an archive takes copies unless Shift moves";
    finishQueue();
    EXPECT_EQ(pasted, std::vector<QUrl>{platform::Paths::fileUrl(outside)});
    EXPECT_TRUE(QFileInfo::exists(outside));
    // A move that the hook did not complete keeps the dropped file.
    pasted.clear();
    EXPECT_TRUE(drop(empty, {platform::Paths::fileUrl(outside)}, Qt::ShiftModifier, &action));
    EXPECT_EQ(action, Qt::MoveAction);
    finishQueue();
    EXPECT_EQ(pasted, std::vector<QUrl>{platform::Paths::fileUrl(outside)});
    EXPECT_TRUE(QFileInfo::exists(outside));
    // The hook writes to a variable of this test, so it is taken out before that variable is gone.
    pane().virtualPaste = nullptr;
}

TEST_F(FileTableTest, PicturesOfTheTableLightAndDark)
{
    show({QStringLiteral("Quarterly report.pdf"), QStringLiteral("notes.txt"), QStringLiteral("photo.png"),
        QStringLiteral("Projects/"), QStringLiteral("Music/"), QStringLiteral(".hidden-config"),
        QStringLiteral("archive.tar.gz"), QStringLiteral("script.sh")});
    // Links show their target's kind and a badge; a broken one says so.
    ASSERT_TRUE(QFile::link(file(u"Projects"_qs), file(u"Projects link"_qs)));
    // The target does not exist, which makes the link a broken one.
    ASSERT_TRUE(QFile::link(file(u"gone"_qs), file(u"gone link"_qs)));
    pane().refresh();
    ASSERT_TRUE(test::waitUntil([&] { return row(u"gone link"_qs) >= 0 && row(u"Projects link"_qs) >= 0; }));
    EXPECT_EQ(table->itemModel().index(row(u"Projects link"_qs), int(FileColumn::kind)).data().toString(), u"Folder"_qs);
    // A link to a folder shows a dash for its size, as a size is not given for folders.
    EXPECT_EQ(table->itemModel().index(row(u"Projects link"_qs), int(FileColumn::size)).data().toString(), u"—"_qs);
    EXPECT_EQ(table->itemModel().index(row(u"gone link"_qs), int(FileColumn::kind)).data().toString(), u"Broken link"_qs);
    settings->setVisibleColumns({u"modified"_qs, u"kind"_qs, u"size"_qs});
    table->resize(820, 420);
    // The pictures show the icons looked up after the rows appeared.
    const QString generic
        = views::FileIcons::forType(QMimeDatabase().mimeTypeForName(u"application/octet-stream"_qs)).name();
    // Waits up to three seconds for the photo's icon to differ from the generic one. The result is
    // not checked: a slow lookup changes how the picture looks and does not fail the test.
    test::waitUntil(
        [&] {
            return table->itemModel().index(row(u"photo.png"_qs), 1).data(Qt::DecorationRole).value<QIcon>().name()
                != generic;
        },
        3000);
    for (const bool dark : {false, true}) {
        table->setPalette(test::appearance(dark));
        // Checkboxes are on in the dark pass only, so the pictures cover both layouts without
        // doubling their number.
        setPreferences([&](auto& p) { p.selectionCheckboxes = dark; });
        pane().setGroup(shared::GroupField::kind);
        pane().setSelection(urls({u"notes.txt"_qs, u"photo.png"_qs}));
        test::settle();
        test::saveScreenshot(*table, dark ? u"filetable-groups-dark"_qs : u"filetable-groups-light"_qs);
        // Back to a flat list, and the click then leaves just notes.txt selected for the rename.
        pane().setGroup(shared::GroupField::none);
        click(QStringLiteral("notes.txt"));
        QTest::keyClick(table.get(), Qt::Key_F2);
        test::settle();
        test::saveScreenshot(*table, dark ? u"filetable-rename-dark"_qs : u"filetable-rename-light"_qs);
        // Closes the editor before the menu is built and before the next pass changes the table
        // again.
        QTest::keyClick(table->renameField(), Qt::Key_Escape);
        // The menu takes the palette of the view it opens over, as the
        // program's own appearance sets it.
        const auto& look = dark ? model::AppearancePalette::dark() : model::AppearancePalette::light();
        table->setPalette(look.toPalette(model::AppearancePalette::defaultAccent()));
        // The unique_ptr deletes the menu at the end of each pass. Deleting a child takes it off
        // its parent, so the table does not delete it a second time.
        std::unique_ptr<QMenu> menu(views::ItemMenus::toMenu(table->menuFor(row(u"notes.txt"_qs)), table.get()));
        // The menu is never opened, so it has to be given its size by hand before the picture is
        // taken.
        menu->adjustSize();
        test::saveScreenshot(*menu, dark ? u"itemmenu-dark"_qs : u"itemmenu-light"_qs);
    }
}

} // namespace
