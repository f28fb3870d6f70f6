#pragma once
// One entry shown in a pane: a local file, folder or symbolic link, an
// archive member or a remote entry.
//
// A value: built once, never stored, never changed by the file it stands
// for (a pane builds new records when it lists again). Only the Trash facts
// (original location, deletion date) and the size facts may be set later;
// a record whose size was filled in is a different value with the same id.
// Equality and hashing cover every field in declaration order.
//
// Compact, since a pane may hold a million: a record is a pointer to data
// that its copies share, with the name's sort key in the same block; the
// items of one folder share its path, fields most items lack (Trash facts,
// tags, a cloud provider, a URL other than folder and name) sit in one
// optional shared part in its place, and the URL and dates are made when
// asked for.
//
// fromUrl() is blocking: one statx of the item (a final link is not
// followed), one attribute listing, the tag and Finder-information reads only
// when those attributes exist, and a kind lookup by name. Safe from any
// thread. Listings pass a ListingContext so that folder-wide facts (the
// ".hidden" list, saved cloud folders, home) are read once per folder.

#include "platform/fd.h"
#include "shared/cloudproviderfolder.h"
#include "shared/cloudstate.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QSharedData>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::shared {

namespace detail {
// What an item points to beside its own fields: its folder's part, or its
// own rare part (which then holds the folder's). Counted in itself, so that
// an item holds one pointer.
struct ItemPart : QSharedData {
    explicit ItemPart(bool rarePart)
        : rare(rarePart)
    {
    }
    virtual ~ItemPart() = default;
    const bool rare;
};
// The folder part shared by the items of one folder: its path with a
// trailing separator.
struct ItemFolder : ItemPart {
    explicit ItemFolder(QString folderPrefix)
        : ItemPart(false)
        , prefix(std::move(folderPrefix))
    {
    }
    QString prefix;
};
using ItemFolderPointer = QExplicitlySharedDataPointer<const ItemFolder>;
} // namespace detail

// Facts that every item of one folder shares, read when the context is
// built. Immutable afterwards; may be shared between threads.
class ListingContext {
public:
    // Reads folderPath/.hidden, the saved cloud provider folders and the
    // home folder.
    explicit ListingContext(const QString& folderPath);
    // Another folder's context that takes the cloud provider folders and the
    // home folder from `sharing` instead of reading them again.
    ListingContext(const QString& folderPath, const ListingContext& sharing);
    // The context of a folder listed whole, which keeps the folder open so
    // that fromEntry examines its entries relative to it rather than by
    // path. Without the folder (it cannot be opened), as the plain form.
    static ListingContext withOpenFolder(const QString& folderPath);

    const QString& folderPath() const { return m_folderPath; }
    const QSet<QString>& hiddenNames() const { return m_hiddenNames; }
    const std::vector<CloudProviderFolder>& cloudFolders() const { return m_cloudFolders; }
    const QString& homePath() const { return m_homePath; }
    const detail::ItemFolderPointer& itemFolder() const { return m_itemFolder; }
    // The open folder (withOpenFolder), else -1.
    int folderDescriptor() const { return m_folder ? m_folder->get() : -1; }

private:
    QString m_folderPath;
    detail::ItemFolderPointer m_itemFolder;
    QSet<QString> m_hiddenNames;
    std::vector<CloudProviderFolder> m_cloudFolders;
    QString m_homePath;
    std::shared_ptr<const platform::FileDescriptor> m_folder;
};

class ListedItem {
public:
    // A local item, read fresh from the file system. Throws
    // platform::SystemError when the item cannot be reached; the attribute
    // reads never make it fail. `url` keeps the standardized URL (dot and
    // dot-dot segments resolved); `name` is the last component as given.
    static ListedItem fromUrl(const QUrl& url);
    // The same inside a listing; context must be that of the item's folder.
    static ListedItem fromUrl(const QUrl& url, const ListingContext& context);
    // The entry `name` of the context's folder, as fromUrl builds it from
    // the entry's URL, without making that URL.
    static ListedItem fromEntry(const QString& name, const ListingContext& context);

    // An archive member or remote entry, from what its listing supplies.
    // Never fails.
    static ListedItem virtualItem(const QUrl& url, const QString& name, bool directory, std::int64_t size,
        const std::optional<QDateTime>& modified, bool symbolicLink);

    std::optional<QUrl> originalLocation() const;
    std::optional<QDateTime> deleted() const;
    // Made on each call from the folder and the name.
    QUrl url() const;
    const QString& name() const;
    bool isDirectory() const;
    bool isPackage() const;
    bool isSymbolicLink() const;
    // A local symbolic link shows what it points to: a folder (kind
    // "Folder", shown without a size like one) or nothing (kind "Broken
    // link"). The record stays the link's own (its size is the link's): it
    // is no directory, and acting on it acts on the link.
    bool linksToFolder() const;
    bool isDanglingLink() const;
    bool isHidden() const;
    std::int64_t size() const;
    bool directorySizeCalculated() const;
    std::optional<QDateTime> modified() const;
    std::optional<QDateTime> created() const;
    const QString& kind() const;
    const QStringList& tags() const;
    const CloudState& cloud() const;
    bool hasCustomIcon() const;

    // The only changes a record allows.
    void setOriginalLocation(const std::optional<QUrl>& location);
    void setDeleted(const std::optional<QDateTime>& date);
    void setSize(std::int64_t size);
    void setDirectorySizeCalculated(bool calculated);

    // Lists and selections are keyed by the URL.
    QUrl id() const { return url(); }
    // Opens as a folder in a pane.
    bool isBrowsable() const { return isDirectory() && !isPackage(); }

    // The name with the user's extension settings (user defaults
    // "showExtensions" and "extensionVisibility", read on every call).
    QString displayName() const;
    // overrides: lower-case extension without the dot -> shown.
    QString displayName(bool showExtensions, const QHash<QString, bool>& overrides) const;

    // The name's sort key (TextMatching::localizedStandardSortKey), made
    // with the record, on the thread that lists it. A NUL follows it, and
    // no byte of it is one.
    QByteArrayView nameSortKey() const;

    ListedItem(const ListedItem& other);
    ListedItem(ListedItem&& other) noexcept;
    ListedItem& operator=(const ListedItem& other);
    ListedItem& operator=(ListedItem&& other) noexcept;
    ~ListedItem();

    friend bool operator==(const ListedItem& a, const ListedItem& b);

    // The record's fields, defined with the record's code; named here so
    // that its shared pointer copies it with its key.
    struct Data;

private:
    // What most items lack; shared between copies, replaced (never
    // changed) by the setters.
    struct Rare : detail::ItemPart {
        Rare()
            : ItemPart(true)
        {
        }
        detail::ItemFolderPointer folder; // null when url is set
        std::optional<QUrl> url; // when not the folder's prefix and the name
        std::optional<QUrl> originalLocation;
        std::optional<QDateTime> deleted;
        // Dates that are not plain UTC milliseconds (virtual items).
        std::optional<QDateTime> modified;
        std::optional<QDateTime> created;
        QStringList tags;
        CloudState cloud;
    };

    explicit ListedItem(const QString& name);
    // folder: the item's folder part, none when the caller sets a URL.
    static ListedItem fromPath(const QString& path, const QString& name, const ListingContext& context,
        const detail::ItemFolderPointer& folder);
    QString nameForDisplay(bool showExtensions, const QHash<QString, bool>& overrides) const;
    // The item's own copy of the rare part, made for a change.
    Rare& rare();
    const Rare* rarePart() const;
    const detail::ItemFolder* folderPart() const;

    // Every copy of a record shares one Data until a setter changes it: the
    // lists of a pane (listed, visible, selected) cost a pointer per item.
    QSharedDataPointer<Data> d;
};

size_t qHash(const ListedItem& item, size_t seed = 0);

// The extension of a name as display and kind rules see it: the text after
// the last ".", empty when there is none or the only dot leads the name.
QString pathExtension(const QString& name);

namespace detail {
// The kind text of a file name ("File" when the MIME database knows none),
// cached by the text after the first dot where the database's rules make
// that safe. The one shared copy of that text (internedKind). Thread-safe.
const QString& fileKind(const QString& name);
// The one copy of a kind text that every item of that kind refers to; it
// lives as long as the process. Thread-safe.
const QString& internedKind(const QString& kind);
// The number of an interned kind text (one internedKind returned), and the
// text of a number; items keep the number. Thread-safe.
std::uint32_t kindNumber(const QString& interned);
const QString& kindOfNumber(std::uint32_t number);
// Blocks until the cache knows the database's patterns (loaded in the
// background on first use). For tests and warm-up.
void awaitKindPatterns();
} // namespace detail

// Paths as the clipboard gets them when the user copies paths.
namespace ClipboardPaths {
// One path per line (no line feed after the last). quoted: each path in
// single quotes with inner quotes written '"'"', so that a POSIX shell reads
// it as one word.
QString format(const QStringList& paths, bool quoted);
} // namespace ClipboardPaths

} // namespace tarnwick::shared

template <>
struct std::hash<tarnwick::shared::ListedItem> {
    size_t operator()(const tarnwick::shared::ListedItem& item) const noexcept { return tarnwick::shared::qHash(item); }
};
