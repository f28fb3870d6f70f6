#include "app/tarnwickapp.h"

#include "app/alerts.h"
#include "app/appreports.h"
#include "app/appupdates.h"
#include "app/explorerwindow.h"
#include "app/folderhandler.h"
#include "app/appiconservice.h"
#include "app/desktopcolorscheme.h"
#include "app/instancerestart.h"
#include "model/settings/restart.h"
#include "model/settings/settingsservice.h"
#include "model/system/systemactions.h"
#include "model/system/wallpaperslideshow.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace tarnwick::app {
namespace {

QString text(const QString& english) { return shared::NativeLocalization::text(english); }

} // namespace

TarnwickApp::TarnwickApp()
    : m_delegate(model::SettingsService::shared(), dialogAlerts())
    , m_service([this](const QList<QUrl>& folders) {
        // Handed-over folders show at once, in a new window when the program
        // runs in the background without one.
        if (!m_delegate.model())
            openWindow(QStringLiteral("main"));
        m_delegate.open(folders);
        if (QWidget* window = QApplication::activeWindow()) {
            window->raise();
            window->activateWindow();
        }
    })
{
    connect(&model::SettingsService::shared(), &model::SettingsService::preferencesChanged, this,
        &TarnwickApp::updateTray);
}

TarnwickApp::~TarnwickApp()
{
    // Windows refer to the delegate: they go first.
    for (const QPointer<ExplorerWindow>& window : std::as_const(m_windows))
        delete window.data();
}

QList<QUrl> TarnwickApp::entriesFromArguments(const QStringList& arguments, QStringList* refused)
{
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
        if (argument.isEmpty())
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        QString path;
        if (url.isValid() && url.scheme().toLower() == u"tarnwick") {
            urls << url;
            continue;
        }
        if (url.isValid() && url.scheme() == u"file") {
            // Another machine's file is never a local one: refused as the
            // bus interface refuses it.
            const QString host = url.host();
            const QString local = platform::Paths::urlPath(url);
            if ((!host.isEmpty() && host != u"localhost") || url.hasQuery() || url.hasFragment()
                || !local.startsWith(u'/')) {
                if (refused)
                    *refused << argument;
                continue;
            }
            path = local;
        } else {
            // A name is a name: one starting with ':' is no resource path,
            // so the working folder is joined by hand rather than by QDir.
            path = argument.startsWith(u'/') ? argument : QDir::currentPath() + u'/' + argument;
        }
        // Also folds a leading "//", which a file URL would read as a host.
        urls << platform::Paths::fileUrl(QDir::cleanPath(path));
    }
    return urls;
}

bool TarnwickApp::launch(const QStringList& arguments)
{
    QStringList refused;
    const QList<QUrl> entries = entriesFromArguments(arguments, &refused);
    for (const QString& argument : std::as_const(refused))
        std::fprintf(stderr, "tarnwick: %s is not a file on this computer\n", qPrintable(argument));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && !m_service.publish(bus)) {
        // Another instance runs: it gets the folders (a "tarnwick:" URL as
        // the folder it names) and shows a window.
        QStringList handed;
        for (const QUrl& url : entries) {
            if (url.isLocalFile())
                handed << url.toString(QUrl::FullyEncoded);
            else if (const auto folder = FolderHandler::folder(url))
                handed << folder->toString(QUrl::FullyEncoded);
        }
        if (handOverToRunningInstance(bus, handed))
            return false;
    }
    // The desktop's properties windows come from whichever file manager
    // serves the session; when that is this program, our own sheet opens.
    if (bus.isConnected())
        model::InformationWindows::setDesktop([bus](const std::vector<QUrl>& items) {
            return showPropertiesElsewhere(bus, items, std::chrono::seconds(10));
        });

    // "System" follows the desktop's colour scheme while the program runs.
    auto* scheme = new DesktopColorScheme(bus, QStringLiteral("/usr/bin/gsettings"), this);
    model::SettingsService::shared().setDesktopScheme(scheme->scheme());
    connect(scheme, &DesktopColorScheme::schemeChanged, this,
        [](model::DesktopScheme now) { model::SettingsService::shared().setDesktopScheme(now); });
    model::Restart::install([this] {
        return InstanceRestart::launch(QCoreApplication::applicationFilePath(), [this] {
            // After the settings page has closed and the button's handler returned.
            QTimer::singleShot(0, this, [this] { m_delegate.requestQuit(); });
        });
    });

    // Launch steps: icon, the crash review after launch, then the window.
    applyIcon();
    connect(&model::SettingsService::shared(), &model::SettingsService::appIconChoiceChanged, this,
        &TarnwickApp::applyIcon);
    QTimer::singleShot(0, this, [] { AppReports::shared().checkAfterLaunch(); });
    m_delegate.open(entries);
    openWindow(QStringLiteral("main"));
    updateTray();
    connectSystemActions();
    model::WallpaperSlideshow::shared().resumeIfEnabled();
    return true;
}

void TarnwickApp::applyIcon()
{
    const QIcon icon = AppIconService::image(model::SettingsService::shared().appIconChoice());
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
}

ExplorerWindow* TarnwickApp::openWindow(const QString& group, const QUrl& folder)
{
    m_windows.removeAll(nullptr);
    if (group == u"folder") {
        for (const QPointer<ExplorerWindow>& window : m_windows)
            if (window->initialLocation() == folder) {
                window->show();
                window->raise();
                window->activateWindow();
                return window;
            }
    }
    auto* window = new ExplorerWindow(m_delegate, model::SettingsService::shared(),
        [this](const QString& group, const QUrl& folder) { openWindow(group, folder); },
        group == u"folder" ? folder : QUrl());
    m_windows << window;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void TarnwickApp::updateTray()
{
    const auto& preferences = model::SettingsService::shared().preferences();
    const bool wanted = (preferences.showMenuBarIcon || preferences.closeToBackground)
        && QSystemTrayIcon::isSystemTrayAvailable();
    if (!wanted) {
        if (m_tray)
            m_tray->hide();
        return;
    }
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
        m_tray->setToolTip(text(QStringLiteral("Vostrel")));
        auto* menu = new QMenu;
        connect(this, &QObject::destroyed, menu, &QObject::deleteLater);
        menu->addAction(text(QStringLiteral("Open Vostrel")), this, [this] { openWindow(QStringLiteral("main")); });
        menu->addAction(text(QStringLiteral("Quit Vostrel")), this, [this] { m_delegate.requestQuit(); });
        m_tray->setContextMenu(menu);
    }
    m_tray->show();
}

} // namespace tarnwick::app
