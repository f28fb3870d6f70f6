/*
 * Fills the shared SystemActions object with the program's fixed facts and with callbacks, so that
 * model code can reach application services without depending on them. The callbacks look up their
 * service or window state when called, not when set. Those for quitting and for folders capture
 * this TarnwickApp and may run only while it lives.
 */
#include "app/tarnwickapp.h"

#include "app/alerts.h"
#include "app/appiconservice.h"
#include "app/appinfo.h"
#include "app/appreports.h"
#include "app/appupdates.h"
#include "model/system/systemactions.h"
#include "platform/desktopentry.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"

#include <QApplication>

namespace tarnwick::app {

void TarnwickApp::connectSystemActions()
{
    using shared::NativeLocalization;
    auto& actions = model::SystemActions::shared();
    actions.version = QString::fromLatin1(AppInfo::version);
    actions.packagedReleaseSite = QString::fromUtf8(AppInfo::packagedReleaseSite);
    actions.desktopId = QString::fromLatin1(AppInfo::desktopEntry);
    actions.executable = QCoreApplication::applicationFilePath();
    actions.iconImage = [](model::AppIconChoice choice) { return AppIconService::image(choice); };
    actions.reportBug = [] { AppReports::shared().bug(); };
    actions.checkForUpdates = [] { AppUpdates::shared().check(); };
    actions.checkingForUpdates = [] { return AppUpdates::shared().checking(); };
    // Passes the signal on as the actions' own; the unique connection keeps a repeated call from
    // delivering it twice.
    connect(&AppUpdates::shared(), &AppUpdates::checkingChanged, &actions, &model::SystemActions::checkingChanged,
        Qt::UniqueConnection);
    actions.applyIconEverywhere = [](model::AppIconChoice choice) { SystemAppIconService::prepare(choice); };
    actions.previousIconError = [] { return SystemAppIconService::previousError(); };
    actions.installedIconChoice = []() -> std::optional<model::AppIconChoice> {
        try {
            const auto entry = platform::DesktopEntry::snapshotOf(SystemAppIconService::desktopEntryPath());
            // The first line with the key decides. The key is 23 characters and sizeof counts its
            // terminating null as well, hence the minus one.
            for (const QByteArray& line : entry.bytes.split('\n'))
                if (line.startsWith("X-Tarnwick-Icon-Choice="))
                    return platform::enumFromTitle<model::AppIconChoice>(
                        QString::fromUtf8(line.mid(int(sizeof "X-Tarnwick-Icon-Choice=") - 1).trimmed()));
        } catch (const platform::Error&) {
        }
        // Reached when no line has the key or when a platform::Error was thrown, for instance
        // while taking the snapshot.
        return std::nullopt;
    };
    actions.quit = [this] { m_delegate.requestQuit(); };
    actions.activeFolder = [this] {
        const BrowserModel* model = m_delegate.model();
        return model ? model->currentFolder() : QUrl();
    };
    actions.openFolder = [this](const QUrl& folder) {
        // The delegate has no model while no window is there to show the folder, so a main window
        // is opened first.
        if (!m_delegate.model())
            openWindow(QStringLiteral("main"));
        m_delegate.open({folder});
    };
    actions.alert = [](const QString& title, const QString& message) {
        // Callers pass the untranslated texts; both are looked up here.
        dialogAlerts().run({NativeLocalization::text(title), NativeLocalization::text(message), {}});
    };
}

} // namespace tarnwick::app
