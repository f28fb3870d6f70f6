#pragma once
// The cloud accounts tool of a window: the cloud-provider root folders
// found in the home folder and the ones the user saved, with what a row
// offers (open the folder in a new tab, its cloud status, the provider's
// application) and the edits of the saved list, which the settings service
// stores. Accounts and sync settings stay with each provider's own
// application: nothing here moves, deletes or unlinks anything.
//
// A provider's application is a desktop entry of an applications folder,
// kept as the entry file's URL; it is started through the desktop's own
// launcher with an argument list, never through a shell, and only while an
// applications folder still installs that entry.
//
// Thread: main thread. The list is found again only on refresh() and after
// every edit; the application list and the launch are looked up off the
// main thread.

#include "shared/cloudproviderfolder.h"

#include <QObject>
#include <QString>

#include <vector>

namespace tarnwick::model {

class MainPageViewModel;
class SettingsService;

class CloudProvidersModel : public QObject {
    Q_OBJECT
public:
    // The desktop's online-accounts settings, in order of preference.
    static const QStringList accountSettingsEntries;

    CloudProvidersModel(MainPageViewModel& window, SettingsService& settings, QString homePath,
        QObject* parent = nullptr);

    const std::vector<shared::CloudProviderFolder>& providers() const { return m_providers; }
    // Whether the saved list holds a folder with this path.
    bool isSaved(const shared::CloudProviderFolder& folder) const;
    // Whether anything exists at the folder's path now.
    static bool isConnected(const shared::CloudProviderFolder& folder);

    void refresh();

    // A new tab at the folder; the tool closes.
    void openFolder(const shared::CloudProviderFolder& folder);
    // The cloud status tool for the folder in place of this one.
    void showStatus(const shared::CloudProviderFolder& folder);
    // Starts the folder's application; nothing when it is no longer
    // installed.
    void manageAccount(const shared::CloudProviderFolder& folder);
    // The installed applications to choose from; the choice is saved with
    // the folder.
    void chooseApplication(const shared::CloudProviderFolder& folder);
    // A folder panel, then a name prompt; the folder is saved under the
    // name as typed.
    void addFolder();
    // Every saved folder with this path goes; found folders stay listed.
    void removeSaved(const shared::CloudProviderFolder& folder);
    // Replaces any saved folder with the same path and appends this one.
    void save(const shared::CloudProviderFolder& folder);

    // Whether the desktop has an online-accounts settings page to open;
    // known once the look-up started by the constructor ended.
    bool hasAccountSettings() const { return !m_accountSettings.isEmpty(); }
    void openAccountSettings();

signals:
    void changed();

private:
    MainPageViewModel& m_window;
    SettingsService& m_settings;
    QString m_homePath;
    std::vector<shared::CloudProviderFolder> m_providers;
    // The desktop file ID without ".desktop"; empty: none.
    QString m_accountSettings;
};

} // namespace tarnwick::model
