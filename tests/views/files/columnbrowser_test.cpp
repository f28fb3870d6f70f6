// The column browser on real widgets over a real folder tree: clicks on rows
// choose items and open folders' columns (one click or a double click, as
// the preference says), the path stays highlighted, a file chosen last gets
// its preview, a failed listing shows its line until the next choice, row
// heights follow the stored size level, a long column builds only the rows
// in view, and the pane's layout host shows the browser; pictures light and
// dark.

#include "views/windowtesting.h"

#include "media/mediafixtures.h"
#include "views/files/columnbrowser.h"
#include "views/files/inlinerename.h"
#include "views/preview/quicklookview.h"
#include "views/files/sharedfilelayout.h"

#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>

using namespace tarnwick;
using tarnwick::views::ColumnBrowser;
using tarnwick::views::ColumnList;
using tarnwick::views::ColumnRow;

namespace {

// Puts a browser on the fixture's window, active pane and settings. A test calls open() to fill
// the folder, then show(), and only then the helpers that read the browser. As a member of the
// derived class the browser is destroyed before the fixture's own members, which it refers to.
class ColumnBrowserTest : public test::WindowFixture {
protected:
    std::unique_ptr<ColumnBrowser> browser;

    // The pane is switched to columns before the browser is built on it. A failed wait returns
    // only from this helper, not from the test.
    void show(int width = 1100, int height = 420)
    {
        pane().setLayout(shared::LayoutMode::columns);
        browser = std::make_unique<ColumnBrowser>(*window, paneShared(), *settings);
        browser->resize(width, height);
        browser->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(browser.get()));
    }
    // Finds a row by name among those the column has built, and gives null when the column does
    // not exist or the row is not there yet. Tests look a row up again after a change instead of
    // keeping the pointer, since a column may rebuild its rows.
    ColumnRow* row(int column, const QString& name) const
    {
        if (column >= browser->columnCount())
            return nullptr;
        for (ColumnRow* shown : browser->column(column)->rows())
            if (shown->item()->name() == name)
                return shown;
        return nullptr;
    }
    // Clicks the row (a double click when asked) once it is shown.
    void click(int column, const QString& name, bool twice = false)
    {
        // A new column can appear before its listing has arrived, so the row is awaited first.
        ASSERT_TRUE(test::waitUntil([&] { return row(column, name) != nullptr; })) << name.toStdString();
        ColumnRow* target = row(column, name);
        const QPoint point = target->rect().center();
        QTest::mouseClick(target, Qt::LeftButton, {}, point);
        // The double click goes to the same pointer as the single one, so choosing a row must not
        // rebuild the rows of its own column.
        if (twice)
            QTest::mouseDClick(target, Qt::LeftButton, {}, point);
    }
    // Waits for the exact count, since a choice can also remove columns: going from "Trips" to
    // "Empty" takes three down to two. Returning a bool lets the test assert on it and stop
    // itself.
    bool waitForColumns(int count) const
    {
        return test::waitUntil([&] { return browser->columnCount() == count; });
    }
    void setSingleClickColumns(bool on)
    {
        // Changes one field of a copy and stores the whole back, which keeps the other preferences
        // as they were.
        auto preferences = settings->preferences();
        preferences.singleClickColumns = on;
        settings->setPreferences(preferences);
    }
};

TEST_F(ColumnBrowserTest, ClicksOpenFoldersColumnsAndTheFileChosenLastIsPreviewed)
{
    open({u"Pictures/"_qs, u"Empty/"_qs, u"notes.txt"_qs});
    test::writePicture(file(u"Pictures/Trips/beach.png"_qs), 640, 480, "PNG");
    show();
    EXPECT_EQ(browser->columnCount(), 1);
    EXPECT_EQ(browser->column(0)->width(), 240);

    click(0, u"Pictures"_qs);
    ASSERT_TRUE(waitForColumns(2));
    // The selection holds just the item chosen last. The folders leading to it are highlighted but
    // not selected, as the check after "beach.png" shows again.
    EXPECT_EQ(pane().selection(), QSet<QUrl>{url(u"Pictures"_qs)});
    EXPECT_EQ(window->activePaneID(), pane().id());
    click(1, u"Trips"_qs);
    ASSERT_TRUE(waitForColumns(3));
    EXPECT_FALSE(browser->preview()) << "a folder chosen last is never previewed";
    click(2, u"beach.png"_qs);
    ASSERT_TRUE(browser->preview());
    EXPECT_EQ(browser->preview()->width(), 320);
    EXPECT_EQ(browser->preview()->item().url(), url(u"Pictures/Trips/beach.png"_qs));
    EXPECT_EQ(pane().selection(), QSet<QUrl>{url(u"Pictures/Trips/beach.png"_qs)});

    // The path stays marked in the same colour as the selection; the rest
    // is clear.
    EXPECT_TRUE(row(0, u"Pictures"_qs)->highlighted());
    EXPECT_TRUE(row(1, u"Trips"_qs)->highlighted());
    EXPECT_TRUE(row(2, u"beach.png"_qs)->highlighted());
    EXPECT_FALSE(row(0, u"notes.txt"_qs)->highlighted());

    // An empty folder shows one empty column and its divider.
    click(0, u"Empty"_qs);
    // Choosing in the first column drops everything to its right, so the columns of "Pictures" and
    // "Trips" and the preview go and one new column comes.
    ASSERT_TRUE(waitForColumns(2));
    EXPECT_FALSE(browser->preview());
    EXPECT_TRUE(browser->column(1)->rows().empty());
    EXPECT_EQ(browser->column(1)->width(), 240);
    // Only direct children are wanted, not frames inside the columns. Scroll areas are frames too,
    // so the line shape picks out the dividers, and hidden ones do not count.
    const auto dividers = browser->scroller()->widget()->findChildren<QFrame*>(Qt::FindDirectChildrenOnly);
    const auto visibleDividers = std::count_if(dividers.begin(), dividers.end(), [](QFrame* frame) {
        return frame->frameShape() == QFrame::VLine && frame->isVisible();
    });
    EXPECT_EQ(visibleDividers, 2);
    // right() is the last pixel inside the column: one that starts at 241 and is 240 wide ends at
    // 480. It must be less than the parent's width, or the column would be cut off.
    EXPECT_LT(browser->column(1)->geometry().right(), browser->column(1)->parentWidget()->width());
}

TEST_F(ColumnBrowserTest, WithOneClickOffAFolderOpensOnADoubleClickAndAFileOpens)
{
    open({u"box/"_qs, u"doc.txt"_qs});
    test::writeFile(file(u"box/inner.txt"_qs), "x");
    setSingleClickColumns(false);
    show();
    click(0, u"box"_qs);
    // Gives a wrongly opened column time to appear before the count is checked.
    test::settle();
    EXPECT_EQ(browser->columnCount(), 1);
    EXPECT_TRUE(row(0, u"box"_qs)->highlighted()) << "selected, so filled";

    click(0, u"box"_qs, true);
    ASSERT_TRUE(waitForColumns(2));
    // Double-clicking a folder opens its column and must not pass it to the desktop; the file
    // below must be passed on.
    EXPECT_TRUE(desktop->opened.empty()) << "a folder in columns only selects";

    click(0, u"doc.txt"_qs, true);
    ASSERT_TRUE(test::waitUntil([&] { return !desktop->opened.empty(); }));
    EXPECT_EQ(desktop->opened.front(), url(u"doc.txt"_qs));
}

TEST_F(ColumnBrowserTest, AFailedListingShowsItsLineUntilTheNextChoice)
{
    open({u"gone/"_qs, u"doc.txt"_qs});
    show();
    // The folder goes only after the pane was opened on it, so its row can still be clicked while
    // listing its contents fails.
    ASSERT_TRUE(QDir(file(u"gone"_qs)).removeRecursively());
    click(0, u"gone"_qs);
    ASSERT_TRUE(test::waitUntil([&] { return browser->errorLine()->isVisible(); }));
    EXPECT_FALSE(browser->errorLine()->text().isEmpty());
    EXPECT_GT(browser->scroller()->geometry().top(), browser->errorLine()->geometry().top())
        << "the columns sit below the line";
    for (bool dark : {false, true}) {
        browser->setPalette(test::appearance(dark));
        test::saveScreenshot(*browser, dark ? u"columns-error-dark"_qs : u"columns-error-light"_qs);
    }
    click(0, u"doc.txt"_qs);
    // Checked without waiting: the line goes with the choice itself, not with a later listing.
    EXPECT_FALSE(browser->errorLine()->isVisible());
}

TEST_F(ColumnBrowserTest, ARenameEditsTheNameInItsRowAndQueuesTheNewName)
{
    open({u"box/"_qs});
    test::writeFile(file(u"box/draft.txt"_qs), "x");
    show();
    click(0, u"box"_qs);
    ASSERT_TRUE(waitForColumns(2));
    click(1, u"draft.txt"_qs);
    // Acts on the current selection, so the click on "draft.txt" has to come first.
    window->rename();
    ASSERT_TRUE(test::waitUntil([&] { return browser->renameField() != nullptr; }));
    views::RenameField* field = browser->renameField();
    // The field sits in the column's viewport like the rows, so both geometries share one
    // coordinate system and can be compared directly.
    EXPECT_EQ(field->parentWidget(), browser->column(1)->viewport());
    EXPECT_TRUE(row(1, u"draft.txt"_qs)->geometry().contains(field->geometry().center()));
    // Only the part before the ending is selected, so typing over it would keep ".txt". The test
    // sets the full text instead and has to spell out the ending.
    EXPECT_EQ(field->selectedText(), u"draft"_qs);
    field->setText(u"final.txt"_qs);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(browser->renameField());
    // Return only queues the rename. The file on disk changes when the queue has run.
    finishQueue();
    EXPECT_TRUE(QFileInfo::exists(file(u"box/final.txt"_qs)));
    EXPECT_FALSE(QFileInfo::exists(file(u"box/draft.txt"_qs)));
    EXPECT_TRUE(test::waitUntil([&] { return row(1, u"final.txt"_qs) != nullptr; })) << "the pane's re-list reloads";
}

TEST_F(ColumnBrowserTest, RowsChooseBeforeTheirMenuAndTakeDropsIntoTheirFolder)
{
    open({u"box/"_qs});
    test::makeFolder(file(u"box/inner"_qs));
    test::writeFile(file(u"box/doc.txt"_qs), "x");
    show();
    click(0, u"box"_qs);
    ASSERT_TRUE(waitForColumns(2));

    // The column count says that the column exists, not that its rows are listed.
    ASSERT_TRUE(test::waitUntil([&] { return row(1, u"doc.txt"_qs) != nullptr; }));
    ColumnRow* doc = row(1, u"doc.txt"_qs);
    std::vector<views::MenuEntry> shown;
    // Takes the entries in place of a real popup, which would wait for the user.
    doc->showMenu = [&](const std::vector<views::MenuEntry>& menu, const QPoint&) { shown = menu; };
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), doc->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(doc, &menu);
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(browser->state().choices().back(), url(u"box/doc.txt"_qs)) << "chosen in its column first";
    EXPECT_EQ(pane().selection(), QSet<QUrl>{url(u"box/doc.txt"_qs)});

    const QString outside = temp.file(u"in.txt"_qs);
    test::writeFile(outside, "x");
    QMimeData data;
    data.setUrls({platform::Paths::fileUrl(outside)});
    ColumnRow* inner = row(1, u"inner"_qs);
    // The source offers all three actions, so it is the Ctrl key that makes this drop a copy.
    const auto actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // A drop is preceded by an enter event, as in a real drag, so that the row can accept the data
    // first.
    QDragEnterEvent enter(QPoint(5, 5), actions, &data, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(inner, &enter);
    QDropEvent dropped(QPointF(5, 5), actions, &data, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(inner, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    finishQueue();
    EXPECT_TRUE(QFileInfo::exists(file(u"box/inner/in.txt"_qs)));
}

TEST_F(ColumnBrowserTest, TheBrowserNeverScrollsByItself)
{
    open({u"one/"_qs});
    test::makeFolder(file(u"one/two/three/four"_qs));
    show(600, 300);
    QScrollBar* bar = browser->scroller()->horizontalScrollBar();
    click(0, u"one"_qs);
    ASSERT_TRUE(waitForColumns(2));
    click(1, u"two"_qs);
    ASSERT_TRUE(waitForColumns(3));
    test::settle();
    // Three columns of 240 take at least 720 pixels in a browser 600 wide.
    EXPECT_GT(bar->maximum(), 0) << "three columns are wider than the browser";
    EXPECT_EQ(bar->value(), 0) << "the new column appears out of view at the right";

    // The range is at least 720 - 600 = 120, so 100 is not clamped. It is neither the start nor
    // the end, so a jump either way would show.
    bar->setValue(100);
    click(2, u"three"_qs);
    ASSERT_TRUE(waitForColumns(4));
    test::settle();
    EXPECT_EQ(bar->value(), 100);
}

TEST_F(ColumnBrowserTest, RowsAreAsHighAsTheStoredSizeLevelSays)
{
    open({u"a.txt"_qs, u"b.txt"_qs});
    show();
    ASSERT_TRUE(row(0, u"a.txt"_qs));
    EXPECT_EQ(row(0, u"a.txt"_qs)->height(), 34);
    settings->setLayoutSizes({{u"Columns"_qs, 4}});
    EXPECT_EQ(row(0, u"a.txt"_qs)->height(), 60);
    // Rows lie one pixel apart: a height of 60 gives a step of 61, and the usual 34 a step of 35.
    EXPECT_EQ(row(0, u"b.txt"_qs)->geometry().top() - row(0, u"a.txt"_qs)->geometry().top(), 61);
}

TEST_F(ColumnBrowserTest, ALongColumnBuildsOnlyTheRowsInView)
{
    open({u"a.txt"_qs});
    show();
    auto items = std::make_shared<std::vector<shared::ListedItem>>();
    for (int index = 0; index < 100000; ++index) {
        // Padded to six digits, so index 50000 becomes "item 050000" and the order by name is the
        // order by index. The items are virtual and need no files.
        const QString name = QStringLiteral("item %1").arg(index, 6, 10, QLatin1Char('0'));
        items->push_back(shared::ListedItem::virtualItem(url(name), name, false, 0, std::nullopt, false));
    }
    ColumnList column(browser->state(), *window, *settings, 1);
    column.resize(240, 400);
    column.show();
    column.setItems(items, false);
    // A height of 400 at 35 a row touches at most 13 rows: up to 12 fit when the first starts at
    // the top edge, and one more when it is cut off.
    EXPECT_LE(column.rows().size(), 13u);
    QScrollBar* bar = column.verticalScrollBar();
    // Five pixels lie above the first row and five below the last, and the last row has no gap
    // after it, hence the 1 taken off. That makes 3,500,009 pixels of content less the height in
    // view.
    EXPECT_EQ(bar->maximum(), 10 + 100000 * 35 - 1 - column.viewport()->height());
    // Row 50000 starts at 5 + 50000 * 35 = 1,750,005, so scrolling there puts its top exactly at
    // 0.
    bar->setValue(50000 * 35 + 5);
    ASSERT_FALSE(column.rows().empty());
    EXPECT_EQ(column.rows().front()->item()->name(), u"item 050000"_qs);
    EXPECT_EQ(column.rows().front()->geometry().top(), 0);
    EXPECT_LE(column.rows().size(), 13u);

    // A re-listed column keeps its place; another folder starts at the top.
    column.setItems(std::make_shared<std::vector<shared::ListedItem>>(*items), true);
    // The list is a new copy with equal contents, so the place is kept because of the flag and not
    // because the pointer is the same.
    EXPECT_EQ(bar->value(), 50000 * 35 + 5);
    column.setItems(items, false);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(ColumnBrowserTest, ThePanesLayoutHostShowsTheBrowserForColumns)
{
    open({u"a.txt"_qs});
    // Has to come before the host is built, which looks up the registered view for the pane's
    // layout.
    ColumnBrowser::install();
    pane().setLayout(shared::LayoutMode::columns);
    views::SharedFileLayout host(*window, paneShared(), *settings);
    EXPECT_TRUE(qobject_cast<ColumnBrowser*>(host.view()));
    // The registration is shared by the whole process, so it is emptied again for other tests. The
    // check above is an EXPECT, so this line is reached even if it fails.
    views::SharedFileLayout::registerLayout(views::SharedFileLayout::Kind::columns, {});
}

TEST_F(ColumnBrowserTest, Pictures)
{
    open({u"Documents/"_qs, u"Music/"_qs, u"Pictures/"_qs, u"notes.txt"_qs, u"todo.md"_qs});
    test::makeFolder(file(u"Pictures/Family"_qs));
    test::writePicture(file(u"Pictures/cover.png"_qs), 300, 300, "PNG");
    test::writePicture(file(u"Pictures/Trips/Harbour at dawn.png"_qs), 1200, 800, "PNG", QColor(40, 110, 170));
    test::writePicture(file(u"Pictures/Trips/Lighthouse.jpg"_qs), 800, 1000, "JPEG", QColor(200, 140, 60));
    show(1100, 380);
    click(0, u"Pictures"_qs);
    ASSERT_TRUE(waitForColumns(2));
    click(1, u"Trips"_qs);
    ASSERT_TRUE(waitForColumns(3));
    click(2, u"Harbour at dawn.png"_qs);
    ASSERT_TRUE(browser->preview());
    // The preview has no look at first and then one that is still loading. Both must be over, or
    // the picture would show an unfinished preview.
    ASSERT_TRUE(test::waitUntil(
        [&] { return browser->preview()->look() && !browser->preview()->look()->loading(); }, 20000));
    test::settle();
    for (bool dark : {false, true}) {
        browser->setPalette(test::appearance(dark));
        // Lets the repaint after the palette change finish before the screenshot.
        test::settle();
        test::saveScreenshot(*browser, dark ? u"columns-dark"_qs : u"columns-light"_qs);
    }
}

} // namespace
