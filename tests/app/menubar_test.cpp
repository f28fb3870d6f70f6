// The menu bar of a real browser window and the keys of its text fields:
// every window has its own seven menus, chords show in the desktop's key
// names and follow the shortcut table, no Mac key glyph reaches a menu or
// tooltip, and editing keys typed into the address, filter and rename
// fields edit the field and never reach a file command.

#include "programtesting.h"

#include "app/tarnwickapp.h"

#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "support/testsupport.h"
#include "shared/shortcutconfiguration.h"
#include "views/files/inlinerename.h"
#include "views/files/itemmenu.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::app;

namespace {

// Starts the whole application on a folder with two files. Tests find menu entries by their
// visible text, and use the window's model to check what a key or an entry has done.
class MenuBarTest : public test::ProgramTest {
protected:
    // Returns the window once it is active, since key and focus checks depend on that. The folder
    // holds a.txt and b.txt, and other tests count on exactly these two.
    ExplorerWindow* launch()
    {
        test::writeFile(folder() + QStringLiteral("/a.txt"), "a");
        test::writeFile(folder() + QStringLiteral("/b.txt"), "b");
        EXPECT_TRUE(program.launch({folder()}));
        const auto shown = windows();
        ExplorerWindow* window = shown.isEmpty() ? nullptr : shown.back();
        EXPECT_TRUE(window);
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return window;
    }
    QString folder() const { return temp.file(QStringLiteral("Projects")); }

    // The menu's items as they are when it opens.
    static QMenu* opened(ExplorerWindow& window, const QString& title)
    {
        for (QAction* action : window.menuBar()->actions())
            if (action->text() == title && action->menu()) {
                // Sent by hand, so that the menu brings its entries and chords up to date without
                // a popup on the screen. Null is returned when no menu has the title.
                emit action->menu()->aboutToShow();
                return action->menu();
            }
        return nullptr;
    }
    // Searches depth first through the submenus and returns null if nothing matches. The text must
    // be exact, down to the ellipsis character in "Move to Trash…".
    static QAction* item(QMenu& menu, const QString& text)
    {
        for (QAction* action : menu.actions()) {
            if (action->text() == text)
                return action;
            if (action->menu())
                if (QAction* inner = item(*action->menu(), text))
                    return inner;
        }
        return nullptr;
    }

    TarnwickApp program;
};

TEST_F(MenuBarTest, EachWindowHasItsOwnSevenMenusWithLinuxChords)
{
    ExplorerWindow* window = launch();
    QStringList titles;
    for (QAction* action : window->menuBar()->actions())
        titles << action->text();
    // Comparing the joined titles checks their number and their order in one step.
    EXPECT_EQ(titles.join(u','), u"File,Edit,View,Go,Tools,File actions,Help");

    QMenu* file = opened(*window, QStringLiteral("File"));
    ASSERT_TRUE(file);
    // NativeText writes a chord the way the platform shows it, here with the word Ctrl.
    EXPECT_EQ(item(*file, QStringLiteral("New tab"))->shortcut().toString(QKeySequence::NativeText), u"Ctrl+T");
    EXPECT_EQ(item(*file, QStringLiteral("New window"))->shortcut().toString(QKeySequence::NativeText), u"Ctrl+N");
    QMenu* go = opened(*window, QStringLiteral("Go"));
    // The desktop's usual keys are the ones shown.
    EXPECT_EQ(item(*go, QStringLiteral("Refresh"))->shortcut().toString(QKeySequence::NativeText), u"F5");
    EXPECT_EQ(item(*go, QStringLiteral("Back"))->shortcut().toString(QKeySequence::NativeText), u"Alt+Left");
    QMenu* edit = opened(*window, QStringLiteral("Edit"));
    EXPECT_EQ(item(*edit, QStringLiteral("Move to Trash…"))->shortcut().toString(QKeySequence::NativeText), u"Del");
    QMenu* view = opened(*window, QStringLiteral("View"));
    EXPECT_EQ(item(*view, QStringLiteral("Show hidden files"))->shortcut().toString(QKeySequence::NativeText),
        u"Ctrl+H");
    // An entry for which the table has no default chord shows none.
    EXPECT_TRUE(item(*edit, QStringLiteral("Copy item path in quotes"))->shortcut().isEmpty());

    // A chord changed in the table shows at the next opening; an empty
    // list leaves the item without one.
    auto& settings = model::SettingsService::shared();
    // The two flags turn the key t into Ctrl+Alt+T. New window is not in this table and keeps its
    // default Ctrl+N, while refresh is listed with no chords and so loses F5.
    settings.setShortcuts(shared::ShortcutConfiguration({{QStringLiteral("newTab"),
        {shared::KeyChord(QStringLiteral("t"), true, true)}}, {QStringLiteral("refresh"), {}}}));
    // Opened anew, because the changed chords are taken over when the menu is about to show.
    file = opened(*window, QStringLiteral("File"));
    EXPECT_EQ(item(*file, QStringLiteral("New tab"))->shortcut().toString(QKeySequence::NativeText), u"Ctrl+Alt+T");
    EXPECT_EQ(item(*file, QStringLiteral("New window"))->shortcut().toString(QKeySequence::NativeText), u"Ctrl+N");
    go = opened(*window, QStringLiteral("Go"));
    EXPECT_TRUE(item(*go, QStringLiteral("Refresh"))->shortcut().isEmpty());

    // A second window gets a menu bar of its own, acting on its own model.
    program.openWindow(QStringLiteral("main"));
    // Counts the windows other than the first that have a separate bar with seven menus. Each
    // comparison adds 0 or 1, so a second window that shared the first one's bar would leave the
    // count at 0.
    int bars = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* other = qobject_cast<ExplorerWindow*>(widget); other && other != window)
            bars += other->menuBar() != window->menuBar() && other->menuBar()->actions().size() == 7;
    EXPECT_EQ(bars, 1);
}

TEST_F(MenuBarTest, NoMacKeyGlyphReachesAMenuOrTooltip)
{
    ExplorerWindow* window = launch();
    window->window().toggleSplit();
    // Static, so that the inner lambda can use it without a capture.
    static const QString glyphs = QStringLiteral("⌘⌥⌃⇧");
    const auto clean = [](const QString& text) {
        return std::none_of(text.begin(), text.end(), [](QChar c) { return glyphs.contains(c); });
    };
    int shown = 0;
    // A std::function and not auto, because the lambda calls itself by name for the submenus.
    std::function<void(QMenu&)> scan = [&](QMenu& menu) {
        // Comes before the actions are read, so that entries filled in on opening are scanned too.
        emit menu.aboutToShow();
        for (QAction* action : menu.actions()) {
            const QString chord = action->shortcut().toString(QKeySequence::NativeText);
            EXPECT_TRUE(clean(action->text()) && clean(chord) && clean(action->toolTip()))
                << action->text().toStdString() << " " << chord.toStdString();
            // Counts the entries with a chord. Without the count, empty menus would pass the glyph
            // check unnoticed.
            shown += !chord.isEmpty();
            if (action->menu())
                scan(*action->menu());
        }
    };
    for (QAction* action : window->menuBar()->actions())
        scan(*action->menu());
    EXPECT_GT(shown, 40) << "the menus show their chords";
    int tips = 0;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        EXPECT_TRUE(clean(widget->toolTip()) && clean(widget->accessibleName()))
            << widget->metaObject()->className() << " " << widget->toolTip().toStdString();
        // The dot between spaces is what marks a tooltip that also names its chord; these are
        // counted for the same reason as the menu chords.
        tips += widget->toolTip().contains(u" · ");
    }
    EXPECT_GE(tips, 6) << "back, forward, up, refresh, the address and new tab name their chords";

    // The palette's rows: every command's title and its chords.
    for (const shared::ShortcutDefinition& row : shared::ShortcutConfiguration::catalog()) {
        EXPECT_TRUE(clean(row.localizedTitle())) << row.id.toStdString();
        for (const shared::KeyChord& chord : shared::ShortcutConfiguration().chords(row.id))
            EXPECT_TRUE(clean(chord.label())) << row.id.toStdString();
    }
    // The context menus of an item and of the empty space.
    model::PaneViewModel& pane = window->window().activePane();
    // The listing arrives later than the window, and front() below needs at least one item.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.loading() && !pane.visibleItems()->empty(); }, 5000));
    const views::MenuContext context {window->window(), window->window().activePaneShared(),
        model::SettingsService::shared(), {}};
    // A copy, so the pointer handed to the menu stays valid even if the pane replaces its listing.
    const shared::ListedItem clicked = pane.visibleItems()->front();
    // A null target stands for the empty space. The cast is needed to give both elements of the
    // list the same type.
    for (const shared::ListedItem* target : {&clicked, static_cast<const shared::ListedItem*>(nullptr)}) {
        // Deleted at the end of each round. The window is also its parent, but a deleted child
        // takes itself off the parent's list, so it is not deleted twice.
        std::unique_ptr<QMenu> menu(views::ItemMenus::toMenu(views::ItemMenus::menu(context, target, target), window));
        scan(*menu);
    }
}

TEST_F(MenuBarTest, EditingKeysInTextFieldsEditTheFieldAndNeverTheFiles)
{
    ExplorerWindow* window = launch();
    model::MainPageViewModel& model = window->window();
    model::PaneViewModel& pane = model.activePane();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.loading() && pane.visibleItems()->size() == 2; }, 5000));
    // Only a.txt is selected. A file command that caught a key would thus have something to act
    // on, and Select all would visibly change the selection.
    QSet<QUrl> selection;
    for (const auto& listed : *pane.visibleItems())
        if (listed.name() == u"a.txt")
            selection.insert(listed.url());
    pane.setSelection(selection);

    // Run after each key. A leaked key would show as a changed selection, a recorded file
    // operation, a missing a.txt or a second tab; field and step only label the failure.
    const auto untouched = [&](const char* field, const char* step) {
        // The filter's text hides the selected item, which leaves the selection.
        if (std::string_view(field) != "filter") {
            EXPECT_EQ(pane.selection(), selection) << field << " " << step;
        }
        EXPECT_TRUE(model.queue().operationRecords().empty()) << field << " " << step;
        EXPECT_TRUE(QFileInfo::exists(folder() + QStringLiteral("/a.txt"))) << field << " " << step;
        EXPECT_EQ(model.tabs().size(), 1u) << field << " " << step;
    };
    // Each field, focused as a user would reach it.
    const std::pair<const char*, std::function<void()>> fields[] = {
        {"address", [&] { model.executeShortcut(QStringLiteral("address")); }},
        {"filter", [&] { model.executeShortcut(QStringLiteral("filter")); }},
        {"rename", [&] { model.executeShortcut(QStringLiteral("rename")); }},
    };
    // The order matters little for the keys, but each round has to restore the selection, because
    // the rename field needs a selected item and the filter has just hidden it.
    for (const auto& [name, focus] : fields) {
        focus();
        // The focus may arrive only after events have run, so it is waited for and then read again
        // below.
        ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); }, 5000))
            << name;
        auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        // Any line edit ends the wait, so for renaming it is checked that the field in the file
        // list has the focus.
        if (std::string_view(name) == "rename") {
            EXPECT_TRUE(qobject_cast<views::RenameField*>(field)) << "the rename field has the focus";
        }
        // Replacing the text also clears the undo history, so the undo below has only this test's
        // own keys to take back.
        field->setText(QStringLiteral("hello world"));
        // Puts the cursor at the end without selecting, so Backspace takes just the last letter:
        // "hello world" becomes "hello worl".
        field->end(false);

        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(field->text(), u"hello worl") << name;
        untouched(name, "Backspace");
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(field->selectedText(), u"hello worl") << name;
        untouched(name, "Ctrl+A");
        // The clipboard has to hold the field's text; a file copy would have put the selected item
        // there.
        QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), u"hello worl") << name;
        untouched(name, "Ctrl+C");
        // All the text is still selected from Ctrl+A, so one Delete empties the field. Reaching
        // the files, it would have moved a.txt to the Trash.
        QTest::keyClick(field, Qt::Key_Delete);
        EXPECT_EQ(field->text(), QString()) << name;
        untouched(name, "Delete");
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(field->text(), u"hello worl") << name;
        untouched(name, "Ctrl+V");
        // Takes back the paste alone, which leads to the empty text left by Delete and not to an
        // earlier one.
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(field->text(), QString()) << name;
        untouched(name, "Ctrl+Z");
        // None of the keys may have moved the focus, or the later ones would not have tested this
        // field.
        EXPECT_EQ(QApplication::focusWidget(), field) << name;
        // Leaves the field without accepting its text, so that a.txt keeps its name. Then the
        // selection and the active window are put back and the events get 50 ms to settle.
        QTest::keyClick(field, Qt::Key_Escape);
        pane.setSelection(selection);
        window->activateWindow();
        QTest::qWait(50);
    }
}

TEST_F(MenuBarTest, KeepOnTopTwiceReturnsTheWindowToTheNormalLevel)
{
    ExplorerWindow* window = launch();
    QMenu* view = opened(*window, QStringLiteral("View"));
    ASSERT_TRUE(view);
    QAction* onTop = item(*view, QStringLiteral("Keep window on top"));
    ASSERT_TRUE(onTop && onTop->isEnabled());
    onTop->trigger();
    // The flag is waited for, as the change need not be complete when trigger() returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }, 2000));
    // Qt hides a window when its flags change, so it has to be shown again afterwards.
    EXPECT_TRUE(window->isVisible());
    // The second switch goes through the shortcut command and not the menu, which shows that both
    // act on the same state.
    window->window().executeShortcut(QStringLiteral("onTop"));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

} // namespace
