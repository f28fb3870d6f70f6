#pragma once
// The cloud provider of an item and how far it is synchronised.
//
// Linux has no system sync state for files: no ubiquitous items and no
// dataless flag. read() therefore names the provider from the item's path
// (saved provider folders and the conventional Linux sync folders, then the
// fixed home-relative places) and gives
// `providerLocal` inside a provider folder and `local` elsewhere. classify()
// keeps the full rule for every fact a provider could report.
//
// Plain immutable values; safe from any thread.

#include "platform/json.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace tarnwick::shared {

struct CloudProviderFolder;

enum class CloudAvailability {
    local,
    onlineOnly,
    downloading,
    uploading,
    uploaded,
    downloaded,
    pending,
    conflict,
    error,
    providerLocal,
};

// The status text shown for an availability (an English source text for the
// localization); empty for `local`.
QString label(CloudAvailability availability);
// The symbol name of the badge; empty for `local`.
QString symbol(CloudAvailability availability);

struct CloudState {
    std::optional<QString> provider;
    CloudAvailability availability = CloudAvailability::local;
    bool isICloud = false;
    QString detail;

    bool isCloud() const { return provider.has_value(); }
    // False while the content is not on disk.
    bool canPreview() const
    {
        return availability != CloudAvailability::onlineOnly && availability != CloudAvailability::downloading;
    }

    static CloudState local() { return {}; }

    // Downloading-status values as a provider reports them.
    static constexpr char statusNotDownloaded[] = "NSURLUbiquitousItemDownloadingStatusNotDownloaded";
    static constexpr char statusDownloaded[] = "NSURLUbiquitousItemDownloadingStatusDownloaded";
    static constexpr char statusCurrent[] = "NSURLUbiquitousItemDownloadingStatusCurrent";

    // The sentence added to the label for providers other than iCloud.
    static QString providerSentence();

    // The state of a local item. Reads the saved provider folders and the
    // home folder on every call; never fails.
    static CloudState read(const QUrl& url);
    // The same for a path, with the saved folders and home path read
    // beforehand (for listings, once per folder).
    static CloudState read(
        const QString& path, const std::vector<CloudProviderFolder>& registered, const QString& homePath);

    static CloudState classify(bool isICloud, const std::optional<QString>& provider, bool dataless,
        const std::optional<QString>& status, bool uploading, bool downloading, std::optional<bool> uploaded,
        bool conflict, const std::optional<QString>& error);

    // The provider that holds the item at url, by path: the innermost saved
    // or conventional folder (CloudProviderFolder::providerRoots), else the provider folder under home/Library/CloudStorage
    // ("Cloud provider" for that folder itself), else "iCloud Drive" under
    // home/Library/Mobile Documents, else none.
    static std::optional<QString> providerName(const QUrl& url, const QUrl& home);
    static std::optional<QString> providerName(
        const QString& path, const QString& homePath, const std::vector<CloudProviderFolder>& registered);

    friend bool operator==(const CloudState&, const CloudState&) = default;
};

size_t qHash(const CloudState& state, size_t seed = 0);

} // namespace tarnwick::shared

// Stored by the case name itself.
template <>
struct tarnwick::platform::EnumTitles<tarnwick::shared::CloudAvailability> {
    using E = tarnwick::shared::CloudAvailability;
    static constexpr std::array<std::pair<E, std::string_view>, 10> entries{{
        {E::local, "local"},
        {E::onlineOnly, "onlineOnly"},
        {E::downloading, "downloading"},
        {E::uploading, "uploading"},
        {E::uploaded, "uploaded"},
        {E::downloaded, "downloaded"},
        {E::pending, "pending"},
        {E::conflict, "conflict"},
        {E::error, "error"},
        {E::providerLocal, "providerLocal"},
    }};
};
