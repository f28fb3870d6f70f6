// The settings page on real settings: its categories choose what the right
// column shows, a search shows the matching sections across categories, and
// "Actions" holds the keyboard-shortcut editor, which stores on "Apply" and
// stays on the page; how the page looks in light and dark.

#include "views/editortesting.h"

#include "views/settings/appearancesettings.h"
#include "views/settings/homestartupsettings.h"
#include "views/settings/settingsview.h"
#include "views/settings/shortcutcustomizationview.h"
#include "views/frame/sidebarbutton.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <deque>

using namespace tarnwick;
using namespace tarnwick::test;
using shared::KeyChord;
using views::SettingsView;
using views::ShortcutCustomizationView;

namespace {

class SettingsViewTest : public EditorTest {
protected:
    SettingsViewTest()
    {
        page = std::make_unique<SettingsView>(settings, [this] { ++closed; },
            panels(QStringLiteral("Tarnwick-shortcuts.json")),
            [this](auto answer) {
                std::optional<std::vector<QUrl>> given;
                if (!folderChoices.empty()) {
                    given = folderChoices.front();
                    folderChoices.pop_front();
                }
                answer(given);
            });
        page->resize(1000, 680);
        page->show();
    }

    void choose(const QString& category)
    {
        for (views::SidebarButton* button : page->categoryButtons())
            if (button->title() == category)
                return QTest::mouseClick(button, Qt::LeftButton);
        ADD_FAILURE() << "no category " << category.toStdString();
    }
    ShortcutCustomizationView* editor() const { return page->content()->findChild<ShortcutCustomizationView*>(); }
    QString title() const { return page->findChild<QLabel*>(QStringLiteral("settingsTitle"))->text(); }
    QStringList selectedCategories() const
    {
        QStringList selected;
        for (views::SidebarButton* button : page->categoryButtons())
            if (button->isSelected())
                selected << button->title();
        return selected;
    }

    // Which sections of a kind the content shows. The sections are no
    // QObjects of their own type: findChild cannot tell them.
    template <typename Section>
    Section* section() const
    {
        for (QWidget* child : page->content()->findChildren<QWidget*>())
            if (auto* found = dynamic_cast<Section*>(child); found && found->isVisibleTo(page.get()))
                return found;
        return nullptr;
    }

    int closed = 0;
    // The folder panel's answers; none left: cancelled.
    std::deque<std::vector<QUrl>> folderChoices;
    std::unique_ptr<SettingsView> page;
};

TEST_F(SettingsViewTest, CategoriesAndTheSearchChooseWhatTheRightColumnShows)
{
    QStringList ids;
    for (const auto& category : SettingsView::categories())
        ids << category.id;
    EXPECT_EQ(ids.join(u','), u"General,Appearance,Layout,Folders,Touch,Actions,Developer tools,Advanced,Tags,About");

    struct Case {
        const char* category;
        const char* search;
        const char* title;
        QStringList selected;
        bool editor;
        bool appearance;
        // Shown: the "Font and material", "Home" and "Startup and tabs"
        // sections.
        bool font;
        bool home;
        bool startup;
    };
    const Case cases[] = {
        { "General", "", "General", { QStringLiteral("General") }, false, false, false, true, true },
        { "Actions", "", "Actions", { QStringLiteral("Actions") }, true, false, false, false, false },
        { "Appearance", "", "Appearance", { QStringLiteral("Appearance") }, false, true, true, false, false },
        // A search shows sections of every category and selects none.
        { "Actions", "backdrop", "Search settings", {}, false, true, true, false, false },
        { "General", "zzz", "Search settings", {}, false, false, false, false, false },
        { "Appearance", "TAB", "Search settings", {}, false, true, false, false, true },
        { "Layout", "drives", "Search settings", {}, false, false, false, true, false },
    };
    for (const Case& c : cases) {
        choose(QString::fromUtf8(c.category));
        page->setSearch(QString::fromUtf8(c.search));
        const std::string at = std::string(c.category) + " / " + c.search;
        EXPECT_EQ(title(), QString::fromUtf8(c.title)) << at;
        EXPECT_EQ(selectedCategories(), c.selected) << at;
        EXPECT_EQ(editor() != nullptr, c.editor) << at;
        auto* appearance = section<views::AppearanceSettings>();
        ASSERT_EQ(appearance != nullptr, c.appearance) << at;
        if (appearance) {
            EXPECT_EQ(appearance->fontSection()->isVisibleTo(page.get()), c.font) << at;
        }
        auto* general = section<views::HomeStartupSettings>();
        EXPECT_EQ(general && general->homeSection()->isVisibleTo(page.get()), c.home) << at;
        EXPECT_EQ(general && general->startupSection()->isVisibleTo(page.get()), c.startup) << at;
    }
    // A category's button empties the search.
    choose(QStringLiteral("Actions"));
    EXPECT_TRUE(page->search().isEmpty());
    EXPECT_TRUE(editor());

    QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("back")), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
}

// Sections are built when first shown and kept: whatever order they were
// built in, a search lists them in page order, top to bottom on screen, and
// one built before is the same widget when it shows again.
TEST_F(SettingsViewTest, SectionsKeepPageOrderWhateverOrderTheyWereBuiltIn)
{
    // Before the page builds the rest in its pauses: "Manage tags" first,
    // then sections above it.
    page->setSearch(QStringLiteral("manage tags"));
    ASSERT_EQ(page->shownSections(), QStringList{QStringLiteral("Manage tags")});
    QWidget* tags = page->shownSection(QStringLiteral("Manage tags"));
    page->setSearch(QStringLiteral("ta"));
    const QStringList shown = page->shownSections();
    ASSERT_GT(shown.size(), 3);
    QStringList inPageOrder;
    for (const auto& section : SettingsView::sections())
        if (shown.contains(section.key()))
            inPageOrder << section.key();
    EXPECT_EQ(shown, inPageOrder);
    QTest::qWait(0);
    int above = -1;
    for (const QString& key : shown) {
        QWidget* section = page->shownSection(key);
        ASSERT_TRUE(section->isVisibleTo(page.get())) << key.toStdString();
        const int top = section->mapTo(page.get(), QPoint()).y();
        EXPECT_GT(top, above) << key.toStdString() << " stands below the one before";
        above = top;
    }
    EXPECT_EQ(page->shownSection(QStringLiteral("Manage tags")), tags);
    // Built in the pauses, the others come in their places too.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        page->setSearch(QStringLiteral(" "));
        return page->shownSections().size() > shown.size();
    }));
    inPageOrder.clear();
    for (const auto& section : SettingsView::sections())
        if (page->shownSections().contains(section.key()))
            inPageOrder << section.key();
    EXPECT_EQ(page->shownSections(), inPageOrder);
}

// A keystroke lays out at once, in their final places, the sections that
// come into view, and holds the room of those below, which take it right
// after the frame: the scroll bar, its range and the sections in view stay
// where they were.
TEST_F(SettingsViewTest, SectionsBelowTheVisiblePartComeAfterTheFrameWithoutMovingAnything)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    const auto visibleSections = [&] {
        std::vector<std::pair<QWidget*, QRect>> shown;
        for (QObject* child : scroll->widget()->children())
            if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->isVisibleTo(page.get()))
                shown.emplace_back(widget, widget->geometry());
        return shown;
    };
    // "thu" fits without the scroll bar, "th" needs it.
    for (const char* search : {"t", "ta", "s", "", "thu", "th", "thu"}) {
        SCOPED_TRACE(search);
        page->setSearch(QString::fromUtf8(search));
        // As the keystroke left it, before anything posted ran.
        const int range = scroll->verticalScrollBar()->maximum();
        const bool scrolls = scroll->verticalScrollBar()->isVisibleTo(page.get());
        const auto first = visibleSections();
        ASSERT_FALSE(first.empty());
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), range);
        EXPECT_EQ(scroll->verticalScrollBar()->isVisibleTo(page.get()), scrolls);
        const auto then = visibleSections();
        for (const auto& [widget, at] : first) {
            if (at.top() >= scroll->viewport()->height())
                continue;
            const auto same = std::find_if(then.begin(), then.end(), [&](const auto& each) { return each.first == widget; });
            ASSERT_NE(same, then.end());
            EXPECT_EQ(same->second, at) << "a section in view moved";
        }
        // Every shown section in place, top to bottom in page order.
        const QStringList keys = page->shownSections();
        EXPECT_EQ(then.size(), std::size_t(keys.size()));
        int above = -1;
        for (const QString& key : keys) {
            QWidget* section = page->shownSection(key);
            ASSERT_TRUE(section->isVisibleTo(page.get())) << key.toStdString();
            EXPECT_GT(section->y(), above) << key.toStdString();
            above = section->y();
        }
    }
}

TEST_F(SettingsViewTest, TheKeysGoToTheSearchFieldWhenThePageAppears)
{
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused) << "typing went nowhere";
    QTest::keyClicks(focused, QStringLiteral("theme"));
    EXPECT_EQ(page->search(), QStringLiteral("theme"));
    EXPECT_EQ(title(), QStringLiteral("Search settings"));
}

TEST_F(SettingsViewTest, TheShortcutEditorStoresOnApplyAndStaysOnThePage)
{
    const KeyChord ctrlAltJ(QStringLiteral("j"), true, true);
    ASSERT_FALSE(shared::ShortcutConfiguration().action(ctrlAltJ)) << "the test needs a free chord";
    choose(QStringLiteral("Actions"));
    QPointer<ShortcutCustomizationView> shown = editor();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    shown->setSelected(QStringLiteral("invert"));
    click(*shown, QStringLiteral("record"));
    QTest::keyClick(shown.data(), Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    click(*shown, QStringLiteral("apply"));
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
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shown) << "the category left behind keeps nothing";
}

TEST_F(SettingsViewTest, TheGeneralPageSetsTheHomeCardsAndWhatNewWindowsAndTabsOpen)
{
    auto* general = section<views::HomeStartupSettings>();
    ASSERT_TRUE(general) << "the page opens on General";
    // Each toggle writes its own value and nothing else.
    struct Toggle {
        const char* label;
        std::function<bool()> value;
    };
    const auto preferences = [this] { return settings.preferences(); };
    const Toggle toggles[] = {
        { "Quick access", [&] { return preferences().showQuickAccess; } },
        { "Recent folders", [&] { return preferences().showRecentFolders; } },
        { "Show status bar", [&] { return preferences().showStatusBar; } },
        { "Open external folders in new windows", [&] { return preferences().openExternalInNewWindow; } },
        { "Restore tabs at launch", [&] { return settings.restoreTabs(); } },
        { "Switch to new tabs", [&] { return preferences().switchToNewTab; } },
        { "Open new tabs with dual panes", [&] { return preferences().newTabsDualPane; } },
    };
    for (const Toggle& toggle : toggles) {
        SCOPED_TRACE(toggle.label);
        QCheckBox* box = general->toggle(QString::fromUtf8(toggle.label));
        ASSERT_TRUE(box);
        const bool before = toggle.value();
        EXPECT_EQ(box->isChecked(), before);
        const auto others = settings.preferences();
        box->click();
        EXPECT_EQ(toggle.value(), !before);
        box->click();
        EXPECT_EQ(toggle.value(), before);
        EXPECT_EQ(settings.preferences(), others);
    }
    // "Vertical split" waits for dual panes, keeping its value meanwhile.
    QCheckBox* vertical = general->toggle(QStringLiteral("Vertical split"));
    auto changed = settings.preferences();
    changed.newTabsDualPane = true;
    changed.newTabsVerticalSplit = true;
    settings.setPreferences(changed);
    EXPECT_TRUE(vertical->isEnabled());
    EXPECT_TRUE(vertical->isChecked()) << "follows a change made elsewhere";
    general->toggle(QStringLiteral("Open new tabs with dual panes"))->click();
    EXPECT_FALSE(vertical->isEnabled());
    EXPECT_TRUE(settings.preferences().newTabsVerticalSplit);

    // Startup folders: 18 stored, five chosen of which one is listed and
    // one chosen twice: the first two new ones fit, the rest are skipped.
    QStringList stored;
    for (int n = 0; n < 18; ++n)
        stored << QStringLiteral("/start/%1").arg(n);
    changed = settings.preferences();
    changed.startupPages = stored;
    settings.setPreferences(changed);
    ASSERT_EQ(general->removeButtons().size(), 18u);
    const auto url = [](const char* path) { return QUrl::fromLocalFile(QString::fromUtf8(path)); };
    folderChoices = { {}, { url("/start/3"), url("/new/a"), url("/new/a"), url("/new/b"), url("/new/c") } };
    general->addFoldersButton()->click();
    EXPECT_EQ(settings.preferences().startupPages, stored) << "cancelled";
    general->addFoldersButton()->click();
    EXPECT_EQ(settings.preferences().startupPages, (stored + QStringList { u"/new/a"_qs, u"/new/b"_qs }));
    ASSERT_EQ(general->removeButtons().size(), 20u);
    general->removeButtons()[0]->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(settings.preferences().startupPages.first(), u"/start/1"_qs);
    EXPECT_EQ(general->removeButtons().size(), 19u);
}

TEST_F(SettingsViewTest, LooksRightLightAndDark)
{
    choose(QStringLiteral("Actions"));
    for (const bool dark : { false, true }) {
        QApplication::setPalette(appearance(dark));
        QCoreApplication::processEvents();
        saveScreenshot(*page, dark ? QStringLiteral("settings-actions-dark") : QStringLiteral("settings-actions-light"));
    }
    choose(QStringLiteral("Appearance"));
    saveScreenshot(*page, QStringLiteral("settings-appearance-dark"));
    auto preferences = settings.preferences();
    preferences.startupPages = { QStringLiteral("/srv/projects/a rather long folder name/that goes on/and on/to its end"),
        QStringLiteral("/home/user/Documents") };
    settings.setPreferences(preferences);
    choose(QStringLiteral("General"));
    saveScreenshot(*page, QStringLiteral("settings-general-dark"));
    QApplication::setPalette(appearance(false));
    QCoreApplication::processEvents();
    saveScreenshot(*page, QStringLiteral("settings-general-light"));
    QApplication::setPalette(appearance(false));
}

} // namespace
