// The window shell on real folders and real widgets: the tab bar (clicks,
// middle clicks, the close button, drags onto other tabs, the wheel with and
// without phases, its menus), the status bar of each pane, the sidebar
// (rows, menus, Terminal, tools) and the shell's modes with their minimum
// sizes and keyboard access. Checks the models' state, not pixels.

#include "archive/archiveservice.h"
#include "media/thumbnailcache.h"
#include "model/window/mainpageviewmodel.h"
#include "model/modeltesting.h"
#include "model/panetesting.h"
#include "model/settings/settingsservice.h"
#include "model/trash/trashregistry.h"
#include "model/queue/undojournal.h"
#include "platform/paths.h"
#include "platform/userdefaults.h"
#include "storage/storageservice.h"
#include "views/frame/explorerpane.h"
#include "views/files/filetable.h"
#include "views/frame/foldertree.h"
#include "views/preview/infopaneview.h"
#include "views/frame/navigationbar.h"
#include "views/frame/shellview.h"
#include "views/look/palette.h"
#include "views/frame/sidebarbutton.h"
#include "views/frame/sidebarview.h"
#include "views/frame/statusbar.h"
#include "views/frame/tabbar.h"
#include "views/frame/toolbutton.h"
#include "views/settings/wallpaperslideshowview.h"
#include "views/viewtesting.h"

#include <QComboBox>
#include <QLabel>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QAbstractButton>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

namespace tarnwick {
namespace {

namespace Paths = platform::Paths;
using test::waitUntil;
using views::ShellView;
using views::TabBar;

// Starts no process. start() notes the folder path and returns no text, so a test can compare
// exactly which folders a terminal was asked for, in order.
class RecordingTerminal final : public model::TerminalLauncher {
public:
    QStringList started;
    bool available() const override { return true; }
    std::optional<QString> start(const QString& folderPath) override
    {
        started << folderPath;
        return std::nullopt;
    }
};

// The constructor prepares folders and stores but no window, so a test can change settings first
// and then call open(), which builds the window model and the shell over it. From then on tests
// act on widgets in shell and check the model in window, or the other way round.
class ShellTest : public test::ViewTest {
protected:
    ShellTest()
        : defaults(temp.file(QStringLiteral("defaults.json")))
    {
        // The home folder lies inside the temporary folder, so the standard folders derived from
        // it are the test's own and not those of the user who runs it.
        model::StandardFolders folders;
        folders.home = home();
        test::makeFolder(home());
        settings = std::make_unique<model::SettingsService>(defaults, folders);
        journal = std::make_unique<model::UndoJournal>(defaults);
        trash = std::make_unique<model::TrashRegistry>(defaults);
        for (const QString name : {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")})
            test::makeFolder(folder(name));
        // Alpha holds exactly two files and one folder. The tests of the status bar and of the
        // archive count on these three items, so one more here changes what they expect.
        test::writeFile(folder(QStringLiteral("Alpha/one.txt")), "1");
        test::writeFile(folder(QStringLiteral("Alpha/two.txt")), "2");
        test::makeFolder(folder(QStringLiteral("Alpha/inner")));
    }
    ~ShellTest() override
    {
        // The shell refers to the window model and the model points at the stores, so they go in
        // this order, before the members they use.
        shell.reset();
        window.reset();
    }

    QString home() const { return temp.file(QStringLiteral("home")); }
    // Only joins the path and does not look at the disk. Tests also pass nested names such as
    // "Alpha/one.txt", and "Gone", which is never created.
    QString folder(const QString& name) const { return home() + u'/' + name; }
    QUrl url(const QString& name) const { return Paths::fileUrl(folder(name)); }

    // A window model on the test's stores, and its shell in a top-level
    // widget of the given size.
    void open(std::optional<QUrl> location = std::nullopt, QSize size = {1280, 800})
    {
        // The environment borrows raw pointers to the fixture's stores, so these have to outlive
        // the window.
        model::WindowEnvironment environment;
        environment.settings = settings.get();
        environment.journal = journal.get();
        environment.trash = trash.get();
        environment.storage = &storage;
        environment.defaults = &defaults;
        environment.services.dialogs = dialogs;
        environment.services.terminal = terminal;
        // Panes take their services from the pane fixture; the window decides only where each one
        // starts.
        environment.makePane = [this](const std::optional<QUrl>& at) {
            return std::make_shared<model::PaneViewModel>(at, panes.environment());
        };
        // Two drives: the root as the startup volume, and Gamma as a second one that can be
        // ejected. The sidebar test relies on both and on their order.
        environment.mountedVolumes = [this] {
            return std::vector<QUrl>{Paths::fileUrl(QStringLiteral("/")), url(QStringLiteral("Gamma"))};
        };
        // Ejects nothing. It records the path and returns a future that is already finished, so a
        // test sees the result without waiting.
        environment.ejectVolume = [this](const QUrl& volume) {
            ejected << Paths::localPath(volume);
            return QtFuture::makeReadyFuture();
        };
        // Shortens the delay before saving to a millisecond, so a test does not have to sit it
        // out.
        environment.saveDelay = std::chrono::milliseconds(1);
        window = std::make_unique<model::MainPageViewModel>(location, std::move(environment));
        views::ShellHooks hooks;
        hooks.openWindow = [this](const QUrl& folder) { openedWindows.push_back(folder); };
        // Read once, here, so a test that wants the details pane sets withInfo before it calls
        // open().
        if (withInfo)
            hooks.infoPane = [](model::PaneViewModel&) { return new QLabel(QStringLiteral("Details")); };
        shell = std::make_unique<ShellView>(*window, *settings, std::move(hooks));
        shell->resize(size);
        shell->show();
        // ASSERT_TRUE needs a function that returns void. A failure ends open() and is recorded,
        // but control goes back to the calling test.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
    }

    // A copy of the ids in the model's order. Tests keep one from before a change and compare with
    // it afterwards, as ids stay with their tabs while indexes shift.
    std::vector<QUuid> tabIds() const
    {
        std::vector<QUuid> ids;
        for (const auto& tab : window->tabs())
            ids.push_back(tab.id);
        return ids;
    }
    // When no tab has the selected id, this gives the number of tabs, for example 3 with three
    // tabs, which is no valid index and so fails a comparison.
    int selectedIndex() const
    {
        const auto ids = tabIds();
        return int(std::find(ids.begin(), ids.end(), window->selectedTab()) - ids.begin());
    }
    // The index counts in the model's order and is turned into an id to find the widget, so the
    // result does not depend on how the strip orders its views. An index past the end throws.
    views::TabView* tabAt(int index) const { return shell->tabBar()->tabView(tabIds().at(std::size_t(index))); }
    // Three tabs: Alpha, Beta, Gamma; Alpha selected.
    void openThreeTabs()
    {
        open(url(QStringLiteral("Alpha")));
        window->newTab(url(QStringLiteral("Beta")), false);
        window->newTab(url(QStringLiteral("Gamma")), false);
        ASSERT_EQ(window->tabs().size(), 3u);
        // Selected by name of place rather than left to newTab(), so tests can count on Alpha
        // being the selected tab.
        window->selectTab(tabIds()[0]);
    }
    // Matches the exact text among the menu's own entries, without going into submenus, and
    // triggers the first match. A missing entry is recorded as a failure, but the test goes on.
    static void trigger(QMenu& menu, const QString& title)
    {
        for (QAction* action : menu.actions())
            if (action->text() == title)
                return action->trigger();
        ADD_FAILURE() << "no entry " << title.toStdString();
    }
    // Builds the event at the centre of the target and sends it directly. sendEvent() returns only
    // after the event was handled, so the selection can be checked on the next line.
    void wheel(QWidget* target, QPoint pixels, QPoint angle, Qt::ScrollPhase phase)
    {
        const QPointF at(target->rect().center());
        QWheelEvent event(at, target->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, phase, false);
        QApplication::sendEvent(target, &event);
    }

    // The order of these members matters: defaults is a file inside temp, the stores are built on
    // defaults, and window and shell come last because they use the rest.
    test::TempFolder temp;
    platform::UserDefaults defaults;
    std::unique_ptr<model::SettingsService> settings;
    std::unique_ptr<model::UndoJournal> journal;
    std::unique_ptr<model::TrashRegistry> trash;
    storage::StorageService storage;
    test::PaneFixture panes;
    std::shared_ptr<test::ScriptedDialogs> dialogs = std::make_shared<test::ScriptedDialogs>();
    std::shared_ptr<RecordingTerminal> terminal = std::make_shared<RecordingTerminal>();
    QStringList ejected;
    std::vector<QUrl> openedWindows;
    bool withInfo = false;
    std::unique_ptr<model::MainPageViewModel> window;
    std::unique_ptr<ShellView> shell;
};

TEST_F(ShellTest, TabsSelectCloseAndOpenByPointer)
{
    openThreeTabs();
    // Kept from before the first close, so that later lines can still name the tabs that remain.
    const auto ids = tabIds();
    QTest::mouseClick(tabAt(2), Qt::LeftButton);
    EXPECT_EQ(window->selectedTab(), ids[2]);
    EXPECT_EQ(tabAt(2)->title(), QStringLiteral("Gamma"));

    // A middle click closes the tab under the pointer, not the selected one.
    QTest::mouseClick(tabAt(0), Qt::MiddleButton);
    EXPECT_EQ(tabIds(), (std::vector<QUuid>{ids[1], ids[2]}));
    EXPECT_EQ(window->selectedTab(), ids[2]);

    // By id, since the middle click removed the first tab: Gamma is now at index 1, not 2.
    QTest::mouseClick(shell->tabBar()->tabView(ids[2])->closeButton(), Qt::LeftButton);
    EXPECT_EQ(tabIds(), (std::vector<QUuid>{ids[1]}));
    QTest::mouseClick(shell->tabBar()->newTabButton(), Qt::LeftButton);
    ASSERT_EQ(window->tabs().size(), 2u);
    EXPECT_FALSE(window->tabs()[1].primary->history().current()) << "a new tab shows Home";
    // The model has the new tab at once; the strip's views are read only after pending events have
    // run.
    test::settle();
    EXPECT_EQ(shell->tabBar()->tabViews().size(), 2u);
    EXPECT_EQ(shell->tabBar()->tabViews()[1]->symbol(), QStringLiteral("house"));

    // Closing the last tab leaves one new Home tab.
    while (window->tabs().size() > 1)
        QTest::mouseClick(shell->tabBar()->tabViews().back()->closeButton(), Qt::LeftButton);
    // One tab is left here. Closing it must not leave the window empty, so the count stays at one
    // and the new tab has no current folder.
    QTest::mouseClick(shell->tabBar()->tabViews().front()->closeButton(), Qt::LeftButton);
    ASSERT_EQ(window->tabs().size(), 1u);
    EXPECT_FALSE(window->tabs()[0].primary->history().current());
}

TEST_F(ShellTest, ATabOfTwoPanesIsNamedAfterTheActivePane)
{
    open(url(QStringLiteral("Alpha")));
    window->toggleSplit();
    const auto& tab = window->currentTab();
    ASSERT_TRUE(tab.secondary);
    // The two panes show different folders, so the title tells which one it was taken from. Both
    // directions are checked: Beta while the second pane is active, Alpha once the first one is
    // again.
    tab.secondary->navigate(url(QStringLiteral("Beta")));
    window->setActivePaneID(tab.secondary->id());
    test::settle();
    EXPECT_EQ(tabAt(0)->title(), QStringLiteral("Beta"));
    window->setActivePaneID(tab.primary->id());
    test::settle();
    EXPECT_EQ(tabAt(0)->title(), QStringLiteral("Alpha"));
}

TEST_F(ShellTest, TabsAddedAtOnceAllShowWhenTheBarHasRoom)
{
    open(url(QStringLiteral("Alpha")));
    window->newTab(url(QStringLiteral("Beta")), true);
    window->newTab(url(QStringLiteral("Gamma")), true);
    test::settle();
    QScrollArea* strip = shell->tabBar()->strip();
    // Three tabs need three pitches; the strip may be up to 3 pixels narrower than that.
    EXPECT_GE(strip->width(), 3 * TabBar::tabPitch - 3);
    EXPECT_EQ(strip->horizontalScrollBar()->value(), 0) << "the first tab is scrolled out of view";

    // Without room for all, the strip shrinks and the selected tab shows.
    for (int more = 0; more < 3; ++more)
        window->newTab(url(QStringLiteral("Alpha/inner")), true);
    // There are now six tabs, and the strip has to be narrower than six pitches.
    test::settle();
    EXPECT_LT(strip->width(), 6 * TabBar::tabPitch);
    // Mapped into the viewport, the position takes the scrolling into account, so a rectangle
    // inside the viewport means the tab is wholly in view.
    const QRect selected(shell->tabBar()->tabView(window->selectedTab())->mapTo(strip->viewport(), QPoint()),
        QSize(views::TabView::tabWidth, views::TabView::tabHeight));
    EXPECT_TRUE(strip->viewport()->rect().contains(selected));
}

TEST_F(ShellTest, EveryTabInViewShowsItsIconAndTitle)
{
    // As wide as a window where the buttons leave room for four and a bit
    // tabs: whatever is selected, no tab is cut at the left edge, where
    // only its close button would show.
    open(url(QStringLiteral("Alpha")), {1300, 800});
    QScrollArea* strip = shell->tabBar()->strip();
    // Run after each change. The traces add the step and the tab's index to a failure message, and
    // settle() lets layout and scrolling finish before positions are read.
    const auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        test::settle();
        const QRect view = strip->viewport()->rect();
        for (int index = 0; index < int(window->tabs().size()); ++index) {
            SCOPED_TRACE(index);
            views::TabView* tab = tabAt(index);
            const QRect shown(tab->mapTo(strip->viewport(), QPoint()), tab->size());
            // The selected tab must be whole. The others may be cut at the right edge, but one
            // that is partly in view must not begin left of it.
            if (tab->id() == window->selectedTab())
                EXPECT_TRUE(view.contains(shown)) << "the selected tab is whole";
            if (shown.intersects(view))
                EXPECT_GE(shown.left(), view.left());
        }
    };
    // Starts with one tab and ends with eight, checking at each count, so the change from a strip
    // that fits to one that scrolls is passed on the way. Index 7 below needs all eight.
    for (int count = 2; count <= 8; ++count) {
        window->newTab(url(QStringLiteral("Beta")), true);
        check("a new tab");
    }
    // The jumps go to both ends and back and forth between neighbours, so the strip has to scroll
    // in both directions and from different offsets.
    for (int index : {0, 7, 3, 2, 6, 5, 1}) {
        window->selectTab(tabIds().at(std::size_t(index)));
        check("selected");
    }
    shell->resize(1000, 800);
    check("narrower");
    // Closes from the right until three tabs are left. These fit again, so an offset left over
    // from the longer strip would hide the first tab and fail the check after the loop.
    while (window->tabs().size() > 3) {
        window->closeTab(window->tabs().back().id);
        check("closed");
    }
    EXPECT_EQ(strip->horizontalScrollBar()->value(), 0);
}

TEST_F(ShellTest, TabsAndTheInformationPaneFollowASwitchOfTheAppearance)
{
    // The palette belongs to the whole application. The test starts from a known light one, and
    // the guard puts it back even when an ASSERT leaves the test early.
    QApplication::setPalette(test::appearance(false));
    const auto light = qScopeGuard([] { QApplication::setPalette(test::appearance(false)); });
    open(url(QStringLiteral("Alpha")));
    views::InfoPaneView info(*window, window->activePane());
    info.resize(260, 600);
    info.show();
    // Searched by its text on each call, so the label is found again if the pane rebuilds its
    // rows. It is null until the pane has filled them, hence the wait below.
    const auto caption = [&]() -> QLabel* {
        for (QLabel* label : info.findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Kind"))
                return label;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return caption() != nullptr; }));
    // The lightest drawn pixel of a symbol.
    const auto lightest = [](const QIcon& icon) {
        const QImage image = icon.pixmap(QSize(12, 12)).toImage();
        // Counts only pixels with an alpha above 64, so faint edges do not decide the result. An
        // icon with no such pixel gives 0.
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > 64)
                    most = std::max(most, image.pixelColor(x, y).lightness());
        return most;
    };
    // Measured in the light appearance, as the baseline for the same two icons after the switch.
    const int close = lightest(tabAt(0)->closeButton()->icon());
    const int actions = lightest(shell->tabBar()->actionsButton()->icon());
    EXPECT_EQ(caption()->palette().color(QPalette::WindowText), views::Palette::secondary(false));

    QApplication::setPalette(test::appearance(true));
    test::settle();
    // Lightness runs from 0 to 255. A gain of more than 64 is asked for, so an icon at 90 has to
    // reach at least 155: a redraw in nearly the same colour does not pass.
    EXPECT_GT(lightest(tabAt(0)->closeButton()->icon()), close + 64);
    EXPECT_GT(lightest(shell->tabBar()->actionsButton()->icon()), actions + 64);
    EXPECT_EQ(caption()->palette().color(QPalette::WindowText), views::Palette::secondary(true));
}

TEST_F(ShellTest, DraggingATabOntoAnotherPutsItBeforeThatTab)
{
    openThreeTabs();
    const auto ids = tabIds();
    TabBar& bar = *shell->tabBar();
    std::unique_ptr<QMimeData> dragged;
    // Takes the place of the real drag, which would run its own event loop and wait for a pointer.
    // The test takes ownership of the data and delivers the drop itself.
    bar.runDrag = [&](views::TabView&, QMimeData* data) { dragged.reset(data); };
    views::TabView* gamma = tabAt(2);
    QTest::mousePress(gamma, Qt::LeftButton, {}, QPoint(30, 16));
    // Twice the start distance is clearly past the point where a press becomes a drag. With a
    // distance of 10, the pointer goes from x 30 to x 50.
    QTest::mouseMove(gamma, QPoint(30 + 2 * QApplication::startDragDistance(), 16));
    QTest::mouseRelease(gamma, Qt::LeftButton, {}, QPoint(30 + 2 * QApplication::startDragDistance(), 16));
    ASSERT_TRUE(dragged);
    EXPECT_EQ(dragged->text(), ids[2].toString(QUuid::WithoutBraces));

    // Sends the enter event before the drop, the order in which a widget meets them in a real
    // drag, and returns whether the drop was accepted. The data is only borrowed for the call.
    const auto drop = [&](views::TabView* target, const QMimeData& data) {
        const QPointF at(target->rect().center());
        QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        QDropEvent event(at, Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    // Alpha, Beta, Gamma becomes Gamma, Alpha, Beta: the dragged tab takes the target's place and
    // the rest move one to the right.
    EXPECT_TRUE(drop(tabAt(0), *dragged));
    EXPECT_EQ(tabIds(), (std::vector<QUuid>{ids[2], ids[0], ids[1]}));
    test::settle();
    EXPECT_EQ(bar.tabViews()[0]->id(), ids[2]) << "the strip follows the model's order";

    // Onto itself: nothing moves. Text that is no tab of this window: refused.
    EXPECT_TRUE(drop(bar.tabView(ids[2]), *dragged));
    EXPECT_EQ(tabIds(), (std::vector<QUuid>{ids[2], ids[0], ids[1]}));
    // The first text is no id at all. The second is a well-formed id that belongs to no tab here,
    // so reading the id correctly is not enough: it has to be found in this window.
    for (const QString text : {QStringLiteral("not a tab"), QUuid::createUuid().toString(QUuid::WithoutBraces)}) {
        QMimeData foreign;
        foreign.setText(text);
        EXPECT_FALSE(drop(bar.tabView(ids[1]), foreign)) << text.toStdString();
    }
    EXPECT_EQ(tabIds(), (std::vector<QUuid>{ids[2], ids[0], ids[1]}));
}

TEST_F(ShellTest, TheWheelStepsTabsWithoutWrapping)
{
    openThreeTabs();
    TabBar& bar = *shell->tabBar();
    QWidget* over = tabAt(1);
    // One wheel event and the tab it should lead to. Angles are in eighths of a degree, 120 for
    // one notch of a common wheel; pixels are empty for such a wheel and filled for a touchpad.
    struct Case {
        bool reverse;
        QPoint pixels;
        QPoint angle;
        Qt::ScrollPhase phase;
        int from;
        int expected;
    };
    const Case cases[] = {
        // A notch of a line wheel: up steps forward, down back, stopping at the ends.
        {false, {}, {0, 120}, Qt::NoScrollPhase, 0, 1},
        {false, {}, {0, -120}, Qt::NoScrollPhase, 0, 0},
        {false, {}, {0, 120}, Qt::NoScrollPhase, 2, 2},
        {true, {}, {0, 120}, Qt::NoScrollPhase, 1, 0},
        {true, {}, {0, -120}, Qt::NoScrollPhase, 2, 2},
        // Momentum after the fingers lift never steps; sideways never does.
        {false, {0, 40}, {0, 40}, Qt::ScrollMomentum, 0, 0},
        {false, {40, 10}, {40, 10}, Qt::NoScrollPhase, 0, 0},
    };
    for (const Case& each : cases) {
        // Preferences are read as a whole, changed in one field and set again, so the other
        // settings keep their values.
        auto preferences = settings->preferences();
        preferences.reverseTabScroll = each.reverse;
        settings->setPreferences(preferences);
        // Each case selects its own starting tab, so no case depends on where the one before it
        // ended.
        window->selectTab(tabIds()[std::size_t(each.from)]);
        wheel(over, each.pixels, each.angle, each.phase);
        EXPECT_EQ(selectedIndex(), each.expected) << each.from << " " << each.angle.y() << " " << each.phase;
    }

    // A touchpad gesture steps once per 30 pixels within it.
    auto preferences = settings->preferences();
    preferences.reverseTabScroll = false;
    settings->setPreferences(preferences);
    window->selectTab(tabIds()[0]);
    // Begin and four updates of 10 pixels make 50: one step at 30, with 20 left over. The next 10
    // bring the total to 60 and the second step. The remainder therefore has to survive between
    // events of one gesture.
    wheel(over, {0, 10}, {0, 10}, Qt::ScrollBegin);
    for (int i = 0; i < 4; ++i)
        wheel(over, {0, 10}, {0, 10}, Qt::ScrollUpdate);
    EXPECT_EQ(selectedIndex(), 1);
    wheel(over, {0, 10}, {0, 10}, Qt::ScrollUpdate);
    EXPECT_EQ(selectedIndex(), 2);
    (void)bar;
}

TEST_F(ShellTest, TabMenusActOnTheTabsAsTheyAreThen)
{
    openThreeTabs();
    const auto ids = tabIds();
    // The caller owns the menu. A new one is asked for before each further command, after the tabs
    // have changed.
    std::unique_ptr<QMenu> menu(tabAt(1)->contextMenu());
    trigger(*menu, QStringLiteral("Duplicate tab"));
    ASSERT_EQ(window->tabs().size(), 4u);
    // The copy of Beta is added at the end, giving Alpha, Beta, Gamma, Beta.
    EXPECT_EQ(window->tabs().back().primary->history().current(), url(QStringLiteral("Beta")));

    menu.reset(shell->tabBar()->tabView(ids[1])->contextMenu());
    // Closes Gamma and the copy, the two tabs to the right of the original Beta.
    trigger(*menu, QStringLiteral("Close tabs to the right"));
    EXPECT_EQ(tabIds(), (std::vector<QUuid>{ids[0], ids[1]}));
    menu.reset(shell->tabBar()->tabView(ids[1])->contextMenu());
    // Closes Alpha last, which makes it the newest closed tab and the one that reopening brings
    // back.
    trigger(*menu, QStringLiteral("Close tabs to the left"));
    EXPECT_EQ(tabIds(), (std::vector<QUuid>{ids[1]}));

    // Reopening brings back the newest closed tab first.
    std::unique_ptr<QMenu> actions(shell->tabBar()->actionsMenu());
    trigger(*actions, QStringLiteral("Reopen closed tab"));
    EXPECT_EQ(window->tabs().back().primary->history().current(), url(QStringLiteral("Alpha")));
    actions.reset(shell->tabBar()->actionsMenu());
    // The actions menu also lists the open tabs by title, and choosing one selects it. Only one
    // tab is called Beta by now, so the title is unambiguous.
    trigger(*actions, QStringLiteral("Beta"));
    EXPECT_EQ(window->selectedTab(), ids[1]);
}

TEST_F(ShellTest, TheSettingsPageTakesTheTabUntilItClosesOrTheTabChanges)
{
    openThreeTabs();
    const auto ids = tabIds();
    QTest::mouseClick(shell->sidebar()->settingsButton(), Qt::LeftButton);
    EXPECT_TRUE(window->showSettings());
    // The page hides the navigation bar but not the tab bar, which is needed to leave the page by
    // its close button or by another tab.
    EXPECT_FALSE(shell->navigationBar()->isVisible());
    EXPECT_TRUE(shell->tabBar()->isVisible());
    ASSERT_TRUE(shell->settingsPage());
    EXPECT_EQ(tabAt(0)->title(), QStringLiteral("Settings"));
    EXPECT_EQ(tabAt(0)->symbol(), QStringLiteral("gearshape"));

    // The selected tab's close button closes only the page.
    QTest::mouseClick(tabAt(0)->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(window->showSettings());
    // The same ids in the same order: no tab was closed, and none was replaced by a new one.
    EXPECT_EQ(tabIds(), ids);

    window->setShowSettings(true);
    window->selectTab(ids[2]);
    EXPECT_FALSE(window->showSettings()) << "another tab closes the page";
    EXPECT_TRUE(shell->navigationBar()->isVisible());
}

TEST_F(ShellTest, TheCompactOverlayFloatsSmallAndGivesItsFrameBack)
{
    open(url(QStringLiteral("Alpha")), {900, 600});
    // Taken before the overlay, to compare position as well as size once it is left.
    const QRect normal = shell->geometry();
    window->setCompactOverlay(true);
    // Changing the flags and the size of a top-level window can take a few events, so the size is
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return shell->size() == QSize(400, 350); }));
    EXPECT_TRUE(shell->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Qt hides a widget when its window flags change, so the shell has to show itself again after
    // setting the stay-on-top flag.
    EXPECT_TRUE(shell->isVisible());
    window->setCompactOverlay(false);
    ASSERT_TRUE(waitUntil([&] { return shell->geometry() == normal; }));
    EXPECT_FALSE(shell->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(shell->minimumSize(), QSize(860, 560));
}

TEST_F(ShellTest, MinimumSizesFollowThePanesAndTheCompactOverlay)
{
    open(url(QStringLiteral("Alpha")), {900, 600});
    EXPECT_EQ(shell->minimumSize(), QSize(860, 560));
    window->toggleSplit();
    // Splitting raises only the minimum width, from 860 to 1100. The other arrangement of the two
    // panes, set below, needs no more width than a single one.
    EXPECT_EQ(shell->minimumSize(), QSize(1100, 560));
    EXPECT_EQ(shell->panes().size(), 2u);
    window->arrangePanes(true);
    EXPECT_EQ(shell->minimumSize(), QSize(860, 560));
    window->setCompactOverlay(true);
    // The overlay's own minimum wins although the tab is still split. Without it the window could
    // not shrink to 400 by 350.
    EXPECT_EQ(shell->minimumSize(), QSize(400, 350));
    EXPECT_EQ(shell->panes().size(), 1u) << "only the active pane";
    EXPECT_FALSE(shell->tabBar()->isVisible());
    EXPECT_FALSE(shell->sidebar()->isVisible());
    window->setCompactOverlay(false);

    // Two panes: only the active one has the accent border, and the status
    // message moves out of the status bars.
    window->arrangePanes(false);
    window->setStatusMessage(QStringLiteral("Ready"));
    const auto shown = shell->panes();
    // The split outlived the overlay: the second pane was left out of the shell, not closed in the
    // model.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[0]->accentBorder(), shown[1]->accentBorder());
    for (views::ExplorerPane* pane : shown)
        EXPECT_EQ(pane->findChild<views::StatusBar*>()->message(), QString());
    // A click inside a pane's content is enough to make it the active one; no item has to be hit.
    QTest::mouseClick(shown[1]->findChild<QWidget*>(QStringLiteral("contentBox")), Qt::LeftButton);
    EXPECT_EQ(window->activePaneID(), shown[1]->pane().id());
    window->toggleSplit();
    // Back to one pane, the status bar shows the message again. It was kept in the model all along
    // and only left out of the bars.
    EXPECT_EQ(shell->panes().front()->findChild<views::StatusBar*>()->message(), QStringLiteral("Ready"));
}

TEST_F(ShellTest, AToolCoversTheWindowAndClosesThroughTheModel)
{
    open(url(QStringLiteral("Alpha")));
    window->present(model::ToolKind::operations);
    ASSERT_TRUE(shell->overlay());
    // The parts under the sheet are disabled, so neither clicks nor keys reach them while the tool
    // is open.
    EXPECT_FALSE(shell->content()->isEnabled());
    EXPECT_FALSE(shell->sidebar()->homeButton()->isEnabled());
    QPushButton* close = nullptr;
    for (auto* button : shell->overlay()->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Close"))
            close = button;
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    // The button clears the tool in the model, and this holds right after the click. The overlay
    // follows the model and is looked at only after events have run.
    EXPECT_FALSE(window->tool());
    test::settle();
    EXPECT_FALSE(shell->overlay());
    EXPECT_TRUE(shell->content()->isEnabled());
}

TEST_F(ShellTest, EachToolSheetShowsItsTitleRowAndFooter)
{
    open(url(QStringLiteral("Alpha")));
    ASSERT_TRUE(test::waitUntil([&] { return !window->activePane().loading(); }));
    // Some of the tools below work on the selection, so an item is selected before the first of
    // them is presented.
    window->activePane().setSelection({url(QStringLiteral("Alpha/one.txt"))});
    shell->activateWindow();
    // Shortcuts work only in the active window, and Escape is tested as one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    // What the title row of a tool should look like: its text, the pixel size of its font and the
    // height of the row, and whether a close button stands in the footer.
    struct Case {
        model::ToolKind kind;
        QString title;
        int size;
        int rowHeight;
        bool footer;
    };
    const Case cases[] = {
        {model::ToolKind::properties, u"Properties"_qs, 13, 36, true},
        {model::ToolKind::compress, u"Create archive"_qs, 22, 64, false},
        {model::ToolKind::rename, u"Bulk rename"_qs, 22, 64, false},
        {model::ToolKind::operations, u"Operations"_qs, 22, 64, true},
        {model::ToolKind::slideshow, u"Wallpaper slideshow"_qs, 22, 64, true},
        {model::ToolKind::git, u"Git repository"_qs, 22, 64, true},
        {model::ToolKind::mediaMetadata, u"Edit media metadata"_qs, 22, 64, true},
    };
    for (const Case& c : cases) {
        window->present(c.kind);
        ASSERT_TRUE(shell->overlay()) << c.title.toStdString();
        const auto* title = shell->overlay()->findChild<QLabel*>(u"toolTitle"_qs);
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text(), c.title);
        EXPECT_EQ(title->font().pixelSize(), c.size) << c.title.toStdString();
        EXPECT_EQ(shell->overlay()->findChild<QWidget*>(u"toolTitleRow"_qs)->height(), c.rowHeight);
        // The pointer is turned into a bool, so the check also fails when a tool that should have
        // no footer button has one.
        EXPECT_EQ(bool(shell->overlay()->findChild<QPushButton*>(u"toolFooterClose"_qs)), c.footer)
            << c.title.toStdString();
        // Escape presses the title row's close button.
        QTest::keyClick(shell->overlay()->focusWidget() ? shell->overlay()->focusWidget() : shell->overlay(),
            Qt::Key_Escape);
        // A button's shortcut clicks it a moment later.
        EXPECT_TRUE(test::waitUntil([&] { return !window->tool(); })) << c.title.toStdString();
        // Lets the old sheet go before the next is presented, so that the lookups by name find the
        // new one's title and footer.
        test::settle();
    }
    // The menu command opens the slideshow's editor.
    window->executeShortcut(u"slideshow"_qs);
    ASSERT_TRUE(shell->overlay());
    EXPECT_TRUE(shell->overlay()->findChild<views::WallpaperSlideshowView*>());
    for (const bool dark : {false, true}) {
        // Sets the palette on the shell alone and not on the application, so other tests are not
        // affected.
        shell->setPalette(test::appearance(dark));
        test::saveScreenshot(*shell, dark ? u"toolsheet-slideshow-dark"_qs : u"toolsheet-slideshow-light"_qs);
    }
}

TEST_F(ShellTest, AToolTakesTheKeysAtItsFirstFieldAndGivesThemBack)
{
    open(url(QStringLiteral("Alpha")));
    shell->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    for (const auto kind :
        {model::ToolKind::tags, model::ToolKind::compress, model::ToolKind::rename, model::ToolKind::search}) {
        // Waited for in every round, so that the selection is made on a finished list.
        ASSERT_TRUE(test::waitUntil([&] { return !window->activePane().loading(); }));
        window->activePane().setSelection({url(QStringLiteral("Alpha/one.txt"))});
        // A pane can hold several item views, one per layout. The visible one is the view the user
        // would be typing in.
        QAbstractItemView* files = nullptr;
        for (auto* view : shell->panes().front()->findChildren<QAbstractItemView*>())
            if (view->isVisible())
                files = view;
        ASSERT_TRUE(files);
        // The list has to own the focus before the tool opens, or there would be nothing to give
        // back at the end.
        files->setFocus();
        window->present(kind);
        ASSERT_TRUE(shell->overlay());
        QWidget* focused = shell->overlay()->focusWidget();
        ASSERT_TRUE(focused) << int(kind);
        // A field: the compress form's scroll area and the search's line of
        // folders took the keys, and what was typed went nowhere.
        EXPECT_TRUE(qobject_cast<QLineEdit*>(focused) || qobject_cast<QComboBox*>(focused))
            << int(kind) << " " << focused->metaObject()->className();
        // A disabled field can be the sheet's focus widget and still receive no keys, so this is
        // checked apart from its type.
        EXPECT_TRUE(focused->isEnabled());
        window->setTool(std::nullopt);
        test::settle();
        // Disabling the panes under the sheet took the keys from the list;
        // without them back, arrows did nothing after the sheet closed.
        EXPECT_EQ(QApplication::focusWidget(), files) << int(kind);
    }
}

TEST_F(ShellTest, TheOperationsStripShowsWhileAnOperationRuns)
{
    auto preferences = settings->preferences();
    // Makes the status bar's button visible even with an empty queue. That way the button's
    // disappearance below can only come from the strip.
    preferences.alwaysShowOperations = true;
    settings->setPreferences(preferences);
    open(url(QStringLiteral("Alpha")));
    auto* bar = shell->panes().front()->findChild<views::StatusBar*>();
    EXPECT_FALSE(shell->operationsStrip()->isVisible());
    EXPECT_TRUE(bar->operationsButton()->isVisible());

    // The jobs capture these by reference, so they have to stay alive until the queue has finished
    // with them, which the wait for an idle queue makes sure of.
    test::HeldWork<storage::OperationReport> first, second;
    const auto job = [](const QString& title, test::HeldWork<storage::OperationReport>& work) {
        model::PendingOperation pending;
        pending.title = title;
        pending.action = [&work](const platform::CancelToken&) { return work.future(); };
        return pending;
    };
    window->enqueue(job(QStringLiteral("Copying 3 items"), first));
    window->enqueue(job(QStringLiteral("Moving 1 item"), second));
    ASSERT_TRUE(waitUntil([&] { return shell->operationsStrip()->isVisible(); }));
    EXPECT_FALSE(bar->operationsButton()->isVisible()) << "the strip offers it while an operation runs";
    // Two operations were enqueued: the first runs and is not counted, the second waits.
    EXPECT_EQ(shell->queuedButton()->text(), QStringLiteral("Operations (1 queued)"));

    // Cancelling sets the message but does not end the work, which goes on until finish() is
    // called.
    QTest::mouseClick(shell->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(window->statusMessage(), QStringLiteral("Cancelling the current operation…"));
    first.finish({});
    second.finish({});
    ASSERT_TRUE(waitUntil([&] { return !window->queue().isRunning(); }));
    EXPECT_FALSE(shell->operationsStrip()->isVisible());
    // With the queue idle the button is back in the status bar, and it opens the same tool the
    // strip offered.
    QTest::mouseClick(bar->operationsButton(), Qt::LeftButton);
    ASSERT_TRUE(window->tool());
    EXPECT_EQ(window->tool()->kind, model::ToolKind::operations);
}

TEST_F(ShellTest, SettingChangesReachThePanesAndTheThumbnails)
{
    open(url(QStringLiteral("Alpha")));
    // The starting value, so that the check can ask for exactly one more and would catch a change
    // that goes unnoticed or is announced twice.
    const int icons = window->iconRevision();
    auto preferences = settings->preferences();
    preferences.thumbnailCacheMB = 64;
    settings->setPreferences(preferences);
    // The setting is in megabytes and the cache's limit in bytes: 64 times 1,048,576 is
    // 67,108,864.
    EXPECT_EQ(media::ThumbnailCache::shared().totalCostLimit(), 64 * 1'048'576);
    EXPECT_EQ(window->iconRevision(), icons + 1);

    QImage picture(8, 8, QImage::Format_ARGB32);
    // The cache is shared by the whole process. One picture is stored so that switching caching
    // off has something to remove.
    media::ThumbnailCache::shared().store(picture, QStringLiteral("/a:1.0"), true, 64);
    preferences.cacheThumbnails = false;
    settings->setPreferences(preferences);
    EXPECT_EQ(media::ThumbnailCache::shared().count(), 0) << "thumbnails are no longer kept";

    // Hidden items: every pane lists again.
    model::PaneViewModel& pane = window->activePane();
    // The first listing has to be over, or the last check could pass on a load that was already
    // running.
    ASSERT_TRUE(waitUntil([&] { return !pane.loading(); }));
    settings->setShowHidden(!settings->showHidden());
    EXPECT_TRUE(pane.loading());
}

TEST_F(ShellTest, TheStatusBarCountsAndSwitchesLayouts)
{
    open(url(QStringLiteral("Alpha")));
    model::PaneViewModel& pane = window->activePane();
    // Three items are the two files and the folder of Alpha. Waiting for the number as well as for
    // the end of loading keeps the counts below from reading an empty list.
    ASSERT_TRUE(waitUntil([&] { return !pane.loading() && pane.visibleItems() && pane.visibleItems()->size() == 3; }));
    auto* bar = shell->panes().front()->findChild<views::StatusBar*>();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->summary(), QStringLiteral("3 items"));
    pane.setSelection({pane.visibleItems()->front().url()});
    EXPECT_EQ(bar->summary(), QStringLiteral("3 items | 1 selected"));
    auto preferences = settings->preferences();
    preferences.separateItemCounts = true;
    settings->setPreferences(preferences);
    // Folders and files are now counted apart: one folder and two files make the same three items.
    // The selection part stays unchanged.
    EXPECT_EQ(bar->summary(), QStringLiteral("1 folders · 2 files | 1 selected"));

    QTest::mouseClick(bar->iconsButton(), Qt::LeftButton);
    EXPECT_EQ(pane.layout(), shared::LayoutMode::icons);
    QTest::mouseClick(bar->detailsButton(), Qt::LeftButton);
    EXPECT_EQ(pane.layout(), shared::LayoutMode::details);

    // Home is no folder, so there is nothing to count and no layout to choose.
    pane.navigate(std::nullopt);
    EXPECT_EQ(bar->summary(), QStringLiteral("Home"));
    // isVisibleTo() asks whether the button would show if the bar did, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(bar->detailsButton()->isVisibleTo(bar));
}

TEST_F(ShellTest, TheSidebarLeavesOutStandardFoldersThisHomeDoesNotHave)
{
    // Of the standard folders only these two are created in the test's home; the rows for the
    // others have to be left out.
    test::makeFolder(folder(QStringLiteral("Documents")));
    test::makeFolder(folder(QStringLiteral("Music")));
    auto favorites = settings->favorites();
    // This folder does not exist either, but it was pinned by hand and is no standard folder, so
    // its row stays. The rule is about standard places, not about missing paths in general.
    favorites.emplace_back(QStringLiteral("Gone"), folder(QStringLiteral("Gone")), QStringLiteral("folder"));
    settings->setFavorites(favorites);
    open();
    QStringList shown;
    for (const auto* row : shell->sidebar()->favoriteRows())
        shown << row->button()->title();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Documents"), QStringLiteral("Music"), QStringLiteral("Gone")}));
}

TEST_F(ShellTest, TheSidebarActsOnTheActivePaneAndItsMenusOnTheirRows)
{
    // Replaces the default favorites, so that the rows and their indexes are known.
    settings->setFavorites({shared::Favorite(QStringLiteral("Alpha"), folder(QStringLiteral("Alpha")), QStringLiteral("folder")),
        shared::Favorite(QStringLiteral("Beta"), folder(QStringLiteral("Beta")), QStringLiteral("folder"))});
    open();
    views::SidebarView& sidebar = *shell->sidebar();
    EXPECT_EQ(sidebar.headings(), (QStringList{QStringLiteral("Pinned"), QStringLiteral("Drives")}))
        << "no libraries, saved searches or cloud folders: no headings for them";
    EXPECT_TRUE(sidebar.homeButton()->isSelected());

    const auto pinned = sidebar.favoriteRows();
    ASSERT_EQ(pinned.size(), 2u);
    QTest::mouseClick(pinned[0]->button(), Qt::LeftButton);
    EXPECT_EQ(window->activePane().history().current(), url(QStringLiteral("Alpha")));
    // The rows are asked for again after the navigation and not taken from the list above.
    EXPECT_TRUE(sidebar.favoriteRows()[0]->button()->isSelected());
    EXPECT_FALSE(sidebar.homeButton()->isSelected());

    // An archive opens in a new tab made at Home, and shows none of the
    // places: neither Home nor the folder the tab came from.
    test::writeFile(folder(QStringLiteral("Alpha/box.zip")), "PK");
    window->activePane().openVirtual(shared::VirtualLocation::archive(url(QStringLiteral("Alpha/box.zip")), {}));
    EXPECT_FALSE(sidebar.favoriteRows()[0]->button()->isSelected());
    // A new tab at Home lights the Home button, so the next check shows that opening the archive
    // is what puts it out.
    window->newTab(std::nullopt, true);
    EXPECT_TRUE(sidebar.homeButton()->isSelected());
    window->activePane().openVirtual(shared::VirtualLocation::archive(url(QStringLiteral("Alpha/box.zip")), {}));
    EXPECT_FALSE(sidebar.homeButton()->isSelected());
    window->closeTab(window->selectedTab());
    window->activePane().navigate(url(QStringLiteral("Alpha")));
    EXPECT_TRUE(sidebar.favoriteRows()[0]->button()->isSelected());

    // A subfolder row shows the menu of its pinned folder; Terminal goes
    // through the window's terminal.
    pinned[0]->setExpanded(true);
    // Expanding only asks for the subfolders; their rows appear once they have been listed.
    ASSERT_TRUE(waitUntil([&] { return !pinned[0]->childRows().empty(); }));
    std::unique_ptr<QMenu> menu(sidebar.menuFor(pinned[0]->childRows().front()->button()));
    ASSERT_TRUE(menu);
    trigger(*menu, QStringLiteral("Open in Terminal"));
    // The menu was opened on the row of "inner", yet the path is that of Alpha, the pinned folder
    // above it. The new window and Unpin below act on Alpha too.
    EXPECT_EQ(terminal->started, QStringList{folder(QStringLiteral("Alpha"))});
    trigger(*menu, QStringLiteral("Open in new window"));
    EXPECT_EQ(openedWindows, std::vector<QUrl>{url(QStringLiteral("Alpha"))});
    trigger(*menu, QStringLiteral("Unpin"));
    ASSERT_EQ(settings->favorites().size(), 1u);
    EXPECT_EQ(settings->favorites().front().name, QStringLiteral("Beta"));
    test::settle();
    // The settings have changed already; the row disappears when the sidebar has caught up.
    EXPECT_EQ(sidebar.favoriteRows().size(), 1u);

    // Drives: the startup volume has no Eject; another one ejects.
    const auto drives = sidebar.driveRows();
    // The two volumes given in open(), in that order: the root first, then Gamma.
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0]->button()->symbol(), QStringLiteral("internaldrive"));
    EXPECT_EQ(drives[1]->button()->symbol(), QStringLiteral("externaldrive"));
    EXPECT_EQ(drives[1]->button()->title(), QStringLiteral("Gamma")) << "no label: the last path component";
    menu.reset(sidebar.menuFor(drives[0]));
    for (QAction* action : menu->actions())
        EXPECT_NE(action->text(), QStringLiteral("Eject"));
    menu.reset(sidebar.menuFor(drives[1]));
    trigger(*menu, QStringLiteral("Eject"));
    // Ejecting goes through the window's function, which only recorded the path, so Gamma and its
    // row are still there for the next menu.
    EXPECT_EQ(ejected, QStringList{folder(QStringLiteral("Gamma"))});
    menu.reset(sidebar.menuFor(drives[1]));
    trigger(*menu, QStringLiteral("Format drive in Disks…"));
    // The application is looked up off the main thread.
    ASSERT_TRUE(test::waitUntil([&] { return !dialogs->alerts.empty(); })) << "no desktop to open it with";
    // One command must lead to exactly one alert. The scripted dialogs keep it for reading instead
    // of showing it.
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].title, QStringLiteral("Application unavailable"));

    QTest::mouseClick(sidebar.trashButton(), Qt::LeftButton);
    ASSERT_TRUE(window->tool());
    EXPECT_EQ(window->tool()->kind, model::ToolKind::trash);
}

// A window switched to dark has a dark sidebar with rows drawn for it,
// light text on the dark ground, not a light panel with white rows.
TEST_F(ShellTest, TheSidebarIsDarkInADarkWindow)
{
    // Puts the appearance back when the test ends, on early exits too, so that tests run later do
    // not start in the dark.
    const auto restore = qScopeGuard([this] { settings->setAppearance(QStringLiteral("System")); });
    open();
    shell->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
    settings->setAppearance(QStringLiteral("Dark"));
    QCoreApplication::processEvents();
    views::SidebarView& sidebar = *shell->sidebar();
    EXPECT_TRUE(views::Palette::isDark(sidebar.homeButton()));
    const QImage drawn = sidebar.grab().toImage();
    // Reads one pixel in the middle of the drawn panel. Lightness runs from 0 to 1 here, so below
    // a half is dark. This tests what was painted, while the check above tests only the palette.
    EXPECT_LT(QColor(drawn.pixel(drawn.width() / 2, drawn.height() / 2)).lightnessF(), 0.5);
}

TEST_F(ShellTest, SavedSearchesAndLibrariesHaveTheirSections)
{
    settings->setLibraries({shared::FolderLibrary(QStringLiteral("Work"),
        {url(QStringLiteral("Alpha")), url(QStringLiteral("Beta")), url(QStringLiteral("Gamma"))})});
    // The empty list is the search's folders. A search without folders falls back to the home
    // folder, as checked below.
    settings->setSavedSearches({storage::SavedSearch(QStringLiteral("Reports"), {}, storage::SearchOptions{})});
    open();
    views::SidebarView& sidebar = *shell->sidebar();
    EXPECT_EQ(sidebar.headings(),
        (QStringList{QStringLiteral("Pinned"), QStringLiteral("Libraries"), QStringLiteral("Saved searches"),
            QStringLiteral("Drives")}));
    ASSERT_EQ(sidebar.searchButtons().size(), 1u);
    QTest::mouseClick(sidebar.searchButtons()[0], Qt::LeftButton);
    ASSERT_TRUE(window->tool());
    EXPECT_EQ(window->tool()->kind, model::ToolKind::search);
    // The directory is the home folder of the user running the tests, not the fixture's home() as
    // elsewhere.
    EXPECT_EQ(Paths::localPath(window->tool()->directory), QDir::homePath()) << "no roots: the home folder";
    window->setTool(std::nullopt);

    QTest::mouseClick(sidebar.libraryButtons()[0], Qt::LeftButton);
    ASSERT_TRUE(window->activePane().library());
    EXPECT_TRUE(sidebar.libraryButtons()[0]->isSelected());

    std::unique_ptr<QMenu> menu(sidebar.menuFor(sidebar.libraryButtons()[0]));
    trigger(*menu, QStringLiteral("Open all folders in tabs"));
    // The tab with the library stays and three are added, one per folder. The loop below starts at
    // index 1 for that reason and expects the library's own order.
    ASSERT_EQ(window->tabs().size(), 4u);
    for (int index = 1; index < 4; ++index)
        EXPECT_EQ(window->tabs()[std::size_t(index)].primary->history().current(),
            url(QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")}[index - 1]));
    menu.reset(sidebar.menuFor(sidebar.searchButtons()[0]));
    trigger(*menu, QStringLiteral("Remove saved search"));
    // The last saved search is gone, and with it the section: a heading without entries is left
    // out, except for Pinned.
    EXPECT_TRUE(settings->savedSearches().empty());
    EXPECT_EQ(sidebar.headings(), (QStringList{QStringLiteral("Pinned"), QStringLiteral("Libraries"),
                                      QStringLiteral("Drives")}));

    // Cloud folders bring their section and the accounts button.
    sidebar.cloudFolders = [this] {
        return std::vector<shared::CloudProviderFolder>{{QStringLiteral("Drive"), url(QStringLiteral("Beta"))}};
    };
    sidebar.rebuild();
    EXPECT_EQ(sidebar.headings().last(), QStringLiteral("Cloud storage"));
    ASSERT_EQ(sidebar.cloudRows().size(), 1u);
    EXPECT_EQ(sidebar.cloudRows()[0]->button()->symbol(), QStringLiteral("icloud"));
    QTest::mouseClick(sidebar.findChild<QPushButton*>(QStringLiteral("manageCloud")), Qt::LeftButton);
    ASSERT_TRUE(window->tool());
    EXPECT_EQ(window->tool()->kind, model::ToolKind::providers);

    // Any folder named ".Trash" lights the Trash entry.
    window->setTool(std::nullopt);
    test::makeFolder(folder(QStringLiteral(".Trash")));
    window->activePane().navigate(url(QStringLiteral(".Trash")));
    // The folder is one the test made in its own home, so the entry goes by the name and not by
    // the system's trash location.
    EXPECT_TRUE(sidebar.trashButton()->isSelected());
    EXPECT_FALSE(sidebar.homeButton()->isSelected());
}

TEST_F(ShellTest, NamesFromDiskShowTheirControlCharacters)
{
    // U+202E makes the text after it run from right to left: the name would appear as
    // "invoiceexe.txt" while the file is really an ".exe". The places that show names must spell
    // the character out instead.
    const QString tricky = QStringLiteral("invoice\u202Etxt.exe");
    test::makeFolder(folder(tricky));
    settings->setFavorites({shared::Favorite(tricky, folder(tricky), QStringLiteral("folder"))});
    open(url(tricky));
    const QString shown = shell->tabBar()->tabViews().front()->title();
    EXPECT_FALSE(shown.contains(QChar(0x202E)));
    EXPECT_TRUE(shown.contains(QStringLiteral("U+202E"))) << shown.toStdString();
    std::unique_ptr<QMenu> menu(shell->tabBar()->actionsMenu());
    for (QAction* action : menu->actions())
        EXPECT_FALSE(action->text().contains(QChar(0x202E)));
    // The accessible name is read aloud and not drawn, but it is built from the same name and has
    // to be treated the same way.
    EXPECT_FALSE(shell->sidebar()->favoriteRows()[0]->button()->accessibleName().contains(QChar(0x202E)));
    // Messages put a name into a longer text, so the whole message is checked, not just a bare
    // name.
    window->setStatusMessage(QStringLiteral("Created ") + tricky);
    EXPECT_FALSE(shell->panes().front()->findChild<views::StatusBar*>()->message().contains(QChar(0x202E)));
}

TEST_F(ShellTest, TheKeyboardStartsInTheItemsAndComesBackAfterTheAddress)
{
    open(url(QStringLiteral("Alpha")));
    shell->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    views::ExplorerPane* pane = shell->panes().front();
    // True for any item view inside the pane, so the check does not depend on the layout in use.
    // False when the focus is on nothing or elsewhere.
    const auto itemsHaveFocus = [&] {
        auto* focus = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
        return focus && pane->isAncestorOf(focus);
    };
    EXPECT_TRUE(waitUntil(itemsHaveFocus, 2000)) << "not the tab strip's first button";

    window->requestAddressFocus();
    auto* field = shell->navigationBar()->findChild<QLineEdit*>(QStringLiteral("address"));
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, 2000));
    // The field is not cleared first, so the address it held has to give way to the typed one.
    // Otherwise the path would name no existing folder.
    QTest::keyClicks(field, folder(QStringLiteral("Beta")));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return window->currentTab().primary->history().current() == url(QStringLiteral("Beta")); }, 5000));
    // Checked without waiting: once the pane has moved to Beta, the focus must be back in the
    // items already.
    EXPECT_TRUE(itemsHaveFocus());
}

// Tab from the address field goes through the command bar to the items,
// then on to the sidebar and round to the tab strip: the window's reading
// order, not the order its parts were made in.
TEST_F(ShellTest, TabReachesTheItemsBeforeTheSidebar)
{
    open(url(QStringLiteral("Alpha")));
    shell->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    views::ExplorerPane* pane = shell->panes().front();
    window->requestAddressFocus();
    auto* field = shell->navigationBar()->findChild<QLineEdit*>(QStringLiteral("address"));
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, 2000));
    // The widgets passed on the way, kept only to be printed when a check fails.
    QStringList order;
    int items = -1;
    int sidebar = -1;
    int tabs = -1;
    // Notes the first step at which each of the three areas is reached, and stops when all are.
    // The limit ends the loop if the focus goes round without ever reaching one of them.
    for (int step = 0; step < 80 && (items < 0 || sidebar < 0 || tabs < 0); ++step) {
        // Sent to the widget that has the focus at this moment, so each key continues from where
        // the last one led.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        order << QString::fromLatin1(focus->metaObject()->className()) + u':' + focus->objectName();
        if (items < 0 && qobject_cast<QAbstractItemView*>(focus) && pane->isAncestorOf(focus))
            items = step;
        if (sidebar < 0 && shell->sidebar()->isAncestorOf(focus))
            sidebar = step;
        if (tabs < 0 && shell->tabBar()->isAncestorOf(focus))
            tabs = step;
    }
    // Areas that were not reached stay at -1. This has to be ruled out first, since -1 is less
    // than every step and would let the comparisons below pass.
    ASSERT_GE(items, 0) << order.join(u' ').toStdString();
    ASSERT_GE(sidebar, 0) << order.join(u' ').toStdString();
    EXPECT_LT(items, sidebar) << order.join(u' ').toStdString();
    EXPECT_LT(sidebar, tabs) << order.join(u' ').toStdString();
    // And back again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    // The loop stopped on the first stop inside the tab strip, so a single step back has to land
    // on the last one of the sidebar.
    EXPECT_TRUE(shell->sidebar()->isAncestorOf(QApplication::focusWidget()));
}

// An archive opened from a pane takes a tab of its own; typing goes on in
// its items, before and after a click into them, with the details pane
// beside (which follows the active pane).
TEST_F(ShellTest, TypingSelectsInAnArchiveOpenedFromAPane)
{
    test::writeFile(folder(QStringLiteral("src/notes.txt")), "n");
    test::writeFile(folder(QStringLiteral("src/alpha.txt")), "a");
    // A real archive with two files, placed in Alpha. It brings the number of items there from
    // three to four, which the first wait below looks for.
    archive::Archives::compress({folder(QStringLiteral("src/notes.txt")), folder(QStringLiteral("src/alpha.txt"))},
        folder(QStringLiteral("Alpha/box.zip")), archive::ArchiveFormat::zip, {});
    // Has to come before open(), which reads it.
    withInfo = true;
    open(url(QStringLiteral("Alpha")));
    shell->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    // Null when the focus is not on an item view, so it serves both as a condition and as the
    // target for keys.
    const auto focusedTable = [&] { return qobject_cast<QAbstractItemView*>(QApplication::focusWidget()); };
    ASSERT_TRUE(waitUntil([&] { return focusedTable() && window->activePane().visibleItems()->size() == 4; }, 5000));
    // Two letters typed into the list select the one item that begins with them.
    QTest::keyClicks(focusedTable(), QStringLiteral("bo"));
    ASSERT_EQ(window->activePane().selection(), QSet<QUrl>{url(QStringLiteral("Alpha/box.zip"))});
    // What Return does in the program.
    for (const auto& item : *window->activePane().visibleItems())
        if (item.url() == url(QStringLiteral("Alpha/box.zip")))
            window->open(item, window->activePaneShared());
    ASSERT_TRUE(waitUntil([&] {
        const auto items = window->activePane().visibleItems();
        // Three things have to hold: the active pane is the archive's, its listing exists, and
        // both files are in it. Testing the count alone could look at the wrong pane.
        return window->activePane().archiveUrl() && items && items->size() == 2;
    }, 5000));
    model::PaneViewModel& archivePane = window->activePane();
    // The tab left behind lets go of its views.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Deleting the old tab's views can move the focus. The active pane must not follow it back to
    // a tab that is no longer shown.
    EXPECT_EQ(window->activePaneID(), archivePane.id()) << "a pane of a tab not shown became the active one";

    ASSERT_TRUE(waitUntil([&] { return focusedTable() != nullptr; }, 2000)) << "the keyboard left the items for "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    // The first typing in the archive, before a click has touched it: opening alone must have
    // brought the focus to the list.
    QTest::keyClicks(focusedTable(), QStringLiteral("no"));
    EXPECT_EQ(archivePane.selection(), QSet<QUrl>{archivePane.virtualUrl(QStringLiteral("notes.txt"))});

    // Away to the tab strip and back by a click below the rows.
    shell->tabBar()->setFocus();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* table = shell->panes().front()->findChild<views::FileTable*>();
    ASSERT_NE(table, nullptr);
    // Ten pixels above the lower edge, below the two rows. The click hits no item, so only the
    // focus can change, not the selection.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(20, table->viewport()->height() - 10));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Compares the very same object: a table built anew by the click would have the focus too, but
    // would be another one.
    ASSERT_EQ(focusedTable(), table) << "the click rebuilt the panes";
    QTest::keyClicks(table, QStringLiteral("a"));
    EXPECT_EQ(archivePane.selection(), QSet<QUrl>{archivePane.virtualUrl(QStringLiteral("alpha.txt"))});
}

TEST_F(ShellTest, EveryControlIsReachableByKeyboardAndNamed)
{
    open(url(QStringLiteral("Alpha")));
    window->newTab(url(QStringLiteral("Beta")), false);
    test::settle();
    int focusable = 0;
    for (QWidget* widget : shell->findChildren<QWidget*>()) {
        // Leaves out what the keyboard cannot stop at: hidden, disabled or unfocusable widgets.
        if (!widget->isVisibleTo(shell.get()) || widget->focusPolicy() == Qt::NoFocus || !widget->isEnabled())
            continue;
        ++focusable;
        // A name is an accessible name or, for a button, its text. Line edits, item views and
        // scroll areas are accepted by class, without a name of their own.
        const bool named = !widget->accessibleName().isEmpty()
            || (qobject_cast<QAbstractButton*>(widget) && !static_cast<QAbstractButton*>(widget)->text().isEmpty())
            || widget->inherits("QLineEdit") || widget->inherits("QAbstractItemView")
            || widget->inherits("QAbstractScrollArea");
        EXPECT_TRUE(named) << widget->metaObject()->className() << " " << widget->objectName().toStdString();
    }
    // Keeps the loop from passing because it found hardly anything to check.
    EXPECT_GT(focusable, 15);
    // Tab order reaches the tab bar's tabs and buttons.
    EXPECT_TRUE(shell->tabBar()->tabViews()[1]->focusPolicy() & Qt::TabFocus);
    // The shortcut is part of the name, so it is also heard and not only seen.
    EXPECT_EQ(shell->tabBar()->newTabButton()->accessibleName(), QStringLiteral("New tab · Ctrl+T"));
    EXPECT_EQ(shell->tabBar()->tabViews()[0]->closeButton()->accessibleName(), QStringLiteral("Close tab"));
}

} // namespace
} // namespace tarnwick
