/*
 * Joins detected and saved cloud folders into one list and turns row actions into window calls,
 * dialogs or edits of the settings. refresh() rebuilds the list; save() and removeSaved() write
 * the settings first and refresh afterwards, so the list reflects what was stored. Application
 * look-ups run on the work pool and continue on this object's thread, while dialog answers go
 * through a QPointer, since the model may be gone by then. Saved folders are matched by id(), so
 * the name plays no part.
 */
#include "model/cloud/cloudprovidersmodel.h"

#include "model/settings/settingsservice.h"
#include "model/window/mainpageviewmodel.h"
#include "platform/desktopapplications.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "shared/nativelocalization.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace tarnwick::model {

using shared::CloudProviderFolder;
namespace Apps = platform::DesktopApplications;

namespace {

QString text(const char* english)
{
    return shared::NativeLocalization::text(QString::fromUtf8(english));
}

// The desktop file ID as openApplication takes it.
QString stem(const QString& id)
{
    // ".desktop" has 8 characters, so "kcm_kaccounts.desktop" becomes "kcm_kaccounts"; an ID
    // without the ending passes unchanged.
    return id.endsWith(QLatin1String(".desktop")) ? id.chopped(8) : id;
}

} // namespace

const QStringList CloudProvidersModel::accountSettingsEntries = {
    QStringLiteral("gnome-online-accounts-panel.desktop"),
    QStringLiteral("kcm_kaccounts.desktop"),
};

CloudProvidersModel::CloudProvidersModel(
    MainPageViewModel& window, SettingsService& settings, QString homePath, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_settings(settings)
    , m_homePath(std::move(homePath))
{
    refresh();
    // This just announces the change: isSaved() reads the settings afresh, but providers() keeps
    // its list until the next refresh().
    connect(&settings, &SettingsService::cloudFoldersChanged, this, &CloudProvidersModel::changed);
    // The worker touches no member of this object, just the static list, and the first installed
    // entry wins; an empty result means none. The continuation is bound to `this`, so it is
    // dropped if the model is destroyed first.
    QtConcurrent::run(platform::workPool(), [] {
        for (const QString& id : accountSettingsEntries)
            if (Apps::byId(id))
                return stem(id);
        return QString();
    }).then(this, [this](const QString& id) {
        m_accountSettings = id;
        emit changed();
    });
}

bool CloudProvidersModel::isSaved(const CloudProviderFolder& folder) const
{
    const QString path = folder.id();
    const auto& saved = m_settings.cloudFolders();
    return std::any_of(saved.begin(), saved.end(), [&](const CloudProviderFolder& entry) { return entry.id() == path; });
}

bool CloudProvidersModel::isConnected(const CloudProviderFolder& folder)
{
    // Links are followed, so a dangling link counts as not connected.
    return platform::tryFileStatus(folder.id(), platform::FollowLinks::yes).has_value();
}

void CloudProvidersModel::refresh()
{
    m_providers = CloudProviderFolder::detected(platform::Paths::fileUrl(m_homePath), m_settings.cloudFolders());
    emit changed();
}

void CloudProvidersModel::openFolder(const CloudProviderFolder& folder)
{
    m_window.newTab(folder.url);
    m_window.setTool(std::nullopt);
}

void CloudProvidersModel::showStatus(const CloudProviderFolder& folder)
{
    ToolRequest request;
    request.id = QUuid::createUuid();
    request.kind = ToolKind::cloud;
    request.urls = {folder.url};
    request.directory = folder.url;
    request.initialPage = QStringLiteral("General");
    request.chooseExtractionDestination = true;
    m_window.setTool(request);
}

void CloudProvidersModel::manageAccount(const CloudProviderFolder& folder)
{
    if (!folder.application)
        return;
    // The path is taken out here so that the worker needs neither the folder nor the model.
    const QString entry = platform::Paths::localPath(*folder.application);
    // Only an entry that an applications folder installs is started: a
    // desktop entry lying anywhere else could be a file someone dropped to
    // be run.
    QtConcurrent::run(platform::workPool(), [entry] { return Apps::atPath(entry); })
        .then(this, [this](const std::optional<platform::DesktopApplication>& application) {
            if (application)
                m_window.openApplication(stem(application->id));
        });
}

void CloudProvidersModel::chooseApplication(const CloudProviderFolder& folder)
{
    const auto dialogs = m_window.services().dialogs;
    if (!dialogs)
        return;
    QtConcurrent::run(platform::workPool(), [] { return Apps::all(); })
        .then(this, [this, dialogs, folder](const std::vector<platform::DesktopApplication>& applications) {
            const QString title = folder.application ? text("Change provider app…") : text("Choose provider app…");
            dialogs->chooseApplication(title, applications,
                [self = QPointer(this), folder](const std::optional<platform::DesktopApplication>& chosen) {
                    if (!self || !chosen)
                        return;
                    // A copy with the new application goes to save(), which replaces the saved
                    // entry of the same path. A folder that was merely detected becomes a saved
                    // one this way.
                    CloudProviderFolder changed = folder;
                    changed.application = platform::Paths::fileUrl(chosen->entryPath);
                    self->save(changed);
                });
        });
}

void CloudProvidersModel::addFolder()
{
    const auto dialogs = m_window.services().dialogs;
    if (!dialogs)
        return;
    dialogs->choose(text("Add cloud folder…"), true, std::nullopt,
        [self = QPointer(this), dialogs](const std::optional<QUrl>& chosen) {
            // Cancelling this panel or the name prompt saves nothing, and neither does an empty
            // name.
            if (!self || !chosen)
                return;
            const QUrl url = *chosen;
            dialogs->promptName(text("Cloud folder name"),
                platform::Paths::lastComponent(platform::Paths::localPath(url)), text("Add"),
                [self, url](const std::optional<QString>& name) {
                    if (self && name && !name->isEmpty())
                        self->save(CloudProviderFolder(*name, url));
                });
        });
}

void CloudProvidersModel::removeSaved(const CloudProviderFolder& folder)
{
    auto saved = m_settings.cloudFolders();
    const QString path = folder.id();
    std::erase_if(saved, [&](const CloudProviderFolder& entry) { return entry.id() == path; });
    m_settings.setCloudFolders(std::move(saved));
    refresh();
}

void CloudProvidersModel::save(const CloudProviderFolder& folder)
{
    auto saved = m_settings.cloudFolders();
    const QString path = folder.id();
    // Saving A into [A, B] gives [B, A]: the old entry is dropped and the new one appended, so an
    // edited folder moves to the end. The shortened list is stored and read back in between, so
    // the append builds on what the settings hold at that point.
    std::erase_if(saved, [&](const CloudProviderFolder& entry) { return entry.id() == path; });
    m_settings.setCloudFolders(saved);
    saved = m_settings.cloudFolders();
    saved.push_back(folder);
    m_settings.setCloudFolders(std::move(saved));
    refresh();
}

void CloudProvidersModel::openAccountSettings()
{
    // Empty until the constructor's look-up has ended, and afterwards too if no entry was
    // installed; nothing is opened then.
    if (!m_accountSettings.isEmpty())
        m_window.openApplication(m_accountSettings);
}

} // namespace tarnwick::model
