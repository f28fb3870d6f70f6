// The system sections of the settings page on real settings, a home of the
// test's own and the desktop's own tools: the folder link and the folder
// viewer switch, About, background mode with and without a tray, the window
// button style and icon tiles with their apply button, and the slideshow's
// editor; how they look in light and dark.

#include "views/editortesting.h"

#include "model/queue/operationactivity.h"
#include "model/system/desktopintegration.h"
#include "model/system/systemactions.h"
#include "model/system/wallpaperslideshow.h"
#include "platform/appfolders.h"
#include "platform/processservice.h"
#include "platform/paths.h"
#include "views/settings/backgroundsettings.h"
#include "views/settings/settingsview.h"
#include "views/settings/systemintegrationsettings.h"
#include "views/settings/wallpaperslideshowview.h"
#include "views/settings/windowappearancesettings.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace tarnwick;
using namespace tarnwick::test;
using model::AppIconChoice;
using model::SystemActions;

namespace {

// Drives the settings panes as a user would, by clicking real widgets and then reading the
// widgets, the clipboard and the models behind them. The fixture prepares the desktop's files and
// hooks its own fields into the shared SystemActions, so a test steers a pane by setting a field
// and sees what it asked for in another. Those fields have to be set before a pane is built, or be
// followed by the signal the pane listens to. The hooks outlive a test unless they are reset, so
// construction and destruction both clear them.
class SystemSettingsTest : public EditorTest {
protected:
    // Members are initialised before this body runs, so integration already exists when the files
    // below are written. The tests therefore count on it reading the desktop's lists later, when a
    // page asks.
    SystemSettingsTest()
    {
        // With this variable set, the desktop's tools look at a list named after that desktop
        // before the plain mimeapps.list, and the default written below might not be the one that
        // counts.
        qunsetenv("XDG_CURRENT_DESKTOP");
        const QString applications = platform::AppFolders::dataHome() + QStringLiteral("/applications/");
        // Two programs that both claim folders are needed: one to hold the role at the start and
        // one to take it over. Their command is true, so opening a folder with either would do
        // nothing.
        for (const char* id : {"tarnwick.desktop", "other-viewer.desktop"})
            writeFile(applications + QString::fromLatin1(id),
                "[Desktop Entry]\nType=Application\nName=V\nExec=true %U\nMimeType=inode/directory;\n");
        // The other program holds the role first, so the viewer switch starts off and there is a
        // previous viewer to go back to.
        writeFile(platform::AppFolders::configHome() + QStringLiteral("/mimeapps.list"),
            "[Default Applications]\ninode/directory=other-viewer.desktop\n");
        auto& actions = SystemActions::shared();
        // The object is shared by the whole process, so what was set on it before is dropped ahead
        // of installing the hooks.
        actions.reset();
        actions.activeFolder = [this] { return folder; };
        // Title and message are joined with a bar, so a test can check the title alone by
        // comparing the start of the string up to the bar.
        actions.alert = [this](const QString& title, const QString& message) { alerts << title + u'|' + message; };
        actions.checkingForUpdates = [this] { return checking; };
        actions.quit = [this] { ++quits; };
    }
    // The hooks hold this, and some tests add hooks that refer to their own locals. Without the
    // reset the shared object would keep calling into a fixture that is gone.
    ~SystemSettingsTest() override { SystemActions::shared().reset(); }

    // The last value is the name shown to the user: the button is found as "Copy Vostrel folder
    // link", while the copied link still starts with tarnwick.
    model::DesktopIntegration integration { defaults,
        { QStringLiteral("tarnwick.desktop"), QStringLiteral("/usr/bin/tarnwick"), QStringLiteral("Vostrel") } };
    // Answer of the activeFolder hook. Tests assign it before they build a pane, as the state of
    // the link button is checked right after construction.
    QUrl folder;
    QStringList alerts;
    // Answer of the checkingForUpdates hook. Changing it tells nobody, so the test also emits
    // checkingChanged().
    bool checking = false;
    int quits = 0;
};

TEST_F(SystemSettingsTest, TheFolderLinkIsCopiedForLocalFoldersOnly)
{
    folder = QUrl(QStringLiteral("archive:///tmp/a.zip"));
    views::SystemIntegrationSettings virtualPane(settings, integration, {}, QStringLiteral("Advanced"));
    // A folder inside an archive has a URL but no local path that a link could carry, so the
    // button is off.
    EXPECT_FALSE(virtualPane.button(QStringLiteral("Copy Vostrel folder link"))->isEnabled());

    // The path has a space and letters outside ASCII to show the escaping: the space becomes %20,
    // and each é becomes its two UTF-8 bytes, %C3%A9.
    folder = platform::Paths::fileUrl(QStringLiteral("/srv/My Folder/été"));
    views::SystemIntegrationSettings local(settings, integration, {}, QStringLiteral("Advanced"));
    local.button(QStringLiteral("Copy Vostrel folder link"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("tarnwick:///srv/My%20Folder/%C3%A9t%C3%A9"));
    // Not on the About page.
    EXPECT_FALSE(local.button(QStringLiteral("Report a Bug…"))->isVisibleTo(&local));
}

TEST_F(SystemSettingsTest, TheViewerSwitchShowsWhatTheDesktopHolds)
{
    views::SystemIntegrationSettings page(settings, integration, {}, QStringLiteral("Advanced"));
    QPushButton* restore = page.button(QStringLiteral("Restore previous folder viewer"));
    // The desktop is asked off the main thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.viewerKnown(); }, 10000));
    EXPECT_FALSE(page.viewerSwitch()->isChecked());
    EXPECT_TRUE(restore->isHidden());
    page.viewerSwitch()->click();
    // Read straight after the click with no wait, so the change has to be finished by the time
    // click() returns.
    EXPECT_TRUE(integration.isFolderViewer());
    EXPECT_TRUE(page.viewerSwitch()->isChecked());
    EXPECT_FALSE(restore->isHidden());

    // A page opened later reads the desktop again; its restore button gives
    // the role back.
    views::SystemIntegrationSettings later(settings, integration, {}, QStringLiteral("Advanced"));
    // Checked before the wait: the new page starts from what integration last learned instead of
    // showing off until the desktop answers.
    EXPECT_TRUE(later.viewerSwitch()->isChecked()) << "the last answer, at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return later.viewerKnown(); }, 10000));
    EXPECT_TRUE(later.viewerSwitch()->isChecked());
    later.button(QStringLiteral("Restore previous folder viewer"))->click();
    EXPECT_FALSE(integration.isFolderViewer());
    EXPECT_FALSE(later.viewerSwitch()->isChecked());
    // Taking the role and giving it back both went through without an alert, so the single alert
    // counted further down belongs to the refused change.
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();

    // A list the desktop cannot take: the alert, and the switch stays off.
    const QString list = platform::AppFolders::configHome() + QStringLiteral("/mimeapps.list");
    // A folder with the list's name takes the place of the file, so the list can be neither read
    // nor written there.
    QFile::remove(list);
    makeFolder(list);
    later.viewerSwitch()->click();
    // A checkable button flips by itself when clicked, so being off here means the page put it
    // back after the failure.
    EXPECT_FALSE(later.viewerSwitch()->isChecked());
    // Asserted, since front() on an empty list is undefined.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.front().startsWith(QStringLiteral("Couldn’t change the folder viewer|"))) << alerts.front().toStdString();
}

TEST_F(SystemSettingsTest, AboutShowsTheVersionAndFollowsTheUpdateCheck)
{
    auto& actions = SystemActions::shared();
    views::SystemIntegrationSettings about(settings, integration, {}, QStringLiteral("About"));
    // The same class serves each category; a control of another category exists but is hidden.
    EXPECT_FALSE(about.viewerSwitch()->isVisibleTo(&about));
    EXPECT_TRUE(about.findChild<QLabel*>(QStringLiteral("versionLine"))->text().startsWith(QStringLiteral("Development · ")));
    about.button(QStringLiteral("Copy app version"))->click();
    // The copy is the bare version, without the separator and what follows it in the version line.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Development"));
    ASSERT_NE(about.releaseSite(), nullptr);
    // Keys are sent one by one with no Enter or change of focus after them, so the setting must
    // follow the typing itself.
    QTest::keyClicks(about.releaseSite(), QStringLiteral("https://example.org"));
    EXPECT_EQ(platform::UserDefaults::standard().string(QStringLiteral("releaseSite")), QStringLiteral("https://example.org"));

    QPushButton* update = about.button(QStringLiteral("Check for Updates…"));
    EXPECT_TRUE(update->isEnabled());
    // The flag goes first and the signal second, because the page asks the hook again when the
    // signal arrives.
    checking = true;
    emit actions.checkingChanged();
    EXPECT_FALSE(update->isEnabled());
    EXPECT_EQ(update->text(), QStringLiteral("Checking for updates…"));

    // Pinned folders the user added go without a question.
    settings.setFavorites({});
    about.button(QStringLiteral("Reset pinned folders"))->click();
    // The list was emptied just before, so an equal count shows that the button brought the
    // standard folders back.
    EXPECT_EQ(settings.favorites().size(), settings.standardFavorites().size());

    // Both values are set before the second page is built. A release site that comes with the
    // package leaves no field to edit, hence the null pointer below.
    actions.version = QStringLiteral("2.1.0");
    actions.packagedReleaseSite = QStringLiteral("https://releases.example.org");
    views::SystemIntegrationSettings packaged(settings, integration, {}, QStringLiteral("About"));
    EXPECT_EQ(packaged.releaseSite(), nullptr);
    packaged.button(QStringLiteral("Copy app version"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("2.1.0"));
}

TEST_F(SystemSettingsTest, BackgroundModeAndTheTrayFallback)
{
    // The last argument answers whether the desktop has a tray. It is passed in so that both
    // answers can be tested on one machine.
    views::BackgroundSettings withTray(settings, integration, [] { return true; });
    EXPECT_EQ(withTray.trayNote(), nullptr);
    QCheckBox* keep = withTray.toggle(QStringLiteral("Keep running after closing windows"));
    QCheckBox* icon = withTray.toggle(QStringLiteral("Show menu bar icon"));
    EXPECT_TRUE(icon->isEnabled());
    keep->click();
    EXPECT_TRUE(settings.preferences().closeToBackground);
    // Running in the background locks the icon box, yet the stored showMenuBarIcon reads false:
    // the lock is not done by storing that preference as on.
    EXPECT_FALSE(icon->isEnabled());
    EXPECT_FALSE(settings.preferences().showMenuBarIcon);

    QCheckBox* login = withTray.toggle(QStringLiteral("Launch at login"));
    EXPECT_FALSE(login->isChecked());
    login->click();
    EXPECT_TRUE(login->isChecked());
    // The autostart file is what launches the app at login, so the box and the file are compared
    // after each click.
    EXPECT_TRUE(QFileInfo::exists(integration.autostartPath()));
    login->click();
    EXPECT_FALSE(login->isChecked());
    EXPECT_FALSE(QFileInfo::exists(integration.autostartPath()));
    // A refusal shows the reason, and the switch what holds.
    makeFolder(integration.autostartPath());
    // A folder now sits where the autostart file belongs, so switching on cannot succeed.
    login->click();
    EXPECT_FALSE(login->isChecked());
    // isHidden() asks for the label's own flag, which works although the page is not shown.
    EXPECT_FALSE(withTray.message()->isHidden());
    EXPECT_FALSE(withTray.message()->text().isEmpty());

    views::BackgroundSettings noTray(settings, integration, [] { return false; });
    ASSERT_NE(noTray.trayNote(), nullptr);
    EXPECT_TRUE(noTray.trayNote()->text().contains(QStringLiteral("no tray icons")));
}

TEST_F(SystemSettingsTest, IconTilesAndTheApplyButton)
{
    auto& actions = SystemActions::shared();
    // Empty means that no choice has been installed yet. The hooks read these locals by reference,
    // so the test changes the answers simply by assigning to them.
    std::optional<AppIconChoice> installed;
    std::vector<AppIconChoice> applied;
    QString refusal;
    actions.installedIconChoice = [&] { return installed; };
    actions.applyIconEverywhere = [&](AppIconChoice choice) {
        // The throw comes before the choice is recorded, so a refused attempt leaves applied
        // untouched.
        if (!refusal.isEmpty())
            throw platform::CommandFailure(refusal);
        applied.push_back(choice);
    };
    views::WindowAppearanceSettings page(settings, {});
    page.tile(AppIconChoice::dark)->click();
    EXPECT_EQ(settings.appIconChoice(), AppIconChoice::dark);
    EXPECT_TRUE(page.tile(AppIconChoice::dark)->isChecked());
    EXPECT_FALSE(page.tile(AppIconChoice::blue)->isChecked());
    page.controlStyle()->setCurrentIndex(1);
    // Setting the index from code does not emit activated(), which Qt keeps for a choice by the
    // user, so it is emitted by hand.
    emit page.controlStyle()->activated(1);
    EXPECT_EQ(settings.windowControlStyle(), model::WindowControlStyle::macOS);

    // With no choice installed the button is on, for the default too.
    EXPECT_TRUE(page.applyButton()->isEnabled());
    installed = AppIconChoice::dark;
    // The page gets no word of the assignment above; clicking a tile makes it compare the choice
    // with the installed one again. Dark against dark leaves nothing to apply, while tintedLight
    // does.
    page.tile(AppIconChoice::dark)->click();
    EXPECT_FALSE(page.applyButton()->isEnabled());
    page.tile(AppIconChoice::tintedLight)->click();
    EXPECT_TRUE(page.applyButton()->isEnabled());

    // While a copy runs: the message, nothing started, the grid still on.
    model::OperationActivity::shared().raise();
    page.applyButton()->click();
    // Lowered again at once: the activity is shared, and leaving it raised would make the later
    // attempts here and in other tests look busy.
    model::OperationActivity::shared().lower();
    EXPECT_EQ(page.message()->text(), QStringLiteral("A file operation is still running"));
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(page.tile(AppIconChoice::blue)->isEnabled());

    refusal = QStringLiteral("This app cannot update its icon at its current location.");
    page.applyButton()->click();
    EXPECT_EQ(page.message()->text(), refusal);
    // After a refusal the page must be usable again, so that the user can retry or pick another
    // tile, and the app must not quit.
    EXPECT_TRUE(page.applyButton()->isEnabled());
    EXPECT_TRUE(page.tile(AppIconChoice::blue)->isEnabled());
    EXPECT_EQ(quits, 0);

    refusal.clear();
    page.applyButton()->click();
    // One entry after three clicks: the busy one and the refused one did not get through. The app
    // quits only after the successful one.
    EXPECT_EQ(applied, std::vector{AppIconChoice::tintedLight});
    EXPECT_EQ(quits, 1);

    // A failure of the last start shows once the page opens.
    actions.previousIconError = [] { return std::optional(QStringLiteral("The selected icon is missing.")); };
    views::WindowAppearanceSettings reopened(settings, {});
    EXPECT_EQ(reopened.message()->text(), QStringLiteral("The selected icon is missing."));
}

TEST_F(SystemSettingsTest, TheSlideshowEditor)
{
    // What the file dialog answers; empty stands for a cancelled dialog, which must add nothing.
    std::optional<QStringList> chosen;
    QStringList shown;
    model::WallpaperSlideshow slideshow(defaults, [&](const QString& path) -> std::optional<QString> {
        // The slideshow hands over a path and gets back an error text, or nothing when the
        // wallpaper was set.
        shown << path;
        return std::nullopt;
    });
    views::WallpaperSlideshowView view(slideshow, [&](auto answer) { answer(chosen); });
    EXPECT_FALSE(view.startButton()->isEnabled());
    EXPECT_FALSE(view.stopButton()->isEnabled());
    view.addButton()->click();
    EXPECT_EQ(view.list()->count(), 0);
    // Given out of order on purpose. The first picture shown is a.png, and removing row 0 leaves
    // b.png, so the list is kept sorted by path.
    chosen = QStringList{u"/p/b.png"_qs, u"/p/a.png"_qs};
    view.addButton()->click();
    ASSERT_EQ(view.list()->count(), 2);
    view.intervalField()->setValue(3);
    EXPECT_EQ(slideshow.interval(), 3);
    view.startButton()->click();
    EXPECT_EQ(shown, QStringList{u"/p/a.png"_qs});
    // An interval of 3 was accepted while the show stood still; starting it raises the value to 10
    // and locks the field.
    EXPECT_EQ(view.intervalField()->value(), 10);
    EXPECT_FALSE(view.intervalField()->isEnabled());
    EXPECT_FALSE(view.startButton()->isEnabled());
    EXPECT_TRUE(view.stopButton()->isEnabled());
    // Removing a picture stops the running show. One path remains, so it can be started again.
    view.removeButton(0)->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(slideshow.running());
    EXPECT_EQ(slideshow.paths(), QStringList{u"/p/b.png"_qs});
    EXPECT_EQ(view.list()->count(), 1);
    EXPECT_TRUE(view.startButton()->isEnabled());
}

TEST_F(SystemSettingsTest, LooksRightLightAndDark)
{
    // A local folder, so that the link button is drawn enabled on the Advanced page.
    folder = platform::Paths::fileUrl(QStringLiteral("/srv"));
    SystemActions::shared().iconImage = [](AppIconChoice choice) {
        return QIcon(QStringLiteral(TARNWICK_APP_ICONS "/") + platform::titleOf(choice) + QStringLiteral(".svg"));
    };
    views::SettingsView page(settings, {}, panels(QStringLiteral("x.json")));
    page.resize(1000, 900);
    page.show();
    // Each wallpaper change is refused here, and the show is started before its editor is built,
    // so the pictures can include the failure.
    model::WallpaperSlideshow slideshow(defaults, [](const QString&) { return std::optional(QStringLiteral("The desktop refused the wallpaper setting.")); });
    slideshow.addPaths({u"/home/u/Pictures/Lake at dawn.jpg"_qs, u"/home/u/Pictures/Ridge.png"_qs});
    slideshow.start();
    views::WallpaperSlideshowView editor(slideshow, {});
    editor.resize(560, 420);
    editor.show();
    for (const bool dark : {false, true}) {
        // The widgets stay alive while the palette changes, so the dark pictures also show whether
        // they follow a switch at run time.
        QApplication::setPalette(appearance(dark));
        const QString tone = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        for (const char* category : {"Advanced", "About", "Appearance"}) {
            page.setCategory(QString::fromLatin1(category));
            QCoreApplication::processEvents();
            saveScreenshot(page, QStringLiteral("settings-system-") + QString::fromLatin1(category).toLower() + tone);
        }
        QCoreApplication::processEvents();
        saveScreenshot(editor, QStringLiteral("wallpaper-slideshow") + tone);
    }
    // The palette belongs to the whole application and would carry over into later tests.
    QApplication::setPalette(appearance(false));
}

} // namespace
