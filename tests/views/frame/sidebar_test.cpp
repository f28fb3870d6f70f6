/*
 * Drives folder tree rows and a sidebar button against a real temporary folder tree. The fixture
 * hands its rows one shared context whose callbacks go through fixture members, so a test steers a
 * row by setting current, showHidden or showDotfiles and reads clicks back from navigated.
 * Listings arrive through the event loop, so a test clicks the disclosure and waits for the loaded
 * signal before it looks at the children. One test puts its own list callback into the context to
 * hold a listing back and decide when it ends.
 */
#include "views/viewtesting.h"

#include "support/testsupport.h"
#include "views/frame/foldertree.h"
#include "views/look/look.h"
#include "views/frame/sidebarbutton.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::views;

namespace {

// Rows are locals of the test bodies, so they are destroyed before the fixture members that the
// context's lambdas reach through this.
class Sidebar : public test::ViewTest {
protected:
    void SetUp() override
    {
        root = temp.path() + QStringLiteral("/root");
        // Case and numbers are mixed to tell name order from character order, which would give
        // Folder 1, Folder 10, folder 2.
        for (const char* name : { "Folder 10", "folder 2", "Folder 1", ".dot", "Secret", "Folder 1/inner" })
            test::makeFolder(root + QLatin1Char('/') + QString::fromUtf8(name));
        test::writeFile(root + QStringLiteral("/file.txt"), "x");
        // Secret has no leading dot and is hidden only by being named in this list, which lets
        // showHidden and showDotfiles be tested apart.
        test::writeFile(root + QStringLiteral("/.hidden"), "Secret\n");
        // Neither this link nor file.txt appears in an expected list below: a link to a folder is
        // not offered as a subfolder.
        ASSERT_TRUE(QFile::link(root + QStringLiteral("/Folder 1"), root + QStringLiteral("/link")));
        context->navigate = [this](const QUrl& url) { navigated.push_back(url); };
        context->current = [this] { return current; };
        context->showHidden = [this] { return showHidden; };
        context->showDotfiles = [this] { return showDotfiles; };
    }

    QStringList names(const FolderTreeRow& row)
    {
        QStringList result;
        for (const auto& item : row.children())
            result << item.name();
        return result;
    }

    // Works for failed listings too, since loaded is also emitted when the folder cannot be read.
    void expandAndWait(FolderTreeRow& row)
    {
        QSignalSpy loaded(&row, &FolderTreeRow::loaded);
        QTest::mouseClick(row.disclosure(), Qt::LeftButton);
        // wait counts only signals that arrive after it starts, so the result must come through
        // the event loop and not during the click. A failed assertion leaves this helper only; the
        // calling test goes on.
        ASSERT_TRUE(loaded.wait(5000));
    }

    test::TempFolder temp;
    QString root;
    std::shared_ptr<FolderTreeContext> context = std::make_shared<FolderTreeContext>();
    std::vector<QUrl> navigated;
    std::optional<QUrl> current;
    bool showHidden = false;
    bool showDotfiles = false;
};

TEST_F(Sidebar, ExpandingListsSubfoldersInNameOrderByTheVisibilityRules)
{
    struct Case {
        bool hidden;
        bool dotfiles;
        QStringList expected;
    };
    // Each flag adds just its own kind: hidden brings in Secret but not .dot, dotfiles brings in
    // .dot but not Secret.
    const Case cases[] = {
        { false, false, { "Folder 1", "folder 2", "Folder 10" } },
        { true, false, { "Folder 1", "folder 2", "Folder 10", "Secret" } },
        { false, true, { ".dot", "Folder 1", "folder 2", "Folder 10" } },
    };
    for (const Case& c : cases) {
        showHidden = c.hidden;
        showDotfiles = c.dotfiles;
        // A new row for each case starts without children, so its listing is made under the flags
        // just set.
        FolderTreeRow row(context, QStringLiteral("root"), QUrl::fromLocalFile(root), QStringLiteral("folder"), 0);
        row.show();
        EXPECT_TRUE(row.children().empty());
        expandAndWait(row);
        EXPECT_EQ(names(row), c.expected) << c.hidden << c.dotfiles;
        EXPECT_FALSE(row.isLoading());
        EXPECT_FALSE(row.progress()->isVisible());
    }
}

TEST_F(Sidebar, ChildRowsNavigateHighlightAndExpandOneLevelDeeper)
{
    FolderTreeRow row(context, QStringLiteral("root"), QUrl::fromLocalFile(root), QStringLiteral("folder"), 0);
    row.show();
    expandAndWait(row);
    ASSERT_EQ(row.childRows().size(), 3u);
    FolderTreeRow* first = row.childRows()[0];
    EXPECT_EQ(first->depth(), 1);
    QTest::mouseClick(first->button(), Qt::LeftButton);
    ASSERT_EQ(navigated.size(), 1u);
    EXPECT_EQ(navigated[0], QUrl::fromLocalFile(root + QStringLiteral("/Folder 1")));
    // Setting a plain member sends no signal, so the row has to be told to read the current
    // location again. Only the row with that exact folder lights up, not its parent.
    current = navigated[0];
    row.refreshSelection();
    EXPECT_TRUE(first->button()->isSelected());
    EXPECT_FALSE(row.button()->isSelected());
    expandAndWait(*first);
    EXPECT_EQ(names(*first), QStringList { QStringLiteral("inner") });
    EXPECT_EQ(first->childRows()[0]->depth(), 2);
    // Collapsing keeps the children; keyboard reaches the disclosure.
    EXPECT_EQ(first->disclosure()->toolTip(), QStringLiteral("Collapse folder"));
    first->disclosure()->setFocus();
    QTest::keyClick(first->disclosure(), Qt::Key_Space);
    EXPECT_FALSE(first->isExpanded());
    EXPECT_EQ(names(*first), QStringList { QStringLiteral("inner") });
    EXPECT_FALSE(first->disclosure()->accessibleName().isEmpty());
}

TEST_F(Sidebar, AnUnreadableFolderShowsFolderUnavailableAtEveryDepth)
{
    // The label's own left margin is 25 at depth 0 and at depth 3, so it carries no share of the
    // depth.
    for (const int depth : { 0, 3 }) {
        FolderTreeRow row(context, QStringLiteral("gone"), QUrl::fromLocalFile(root + QStringLiteral("/missing")),
            QStringLiteral("folder"), depth);
        row.show();
        expandAndWait(row);
        EXPECT_EQ(row.failure(), QStringLiteral("Folder unavailable"));
        EXPECT_TRUE(row.failureLabel()->isVisible());
        EXPECT_EQ(row.failureLabel()->text(), QStringLiteral("Folder unavailable"));
        EXPECT_EQ(row.failureLabel()->contentsMargins().left(), 25);
        EXPECT_TRUE(row.children().empty());
    }
}

// The callback blocks on a semaphore while the test keeps clicking, which works only because
// listings run off the main thread; the call counter is atomic for the same reason.
TEST_F(Sidebar, ASlowListingNeverBlocksAndAStaleResultIsDropped)
{
    QSemaphore release;
    std::atomic<int> calls = 0;
    context->list = [&](const QUrl& url, bool hidden, const platform::CancelToken& cancel) {
        const int call = ++calls;
        // The first listing passes straight through to fill the row; only the second one waits for
        // the test to release it.
        if (call == 2)
            release.acquire();
        return storage::DirectoryService::list(url, hidden, cancel);
    };
    FolderTreeRow row(context, QStringLiteral("root"), QUrl::fromLocalFile(root), QStringLiteral("folder"), 3);
    row.show();
    expandAndWait(row);
    ASSERT_EQ(row.children().size(), 3u);

    // The second listing hangs: the row shows its old children with the
    // progress indicator, and the event loop keeps running.
    test::makeFolder(root + QStringLiteral("/Folder 3"));
    // The first click collapses the row, the second expands it again and starts listing number
    // two.
    QTest::mouseClick(row.disclosure(), Qt::LeftButton);
    QTest::mouseClick(row.disclosure(), Qt::LeftButton);
    EXPECT_TRUE(row.isLoading());
    EXPECT_TRUE(row.progress()->isVisible());
    // Still 3 although Folder 3 is already on disk, because the new listing has not delivered.
    EXPECT_EQ(row.children().size(), 3u);
    // Collapse while it hangs, then let it finish: nothing changes.
    QSignalSpy loaded(&row, &FolderTreeRow::loaded);
    QTest::mouseClick(row.disclosure(), Qt::LeftButton);
    release.release();
    // The absence of a signal cannot be waited for, so the event loop gets 200 ms in which a late
    // result could show up. Had it been taken, there would be 4 children.
    QTest::qWait(200);
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_EQ(row.children().size(), 3u);
    EXPECT_FALSE(row.isLoading());
    EXPECT_FALSE(row.failure());
}

TEST_F(Sidebar, IndentsGrowTwelvePerLevel)
{
    FolderTreeRow row(context, QStringLiteral("root"), QUrl::fromLocalFile(root), QStringLiteral("folder"), 3);
    row.resize(224, 200);
    row.show();
    // Depth 3 times 12 gives 36.
    EXPECT_EQ(row.button()->mapTo(&row, QPoint(0, 0)).x(), 36);
    row.setExpanded(true);
    // Activating the layout by hand places the progress bar without running the event loop, which
    // could deliver the listing before the position is read.
    row.layout()->activate();
    EXPECT_EQ(row.progress()->mapTo(&row, QPoint(0, 0)).x(), 73);
    QSignalSpy loaded(&row, &FolderTreeRow::loaded);
    // Lets the listing begun by setExpanded finish before the row goes away.
    ASSERT_TRUE(loaded.wait(5000));
}

TEST_F(Sidebar, ButtonsFillBySelectionThenHover)
{
    QWidget host;
    host.setPalette(test::appearance(false));
    SidebarButton button(QStringLiteral("Evil\u202Etxt.exe"), QStringLiteral("folder"), false, &host);
    host.show();
    // U+202E reverses the display of what follows and could make the name seem to end in another
    // extension, so the button spells the character out.
    EXPECT_EQ(button.text(), QStringLiteral("Evil[U+202E]txt.exe"));
    EXPECT_EQ(button.fillColor().alpha(), 0);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_NEAR(button.fillColor().alphaF(), 0.04, 0.01);
    button.setSelected(true);
    // The pointer is still inside as far as the button knows, so this also shows that selection
    // wins over hover.
    EXPECT_EQ(button.fillColor(), QColor(Qt::white));
    EXPECT_TRUE(button.showsSelectionBar());
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    // The empty space right of the title takes the click too.
    button.resize(224, 30);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(210, 15));
    EXPECT_EQ(clicks, 1);
}

} // namespace
