// The tag browser driven with the keyboard: it searches when shown, again
// on Return with the typed tag, shows name, tags and path per row, and opens
// the chosen rows; screenshots in both appearances.

#include "views/windowtesting.h"

#include "model/tools/tagbrowser.h"
#include "storage/findertags.h"
#include "views/tools/tagbrowserview.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// Tags three of the four entries, checks that the browser lists exactly those, then narrows the
// list to one tag and opens a row. A search starts when the view is shown and again on Return, and
// it ends later, so each part waits for searching() to turn false before it reads the rows. What
// was opened is read from the fixture's desktop object.
class TagBrowserViewTest : public WindowFixture {
protected:
    void SetUp() override
    {
        open({u"Budget 2024.xlsx"_qs, u"budget notes.txt"_qs, u"Archive/"_qs, u"photo.jpg"_qs});
        tag(u"Budget 2024.xlsx"_qs, {u"Finance"_qs, u"Important"_qs});
        tag(u"budget notes.txt"_qs, {u"Finance"_qs});
        tag(u"Archive"_qs, {u"Old"_qs});
    }
    // Tagged by the program, so its list of tagged items knows them.
    void tag(const QString& name, const QStringList& names)
    {
        storage::NativeTags::apply(names, {}, {platform::Paths::fileUrl(file(name))});
    }
};

} // namespace

TEST_F(TagBrowserViewTest, SearchesOnShowAndOnReturnAndOpensTheChosenRows)
{
    for (const bool dark : {false, true}) {
        views::TagBrowserView view(*window, QString());
        view.setPalette(appearance(dark));
        view.resize(818, 480);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_TRUE(waitUntil([&] { return !view.browser().searching(); }));
        // An empty tag lists whatever is tagged; photo.jpg has no tag and is missing.
        ASSERT_EQ(view.table()->topLevelItemCount(), 3);
        const auto* first = view.table()->topLevelItem(0);
        // The rows are in name order without regard to kind: the folder Archive, then Budget
        // 2024.xlsx, whose two tags are checked in row 1, then budget notes.txt.
        EXPECT_EQ(first->text(0), u"Archive"_qs);
        EXPECT_EQ(first->text(1), u"Old"_qs);
        EXPECT_EQ(first->text(2), file(u"Archive"_qs));
        EXPECT_EQ(view.table()->topLevelItem(1)->text(1), u"Finance, Important"_qs);
        EXPECT_FALSE(view.footer()->text().isEmpty());
        // "Open all" needs rows in the table, "Open" needs a selection.
        EXPECT_TRUE(view.openAllButton()->isEnabled());
        EXPECT_FALSE(view.openButton()->isEnabled()) << "nothing selected";
        saveScreenshot(view, dark ? u"tagbrowser-dark"_qs : u"tagbrowser-light"_qs);
    }

    views::TagBrowserView view(*window, QString());
    view.show();
    ASSERT_TRUE(waitUntil([&] { return !view.browser().searching(); }));
    // The view's own focusWidget() names the child that has the focus or would get it, so this
    // check does not depend on the window being active.
    EXPECT_EQ(view.focusWidget(), view.tagField()) << "the field takes the keys again once the search ends";
    QTest::keyClicks(view.tagField(), u"finance"_qs);
    EXPECT_EQ(view.table()->topLevelItemCount(), 3) << "typing starts nothing";
    QTest::keyClick(view.tagField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !view.browser().searching(); }));
    // "finance" in small letters finds both entries tagged Finance; Archive, tagged Old, drops
    // out.
    ASSERT_EQ(view.table()->topLevelItemCount(), 2);
    EXPECT_EQ(view.focusWidget(), view.tagField());

    view.table()->setFocus();
    // With two rows left, row 1 is budget notes.txt, which was row 2 in the full list.
    view.table()->setCurrentItem(view.table()->topLevelItem(1));
    EXPECT_TRUE(view.openButton()->isEnabled());
    QTest::mouseClick(view.openButton(), Qt::LeftButton);
    // Compared as a whole list: the chosen file is opened once and Budget 2024.xlsx not at all.
    EXPECT_EQ(desktop->opened, (std::vector<QUrl> {platform::Paths::fileUrl(file(u"budget notes.txt"_qs))}));
}
