/*
 * Collects the folders that belong to cloud storage providers: those saved in the user defaults as
 * JSON, those found at usual places under the home folder, and rclone mounts inside it. detected()
 * merges these sources into one list sorted by name, in which a saved entry replaces a found one
 * with the same path. Paths are the identity throughout, compared through id(). A missing folder
 * or an undecodable saved list adds no entries and raises no error.
 */
#include "shared/cloudproviderfolder.h"

#include "platform/paths.h"

#include "platform/filestatus.h"
#include "platform/hiddenfiles.h"
#include "platform/mounttable.h"
#include "platform/textmatching.h"
#include "platform/userdefaults.h"

#include "platform/fd.h"

#include <fcntl.h>

#include <algorithm>
#include <iterator>

namespace tarnwick::shared {

namespace {

// The folder's entry names, byte-exact; none when it cannot be read.
QStringList entryNames(const QString& folder)
{
    QStringList names;
    platform::FileDescriptor fd(
        ::open(platform::Paths::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const platform::DirectoryStream stream = platform::DirectoryStream::fromDescriptor(fd);
    if (!stream)
        return names;
    while (const dirent* entry = ::readdir(stream.get())) {
        const char* raw = entry->d_name;
        // Drops only "." and "..". Other names with a leading dot are returned, and detected()
        // decides about them with HiddenFiles.
        if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))
            continue;
        // Decoded within the loop because the next readdir() may overwrite the entry.
        names.append(platform::Paths::decode(raw));
    }
    return names;
}

} // namespace

CloudProviderFolder CloudProviderFolder::fromJson(const platform::Json& json)
{
    return CloudProviderFolder(platform::required<QString>(json, "name"), platform::required<QUrl>(json, "url"),
        platform::optional<QUrl>(json, "application"));
}

// The keys have to stay the ones fromJson() reads, or lists saved earlier no longer decode.
platform::Json CloudProviderFolder::toJson() const
{
    platform::Json json = platform::Json::object();
    platform::put(json, "name", name);
    platform::put(json, "url", url);
    platform::putOptional(json, "application", application);
    return json;
}

std::vector<CloudProviderFolder> CloudProviderFolder::registered()
{
    return registered(platform::UserDefaults::standard());
}

std::vector<CloudProviderFolder> CloudProviderFolder::registered(const platform::UserDefaults& defaults)
{
    const auto data = defaults.data(QString::fromLatin1(defaultsKey));
    if (!data)
        return {};
    try {
        return platform::decodeBytes<std::vector<CloudProviderFolder>>(*data);
    } catch (const platform::DecodingError&) {
        // A decoding failure gives up the whole list, not just the entry that caused it.
        return {};
    }
}

QString CloudProviderFolder::iCloudDrivePath(const QString& home)
{
    return home + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs");
}

QString CloudProviderFolder::cloudStoragePath(const QString& home)
{
    return home + QStringLiteral("/Library/CloudStorage");
}

QString CloudProviderFolder::mobileDocumentsPath(const QString& home)
{
    return home + QStringLiteral("/Library/Mobile Documents");
}

// Trimmed so that the path helpers above can append "/Library/..." to it directly.
QString CloudProviderFolder::pathOf(const QUrl& url)
{
    return platform::Paths::trimmed(platform::Paths::urlPath(url));
}

std::vector<CloudProviderFolder> CloudProviderFolder::conventional(const QString& homePath, const QString& mountTable)
{
    std::vector<CloudProviderFolder> roots;
    for (const QString name : {QStringLiteral("Nextcloud"), QStringLiteral("ownCloud")}) {
        const QString path = homePath + QLatin1Char('/') + name;
        // Links are followed, so a link named "Nextcloud" that leads to a folder counts, unlike
        // the links detected() meets under CloudStorage.
        const auto status = platform::tryFileStatus(path, platform::FollowLinks::yes);
        if (status && status->isDirectory())
            roots.emplace_back(name, platform::Paths::fileUrl(path));
    }
    // The closing slash keeps the prefix test to whole path components: with "/home/ann/", a mount
    // at "/home/anna/drive" does not match, and neither does one on the home folder itself.
    const QString inside = platform::Paths::trimmed(homePath) + QLatin1Char('/');
    for (const platform::MountEntry& mount : platform::MountTable::read(mountTable)) {
        if (mount.type != QLatin1String("fuse.rclone") || !mount.point.startsWith(inside))
            continue;
        // An rclone mount at ~/Nextcloud was already added by the loop above and would otherwise
        // be listed twice.
        if (std::none_of(roots.begin(), roots.end(), [&](const auto& root) { return root.id() == mount.point; }))
            roots.emplace_back(platform::Paths::lastComponent(mount.point), platform::Paths::fileUrl(mount.point));
    }
    return roots;
}

// Registered folders come first, then the conventional ones. Unlike detected(), this neither sorts
// nor drops equal paths, so a folder known both ways appears twice.
std::vector<CloudProviderFolder> CloudProviderFolder::providerRoots(const QString& homePath)
{
    std::vector<CloudProviderFolder> roots = registered();
    std::ranges::move(conventional(homePath), std::back_inserter(roots));
    return roots;
}

std::vector<CloudProviderFolder> CloudProviderFolder::detected(const QUrl& home)
{
    return detected(home, registered());
}

std::vector<CloudProviderFolder> CloudProviderFolder::detected(
    const QUrl& home, const std::vector<CloudProviderFolder>& saved)
{
    const QString homePath = pathOf(home);
    std::vector<CloudProviderFolder> roots;

    const QString iCloud = iCloudDrivePath(homePath);
    // Any entry at this path is enough; its being a folder is not tested.
    if (platform::tryFileStatus(iCloud, platform::FollowLinks::yes))
        roots.emplace_back(QStringLiteral("iCloud Drive"), platform::Paths::fileUrl(iCloud));

    // Hidden entries, entries that are not folders (a link is not one) and
    // entries that vanish meanwhile are skipped.
    const QString storagePath = cloudStoragePath(homePath);
    // Read once for the whole folder and then applied to each name.
    const QSet<QString> hiddenNames = platform::HiddenFiles::readList(storagePath);
    const QStringList names = entryNames(storagePath);
    for (const QString& name : names) {
        if (platform::HiddenFiles::isHidden(name, hiddenNames))
            continue;
        const QString path = storagePath + QLatin1Char('/') + name;
        const auto status = platform::tryFileStatus(path);
        if (status && status->isDirectory())
            roots.emplace_back(name, platform::Paths::fileUrl(path));
    }

    std::ranges::move(conventional(homePath), std::back_inserter(roots));

    for (const CloudProviderFolder& folder : saved) {
        const QString savedPath = folder.id();
        // Saved entries go in last and push out whatever has their path: a folder found as
        // "Dropbox" but saved as "Work" is listed once, as "Work". If two saved entries share a
        // path, the later one remains.
        std::erase_if(roots, [&](const CloudProviderFolder& root) { return root.id() == savedPath; });
        roots.push_back(folder);
    }

    // Stable, so entries whose names compare equal keep the order in which they were gathered,
    // with saved ones after found ones.
    std::stable_sort(roots.begin(), roots.end(), [](const CloudProviderFolder& a, const CloudProviderFolder& b) {
        return platform::TextMatching::localizedStandardCompare(a.name, b.name) < 0;
    });
    return roots;
}

} // namespace tarnwick::shared
