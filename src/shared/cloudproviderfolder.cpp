#include "shared/cloudproviderfolder.h"

#include "platform/paths.h"

#include "platform/filestatus.h"
#include "platform/hiddenfiles.h"
#include "platform/textmatching.h"
#include "platform/userdefaults.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace tarnwick::shared {

CloudProviderFolder CloudProviderFolder::fromJson(const platform::Json& json)
{
    return CloudProviderFolder(platform::required<QString>(json, "name"), platform::required<QUrl>(json, "url"),
        platform::optional<QUrl>(json, "application"));
}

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

QString CloudProviderFolder::pathOf(const QUrl& url)
{
    return platform::Paths::trimmed(url.path(QUrl::FullyDecoded));
}

std::vector<CloudProviderFolder> CloudProviderFolder::detected(const QUrl& home)
{
    const QString homePath = pathOf(home);
    std::vector<CloudProviderFolder> roots;

    const QString iCloud = iCloudDrivePath(homePath);
    if (QFileInfo::exists(iCloud))
        roots.emplace_back(QStringLiteral("iCloud Drive"), QUrl::fromLocalFile(iCloud));

    // Hidden entries, entries that are not folders (a link is not one) and
    // entries that vanish meanwhile are skipped.
    const QString storagePath = cloudStoragePath(homePath);
    const QDir storage(storagePath);
    const QSet<QString> hiddenNames = platform::HiddenFiles::readList(storagePath);
    const QStringList names
        = storage.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        if (platform::HiddenFiles::isHidden(name, hiddenNames))
            continue;
        const QString path = storagePath + QLatin1Char('/') + name;
        const auto status = platform::tryFileStatus(path);
        if (status && status->isDirectory())
            roots.emplace_back(name, QUrl::fromLocalFile(path));
    }

    for (const CloudProviderFolder& saved : registered()) {
        const QString savedPath = saved.id();
        std::erase_if(roots, [&](const CloudProviderFolder& root) { return root.id() == savedPath; });
        roots.push_back(saved);
    }

    std::stable_sort(roots.begin(), roots.end(), [](const CloudProviderFolder& a, const CloudProviderFolder& b) {
        return platform::TextMatching::localizedStandardCompare(a.name, b.name) < 0;
    });
    return roots;
}

} // namespace tarnwick::shared
