/*
 * Runs the application inside the test process: a test starts a TarnwickApp with command-line
 * arguments, or builds an AppDelegate by hand with scripted alerts, then sends it URLs or Qt
 * events and reads the outcome from the window models. Events sent here are handled before the
 * send returns, so settings and history can be read at once, while folder listings and focus
 * arrive through the event loop and have to be waited for. Settings live in one shared service, so
 * a starting condition has to be put there before the code that depends on it runs.
 */
#include "app/tarnwickapp.h"

#include "programtesting.h"

#include "app/explorerwindow.h"
#include "app/windowbrowsermodel.h"
#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "scriptedalerts.h"

#include "model/queue/operationactivity.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "support/testsupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QWheelEvent>

using namespace tarnwick;
using namespace tarnwick::app;

namespace {

// The tab arguments of these helpers are positions in tabs(), counted from zero, not tab ids;
// selectedIndex() turns the selected id into such a position.
class TarnwickAppTest : public test::ProgramTest {
protected:
    // The names a tab's pane lists, once its rows are there.
    static QStringList namesIn(const model::MainPageViewModel& window, int tab)
    {
        const model::PaneViewModel& pane = *window.tabs().at(std::size_t(tab)).primary;
        // qWait runs the event loop, which is what lets the listing arrive. The limit is 250
        // rounds of 20 ms, about 5 seconds; a folder that really is empty uses up all of it before
        // an empty list comes back.
        for (int i = 0; i < 250 && (pane.loading() || !pane.visibleItems() || pane.visibleItems()->empty()); ++i)
            QTest::qWait(20);
        QStringList names;
        if (pane.visibleItems())
            for (const auto& item : *pane.visibleItems())
                names << item.name();
        // Sorted so that an expected list does not depend on the order the pane shows its rows in.
        names.sort();
        return names;
    }
    static QString folderOf(const model::MainPageViewModel& window, int tab)
    {
        // A pane without a current place gives a null string, which matches no real path.
        const auto& current = window.tabs().at(std::size_t(tab)).primary->history().current();
        return current ? platform::Paths::localPath(*current) : QString();
    }
    // The program started on the folder, made with a folder "inner" in it;
    // its first window, active. Nothing when it did not start.
    ExplorerWindow* launched(TarnwickApp& program, const QString& folder)
    {
        // Made before the launch, so the folder exists by the time the program is asked to open
        // it.
        test::makeFolder(folder + QStringLiteral("/inner"));
        if (!program.launch({folder}) || windows().isEmpty())
            return nullptr;
        ExplorerWindow* window = windows().first();
        window->activateWindow();
        // Keys and focus go to the active window, so a test that sends them cannot start earlier.
        // A window that does not become active in time gives nullptr, which callers check with
        // ASSERT_TRUE.
        return QTest::qWaitForWindowActive(window) ? window : nullptr;
    }
    static int selectedIndex(const model::MainPageViewModel& window)
    {
        // selectedTab() is an id, so it has to be looked up. With no tab of that id the result is
        // -1, which no expected position equals.
        for (std::size_t index = 0; index < window.tabs().size(); ++index)
            if (window.tabs()[index].id == window.selectedTab())
                return int(index);
        return -1;
    }
};

TEST_F(TarnwickAppTest, TheFolderOnTheCommandLineOpensAsTheSelectedTabOfTheFirstWindow)
{
    const QString folder = temp.file(QStringLiteral("Projects"));
    test::writeFile(folder + QStringLiteral("/a.txt"), "a");
    test::writeFile(folder + QStringLiteral("/b.txt"), "b");
    const QString file = folder + QStringLiteral("/a.txt");

    TarnwickApp program;
    // One refused argument does not make the launch fail: the two good ones around it still open,
    // in the order given.
    ASSERT_TRUE(program.launch({folder, QStringLiteral("tarnwick:///no/such/folder"), platform::Paths::fileUrl(file).toString()}));
    ASSERT_EQ(windows().size(), 1);
    const model::MainPageViewModel& window = windows().first()->window();
    // The folder in the start tab (no empty Home tab before it), then the
    // file's folder; the rejected URL opens nothing.
    ASSERT_EQ(window.tabs().size(), 2u);
    EXPECT_EQ(folderOf(window, 0), folder);
    EXPECT_EQ(folderOf(window, 1), folder);
    // The tab opened last is the selected one, here that of the file's folder.
    EXPECT_EQ(selectedIndex(window), 1);
    EXPECT_EQ(namesIn(window, 0), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    EXPECT_EQ(windows().first()->windowTitle(), u"Vostrel");
    EXPECT_EQ(program.delegate().activeModel(), windows().first()->model());
}

// Each argument is turned into URLs on its own, by a static function, so no program or window is
// needed. An accepted one must give exactly one URL and no refusal, a refused one the reverse.
TEST_F(TarnwickAppTest, CommandLineNamesAreLocalPathsAndOtherMachinesFilesAreRefused)
{
    const QString here = QDir::currentPath();
    struct Case {
        const char16_t* argument;
        QString path; // empty: refused
    };
    const Case cases[] = {
        {u":notes", here + QStringLiteral("/:notes")}, // a name, not a resource
        {u"a/../b c", here + QStringLiteral("/b c")},
        {u"//etc", QStringLiteral("/etc")},
        {u"file:////etc/", QStringLiteral("/etc")},
        {u"file://localhost/etc", QStringLiteral("/etc")},
        {u"file:///etc/hosts", QStringLiteral("/etc/hosts")},
        {u"file://etc/", {}},
        {u"file:///etc?x", {}},
        {u"file:etc", {}},
    };
    for (const Case& c : cases) {
        const QString argument = QString::fromUtf16(c.argument);
        QStringList refused;
        const QList<QUrl> urls = TarnwickApp::entriesFromArguments({argument}, &refused);
        if (c.path.isEmpty()) {
            EXPECT_TRUE(urls.isEmpty()) << argument.toStdString();
            // The refused argument is handed back as it was typed, not in a cleaned form.
            EXPECT_EQ(refused, QStringList{argument});
            continue;
        }
        // Stops the test when there is no URL, because urls[0] is read below.
        ASSERT_EQ(urls.size(), 1) << argument.toStdString();
        EXPECT_TRUE(refused.isEmpty()) << argument.toStdString();
        EXPECT_TRUE(urls[0].host().isEmpty()) << argument.toStdString();
        EXPECT_EQ(platform::Paths::localPath(urls[0]), c.path) << argument.toStdString();
    }
}

TEST_F(TarnwickAppTest, FoldersOpenInFolderWindowsWhenAskedAndAreNotOpenedTwice)
{
    // A copy: the change takes effect only through setPreferences(), which has to come before the
    // folders are opened.
    auto preferences = model::SettingsService::shared().preferences();
    preferences.openExternalInNewWindow = true;
    model::SettingsService::shared().setPreferences(preferences);
    TarnwickApp program;
    ASSERT_TRUE(program.launch({}));
    const QUrl folder = platform::Paths::fileUrl(temp.path());
    program.delegate().open({folder});
    program.delegate().open({folder});
    // One window from the launch without arguments and one for the folder. The second open() adds
    // none; without that rule there would be three.
    ASSERT_EQ(windows().size(), 2);
    int showingFolder = 0;
    // The comparison counts as 0 or 1, so the sum is the number of windows that were started on
    // the folder.
    for (ExplorerWindow* window : windows())
        showingFolder += window->initialLocation() == folder;
    EXPECT_EQ(showingFolder, 1);
}

TEST_F(TarnwickAppTest, ShiftedSymbolChordsAndHistoryButtonsReachTheActiveWindow)
{
    const QString folder = temp.file(QStringLiteral("Projects"));
    test::makeFolder(folder + QStringLiteral("/inner"));
    test::writeFile(folder + QStringLiteral("/.profile"), "dot");
    TarnwickApp program;
    ASSERT_TRUE(program.launch({folder}));
    ExplorerWindow* window = windows().first();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Sends the key to the widget with the focus, or to the window when nothing has it.
    // sendEvent() returns after the event was handled, so the setting can be checked on the next
    // line.
    const auto press = [&](int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target, &event);
    };
    // Shift+Ctrl+. arrives as ">", Ctrl+H as itself: both show and hide hidden
    // files, which on Linux are the dot files.
    auto& settings = model::SettingsService::shared();
    // The chord toggles, so the expectations below hold only when hidden files start out not
    // shown.
    ASSERT_FALSE(settings.showsHiddenFiles());
    ASSERT_EQ(namesIn(window->window(), 0), QStringList{QStringLiteral("inner")});
    press(Qt::Key_Greater, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral(">"));
    EXPECT_TRUE(settings.showsHiddenFiles());
    // The setting changes at once but the pane lists again later, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return namesIn(window->window(), 0).contains(QStringLiteral(".profile")); }, 5000));
    press(Qt::Key_H, Qt::ControlModifier, QStringLiteral("h"));
    EXPECT_FALSE(settings.showsHiddenFiles());

    model::PaneViewModel& pane = *window->window().tabs().at(std::size_t(selectedIndex(window->window()))).primary;
    const auto current = [&] { return platform::Paths::localPath(*pane.history().current()); };
    // The history is now the folder, then "inner", with "inner" current. Back gives the folder,
    // Forward gives "inner", and Alt+Left gives the folder again.
    pane.navigate(platform::Paths::fileUrl(folder + QStringLiteral("/inner")));
    // Sends the press to the child under the window's centre, with the point mapped into that
    // child's coordinates through the screen. No release follows, so the history has to move on
    // the press alone.
    const auto click = [&](Qt::MouseButton button) {
        QWidget* target = window->childAt(window->rect().center());
        const QPoint point = target->mapFromGlobal(window->mapToGlobal(window->rect().center()));
        QMouseEvent event(QEvent::MouseButtonPress, point, target->mapToGlobal(point), button, button, {});
        QApplication::sendEvent(target, &event);
    };
    click(Qt::BackButton);
    EXPECT_EQ(current(), folder);
    click(Qt::ForwardButton);
    EXPECT_EQ(current(), folder + QStringLiteral("/inner"));
    press(Qt::Key_Left, Qt::AltModifier, {});
    EXPECT_EQ(current(), folder);
}

// A text field keeps typing and the chords it edits with; chords it has no
// use for (Ctrl+Shift+P, Ctrl+H) reach the window's shortcuts. Over the
// settings page only the palette opens.
TEST_F(TarnwickAppTest, ChordsATextFieldDoesNotUseReachTheShortcutsFromIt)
{
    const QString folder = temp.file(QStringLiteral("Projects"));
    TarnwickApp program;
    ExplorerWindow* window = launched(program, folder);
    ASSERT_TRUE(window);
    model::MainPageViewModel& model = window->window();
    auto& settings = model::SettingsService::shared();
    // Ctrl+H toggles, so the checks compare with the value found here instead of a fixed one.
    const bool hidden = settings.showsHiddenFiles();
    // Null while the focus is on something other than a line edit, which lets the waits below use
    // it as their condition.
    const auto field = [] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); };
    const auto palette = [&] { return model.tool() && model.tool()->kind == model::ToolKind::palette; };

    model.setShowSettings(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field() != nullptr; }));
    QLineEdit* search = field();
    QTest::keyClicks(search, QStringLiteral("tab"));
    EXPECT_EQ(search->text(), QStringLiteral("tab"));
    // Select all is the field's, not the window's.
    QTest::keyClick(search, Qt::Key_A, Qt::ControlModifier);
    // The selected text shows that the field itself handled the chord.
    EXPECT_EQ(search->selectedText(), QStringLiteral("tab"));
    // Hidden files are a command on the panes the page hides: not from here.
    QTest::keyClick(search, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(settings.showsHiddenFiles(), hidden);
    QTest::keyClick(search, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(palette()) << "the palette opens over the settings page";
    EXPECT_EQ(search->text(), QStringLiteral("tab"));
    // Both the palette and the settings page have to go before the second half, which tests the
    // window's own field.
    model.setTool(std::nullopt);
    model.setShowSettings(false);

    // The address field of the window itself.
    model.requestAddressFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field() != nullptr; }));
    QLineEdit* address = field();
    // Emptied first so that the text afterwards is exactly what was typed.
    address->clear();
    QTest::keyClicks(address, QStringLiteral("/tm"));
    EXPECT_EQ(address->text(), QStringLiteral("/tm"));
    QTest::keyClick(address, Qt::Key_H, Qt::ControlModifier);
    EXPECT_NE(settings.showsHiddenFiles(), hidden) << "Ctrl+H is no editing key";
    EXPECT_EQ(address->text(), QStringLiteral("/tm"));
    QTest::keyClick(address, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(palette());
    // The service outlives this program, so the value that Ctrl+H changed is put back.
    settings.setShowsHiddenFiles(hidden);
}

TEST_F(TarnwickAppTest, TheFirstRunSheetGreetsTheFirstWindowAndTakesTheKeys)
{
    auto& settings = model::SettingsService::shared();
    // Removed before the launch, because its absence is what brings up the sheet. Finishing the
    // sheet sets it again, as checked below.
    settings.defaults().remove(QStringLiteral("accessSetupCompletedV1"));
    const QString folder = temp.file(QStringLiteral("Projects"));
    TarnwickApp program;
    ExplorerWindow* window = launched(program, folder);
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->window().showAccessSetup());
    // Also waits for the rows, so that "inner" is there to be selected.
    ASSERT_EQ(namesIn(window->window(), 0), QStringList{QStringLiteral("inner")});
    model::PaneViewModel& pane = *window->window().tabs().front().primary;
    // With "inner" selected, a Return that got through to the window would open it, and the check
    // of the tab's folder below would fail.
    pane.setSelection({platform::Paths::fileUrl(folder + QStringLiteral("/inner"))});

    // Return is the sheet's "Continue", not the window's "Open".
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(focus, &event);
    EXPECT_FALSE(window->window().showAccessSetup());
    // A missing key counts as not completed.
    EXPECT_TRUE(settings.defaults().boolean(QStringLiteral("accessSetupCompletedV1")).value_or(false));
    EXPECT_EQ(folderOf(window->window(), 0), folder);
    // And the keys go back to the window's items.
    EXPECT_TRUE(qobject_cast<QAbstractItemView*>(QApplication::focusWidget()))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
}

TEST_F(TarnwickAppTest, QuittingWaitsForRunningOperations)
{
    test::ScriptedAlerts alerts;
    AppDelegate delegate(model::SettingsService::shared(), alerts);
    // Stands for a running operation without starting one. The activity is shared by the whole
    // process, so each raise() needs its lower().
    model::OperationActivity::shared().raise();
    EXPECT_FALSE(delegate.requestQuit());
    model::OperationActivity::shared().lower();
    EXPECT_EQ(alerts.messages(), QStringList{QStringLiteral("A file operation is still running")});
    // The alert has a single button, so it offers no way to quit during the operation.
    EXPECT_EQ(alerts.shown[0].alert.buttons, QStringList{QStringLiteral("Keep Vostrel open")});
}

TEST_F(TarnwickAppTest, UrlsBeforeAnyWindowWaitAndOpenWithTheFirst)
{
    test::ScriptedAlerts alerts;
    AppDelegate delegate(model::SettingsService::shared(), alerts);
    const QUrl folder = platform::Paths::fileUrl(temp.path());
    // There is no window to show the folder yet, so the URL is kept in pendingUrls().
    delegate.open({folder});
    EXPECT_EQ(delegate.pendingUrls(), QList<QUrl>{folder});
    // Declared after the delegate it refers to, so it is destroyed first. The callback it is given
    // does nothing.
    ExplorerWindow window(delegate, model::SettingsService::shared(), [](const QString&, const QUrl&) {}, {});
    window.show();
    EXPECT_TRUE(delegate.pendingUrls().isEmpty());
    EXPECT_EQ(window.window().tabs().size(), 1u) << "the folder took the start tab";
    // Nothing in this test installs the monitor; it came with the window.
    EXPECT_TRUE(delegate.keyboardMonitorInstalled());
    EXPECT_TRUE(delegate.openFolderWindow);
}

TEST_F(TarnwickAppTest, MomentumScrollingIsDroppedUnlessSmooth)
{
    test::ScriptedAlerts alerts;
    AppDelegate delegate(model::SettingsService::shared(), alerts);
    // No window is made here, so the monitor has to be installed by hand.
    delegate.installKeyboardMonitor();
    QWidget target;
    // Counts the wheel events that get as far as the target. Filters on the application run before
    // those on a widget, so an event dropped there is not counted. The comma expression returns
    // false, which lets each event go on.
    struct Counter : QObject {
        int wheels = 0;
        bool eventFilter(QObject*, QEvent* event) override { return (wheels += event->type() == QEvent::Wheel), false; }
    } counter;
    target.installEventFilter(&counter);
    const auto send = [&](Qt::ScrollPhase phase) {
        QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), QPoint(0, 5), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
            phase, false);
        QApplication::sendEvent(&target, &wheel);
    };
    auto preferences = model::SettingsService::shared().preferences();
    preferences.smoothScrolling = false;
    model::SettingsService::shared().setPreferences(preferences);
    send(Qt::ScrollMomentum);
    send(Qt::NoScrollPhase);
    // Two events were sent and one counted: the momentum event was dropped, and the one without a
    // phase, as from a plain wheel, went through.
    EXPECT_EQ(counter.wheels, 1);
    preferences.smoothScrolling = true;
    model::SettingsService::shared().setPreferences(preferences);
    send(Qt::ScrollMomentum);
    // The same momentum event now arrives, with no new installation: the preference is looked at
    // when the event comes.
    EXPECT_EQ(counter.wheels, 2);
}

} // namespace
