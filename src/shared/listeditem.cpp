#include "shared/listeditem.h"

#include "platform/appfolders.h"
#include "platform/contenttypes.h"
#include "platform/filestatus.h"
#include "platform/hiddenfiles.h"
#include "platform/paths.h"
#include "platform/tagattribute.h"
#include "platform/textmatching.h"
#include "platform/userdefaults.h"

#include <QMimeDatabase>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_set>

namespace tarnwick::shared {

namespace {

bool hasDotSegments(const QString& path)
{
    for (qsizetype at = path.indexOf(QLatin1String("/.")); at >= 0; at = path.indexOf(QLatin1String("/."), at + 1)) {
        const qsizetype next = at + 2;
        if (next == path.size() || path.at(next) == QLatin1Char('/'))
            return true;
        if (path.at(next) == QLatin1Char('.') && (next + 1 == path.size() || path.at(next + 1) == QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

namespace detail {

namespace {

// Kinds of file names, shared by every item whose name ends the same way.
//
// The MIME database matches a name by its literal patterns ("CMakeLists.txt"),
// then by suffix patterns ("*.txt", "*.tar.gz"), and only when neither
// matched by the complex ones ("README*"). So every name that is no literal
// and whose text after some dot is a lower-case suffix pattern has the kind
// of any other such name with the same text after the first dot. The patterns
// are read once, at the first name, from the database's pattern lists; only
// without those are they gathered off the listing threads, and until then
// every name is looked up directly.
class KindCache {
public:
    static KindCache& instance()
    {
        static KindCache cache;
        return cache;
    }

    // The database is touched first so that it is built before this cache
    // and so outlives it: the destructor joins the loader, which uses it.
    KindCache() { QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")); }
    ~KindCache()
    {
        if (m_loader.joinable())
            m_loader.join();
        delete m_patterns.load();
    }

    const QString& kind(const QString& name)
    {
        const Patterns* patterns = m_patterns.load(std::memory_order_acquire);
        if (!patterns) {
            startLoading();
            patterns = m_patterns.load(std::memory_order_acquire);
            if (!patterns)
                return lookUp(name);
        }
        const qsizetype dot = name.indexOf(QLatin1Char('.'));
        if (dot < 0 && !patterns->mayMatchDotless(name))
            return unmatchedKind(name);
        if (dot <= 0 || dot + 1 == name.size())
            return lookUp(name);
        if (!patterns->sharesSuffixKind(name, dot))
            return lookUp(name);
        const QString key = name.sliced(dot + 1);
        {
            std::shared_lock lock(m_mutex);
            const auto found = m_byKey.constFind(key);
            if (found != m_byKey.cend())
                return *found.value();
        }
        const QString& kind = lookUp(name);
        std::unique_lock lock(m_mutex);
        m_byKey.insert(key, &kind);
        return kind;
    }

    void waitUntilLoaded()
    {
        startLoading();
        std::unique_lock lock(m_loadMutex);
        m_loaded.wait(lock, [this] { return m_patterns.load() != nullptr; });
    }

private:
    struct Patterns {
        QSet<QString> literals; // whole names, lower case
        QStringList suffixTexts; // owners of the views below
        std::unordered_set<std::u16string_view> dotSuffixes; // "txt", "tar.gz"
        QStringList otherSuffixes; // "~", ",v": suffix patterns without a leading dot
        // The complex patterns that a name without a dot could meet
        // ("README*", "[Mm]akefile"), matched regardless of case: the
        // database compiles such a pattern anew for every name it is asked.
        std::vector<QRegularExpression> dotlessPatterns;
        mutable std::mutex dotlessMutex;

        // False only when no pattern can match the name, which then has the
        // database's default type like every other such name.
        bool mayMatchDotless(const QString& name) const
        {
            const QString lower = name.toLower();
            if (literals.contains(lower))
                return true;
            for (const QString& suffix : otherSuffixes)
                if (lower.endsWith(suffix))
                    return true;
            std::lock_guard lock(dotlessMutex);
            return std::any_of(dotlessPatterns.begin(), dotlessPatterns.end(),
                [&](const QRegularExpression& pattern) { return pattern.match(name).hasMatch(); });
        }

        // Suffixes are compared in the name's own case: a pattern may be
        // case-sensitive though written in lower case, and then only a name
        // that spells it the same is sure to meet it.
        bool sharesSuffixKind(const QString& name, qsizetype firstDot) const
        {
            const QString lower = name.toLower();
            if (literals.contains(lower))
                return false;
            for (const QString& suffix : otherSuffixes)
                if (lower.endsWith(suffix))
                    return false;
            for (qsizetype dot = firstDot; dot >= 0; dot = name.indexOf(QLatin1Char('.'), dot + 1)) {
                const QStringView rest = QStringView(name).sliced(dot + 1);
                if (dotSuffixes.contains(std::u16string_view(rest.utf16(), size_t(rest.size()))))
                    return true;
            }
            return false;
        }
    };

    // The kind of one name, as the one shared copy of that text: a listing
    // of many names the cache cannot key keeps one copy per kind, not per
    // item.
    const QString& lookUp(const QString& name)
    {
        return internedKind(platform::ContentTypes::descriptionForFileName(name));
    }

    // Every name that no pattern matches has the one default kind: looked up
    // once, for the first of them.
    const QString& unmatchedKind(const QString& name)
    {
        std::call_once(m_unmatchedOnce, [&] { m_unmatched = &lookUp(name); });
        return *m_unmatched;
    }

    static bool isWildcard(QChar c) { return c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('['); }

    static Patterns* fromPatterns(const QStringList& globs)
    {
        auto* patterns = new Patterns;
        for (const QString& pattern : globs) {
            if (std::none_of(pattern.begin(), pattern.end(), isWildcard)) {
                patterns->literals.insert(pattern.toLower());
                continue;
            }
            const QString suffix = pattern.sliced(1);
            if (!pattern.startsWith(QLatin1Char('*')) || std::any_of(suffix.begin(), suffix.end(), isWildcard)) {
                // Complex: only consulted when no suffix matched. A literal
                // dot outside brackets keeps it from names without one.
                if (!pattern.contains(QLatin1Char('.')) || pattern.contains(QLatin1Char('['))) {
                    QRegularExpression compiled(QRegularExpression::wildcardToRegularExpression(pattern),
                        QRegularExpression::CaseInsensitiveOption);
                    compiled.optimize();
                    patterns->dotlessPatterns.push_back(std::move(compiled));
                }
                continue;
            }
            if (!suffix.startsWith(QLatin1Char('.')))
                patterns->otherSuffixes.append(suffix.toLower());
            else if (suffix.size() > 1 && suffix == suffix.toLower())
                patterns->suffixTexts.append(suffix.sliced(1));
        }
        for (const QString& text : std::as_const(patterns->suffixTexts))
            patterns->dotSuffixes.insert(std::u16string_view(QStringView(text).utf16(), size_t(text.size())));
        return patterns;
    }

    // Asking the database for each type's patterns parses every type's
    // description under the database's lock; only done when no pattern
    // list can be read.
    static Patterns* fromDatabase()
    {
        QStringList globs;
        for (const QMimeType& type : QMimeDatabase().allMimeTypes())
            globs += type.globPatterns();
        return fromPatterns(globs);
    }

    void publish(Patterns* patterns)
    {
        std::lock_guard lock(m_loadMutex);
        m_patterns.store(patterns, std::memory_order_release);
        m_loaded.notify_all();
    }

    void startLoading()
    {
        std::call_once(m_started, [this] {
            if (const std::optional<QStringList> globs = platform::ContentTypes::globPatterns()) {
                publish(fromPatterns(*globs));
                return;
            }
            m_loader = std::thread([this] { publish(fromDatabase()); });
        });
    }

    std::once_flag m_started;
    std::thread m_loader;
    std::mutex m_loadMutex;
    std::condition_variable m_loaded;
    std::atomic<const Patterns*> m_patterns{nullptr};
    std::shared_mutex m_mutex;
    QHash<QString, const QString*> m_byKey;
    std::once_flag m_unmatchedOnce;
    const QString* m_unmatched = nullptr;
};

} // namespace

const QString& fileKind(const QString& name)
{
    static const QString& file = internedKind(QStringLiteral("File"));
    const QString& description = KindCache::instance().kind(name);
    return description.isEmpty() ? file : description;
}

const QString& internedKind(const QString& kind)
{
    struct Hash {
        size_t operator()(const QString& text) const { return qHash(text); }
    };
    // Never freed: items may still point here while the process ends. The
    // set's elements keep their addresses as it grows.
    static auto* const kinds = new std::unordered_set<QString, Hash>;
    static std::shared_mutex mutex;
    {
        std::shared_lock lock(mutex);
        const auto found = kinds->find(kind);
        if (found != kinds->end())
            return *found;
    }
    std::unique_lock lock(mutex);
    return *kinds->insert(kind).first;
}

void awaitKindPatterns()
{
    KindCache::instance().waitUntilLoaded();
}

} // namespace detail

namespace {

const QString& folderKind()
{
    static const QString& kind = detail::internedKind(QStringLiteral("Folder"));
    return kind;
}

const QString& brokenLinkKind()
{
    static const QString& kind = detail::internedKind(QStringLiteral("Broken link"));
    return kind;
}

// The folder's path with one trailing separator.
QString prefixOf(const QString& folderPath)
{
    const QString folder = platform::Paths::trimmed(folderPath);
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

ListingContext::ListingContext(const QString& folderPath)
    : m_folderPath(folderPath)
    , m_itemFolder(new detail::ItemFolder(prefixOf(folderPath)))
    , m_hiddenNames(platform::HiddenFiles::readList(folderPath))
    , m_cloudFolders(CloudProviderFolder::providerRoots(platform::AppFolders::home()))
    , m_homePath(platform::AppFolders::home())
{
}

ListingContext::ListingContext(const QString& folderPath, const ListingContext& sharing)
    : m_folderPath(folderPath)
    , m_itemFolder(new detail::ItemFolder(prefixOf(folderPath)))
    , m_hiddenNames(platform::HiddenFiles::readList(folderPath))
    , m_cloudFolders(sharing.m_cloudFolders)
    , m_homePath(sharing.m_homePath)
{
}

// A record's fields; shared by its copies.
struct ListedItem::Data : QSharedData {
    static const QString& noKind()
    {
        static const QString& none = detail::internedKind(QString());
        return none;
    }

    Data() = default;
    // A changed copy makes its own sort key when asked.
    Data(const Data& other)
        : QSharedData(other)
        , m_hasModified(other.m_hasModified)
        , m_hasCreated(other.m_hasCreated)
        , m_isDirectory(other.m_isDirectory)
        , m_isPackage(other.m_isPackage)
        , m_isSymbolicLink(other.m_isSymbolicLink)
        , m_isHidden(other.m_isHidden)
        , m_directorySizeCalculated(other.m_directorySizeCalculated)
        , m_hasCustomIcon(other.m_hasCustomIcon)
        , m_linksToFolder(other.m_linksToFolder)
        , m_isDanglingLink(other.m_isDanglingLink)
        , m_folder(other.m_folder)
        , m_rare(other.m_rare)
        , m_name(other.m_name)
        , m_kind(other.m_kind)
        , m_size(other.m_size)
        , m_modifiedMs(other.m_modifiedMs)
        , m_createdMs(other.m_createdMs)
    {
    }
    ~Data() { delete[] m_sortKey.load(std::memory_order_acquire); }

    // First, beside the reference count.
    bool m_hasModified : 1 = false;
    bool m_hasCreated : 1 = false;
    bool m_isDirectory : 1 = false;
    bool m_isPackage : 1 = false;
    bool m_isSymbolicLink : 1 = false;
    bool m_isHidden : 1 = false;
    bool m_directorySizeCalculated : 1 = false;
    bool m_hasCustomIcon : 1 = false;
    bool m_linksToFolder : 1 = false;
    bool m_isDanglingLink : 1 = false;
    detail::ItemFolderPointer m_folder; // null when m_rare holds the URL
    QExplicitlySharedDataPointer<const Rare> m_rare;
    QString m_name;
    // The interned text (internedKind): a pointer, not a string, per item.
    const QString* m_kind = &noKind();
    std::int64_t m_size = 0;
    std::int64_t m_modifiedMs = 0; // UTC, valid when m_hasModified
    std::int64_t m_createdMs = 0;
    // The name's sort key behind its length (4 bytes), made on first use.
    mutable std::atomic<char*> m_sortKey{nullptr};
};

ListedItem::ListedItem()
    : d(new Data)
{
    // A million of these make a big folder's pane: 88 bytes fill a 96-byte
    // heap block.
    static_assert(sizeof(Data) <= 88);
}

ListedItem::ListedItem(const ListedItem& other) = default;
ListedItem::ListedItem(ListedItem&& other) noexcept = default;
ListedItem& ListedItem::operator=(const ListedItem& other) = default;
ListedItem& ListedItem::operator=(ListedItem&& other) noexcept = default;
ListedItem::~ListedItem() = default;

const QString& ListedItem::name() const { return d->m_name; }
bool ListedItem::isDirectory() const { return d->m_isDirectory; }
bool ListedItem::isPackage() const { return d->m_isPackage; }
bool ListedItem::isSymbolicLink() const { return d->m_isSymbolicLink; }
bool ListedItem::linksToFolder() const { return d->m_linksToFolder; }
bool ListedItem::isDanglingLink() const { return d->m_isDanglingLink; }
bool ListedItem::isHidden() const { return d->m_isHidden; }
std::int64_t ListedItem::size() const { return d->m_size; }
bool ListedItem::directorySizeCalculated() const { return d->m_directorySizeCalculated; }
const QString& ListedItem::kind() const { return *d->m_kind; }
bool ListedItem::hasCustomIcon() const { return d->m_hasCustomIcon; }

void ListedItem::setSize(std::int64_t size)
{
    // An unchanged record stays shared.
    if (d.constData()->m_size != size)
        d->m_size = size;
}

void ListedItem::setDirectorySizeCalculated(bool calculated)
{
    if (d.constData()->m_directorySizeCalculated != calculated)
        d->m_directorySizeCalculated = calculated;
}

QByteArrayView ListedItem::nameSortKey() const
{
    const auto view = [](const char* stored) {
        std::uint32_t length = 0;
        std::memcpy(&length, stored, sizeof length);
        return QByteArrayView(stored + sizeof length, qsizetype(length));
    };
    if (const char* stored = d->m_sortKey.load(std::memory_order_acquire))
        return view(stored);
    const QByteArray key = platform::TextMatching::localizedStandardSortKey(d->m_name);
    const auto length = std::uint32_t(key.size());
    char* made = new char[sizeof length + size_t(key.size())];
    std::memcpy(made, &length, sizeof length);
    std::memcpy(made + sizeof length, key.constData(), size_t(key.size()));
    char* expected = nullptr;
    // Another thread may have made it meanwhile: keep the first.
    if (!d->m_sortKey.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        delete[] made;
        return view(expected);
    }
    return view(made);
}

ListedItem ListedItem::fromUrl(const QUrl& url)
{
    return fromUrl(url, ListingContext(platform::Paths::parentOf(platform::Paths::localPath(url))));
}

ListedItem ListedItem::fromUrl(const QUrl& url, const ListingContext& context)
{
    if (!url.isLocalFile())
        throw platform::SystemError(ENOENT, url.toString());
    // Trailing separators dropped so that a link named "link/" is not followed.
    const QString path = platform::Paths::trimmed(platform::Paths::localPath(url));
    const QString name = platform::Paths::lastComponent(path);
    ListedItem item = fromPath(path, name, context);
    const QString& prefix = context.itemFolder()->prefix;
    const bool dotted = hasDotSegments(path);
    if (!dotted && path.size() == prefix.size() + name.size() && path.startsWith(prefix)
        && url == platform::Paths::fileUrl(path)) {
        item.d->m_folder = context.itemFolder();
    } else {
        item.d->m_folder.reset();
        item.rare().url = dotted ? url.adjusted(QUrl::NormalizePathSegments) : url;
    }
    return item;
}

ListedItem ListedItem::fromEntry(const QString& name, const ListingContext& context)
{
    // A folder named with "." or ".." gives its items the resolved URL.
    if (hasDotSegments(context.itemFolder()->prefix))
        return fromUrl(platform::Paths::fileUrl(context.itemFolder()->prefix + name), context);
    ListedItem item = fromPath(context.itemFolder()->prefix + name, name, context);
    item.d->m_folder = context.itemFolder();
    return item;
}

ListedItem ListedItem::fromPath(const QString& path, const QString& name, const ListingContext& context)
{
    const platform::FileStatus status = platform::fileStatus(path);
    ListedItem item;
    item.d->m_name = name;
    item.d->m_isDirectory = status.isDirectory();
    item.d->m_isPackage = item.d->m_isDirectory && platform::isPackage(path);
    item.d->m_isSymbolicLink = status.isSymbolicLink();
    item.d->m_isHidden = platform::HiddenFiles::isHidden(item.d->m_name, context.hiddenNames());
    item.d->m_size = item.d->m_isDirectory ? 0 : status.size;
    item.d->m_hasModified = true;
    item.d->m_modifiedMs = status.modified().toMSecsSinceEpoch();
    if (const auto created = status.created()) {
        item.d->m_hasCreated = true;
        item.d->m_createdMs = created->toMSecsSinceEpoch();
    }
    // Folders get the same kind as folders inside archives and on servers;
    // files are described by name only, so a listing never opens them.
    item.d->m_kind = item.d->m_isDirectory ? &folderKind() : &detail::fileKind(item.d->m_name);
    if (item.d->m_isSymbolicLink) {
        // One more stat, for links only: what the link points to.
        const auto target = platform::tryFileStatus(path, platform::FollowLinks::yes);
        if (!target) {
            item.d->m_isDanglingLink = true;
            item.d->m_kind = &brokenLinkKind();
        } else if (target->isDirectory()) {
            item.d->m_linksToFolder = true;
            item.d->m_kind = &folderKind();
        }
    }
    auto attributes = platform::TagAttribute::readListingAttributes(path);
    item.d->m_hasCustomIcon = attributes.hasCustomIcon;
    CloudState cloud = CloudState::read(path, context.cloudFolders(), context.homePath());
    if (!attributes.tagNames.isEmpty() || cloud != CloudState::local()) {
        Rare& rare = item.rare();
        rare.tags = std::move(attributes.tagNames);
        rare.cloud = std::move(cloud);
    }
    return item;
}

ListedItem ListedItem::virtualItem(const QUrl& url, const QString& name, bool directory, std::int64_t size,
    const std::optional<QDateTime>& modified, bool symbolicLink)
{
    ListedItem item;
    item.rare().url = url;
    item.d->m_name = name;
    item.d->m_isDirectory = directory;
    item.d->m_isSymbolicLink = symbolicLink;
    item.d->m_isHidden = platform::HiddenFiles::hasHiddenName(name);
    item.d->m_size = size;
    if (modified && modified->isValid() && modified->timeSpec() == Qt::UTC) {
        item.d->m_hasModified = true;
        item.d->m_modifiedMs = modified->toMSecsSinceEpoch();
    } else if (modified) {
        item.rare().modified = modified; // kept with its own time spec
    }
    if (directory)
        item.d->m_kind = &folderKind();
    else
        item.d->m_kind = pathExtension(name).isEmpty() ? &detail::internedKind(QStringLiteral("File"))
                                                       : &detail::fileKind(name);
    return item;
}

ListedItem::Rare& ListedItem::rare()
{
    Rare* fresh = d->m_rare ? new Rare(*d->m_rare) : new Rare;
    d->m_rare.reset(fresh);
    return *fresh;
}

QUrl ListedItem::url() const
{
    if (d->m_folder)
        return platform::Paths::fileUrl(d->m_folder->prefix + d->m_name);
    return d->m_rare && d->m_rare->url ? *d->m_rare->url : QUrl();
}

std::optional<QUrl> ListedItem::originalLocation() const
{
    return d->m_rare ? d->m_rare->originalLocation : std::nullopt;
}

std::optional<QDateTime> ListedItem::deleted() const
{
    return d->m_rare ? d->m_rare->deleted : std::nullopt;
}

std::optional<QDateTime> ListedItem::modified() const
{
    if (d->m_hasModified)
        return QDateTime::fromMSecsSinceEpoch(d->m_modifiedMs, Qt::UTC);
    return d->m_rare ? d->m_rare->modified : std::nullopt;
}

std::optional<QDateTime> ListedItem::created() const
{
    if (d->m_hasCreated)
        return QDateTime::fromMSecsSinceEpoch(d->m_createdMs, Qt::UTC);
    return d->m_rare ? d->m_rare->created : std::nullopt;
}

const QStringList& ListedItem::tags() const
{
    static const QStringList none;
    return d->m_rare ? d->m_rare->tags : none;
}

const CloudState& ListedItem::cloud() const
{
    static const CloudState local = CloudState::local();
    return d->m_rare ? d->m_rare->cloud : local;
}

void ListedItem::setOriginalLocation(const std::optional<QUrl>& location)
{
    if (location || originalLocation())
        rare().originalLocation = location;
}

void ListedItem::setDeleted(const std::optional<QDateTime>& date)
{
    if (date || deleted())
        rare().deleted = date;
}

bool operator==(const ListedItem& a, const ListedItem& b)
{
    return a.d->m_name == b.d->m_name && a.d->m_isDirectory == b.d->m_isDirectory && a.d->m_isPackage == b.d->m_isPackage
        && a.d->m_isSymbolicLink == b.d->m_isSymbolicLink && a.d->m_isHidden == b.d->m_isHidden && a.d->m_size == b.d->m_size
        && a.d->m_directorySizeCalculated == b.d->m_directorySizeCalculated && a.d->m_hasCustomIcon == b.d->m_hasCustomIcon
        && *a.d->m_kind == *b.d->m_kind && a.url() == b.url() && a.modified() == b.modified() && a.created() == b.created()
        && a.originalLocation() == b.originalLocation() && a.deleted() == b.deleted() && a.tags() == b.tags()
        && a.cloud() == b.cloud() && a.d->m_linksToFolder == b.d->m_linksToFolder && a.d->m_isDanglingLink == b.d->m_isDanglingLink;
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
    // Bytes that are not UTF-8 show as a replacement mark; the item still
    // acts on its own name.
    return platform::Paths::displayText(nameForDisplay(showExtensions, overrides));
}

QString ListedItem::nameForDisplay(bool showExtensions, const QHash<QString, bool>& overrides) const
{
    if (d->m_isDirectory && !d->m_isPackage)
        return d->m_name;
    if (d->m_name.startsWith(QLatin1Char('.')))
        return d->m_name;
    const QString extension = pathExtension(d->m_name);
    if (extension.isEmpty())
        return d->m_name;
    bool shown = showExtensions || d->m_isPackage;
    const auto override = overrides.constFind(extension.toLower());
    if (override != overrides.cend())
        shown = override.value();
    if (shown)
        return d->m_name;
    const QString stripped = d->m_name.left(d->m_name.size() - extension.size() - 1);
    return stripped.isEmpty() ? d->m_name : stripped;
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
    seed = combine(seed, item.hasCustomIcon());
    seed = combine(seed, item.linksToFolder());
    return combine(seed, item.isDanglingLink());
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
