#pragma once
// The root folder of one cloud provider: a folder the user saved, or one
// found at the fixed places in the home folder.
//
// The saved list is JSON data in the user default "cloudProviderFoldersV1",
// written by the settings service; this type only reads it. Plain value;
// the static reads are blocking and safe from any thread; nothing is cached.

#include "platform/json.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::shared {

struct CloudProviderFolder {
    QString name;
    QUrl url;
    std::optional<QUrl> application;

    CloudProviderFolder() = default;
    CloudProviderFolder(QString name, QUrl url, std::optional<QUrl> application = std::nullopt)
        : name(std::move(name))
        , url(std::move(url))
        , application(std::move(application))
    {
    }

    // The root's path: two entries with the same path are the same root.
    QString id() const { return pathOf(url); }

    friend bool operator==(const CloudProviderFolder&, const CloudProviderFolder&) = default;

    // {"name", "url", "application"?}; name and url required.
    static CloudProviderFolder fromJson(const platform::Json& json);
    platform::Json toJson() const;

    static constexpr char defaultsKey[] = "cloudProviderFoldersV1";

    // The saved folders in stored order, read anew from the standard user
    // defaults. Missing, non-data or undecodable values (one bad element is
    // enough) give an empty list.
    static std::vector<CloudProviderFolder> registered();
    static std::vector<CloudProviderFolder> registered(const platform::UserDefaults& defaults);

    // Every root: iCloud Drive and the provider folders under
    // home/Library/CloudStorage where they exist, the conventional Linux
    // places, then the saved folders (a saved folder replaces a found one
    // with the same path), sorted by name in the standard name order
    // (stable). Never fails.
    static std::vector<CloudProviderFolder> detected(const QUrl& home);
    static std::vector<CloudProviderFolder> detected(const QUrl& home, const std::vector<CloudProviderFolder>& saved);

    // The sync folders that Linux clients keep by convention: "Nextcloud"
    // and "ownCloud" in the home folder (their clients' default folders)
    // where they are folders, and every rclone mount inside the home folder,
    // named by its last path component. mountTable: the kernel's table, or
    // a copy of its form.
    static std::vector<CloudProviderFolder> conventional(
        const QString& homePath, const QString& mountTable = QStringLiteral("/proc/self/mountinfo"));

    // What decides which provider holds an item: the saved folders, then
    // the conventional places.
    static std::vector<CloudProviderFolder> providerRoots(const QString& homePath);

    // Home-relative places of the provider folders.
    static QString iCloudDrivePath(const QString& home); // Library/Mobile Documents/com~apple~CloudDocs
    static QString cloudStoragePath(const QString& home); // Library/CloudStorage
    static QString mobileDocumentsPath(const QString& home); // Library/Mobile Documents

    // The path of a URL as path comparisons use it: the decoded path without
    // a trailing "/" (except for the root itself).
    static QString pathOf(const QUrl& url);
};

} // namespace tarnwick::shared
