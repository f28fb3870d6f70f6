/*
 * Builds one browser window and keeps it in step with the settings. The constructor makes the
 * services, then the model that uses them, then the menu bar and the shell that display the model,
 * so each stage finds what it needs in place. Views call back through hooks, the model asks for
 * window actions through a signal, and setting changes arrive as signals too. Changing a window
 * flag makes Qt hide the window, so a visible one is shown again, and showEvent therefore guards
 * its one-time work with m_shown.
 */
#include "app/explorerwindow.h"

#include "app/appdelegate.h"
#include "app/appinfo.h"
#include "app/appreports.h"
#include "app/appupdates.h"
#include "app/windowbrowsermodel.h"
#include "model/access/accesssetupmodel.h"
#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "model/window/systemterminal.h"
#include "platform/userdefaults.h"
#include "shared/nativelocalization.h"
#include "views/access/accesssetupview.h"
#include "views/media/mediametadataview.h"
#include "views/dialogs/extractarchiveview.h"
#include "views/dialogs/desktopservices.h"
#include "views/frame/explorerpane.h"
#include "views/look/fileicons.h"
#include "views/look/framestyle.h"
#include "views/places/homeview.h"
#include "views/preview/infopaneview.h"
#include "views/properties/propertiesview.h"
#include "views/properties/virtualpropertiesview.h"
#include "views/settings/shortcutcustomizationview.h"
#include "views/settings/toolbarcustomizationview.h"
#include "views/look/look.h"
#include "views/frame/menubar.h"
#include "views/files/columnbrowser.h"
#include "views/files/picturelayouts.h"
#include "views/preview/previewcontroller.h"
#include "views/frame/shellview.h"
#include "views/frame/tabbar.h"
#include "views/places/trashbrowserview.h"
#include "views/frame/windowchrome.h"

#include <QDesktopServices>
#include <QLocale>
#include <QMenuBar>

namespace tarnwick::app {

namespace {

// The constructor later casts the dialogs and desktop services back to the concrete types chosen
// here in order to set their callbacks, so a different type here has to be matched there.
model::WindowServices desktopServices(QWidget* window)
{
    model::WindowServices services;
    services.dialogs = std::make_shared<views::WidgetDialogs>(window);
    auto desktop = std::make_shared<views::DesktopOpener>();
    services.desktop = desktop;
    services.terminal = std::make_shared<model::SystemTerminal>();
    services.pasteboard = std::make_shared<views::SystemPasteboard>();
    services.textEditing = std::make_shared<views::FocusedTextField>();
    return services;
}

} // namespace

ExplorerWindow::ExplorerWindow(AppDelegate& delegate, model::SettingsService& settings, OpenWindow openWindow,
    const QUrl& initialLocation, QWidget* parent)
    : QMainWindow(parent)
    , m_delegate(delegate)
    , m_settings(settings)
    , m_openWindow(std::move(openWindow))
    , m_initial(initialLocation)
{
    // Closing deletes the object, so a window has to be created with new, and pointers to it end
    // with the close.
    setAttribute(Qt::WA_DeleteOnClose);
    // The keyboard monitor knows browser windows by this exact title.
    setWindowTitle(shared::NativeLocalization::text(QStringLiteral("Vostrel")));
    views::FileIcons::useInstalledTheme();
    views::useFrameStyle();
    views::Look::useSettings(settings);
    views::PictureLayouts::install();
    views::ColumnBrowser::install();

    auto environment = model::WindowEnvironment::standard(desktopServices(this));
    environment.settings = &settings;
    // The cast is unchecked and relies on desktopServices having stored a DesktopOpener. It is
    // taken now because the environment is moved into the model just below.
    const auto desktop = std::static_pointer_cast<views::DesktopOpener>(environment.services.desktop);
    m_window = new model::MainPageViewModel(
        initialLocation.isEmpty() ? std::nullopt : std::optional<QUrl>(initialLocation), std::move(environment), this);
    // The preview's Open button goes through this window's open command.
    desktop->previewHook = [window = QPointer(m_window)](const std::vector<QUrl>& urls) {
        // The shared preview controller is not owned by this window and may still hold the
        // callback after the model is gone; the QPointer is null by then and the button does
        // nothing.
        views::PreviewController::shared().show(urls, [window](const QUrl& url) {
            if (window)
                window->openUrl(url);
        });
    };
    m_browser = new WindowBrowserModel(*m_window, settings, this);

    views::ShellHooks hooks;
    hooks.openWindow = [this](const QUrl& folder) {
        if (m_openWindow)
            m_openWindow(QStringLiteral("folder"), folder);
    };
    // Hooks may use m_window, which exists by now, but not m_shell: that is assigned only once the
    // ShellView constructor has returned.
    hooks.paneCreated = [this](views::ExplorerPane& pane) {
        pane.setHomePage(new views::HomeView(*m_window, pane.pane(), m_settings, [this](const QUrl& folder) {
            if (m_openWindow)
                m_openWindow(QStringLiteral("folder"), folder);
        }));
    };
    hooks.infoPane = [this](model::PaneViewModel& pane) -> QWidget* { return new views::InfoPaneView(*m_window, pane); };
    // Turns a tool request into a new view. A null result means that there is no view for the
    // request.
    hooks.toolView = [this](const model::ToolRequest& request) -> QWidget* {
        if (request.kind == model::ToolKind::trash)
            return new views::TrashBrowserView(*m_window);
        if (request.kind == model::ToolKind::properties)
            return new views::PropertiesView(*m_window, request);
        if (request.kind == model::ToolKind::virtualProperties)
            return new views::VirtualPropertiesView(*m_window, request);
        // Tools close by clearing the model's current tool instead of deleting themselves; the
        // weak pointer covers a call that comes after the model has gone.
        const auto dismiss = [window = QPointer(m_window)] {
            if (window)
                window->setTool(std::nullopt);
        };
        if (request.kind == model::ToolKind::toolbar)
            return new views::ToolbarCustomizationView(m_settings, dismiss, views::JsonPanels::standard());
        if (request.kind == model::ToolKind::shortcuts)
            return new views::ShortcutCustomizationView(m_settings, dismiss, views::JsonPanels::standard());
        if (request.kind == model::ToolKind::extract)
            return new views::ExtractArchiveView(*m_window, request, dismiss);
        // The URL list is tested first because front() on an empty vector is undefined; such a
        // request falls through to null.
        if (request.kind == model::ToolKind::mediaMetadata && !request.urls.empty())
            return new views::MediaMetadataView(*m_window, request.urls.front());
        return nullptr;
    };
    // The menu bar first: the shell counts its height into the window's minimum.
    model::MenuBarHooks menus;
    menus.newWindow = [this] {
        if (m_openWindow)
            m_openWindow(QStringLiteral("main"), {});
    };
    menus.quit = [this] { m_delegate.requestQuit(); };
    menus.reportBug = [] { AppReports::shared().bug(); };
    menus.checkForUpdates = [] { AppUpdates::shared().check(); };
    menus.checkingForUpdates = [] { return AppUpdates::shared().checking(); };
    new views::WindowMenuBar(*menuBar(), *m_window, settings, std::move(menus));
    m_shell = new views::ShellView(*m_window, settings, std::move(hooks), this);
    setCentralWidget(m_shell);
    // The checked cast skips this step if the dialogs are of another type. The callback lives in a
    // service that the model holds, and the shell is deleted before the model, hence the QPointer.
    if (auto dialogs = std::dynamic_pointer_cast<views::WidgetDialogs>(m_window->services().dialogs))
        dialogs->refocus = [shell = QPointer(m_shell)] {
            if (shell)
                shell->focusActivePane();
        };
    // As a child of the shell, the sheet is deleted together with it and so before the model it
    // refers to.
    new views::AccessSetupSheet(*m_window, m_settings.defaults(), m_shell);
    m_grips = new views::FrameGrips(this);
    m_grips->addMoveArea(m_shell->tabBar());
    resize(1280, 800);

    connect(m_window, &model::MainPageViewModel::windowRequested, this, &ExplorerWindow::handleRequest);

    // The signals report later changes only, so the current values are applied directly once. The
    // window is still hidden here, so applyControlStyle sets the flag without showing it.
    applyLanguage();
    applyControlStyle();
    connect(&m_settings, &model::SettingsService::languageChanged, this, &ExplorerWindow::applyLanguage);
    connect(&m_settings, &model::SettingsService::windowControlStyleChanged, this, &ExplorerWindow::applyControlStyle);
}

// Both shell and model are children of the window, and QObject's own cleanup would not guarantee
// this order. Deleting the shell here also takes it off the child list, so it is not deleted
// twice.
ExplorerWindow::~ExplorerWindow()
{
    // The shell's views refer to the model: they go first.
    delete m_shell;
}

QString ExplorerWindow::language(const model::SettingsService& settings)
{
    if (settings.language() != u"System")
        return settings.language();
    const QStringList preferred = QLocale::system().uiLanguages();
    return preferred.isEmpty() ? QStringLiteral("en") : preferred.first();
}

void ExplorerWindow::applyLanguage()
{
    // Two letters decide the direction: "he-IL" becomes "he" and gives right to left, "en-US"
    // becomes "en" and gives left to right. The locale below receives the whole code and so keeps
    // the region.
    const QString code = language(m_settings).left(2);
    const bool rightToLeft = code == u"ar" || code == u"fa" || code == u"he";
    setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    setLocale(QLocale(language(m_settings)));
}

void ExplorerWindow::handleRequest(model::MainPageViewModel::WindowRequest request)
{
    using Request = model::MainPageViewModel::WindowRequest;
    switch (request) {
    case Request::keepOnTop: {
        // Visibility is read before the flag changes, because setWindowFlag hides the window; read
        // afterwards it would be false and the window would stay hidden.
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, !windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        if (visible)
            show();
        break;
    }
    case Request::fullScreen:
        // The exclusive or flips the full-screen bit alone, so a maximized window (2) becomes 6
        // and returns to 2, still maximized.
        setWindowState(windowState() ^ Qt::WindowFullScreen);
        break;
    case Request::help: {
        const QUrl page(QString::fromUtf8(AppInfo::helpPage), QUrl::StrictMode);
        // An empty or malformed address has no https scheme, so the desktop is not asked and the
        // alert appears; it also appears when the desktop cannot open the page.
        if (page.scheme() != u"https" || !QDesktopServices::openUrl(page))
            m_window->alert(QStringLiteral("Help is unavailable"),
                QStringLiteral("This copy of Vostrel names no documentation page."));
        break;
    }
    }
}

void ExplorerWindow::applyControlStyle()
{
    // The "windows" style draws its own buttons in the tab bar on a
    // frameless window; the other keeps the desktop's frame and buttons.
    const bool frameless = m_settings.windowControlStyle() == model::WindowControlStyle::windows;
    // Leaving early when the flag already matches spares the window a needless hide and show.
    if (windowFlags().testFlag(Qt::FramelessWindowHint) == frameless)
        return;
    const bool visible = isVisible();
    setWindowFlag(Qt::FramelessWindowHint, frameless);
    if (visible)
        show();
}

void ExplorerWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Registration runs on each show event, including those caused by a flag change; the steps
    // after the m_shown test run once per window.
    m_delegate.registerWindow(this, m_browser);
    if (m_shown)
        return;
    m_shown = true;
    // The first window of the process greets a user who never finished the
    // access sheet.
    if (model::AccessSetupGate::shared().offer(m_settings.defaults()))
        m_window->setShowAccessSetup(true);
    m_settings.applyAppearance();
    m_delegate.installKeyboardMonitor();
    // The callback captures a copy of the function and not this window, so it still works after
    // the window closes. Each window shown for the first time replaces the previous callback.
    OpenWindow open = m_openWindow;
    m_delegate.openFolderWindow = [open](const QUrl& folder) { open(QStringLiteral("folder"), folder); };
}

} // namespace tarnwick::app
