#include "app/explorerwindow.h"

#include "app/appdelegate.h"
#include "app/folderbrowser.h"
#include "model/settingsservice.h"
#include "shared/nativelocalization.h"

#include <QLocale>

namespace tarnwick::app {

ExplorerWindow::ExplorerWindow(AppDelegate& delegate, model::SettingsService& settings, OpenWindow openWindow,
    const QUrl& initialLocation, QWidget* parent)
    : QMainWindow(parent)
    , m_delegate(delegate)
    , m_settings(settings)
    , m_openWindow(std::move(openWindow))
    , m_initial(initialLocation)
    , m_model(new FolderBrowserModel(initialLocation, this))
    , m_browser(new FolderBrowser(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The keyboard monitor knows browser windows by this exact title.
    setWindowTitle(shared::NativeLocalization::text(QStringLiteral("Vostrel")));
    resize(1100, 760);
    setCentralWidget(m_browser);
    m_model->attach(m_browser);
    applyLanguage();
    connect(&m_settings, &model::SettingsService::languageChanged, this, &ExplorerWindow::applyLanguage);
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
    const QString code = language(m_settings).left(2);
    const bool rightToLeft = code == u"ar" || code == u"fa" || code == u"he";
    setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    setLocale(QLocale(language(m_settings)));
}

void ExplorerWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    m_delegate.registerWindow(this, m_model);
    if (m_shown)
        return;
    m_shown = true;
    m_settings.applyAppearance();
    m_delegate.installKeyboardMonitor();
    OpenWindow open = m_openWindow;
    m_delegate.openFolderWindow = [open](const QUrl& folder) { open(QStringLiteral("folder"), folder); };
}

} // namespace tarnwick::app
