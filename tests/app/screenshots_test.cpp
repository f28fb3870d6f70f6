// Pictures of the program's own windows and dialogs, light and dark, written
// into the build folder for a person to look at.
#include "app/alerts.h"
#include "app/appdelegate.h"
#include "app/explorerwindow.h"
#include "model/window/mainpageviewmodel.h"
#include "model/properties/propertiessheet.h"
#include "views/frame/explorerpane.h"
#include "views/properties/librarypropertiesview.h"
#include "views/frame/navigationbar.h"
#include "views/frame/shellview.h"
#include "views/frame/sidebarview.h"
#include "views/frame/tabbar.h"
#include "views/properties/propertiespages.h"
#include "views/properties/propertiesview.h"
#include "views/places/trashbrowserview.h"
#include "scriptedalerts.h"

#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "platform/trash.h"
#include "platform/userdefaults.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTreeView>

#include <functional>

using namespace tarnwick;
using namespace tarnwick::app;

namespace {

// Grabs real program windows, menus and dialogs into PNG files, once in light and once in dark,
// and checks layout and content on the way. Each test fills a folder under temp, sets the
// appearance in the shared settings, and only then builds an AppDelegate and an ExplorerWindow.
// Content arrives later, so the tests turn the event loop in short steps until it is there, then
// take the picture. No picture is compared with a stored one: a test fails on a missing widget, a
// wrong count or size, overlapping regions or a file that can't be written. The later tests share
// their window setup and the opening of the properties sheet through two free functions.
class ScreenshotsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Widgets need a QApplication and a process may hold only one, so an existing one is kept.
        if (!qApp) {
            // QApplication keeps a reference to argc and the argv pointers for its whole life, so
            // these are static; locals would dangle once this function returns.
            static int argc = 1;
            static char name[] = "screenshots_test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
    ScreenshotsTest()
    {
        // Members are built before this body runs, so temp already exists here. The reset has to
        // come before the set: the other way round, the flag would go into the settings being
        // dropped.
        model::SettingsService::resetShared();
        // The windows as a returning user sees them, without the first-run
        // sheet over them.
        model::SettingsService::shared().defaults().set(QStringLiteral("accessSetupCompletedV1"), true);
    }
    // The body of a destructor runs before members are destroyed, so the settings are dropped
    // while the temporary folder still exists.
    ~ScreenshotsTest() override { model::SettingsService::resetShared(); }

    static QString output(const QString& name)
    {
        // The path is fixed at compile time and shared by all tests here, so a picture name used
        // twice overwrites the earlier file. Names therefore carry the appearance, and where
        // needed the style or page.
        const QString folder = QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots");
        // Succeeds as well when the folder exists. Its result is not looked at; a folder that
        // can't be made shows up as a failed save in the caller.
        QDir().mkpath(folder);
        return folder + u'/' + name + QStringLiteral(".png");
    }

    test::TempFolder temp;
};

// The window's regions lie inside it and apart from each other.
void expectRegionsApart(ExplorerWindow& window, const QString& picture)
{
    views::ShellView& shell = *window.shell();
    // The label travels with each widget so that a failure can say which region is meant.
    std::vector<std::pair<QString, QWidget*>> regions = {{QStringLiteral("tab bar"), shell.tabBar()},
        {QStringLiteral("navigation bar"), shell.navigationBar()}, {QStringLiteral("sidebar"), shell.sidebar()}};
    for (views::ExplorerPane* pane : shell.panes())
        regions.emplace_back(QStringLiteral("pane"), pane);
    const QRect inside = window.rect();
    // Compares each pair once, since b starts after a: the three fixed regions and one pane make
    // four regions and six pairs.
    for (std::size_t a = 0; a < regions.size(); ++a) {
        // A hidden widget keeps its last geometry, which could falsely count as an overlap.
        if (!regions[a].second->isVisible())
            continue;
        // The regions may have different parents, so their own positions can't be compared; mapTo
        // brings each origin into window coordinates.
        const QRect first(regions[a].second->mapTo(&window, QPoint()), regions[a].second->size());
        EXPECT_TRUE(inside.contains(first)) << picture.toStdString() << ": " << regions[a].first.toStdString();
        for (std::size_t b = a + 1; b < regions.size(); ++b) {
            if (!regions[b].second->isVisible())
                continue;
            const QRect second(regions[b].second->mapTo(&window, QPoint()), regions[b].second->size());
            // Regions may touch: one 200 wide at x 0 covers pixels 0 to 199, and a neighbour
            // starting at x 200 does not intersect it.
            EXPECT_FALSE(first.intersects(second))
                << picture.toStdString() << ": " << regions[a].first.toStdString() << " over "
                << regions[b].first.toStdString();
        }
    }
    // Every button of the tab bar shows whole.
    for (QWidget* control : shell.tabBar()->findChildren<QAbstractButton*>()) {
        // Leaves out buttons whose direct parent is a TabView; one nested deeper would still be
        // checked. The class is matched by its full name as a string, so renaming it or its
        // namespace would silently end the exclusion.
        if (control->isVisible() && !control->parentWidget()->inherits("tarnwick::views::TabView")) {
            EXPECT_TRUE(shell.tabBar()->rect().contains(QRect(control->mapTo(shell.tabBar(), QPoint()), control->size())))
                << picture.toStdString() << ": " << control->accessibleName().toStdString();
        }
    }
}

// Writes twelve pictures: two appearances times two control styles times two sizes, plus a bug
// report and a question for each appearance.
TEST_F(ScreenshotsTest, WindowAndBugReportInBothAppearances)
{
    const QString folder = temp.file(QStringLiteral("home/Projects"));
    test::writeFile(folder + QStringLiteral("/Report.pdf"), QByteArray(40'000, 'x'));
    test::writeFile(folder + QStringLiteral("/notes.txt"), "notes");
    test::writeFile(folder + QStringLiteral("/budget.csv"), "a,b");
    test::makeFolder(folder + QStringLiteral("/Pictures"));
    test::makeFolder(folder + QStringLiteral("/Archive"));
    auto& settings = model::SettingsService::shared();
    for (const QString& appearance : {QStringLiteral("Light"), QStringLiteral("Dark")}) {
        settings.setAppearance(appearance);
        // Declared before the delegate that uses it, so it is destroyed after it. With no script
        // set, an alert gets the first button at once and cannot hold up the test.
        test::ScriptedAlerts alerts;
        AppDelegate delegate(settings, alerts);
        for (const auto style : {model::WindowControlStyle::windows, model::WindowControlStyle::macOS}) {
            settings.setWindowControlStyle(style);
            const QString name = QStringLiteral("window-") + appearance.toLower()
                + (style == model::WindowControlStyle::windows ? QStringLiteral("-windows") : QStringLiteral("-system"));
            ExplorerWindow window(delegate, settings, [](const QString&, const QUrl&) {}, platform::Paths::fileUrl(folder));
            // The window lives on the stack. With this attribute on, closing it would make Qt
            // delete it, and leaving the scope would destroy it a second time.
            window.setAttribute(Qt::WA_DeleteOnClose, false);
            window.resize(1280, 800);
            window.show();
            const auto& pane = window.window().activePane();
            // Waits at most 250 times 20 ms, five seconds, for the three files and two folders
            // made above. The item list is null until there is one, so that is tested first.
            for (int i = 0; i < 250 && (!pane.visibleItems() || pane.visibleItems()->size() < 5); ++i)
                QTest::qWait(20);
            ASSERT_EQ(pane.visibleItems()->size(), 5u);
            QTest::qWait(50);
            // Shows that the content did not force the window larger than asked.
            EXPECT_EQ(window.size(), QSize(1280, 800));
            EXPECT_TRUE(window.grab().save(output(name)));
            expectRegionsApart(window, name);

            // Qt holds a resize to the minimum size, so asking for one pixel yields the smallest
            // window the layout allows.
            window.resize(1, 1);
            QTest::qWait(20);
            // The menu bar's height depends on font and style, so it is read from the window: a
            // bar of 22 pixels makes the expected height 582.
            EXPECT_EQ(window.size(), QSize(860, 560 + window.menuBar()->height()))
                << "the minimum size of one pane under the menu bar";
            EXPECT_TRUE(window.grab().save(output(name + QStringLiteral("-minimum"))));
            expectRegionsApart(window, name + QStringLiteral("-minimum"));
        }

        QString text = QStringLiteral("The tab bar flickers when a folder is renamed.");
        // Only builds the widget, so it can be grabbed without waiting for an answer. The test
        // owns it and deletes it while text, whose address it was given, is still in scope.
        QWidget* dialog = DialogAlerts::build({QStringLiteral("Report a Bug"),
                                                  QStringLiteral("What happened, and how can we reproduce it? Send up to "
                                                                 "2,000 characters to releases.example.org. Leave out "
                                                                 "personal information."),
                                                  {QStringLiteral("Send Report"), QStringLiteral("Cancel")}},
            &text);
        dialog->show();
        QTest::qWait(20);
        EXPECT_TRUE(dialog->grab().save(output(QStringLiteral("bug-report-") + appearance.toLower())));
        delete dialog;

        // Names from disk in a question: every character shows.
        QWidget* question = DialogAlerts::build({QStringLiteral("Open the program ‘invoice_") + QChar(0x202E)
                                                        + QStringLiteral("fdp.sh’?"),
                                                    QStringLiteral("Holiday.jpg<b><!--.desktop"),
                                                    {QStringLiteral("Cancel"), QStringLiteral("Open")}},
            nullptr);
        question->show();
        QTest::qWait(20);
        // The title holds U+202E, which turns the following text right to left, so that “fdp.sh”
        // could read as “hs.pdf”; the message holds markup that rich text would swallow. Only the
        // saving is tested here; whether the characters show is for the person looking.
        EXPECT_TRUE(question->grab().save(output(QStringLiteral("question-names-") + appearance.toLower())));
        delete question;
    }
}

TEST_F(ScreenshotsTest, OpenMenusInBothAppearances)
{
    const QString folder = temp.file(QStringLiteral("home/Music"));
    test::writeFile(folder + QStringLiteral("/song.mp3"), "x");
    test::writeFile(folder + QStringLiteral("/take.mp3"), "x");
    auto& settings = model::SettingsService::shared();
    for (const QString& appearance : {QStringLiteral("Light"), QStringLiteral("Dark")}) {
        settings.setAppearance(appearance);
        test::ScriptedAlerts alerts;
        AppDelegate delegate(settings, alerts);
        ExplorerWindow window(delegate, settings, [](const QString&, const QUrl&) {}, platform::Paths::fileUrl(folder));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.resize(1280, 800);
        window.show();
        auto& pane = window.window().activePane();
        for (int i = 0; i < 250 && (!pane.visibleItems() || pane.visibleItems()->size() < 2); ++i)
            QTest::qWait(20);
        // Has to follow the wait above: before the rows are loaded there would be nothing to
        // select. The menus are then pictured with both songs selected.
        window.window().selectAll();
        for (QAction* action : window.menuBar()->actions()) {
            // Used without a null test, so each entry of the menu bar must be a menu and not a
            // plain action.
            QMenu* menu = action->menu();
            // Returns at once, where exec would block until an item is chosen.
            menu->popup(window.mapToGlobal(QPoint(20, 30)));
            QTest::qWait(30);
            // Builds the file name from the menu's title: “Go To” in light would give
            // “menu-go-to-light”.
            const QString name = QStringLiteral("menu-") + action->text().toLower().replace(u' ', u'-')
                + u'-' + appearance.toLower();
            EXPECT_TRUE(menu->grab().save(output(name)));
            // Every item shows whole: the widest text and its chord fit.
            EXPECT_GE(menu->width(), menu->sizeHint().width()) << name.toStdString();
            // Closes this popup before the next one opens, and leaves none open for the window
            // picture below.
            menu->hide();
        }
        EXPECT_TRUE(window.grab().save(output(QStringLiteral("window-menus-") + appearance.toLower())));
    }
}

// Runs `look` once per appearance over a program window on the folder,
// shown at the pictures' size; `appearance` is "light" or "dark".
void inBothAppearances(const QString& folder, const std::function<void(ExplorerWindow&, const QString& appearance)>& look)
{
    // The settings are shared by both rounds while the delegate and window are new in each, so
    // whatever look changes in the settings in the light round is still there in the dark one.
    auto& settings = model::SettingsService::shared();
    for (const QString& appearance : {QStringLiteral("Light"), QStringLiteral("Dark")}) {
        settings.setAppearance(appearance);
        test::ScriptedAlerts alerts;
        AppDelegate delegate(settings, alerts);
        ExplorerWindow window(delegate, settings, [](const QString&, const QUrl&) {}, platform::Paths::fileUrl(folder));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.resize(1280, 800);
        window.show();
        // The window has only just been shown and its folder may not be listed yet, so look must
        // do its own waiting. A failed ASSERT inside look leaves only look, and the other
        // appearance still runs.
        look(window, appearance.toLower());
    }
}

// The road of a deleted file: the sidebar's Trash opens the browser, which
// lists what was trashed with where it came from.
TEST_F(ScreenshotsTest, TrashBrowserInBothAppearances)
{
    const QString folder = temp.file(QStringLiteral("home/Projects"));
    for (const char* name : {"Report.pdf", "notes.txt", "budget.csv"}) {
        const QString path = folder + u'/' + QString::fromUtf8(name);
        test::writeFile(path, QByteArray(3'000, 'x'));
        // Done once, before either window exists, so both rounds list the same four entries: three
        // files and the folder below.
        platform::Trash::moveToTrash(path);
    }
    test::makeFolder(folder + QStringLiteral("/Old drafts"));
    platform::Trash::moveToTrash(folder + QStringLiteral("/Old drafts"));
    inBothAppearances(folder, [&](ExplorerWindow& window, const QString& appearance) {
        for (auto* button : window.shell()->sidebar()->findChildren<QAbstractButton*>())
            if (button->accessibleName() == u"Trash")
                button->click();
        views::TrashBrowserView* view = nullptr;
        // The browser appears some time after the click, so it is looked up again on each pass,
        // and its rows are counted only once it is found.
        for (int i = 0; i < 250 && (!view || view->table()->model()->rowCount() < 4); ++i) {
            QTest::qWait(20);
            view = window.findChild<views::TrashBrowserView*>();
        }
        ASSERT_TRUE(view);
        ASSERT_EQ(view->table()->model()->rowCount(), 4);
        QStringList originals;
        // Column 2 holds the original path. The check asks only whether the path is among the
        // four, so it does not depend on the sort order.
        for (int row = 0; row < 4; ++row)
            originals.append(view->table()->model()->index(row, 2).data().toString());
        EXPECT_TRUE(originals.contains(folder + QStringLiteral("/budget.csv"))) << originals.join(u", ").toStdString();
        QTest::qWait(50);
        EXPECT_TRUE(window.grab().save(output(QStringLiteral("trash-") + appearance)));
    });
}

// The Home page of a fresh installation, with a few standard folders made
// and the others (never made) left out.
TEST_F(ScreenshotsTest, HomePageInBothAppearances)
{
    const QString home = temp.file(QStringLiteral("home"));
    for (const char* name : {"Documents", "Downloads", "Pictures", "Music"})
        test::makeFolder(home + u'/' + QString::fromUtf8(name));
    auto& settings = model::SettingsService::shared();
    // “Gone” is never created, so the list holds one folder that exists and one that doesn't.
    settings.setRecentFolders({home + QStringLiteral("/Documents"), home + QStringLiteral("/Gone")});
    // A copy: the change takes effect only through setPreferences, and the other preferences keep
    // their values.
    auto preferences = settings.preferences();
    preferences.showRecentFolders = true;
    settings.setPreferences(preferences);
    inBothAppearances(home, [&](ExplorerWindow& window, const QString& appearance) {
        // No location stands for the Home page.
        window.window().activePane().navigate(std::nullopt);
        QWidget* page = nullptr;
        // findChild also returns hidden widgets, so being found is not enough; the page must be
        // visible too. Gives up after two seconds.
        for (int i = 0; i < 100 && !(page && page->isVisible()); ++i) {
            QTest::qWait(20);
            page = window.findChild<QWidget*>(QStringLiteral("homePage"));
        }
        ASSERT_TRUE(page && page->isVisible());
        for (const char* card : {"card-Quick access", "card-Drives", "card-Recent folders"})
            EXPECT_TRUE(page->findChild<QWidget*>(QString::fromUtf8(card))) << card;
        QTest::qWait(50);
        EXPECT_TRUE(window.grab().save(output(QStringLiteral("home-") + appearance)));
    });
}

// The window's properties sheet as the Properties command shows it.
views::PropertiesView* presentProperties(ExplorerWindow& window)
{
    window.window().present(model::ToolKind::properties);
    views::PropertiesView* sheet = nullptr;
    // Gives the sheet up to two seconds to appear and returns null if it doesn't, so callers
    // assert on the result. The sheet is a child of the window and must not be deleted by the
    // caller.
    for (int i = 0; i < 100 && !sheet; ++i) {
        QTest::qWait(20);
        sheet = window.findChild<views::PropertiesView*>();
    }
    return sheet;
}

// The road of a picture's properties: its sheet's pages as the Properties
// command opens them, and the information pane beside the panes.
TEST_F(ScreenshotsTest, PropertiesPagesAndInformationPaneInBothAppearances)
{
    const QString folder = temp.file(QStringLiteral("home/Pictures"));
    // A real image and not filler bytes, so that it can be decoded and has a size to report.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    test::makeFolder(folder);
    ASSERT_TRUE(picture.save(folder + QStringLiteral("/Harbour.png")));
    inBothAppearances(folder, [&](ExplorerWindow& window, const QString& appearance) {
        auto& pane = window.window().activePane();
        for (int i = 0; i < 250 && (!pane.visibleItems() || pane.visibleItems()->size() < 1); ++i)
            QTest::qWait(20);
        // The selection is made by URL once the file is listed; both the information pane and the
        // sheet then have this picture as their subject.
        pane.setSelection({platform::Paths::fileUrl(folder + QStringLiteral("/Harbour.png"))});
        window.window().setShowInfo(true);
        QWidget* info = nullptr;
        for (int i = 0; i < 100 && !(info && info->isVisible()); ++i) {
            QTest::qWait(20);
            info = window.findChild<QWidget*>(QStringLiteral("infoPane"));
        }
        ASSERT_TRUE(info && info->isVisible());
        QTest::qWait(100);
        EXPECT_TRUE(window.grab().save(output(QStringLiteral("info-pane-") + appearance)));

        views::PropertiesView* sheet = presentProperties(window);
        ASSERT_TRUE(sheet);
        for (const QString& page : {QStringLiteral("General"), QStringLiteral("Details"), QStringLiteral("Security"),
                 QStringLiteral("Customization")}) {
            sheet->sidebar()->setSelection(page);
            // Pages may load their content in the background, so each gets up to five seconds to
            // finish before its picture is taken.
            for (int i = 0; i < 250 && sheet->sheet().busy(); ++i)
                QTest::qWait(20);
            QTest::qWait(50);
            // Confirms that choosing the page in the sidebar reached the sheet's own state, so the
            // picture carries the right name.
            EXPECT_EQ(sheet->sheet().page(), page);
            EXPECT_TRUE(window.grab().save(output(QStringLiteral("properties-") + page.toLower() + u'-' + appearance)));
        }
        // Puts the sheet away before the window is destroyed at the end of the round.
        window.window().setTool(std::nullopt);
    });
}

// The road of a library's editor: the Properties command while the pane
// shows a library opens the sheet on the library's own page.
TEST_F(ScreenshotsTest, LibraryPageInBothAppearances)
{
    const QString folder = temp.file(QStringLiteral("home/Projects"));
    const QString photos = temp.file(QStringLiteral("home/Pictures/Holiday photos"));
    test::makeFolder(folder);
    test::makeFolder(photos);
    test::writeFile(folder + QStringLiteral("/plan.txt"), "plan");
    const shared::FolderLibrary library(
        QStringLiteral("Work and holidays"), {platform::Paths::fileUrl(folder), platform::Paths::fileUrl(photos)});
    inBothAppearances(folder, [&](ExplorerWindow& window, const QString& appearance) {
        // Comes before the Properties command, because the sheet takes its subject from what the
        // pane shows at that moment.
        window.window().activePane().openLibrary(library);
        views::PropertiesView* sheet = presentProperties(window);
        ASSERT_TRUE(sheet);
        sheet->sidebar()->setSelection(QStringLiteral("Library"));
        views::LibraryPropertiesView* page = nullptr;
        for (int i = 0; i < 100 && !(page && page->isVisible()); ++i) {
            QTest::qWait(20);
            page = window.findChild<views::LibraryPropertiesView*>();
        }
        ASSERT_TRUE(page && page->isVisible());
        // One row for each of the two folders the library was built from.
        EXPECT_EQ(page->folderList()->count(), 2);
        QTest::qWait(50);
        EXPECT_TRUE(window.grab().save(output(QStringLiteral("properties-library-") + appearance)));
        window.window().setTool(std::nullopt);
    });
}

} // namespace
