// The command palette as the user meets it: the field has the focus, typing
// filters at once, Return runs the first row after the sheet closed, and
// nothing runs when no row is left; screenshots in both appearances.

#include "views/windowtesting.h"

#include "views/tools/commandpaletteview.h"

#include <QLineEdit>
#include <QListWidget>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// Presents the palette as the window's tool, types into a palette view and checks both the rows
// and the tool the window then holds. Return works in two steps: the palette closes at once, and
// the command runs when pending events are handled, so settle() stands between the two checks.
// present() has to come first, because closing is seen as that tool going away.
class CommandPaletteViewTest : public WindowFixture {
protected:
    void SetUp() override { open({u"notes.txt"_qs, u"Docs/"_qs}); }
};

} // namespace

TEST_F(CommandPaletteViewTest, TypingFiltersAndReturnRunsTheFirstRow)
{
    for (const bool dark : {false, true}) {
        window->present(model::ToolKind::palette);
        views::CommandPaletteView view(*window);
        view.setPalette(appearance(dark));
        view.resize(456, 480);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_TRUE(waitUntil([&] { return view.field()->hasFocus(); })) << "the field takes the keyboard at once";
        EXPECT_EQ(view.field()->placeholderText(), u"Search commands"_qs);
        // The number of rows with an empty field; a command added to or taken from the palette
        // changes it.
        EXPECT_EQ(view.list()->count(), 86);
        saveScreenshot(view, dark ? u"commandpalette-dark"_qs : u"commandpalette-light"_qs);
        QTest::keyClicks(view.field(), u"TRASH"_qs);
        // Typed in capitals on purpose: the filter ignores case.
        ASSERT_EQ(view.list()->count(), 2);
        EXPECT_EQ(view.list()->item(0)->text(), u"Move to Trash…"_qs);
        EXPECT_EQ(view.list()->item(1)->text(), u"Trash…"_qs);
        saveScreenshot(view, dark ? u"commandpalette-filtered-dark"_qs : u"commandpalette-filtered-light"_qs);
        // Takes the tool away so that the next round presents the palette afresh.
        window->setTool(std::nullopt);
    }

    window->present(model::ToolKind::palette);
    views::CommandPaletteView view(*window);
    view.show();
    QTest::keyClicks(view.field(), u"nothing like this"_qs);
    EXPECT_EQ(view.list()->count(), 0);
    QTest::keyClick(view.field(), Qt::Key_Return);
    // Gives a command started by mistake the time to run; without it the palette would seem to
    // stay in either case.
    settle();
    ASSERT_TRUE(window->tool().has_value()) << "no row: the palette stays";
    EXPECT_EQ(window->tool()->kind, model::ToolKind::palette);

    view.field()->clear();
    QTest::keyClicks(view.field(), u"file shelf"_qs);
    QTest::keyClick(view.field(), Qt::Key_Return);
    EXPECT_FALSE(window->tool().has_value()) << "closed before the command runs";
    settle();
    ASSERT_TRUE(window->tool().has_value());
    EXPECT_EQ(window->tool()->kind, model::ToolKind::shelf);
}
