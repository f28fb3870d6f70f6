// The "Open with" chooser: the default first and selected, names as plain
// text, the answer only when confirmed; screenshots in both appearances.

#include "views/viewtesting.h"

#include "views/dialogs/applicationchooser.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::views;

namespace {

// Shows the chooser with three applications and acts as the user would, by mouse or key. Each path
// needs its own chooser, because confirming or cancelling ends it: the preselected first entry is
// confirmed in both appearances, another row is picked with Return, and Escape leaves no answer.
class ApplicationChooserTest : public test::ViewTest {
protected:
    // The first entry is the default. The second has markup and a direction override in its name,
    // and the third has no name and an icon path that does not exist.
    std::vector<platform::DesktopApplication> applications{
        {u"org.example.Editor.desktop"_qs, u"/usr/share/applications/org.example.Editor.desktop"_qs, u"Text Editor"_qs,
            u"accessories-text-editor"_qs},
        {u"viewer.desktop"_qs, u"/usr/share/applications/viewer.desktop"_qs, u"<b>Viewer</b>\u202Egnp"_qs, u""_qs},
        {u"nameless.desktop"_qs, u"/usr/share/applications/nameless.desktop"_qs, u""_qs, u"/nonexistent.png"_qs},
    };
};

TEST_F(ApplicationChooserTest, TheDefaultIsChosenUnlessAnotherIsPicked)
{
    for (const bool dark : {false, true}) {
        ApplicationChooser chooser(u"Open with application"_qs, applications);
        chooser.setPalette(test::appearance(dark));
        chooser.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
        EXPECT_EQ(chooser.list()->count(), 3);
        EXPECT_EQ(chooser.list()->currentRow(), 0);
        EXPECT_EQ(chooser.list()->item(1)->text(), u"<b>Viewer</b>[U+202E]gnp"_qs) << "shown as plain, visible text";
        // With an empty name the row falls back to the id without its suffix: "nameless.desktop"
        // becomes "nameless".
        EXPECT_EQ(chooser.list()->item(2)->text(), u"nameless"_qs);
        test::saveScreenshot(chooser, dark ? u"applicationchooser-dark"_qs : u"applicationchooser-light"_qs);
        QTest::mouseClick(chooser.openButton(), Qt::LeftButton);
        EXPECT_EQ(chooser.answer(), applications[0]);
    }

    ApplicationChooser picked(u"Open with application"_qs, applications);
    picked.show();
    // Row 2 differs from the preselected row 0, so the answer must follow the selection.
    picked.list()->setCurrentRow(2);
    QTest::keyClick(picked.list(), Qt::Key_Return);
    EXPECT_EQ(picked.answer(), applications[2]);

    ApplicationChooser cancelled(u"Open with application"_qs, applications);
    cancelled.show();
    QTest::keyClick(&cancelled, Qt::Key_Escape);
    EXPECT_EQ(cancelled.answer(), std::nullopt);
}

} // namespace
