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

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <unordered_map>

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

namespace {

// An interned kind text with its number; `text` first, so that the text an
// item's kind refers to leads back to its number.
struct InternedKind {
    QString text;
    std::uint32_t number;
};
static_assert(std::is_standard_layout_v<InternedKind>);

// Kind numbers fit in the bits an item keeps for them. Numbers are handed
// out under the table's lock and read through blocks that never move.
constexpr std::uint32_t kindNumberBits = 22;
constexpr std::uint32_t kindBlockBits = 10;
constexpr std::uint32_t kindBlockCount = 1u << (kindNumberBits - kindBlockBits);

struct KindTable {
    struct Hash {
        size_t operator()(const QString& text) const { return qHash(text); }
    };
    std::shared_mutex mutex;
    std::unordered_map<QString, const InternedKind*, Hash> byText;
    std::atomic<std::atomic<const InternedKind*>*> blocks[kindBlockCount] = {};
    std::uint32_t count = 0;

    static KindTable& instance()
    {
        // Never freed: items may still refer here while the process ends.
        static KindTable* const table = [] {
            auto* made = new KindTable;
            made->insert(QString()); // number 0: no kind
            return made;
        }();
        return *table;
    }

    // Under the unique lock.
    const InternedKind& insert(const QString& text)
    {
        // Four million kinds never come from one database; past them a
        // new text shares number 0's entry rather than a wrong kind's.
        if (count == (1u << kindNumberBits))
            return *byText.at(QString());
        auto* made = new InternedKind{text, count};
        const std::uint32_t block = count >> kindBlockBits;
        if (!blocks[block].load(std::memory_order_relaxed))
            blocks[block].store(new std::atomic<const InternedKind*>[1u << kindBlockBits] {}, std::memory_order_release);
        blocks[block].load(std::memory_order_relaxed)[count & ((1u << kindBlockBits) - 1)].store(
            made, std::memory_order_release);
        ++count;
        byText.emplace(text, made);
        return *made;
    }
};

} // namespace

const QString& internedKind(const QString& kind)
{
    KindTable& table = KindTable::instance();
    {
        std::shared_lock lock(table.mutex);
        const auto found = table.byText.find(kind);
        if (found != table.byText.end())
            return found->second->text;
    }
    std::unique_lock lock(table.mutex);
    const auto found = table.byText.find(kind);
    return found != table.byText.end() ? found->second->text : table.insert(kind).text;
}

std::uint32_t kindNumber(const QString& interned)
{
    return reinterpret_cast<const InternedKind*>(&interned)->number;
}

const QString& kindOfNumber(std::uint32_t number)
{
    const auto* block = KindTable::instance().blocks[number >> kindBlockBits].load(std::memory_order_acquire);
    return block[number & ((1u << kindBlockBits) - 1)].load(std::memory_order_acquire)->text;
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

ListingContext ListingContext::withOpenFolder(const QString& folderPath)
{
    ListingContext context(folderPath);
    const QByteArray encoded = platform::Paths::encode(platform::Paths::trimmed(folderPath));
    if (!encoded.contains('\0')) {
        platform::FileDescriptor folder(::open(encoded.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder)
            context.m_folder = std::make_shared<const platform::FileDescriptor>(std::move(folder));
    }
    return context;
}

// A record's fields, shared by its copies, with the name's sort key and a
// NUL behind them in the same heap block.
struct ListedItem::Data : QSharedData {
    static Data* make(const QString& name)
    {
        QByteArray key = platform::TextMatching::localizedStandardSortKey(name);
        // A collator's key holds no NUL; the plain fallback's may.
        key.replace('\0', QByteArray());
        Data* made = new (::operator new(sizeof(Data) + size_t(key.size()) + 1)) Data;
        std::memcpy(made->keyBytes(), key.constData(), size_t(key.size()) + 1);
        made->m_name = name;
        return made;
    }
    // A changed copy keeps the key: only the name decides it.
    static Data* copy(const Data& other)
    {
        const size_t keySize = std::strlen(other.keyBytes()) + 1;
        Data* made = new (::operator new(sizeof(Data) + keySize)) Data(other);
        std::memcpy(made->keyBytes(), other.keyBytes(), keySize);
        return made;
    }
    static void operator delete(void* block) { ::operator delete(block); }

    const char* keyBytes() const { return reinterpret_cast<const char*>(this + 1); }
    char* keyBytes() { return reinterpret_cast<char*>(this + 1); }
    const QString& kind() const { return detail::kindOfNumber(m_kind); }
    void setKind(const QString& interned) { m_kind = detail::kindNumber(interned); }

    // Beside the reference count.
    std::uint32_t m_hasModified : 1 = 0;
    std::uint32_t m_hasCreated : 1 = 0;
    std::uint32_t m_isDirectory : 1 = 0;
    std::uint32_t m_isPackage : 1 = 0;
    std::uint32_t m_isSymbolicLink : 1 = 0;
    std::uint32_t m_isHidden : 1 = 0;
    std::uint32_t m_directorySizeCalculated : 1 = 0;
    std::uint32_t m_hasCustomIcon : 1 = 0;
    std::uint32_t m_linksToFolder : 1 = 0;
    std::uint32_t m_isDanglingLink : 1 = 0;
    // The interned kind text's number (kindNumber), 0 for none.
    std::uint32_t m_kind : detail::kindNumberBits = 0;
    // The folder's part, the rare part, or none.
    QExplicitlySharedDataPointer<const detail::ItemPart> m_part;
    QString m_name;
    std::int64_t m_size = 0;
    std::int64_t m_modifiedMs = 0; // UTC, valid when m_hasModified
    std::int64_t m_createdMs = 0;

private:
    Data() = default;
    Data(const Data&) = default;
};

} // namespace tarnwick::shared

template <>
tarnwick::shared::ListedItem::Data* QSharedDataPointer<tarnwick::shared::ListedItem::Data>::clone()
{
    return Type::copy(*d);
}

namespace tarnwick::shared {

ListedItem::ListedItem(const QString& name)
    : d(Data::make(name))
{
    // A million of these make a big folder's pane: 64 bytes and a short
    // name's key fill a 96-byte heap block.
    static_assert(sizeof(Data) == 64);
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
const QString& ListedItem::kind() const { return d->kind(); }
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
    const char* key = d->keyBytes();
    return QByteArrayView(key, qsizetype(std::strlen(key)));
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
    const QString& prefix = context.itemFolder()->prefix;
    const bool dotted = hasDotSegments(path);
    const bool inFolder = !dotted && path.size() == prefix.size() + name.size() && path.startsWith(prefix)
        && url == platform::Paths::fileUrl(path);
    ListedItem item = fromPath(path, name, context, inFolder ? context.itemFolder() : detail::ItemFolderPointer());
    if (!inFolder)
        item.rare().url = dotted ? url.adjusted(QUrl::NormalizePathSegments) : url;
    return item;
}

ListedItem ListedItem::fromEntry(const QString& name, const ListingContext& context)
{
    // A folder named with "." or ".." gives its items the resolved URL.
    if (hasDotSegments(context.itemFolder()->prefix))
        return fromUrl(platform::Paths::fileUrl(context.itemFolder()->prefix + name), context);
    return fromPath(context.itemFolder()->prefix + name, name, context, context.itemFolder());
}

ListedItem ListedItem::fromPath(const QString& path, const QString& name, const ListingContext& context,
    const detail::ItemFolderPointer& folder)
{
    // An entry of the context's open folder is looked up in it by name.
    const int folderFd = folder ? context.folderDescriptor() : -1;
    const QByteArray entry = folderFd >= 0 ? platform::Paths::encode(name) : QByteArray();
    const platform::FileStatus status = folderFd >= 0
        ? platform::fileStatusAt(folderFd, entry, platform::FollowLinks::no, path)
        : platform::fileStatus(path);
    ListedItem item(name);
    item.d->m_part = folder;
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
    item.d->setKind(item.d->m_isDirectory ? folderKind() : detail::fileKind(item.d->m_name));
    if (item.d->m_isSymbolicLink) {
        // One more stat, for links only: what the link points to.
        const auto target = folderFd >= 0 ? platform::tryFileStatusAt(folderFd, entry, platform::FollowLinks::yes)
                                          : platform::tryFileStatus(path, platform::FollowLinks::yes);
        if (!target) {
            item.d->m_isDanglingLink = true;
            item.d->setKind(brokenLinkKind());
        } else if (target->isDirectory()) {
            item.d->m_linksToFolder = true;
            item.d->setKind(folderKind());
        }
    }
    auto attributes = folderFd >= 0 ? platform::TagAttribute::readListingAttributesAt(folderFd, entry, path)
                                    : platform::TagAttribute::readListingAttributes(path);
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
    ListedItem item(name);
    item.rare().url = url;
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
        item.d->setKind(folderKind());
    else
        item.d->setKind(pathExtension(name).isEmpty() ? detail::internedKind(QStringLiteral("File"))
                                                      : detail::fileKind(name));
    return item;
}

ListedItem::Rare& ListedItem::rare()
{
    const Rare* current = rarePart();
    Rare* fresh = current ? new Rare(*current) : new Rare;
    if (!current)
        fresh->folder = detail::ItemFolderPointer(folderPart());
    d->m_part.reset(fresh);
    return *fresh;
}

const ListedItem::Rare* ListedItem::rarePart() const
{
    const detail::ItemPart* part = d->m_part.data();
    return part && part->rare ? static_cast<const Rare*>(part) : nullptr;
}

const detail::ItemFolder* ListedItem::folderPart() const
{
    const detail::ItemPart* part = d->m_part.data();
    if (!part)
        return nullptr;
    return part->rare ? static_cast<const Rare*>(part)->folder.data() : static_cast<const detail::ItemFolder*>(part);
}

QUrl ListedItem::url() const
{
    if (const detail::ItemFolder* folder = folderPart())
        return platform::Paths::fileUrl(folder->prefix + d->m_name);
    const Rare* rare = rarePart();
    return rare && rare->url ? *rare->url : QUrl();
}

std::optional<QUrl> ListedItem::originalLocation() const
{
    return rarePart() ? rarePart()->originalLocation : std::nullopt;
}

std::optional<QDateTime> ListedItem::deleted() const
{
    return rarePart() ? rarePart()->deleted : std::nullopt;
}

std::optional<QDateTime> ListedItem::modified() const
{
    if (d->m_hasModified)
        return QDateTime::fromMSecsSinceEpoch(d->m_modifiedMs, Qt::UTC);
    return rarePart() ? rarePart()->modified : std::nullopt;
}

std::optional<QDateTime> ListedItem::created() const
{
    if (d->m_hasCreated)
        return QDateTime::fromMSecsSinceEpoch(d->m_createdMs, Qt::UTC);
    return rarePart() ? rarePart()->created : std::nullopt;
}

const QStringList& ListedItem::tags() const
{
    static const QStringList none;
    return rarePart() ? rarePart()->tags : none;
}

const CloudState& ListedItem::cloud() const
{
    static const CloudState local = CloudState::local();
    return rarePart() ? rarePart()->cloud : local;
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
        && a.d->m_kind == b.d->m_kind && a.url() == b.url() && a.modified() == b.modified() && a.created() == b.created()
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
