// The advanced search tool driven with the keyboard: criteria typed into the
// form, Search, the results table and "Show in folder"; screenshots in both
// appearances.

#include "views/windowtesting.h"

#include "model/tools/advancedsearch.h"
#include "views/tools/advancedsearchview.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// Runs the search form on a real folder in which two files at the top and one inside Archive have
// "budget" in their names. request() names the folder, key presses fill the form and a click
// starts the search, so results are read only once the search is no longer busy. The last part
// hands a found file to the window, which shows it selected in a new tab.
class AdvancedSearchViewTest : public WindowFixture {
protected:
    void SetUp() override
    {
        open({u"Budget 2024.xlsx"_qs, u"budget notes.txt"_qs, u"Archive/"_qs, u"photo.jpg"_qs});
        writeFile(file(u"Archive/old budget.txt"_qs), "old");
    }
    model::ToolRequest request() const
    {
        model::ToolRequest made;
        made.id = QUuid::createUuid();
        made.kind = model::ToolKind::search;
        made.directory = platform::Paths::fileUrl(folder());
        return made;
    }
};

} // namespace

TEST_F(AdvancedSearchViewTest, SearchesWhatIsTypedAndShowsAResultInItsFolder)
{
    for (const bool dark : {false, true}) {
        views::AdvancedSearchView view(*window, request());
        view.setPalette(appearance(dark));
        view.resize(850, 600);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QTest::keyClicks(view.nameField(), u"budget"_qs);
        EXPECT_EQ(view.search().results().size(), 0u) << "typing starts nothing";
        QTest::mouseClick(view.searchButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !view.search().busy(); }));
        // Budget 2024.xlsx, budget notes.txt and Archive/old budget.txt: the match ignores case
        // and goes into subfolders, while photo.jpg stays out.
        ASSERT_EQ(view.results()->topLevelItemCount(), 3);
        EXPECT_EQ(view.status()->text(), u"3 results · 0 skipped"_qs);
        EXPECT_FALSE(view.showButton()->isEnabled());
        saveScreenshot(view, dark ? u"advancedsearch-dark"_qs : u"advancedsearch-light"_qs);
    }

    views::AdvancedSearchView view(*window, request());
    view.show();
    QTest::keyClicks(view.minimumField(), u"12 KB"_qs);
    QTest::mouseClick(view.searchButton(), Qt::LeftButton);
    // "12 KB" carries a unit and so is no whole number. The message is there right after the
    // click, with no search to wait for.
    EXPECT_EQ(view.status()->text(), u"Enter whole numbers for byte limits."_qs);

    // The bad limit has to go first, or the next click would meet the same message.
    view.minimumField()->clear();
    QTest::keyClicks(view.nameField(), u"old"_qs);
    QTest::mouseClick(view.searchButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !view.search().busy(); }));
    ASSERT_EQ(view.results()->topLevelItemCount(), 1);
    view.results()->topLevelItem(0)->setSelected(true);
    ASSERT_TRUE(view.showButton()->isEnabled());
    // Counted before the click, so the check asks for one tab more and not for a fixed number.
    const std::size_t tabs = window->tabs().size();
    QTest::mouseClick(view.showButton(), Qt::LeftButton);
    EXPECT_EQ(window->tabs().size(), tabs + 1);
    EXPECT_EQ(pane().selection(), QSet<QUrl> {url(u"Archive/old budget.txt"_qs)});
}
