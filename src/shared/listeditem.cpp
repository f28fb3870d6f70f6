#include "shared/listeditem.h"

#include "platform/appfolders.h"
#include "platform/contenttypes.h"
#include "platform/filestatus.h"
#include "platform/hiddenfiles.h"
#include "platform/tagattribute.h"
#include "platform/userdefaults.h"

namespace tarnwick::shared {

namespace {

// The path the file system is asked about: trailing separators dropped so
// that a link named with a trailing "/" is not followed.
QString statPath(const QUrl& url)
{
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString lastComponent(const QUrl& url)
{
    const QString path = url.path(QUrl::FullyDecoded);
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    if (end == 0)
        return path.isEmpty() ? QString() : QStringLiteral("/");
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

QString fileKind(const QString& name)
{
    const QString description = platform::ContentTypes::descriptionForFileName(name);
    return description.isEmpty() ? QStringLiteral("File") : description;
}

} // namespace

ListingContext::ListingContext(const QString& folderPath)
    : m_folderPath(folderPath)
    , m_hiddenNames(platform::HiddenFiles::readList(folderPath))
    , m_cloudFolders(CloudProviderFolder::registered())
    , m_homePath(platform::AppFolders::home())
{
}

ListedItem ListedItem::fromUrl(const QUrl& url)
{
    return fromUrl(url, ListingContext(folderOf(statPath(url))));
}

ListedItem ListedItem::fromUrl(const QUrl& url, const ListingContext& context)
{
    const QString path = statPath(url);
    const platform::FileStatus status = platform::fileStatus(path);

    ListedItem item;
    item.m_url = url.adjusted(QUrl::NormalizePathSegments);
    item.m_name = lastComponent(url);
    item.m_isDirectory = status.isDirectory();
    item.m_isPackage = item.m_isDirectory && platform::isPackage(path);
    item.m_isSymbolicLink = status.isSymbolicLink();
    item.m_isHidden = platform::HiddenFiles::isHidden(item.m_name, context.hiddenNames());
    item.m_size = item.m_isDirectory ? 0 : status.size;
    item.m_modified = status.modified();
    item.m_created = status.created();
    // Folders get the same kind as folders inside archives and on servers;
    // files are described by name only, so a listing never opens them.
    item.m_kind = item.m_isDirectory ? QStringLiteral("Folder") : fileKind(item.m_name);
    auto attributes = platform::TagAttribute::readListingAttributes(path);
    item.m_tags = std::move(attributes.tagNames);
    item.m_cloud = CloudState::read(url, context.cloudFolders(), context.homePath());
    item.m_hasCustomIcon = attributes.hasCustomIcon;
    return item;
}

ListedItem ListedItem::virtualItem(const QUrl& url, const QString& name, bool directory, std::int64_t size,
                                   const std::optional<QDateTime>& modified, bool symbolicLink)
{
    ListedItem item;
    item.m_url = url;
    item.m_name = name;
    item.m_isDirectory = directory;
    item.m_isSymbolicLink = symbolicLink;
    item.m_isHidden = platform::HiddenFiles::hasHiddenName(name);
    item.m_size = size;
    item.m_modified = modified;
    if (directory)
        item.m_kind = QStringLiteral("Folder");
    else
        item.m_kind = pathExtension(name).isEmpty() ? QStringLiteral("File") : fileKind(name);
    return item;
}

QString ListedItem::displayName() const
{
    auto& defaults = platform::UserDefaults::standard();
    const bool showExtensions = defaults.boolean(QStringLiteral("showExtensions")).value_or(true);
    QHash<QString, bool> overrides;
    if (const auto stored = defaults.dictionary(QStringLiteral("extensionVisibility"))) {
        for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
            const auto shown = platform::variantAsBoolean(it.value());
            if (!shown) {
                // One unreadable value voids the whole map.
                overrides.clear();
                break;
            }
            overrides.insert(it.key(), *shown);
        }
    }
    return displayName(showExtensions, overrides);
}

QString ListedItem::displayName(bool showExtensions, const QHash<QString, bool>& overrides) const
{
    if (m_isDirectory && !m_isPackage)
        return m_name;
    if (m_name.startsWith(QLatin1Char('.')))
        return m_name;
    const QString extension = pathExtension(m_name);
    if (extension.isEmpty())
        return m_name;
    bool shown = showExtensions || m_isPackage;
    const auto override = overrides.constFind(extension.toLower());
    if (override != overrides.cend())
        shown = override.value();
    if (shown)
        return m_name;
    const QString stripped = m_name.left(m_name.size() - extension.size() - 1);
    return stripped.isEmpty() ? m_name : stripped;
}

QString pathExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    return name.mid(dot + 1);
}

size_t qHash(const ListedItem& item, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, item.originalLocation().has_value());
    if (item.originalLocation())
        seed = combine(seed, *item.originalLocation());
    seed = combine(seed, item.deleted().has_value());
    if (item.deleted())
        seed = combine(seed, *item.deleted());
    seed = combine(seed, item.url());
    seed = combine(seed, item.name());
    seed = combine(seed, item.isDirectory());
    seed = combine(seed, item.isPackage());
    seed = combine(seed, item.isSymbolicLink());
    seed = combine(seed, item.isHidden());
    seed = combine(seed, qint64(item.size()));
    seed = combine(seed, item.directorySizeCalculated());
    seed = combine(seed, item.modified().has_value());
    if (item.modified())
        seed = combine(seed, *item.modified());
    seed = combine(seed, item.created().has_value());
    if (item.created())
        seed = combine(seed, *item.created());
    seed = combine(seed, item.kind());
    seed = combine(seed, item.tags());
    seed = combine(seed, qHash(item.cloud()));
    return combine(seed, item.hasCustomIcon());
}

namespace ClipboardPaths {

QString format(const QStringList& paths, bool quoted)
{
    if (!quoted)
        return paths.join(QLatin1Char('\n'));
    QStringList lines;
    lines.reserve(paths.size());
    for (QString path : paths) {
        path.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
        lines.append(QLatin1Char('\'') + path + QLatin1Char('\''));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace ClipboardPaths

} // namespace tarnwick::shared
