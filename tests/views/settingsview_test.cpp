// The settings page on real settings: its categories choose what the right
// column shows, a search shows the matching sections across categories, and
// "Actions" holds the keyboard-shortcut editor, which stores on "Apply" and
// stays on the page; how the page looks in light and dark.

#include "editortesting.h"

#include "views/appearancesettings.h"
#include "views/settingsview.h"
#include "views/shortcutcustomizationview.h"
#include "views/sidebarbutton.h"

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::test;
using shared::KeyChord;
using views::SettingsView;
using views::ShortcutCustomizationView;

namespace {

// Builds a 1000 by 680 settings page and shows it in the constructor, so a test starts with a live
// page and a close count of zero. The tests act through clicks, key presses and the page's search
// setter, then read back the title, the selected buttons and the widgets under the page's content.
// title(), selectedCategories() and editor() look the page up afresh at each call, so they belong
// after the action they judge. Stored shortcuts are checked on the fixture's settings, not on the
// page.
class SettingsViewTest : public EditorTest {
protected:
    SettingsViewTest()
    {
        page = std::make_unique<SettingsView>(settings, [this] { ++closed; },
            panels(QStringLiteral("Tarnwick-shortcuts.json")));
        page->resize(1000, 680);
        page->show();
    }

    // Clicks the first button with this title and stops there. An unknown title records a failure
    // without ending the test, so the steps after it still run, against the old category.
    void choose(const QString& category)
    {
        for (views::SidebarButton* button : page->categoryButtons())
            if (button->title() == category)
                return QTest::mouseClick(button, Qt::LeftButton);
        ADD_FAILURE() << "no category " << category.toStdString();
    }
    // Null when the right column holds no shortcut editor. The lookup starts at content(), so it
    // tells what the column shows and not what the page may hold elsewhere.
    ShortcutCustomizationView* editor() const { return page->content()->findChild<ShortcutCustomizationView*>(); }
    QString title() const { return page->findChild<QLabel*>(QStringLiteral("settingsTitle"))->text(); }
    // A list rather than one title, so that no selection at all, as during a search, and two
    // buttons selected at once both show up in a comparison.
    QStringList selectedCategories() const
    {
        QStringList selected;
        for (views::SidebarButton* button : page->categoryButtons())
            if (button->isSelected())
                selected << button->title();
        return selected;
    }

    // Raised by the callback handed to the page: the back button must raise it, "Apply" must not.
    int closed = 0;
    std::unique_ptr<SettingsView> page;
};

TEST_F(SettingsViewTest, CategoriesAndTheSearchChooseWhatTheRightColumnShows)
{
    QStringList ids;
    for (const auto& category : SettingsView::categories())
        ids << category.id;
    // One joined string checks the ids, their number and their order together.
    EXPECT_EQ(ids.join(u','), u"General,Appearance,Layout,Folders,Touch,Actions,Developer tools,Advanced,Tags,About");

    struct Case {
        const char* category;
        const char* search;
        const char* title;
        QStringList selected;
        bool editor;
        bool appearance;
    };
    const Case cases[] = {
        { "General", "", "General", { QStringLiteral("General") }, false, false },
        { "Actions", "", "Actions", { QStringLiteral("Actions") }, true, false },
        { "Appearance", "", "Appearance", { QStringLiteral("Appearance") }, false, true },
        // A search shows sections of every category and selects none.
        { "Actions", "backdrop", "Search settings", {}, false, true },
        { "General", "zzz", "Search settings", {}, false, true },
    };
    for (const Case& c : cases) {
        // The category comes first because clicking one empties the search; the other way round,
        // the search cases would be judged with no search at all.
        choose(QString::fromUtf8(c.category));
        page->setSearch(QString::fromUtf8(c.search));
        const std::string at = std::string(c.category) + " / " + c.search;
        EXPECT_EQ(title(), QString::fromUtf8(c.title)) << at;
        EXPECT_EQ(selectedCategories(), c.selected) << at;
        EXPECT_EQ(editor() != nullptr, c.editor) << at;
        // The section is no QObject of its own type: findChild cannot tell it.
        views::AppearanceSettings* appearance = nullptr;
        for (QWidget* child : page->content()->findChildren<QWidget*>())
            if (auto* section = dynamic_cast<views::AppearanceSettings*>(child))
                appearance = section;
        ASSERT_EQ(appearance != nullptr, c.appearance) << at;
        if (appearance) {
            // For "zzz" the appearance section is still there but its font part is hidden. The
            // string_view makes this a comparison of characters; two plain char pointers would be
            // compared by address.
            EXPECT_EQ(appearance->fontSection()->isVisibleTo(page.get()), c.search != std::string_view("zzz")) << at;
        }
    }
    // A category's button empties the search.
    choose(QStringLiteral("Actions"));
    // The last case left "zzz" in the search, so the click had something to empty.
    EXPECT_TRUE(page->search().isEmpty());
    EXPECT_TRUE(editor());

    QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("back")), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
}

TEST_F(SettingsViewTest, TheShortcutEditorStoresOnApplyAndStaysOnThePage)
{
    const KeyChord ctrlAltJ(QStringLiteral("j"), true, true);
    ASSERT_FALSE(shared::ShortcutConfiguration().action(ctrlAltJ)) << "the test needs a free chord";
    choose(QStringLiteral("Actions"));
    // A QPointer turns null when its object is destroyed, which lets the end of the test tell an
    // editor that is merely out of use from one that is deleted.
    QPointer<ShortcutCustomizationView> shown = editor();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    shown->setSelected(QStringLiteral("invert"));
    click(*shown, QStringLiteral("record"));
    QTest::keyClick(shown.data(), Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    click(*shown, QStringLiteral("apply"));
    // The list must hold this chord alone; an older chord left beside it would fail the
    // comparison.
    EXPECT_EQ(settings.shortcuts().chords(QStringLiteral("invert")), std::vector<KeyChord> { ctrlAltJ });
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(editor(), shown.data()) << "the same editor stays on the page";
    EXPECT_TRUE(shown->isVisible());

    // Leaving the category while recording lets the keys go.
    click(*shown, QStringLiteral("record"));
    ASSERT_TRUE(shown->recording());
    choose(QStringLiteral("General"));
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->recording());
    // Deferred deletions wait for an event loop and none is running here, so they are delivered by
    // hand. Until then the old editor still exists and can be asked whether it records.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shown) << "the category left behind keeps nothing";
}

TEST_F(SettingsViewTest, LooksRightLightAndDark)
{
    choose(QStringLiteral("Actions"));
    for (const bool dark : { false, true }) {
        // The palette belongs to the whole application, so the test ends by setting the light one
        // again for the tests that follow.
        QApplication::setPalette(appearance(dark));
        QCoreApplication::processEvents();
        saveScreenshot(*page, dark ? QStringLiteral("settings-actions-dark") : QStringLiteral("settings-actions-light"));
    }
    choose(QStringLiteral("Appearance"));
    // The loop ended on dark, so this picture is dark without another palette change.
    saveScreenshot(*page, QStringLiteral("settings-appearance-dark"));
    QApplication::setPalette(appearance(false));
}

} // namespace
