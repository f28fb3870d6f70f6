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
// Compact, since a pane may hold a million: the items of one folder share
// its path, fields most items lack (Trash facts, tags, a cloud provider, a
// URL other than folder and name) sit in one optional shared part, and the
// URL and dates are made when asked for. Copies share all of it.
//
// fromUrl() is blocking: one statx of the item (a final link is not
// followed), one attribute listing, the tag and Finder-information reads only
// when those attributes exist, and a kind lookup by name. Safe from any
// thread. Listings pass a ListingContext so that folder-wide facts (the
// ".hidden" list, saved cloud folders, home) are read once per folder.

#include "shared/cloudproviderfolder.h"
#include "shared/cloudstate.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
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
// The folder part shared by the items of one folder: its path with a
// trailing separator.
struct ItemFolder {
    QString prefix;
};
} // namespace detail

// Facts that every item of one folder shares, read when the context is
// built. Immutable afterwards; may be shared between threads.
class ListingContext {
public:
    // Reads folderPath/.hidden, the saved cloud provider folders and the
    // home folder.
    explicit ListingContext(const QString& folderPath);

    const QString& folderPath() const { return m_folderPath; }
    const QSet<QString>& hiddenNames() const { return m_hiddenNames; }
    const std::vector<CloudProviderFolder>& cloudFolders() const { return m_cloudFolders; }
    const QString& homePath() const { return m_homePath; }
    const std::shared_ptr<const detail::ItemFolder>& itemFolder() const { return m_itemFolder; }

private:
    QString m_folderPath;
    std::shared_ptr<const detail::ItemFolder> m_itemFolder;
    QSet<QString> m_hiddenNames;
    std::vector<CloudProviderFolder> m_cloudFolders;
    QString m_homePath;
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
    const QString& name() const { return m_name; }
    bool isDirectory() const { return m_isDirectory; }
    bool isPackage() const { return m_isPackage; }
    bool isSymbolicLink() const { return m_isSymbolicLink; }
    // A local symbolic link shows what it points to: a folder (kind
    // "Folder", shown without a size like one) or nothing (kind "Broken
    // link"). The record stays the link's own (its size is the link's): it
    // is no directory, and acting on it acts on the link.
    bool linksToFolder() const { return m_linksToFolder; }
    bool isDanglingLink() const { return m_isDanglingLink; }
    bool isHidden() const { return m_isHidden; }
    std::int64_t size() const { return m_size; }
    bool directorySizeCalculated() const { return m_directorySizeCalculated; }
    std::optional<QDateTime> modified() const;
    std::optional<QDateTime> created() const;
    const QString& kind() const { return m_kind; }
    const QStringList& tags() const;
    const CloudState& cloud() const;
    bool hasCustomIcon() const { return m_hasCustomIcon; }

    // The only changes a record allows.
    void setOriginalLocation(const std::optional<QUrl>& location);
    void setDeleted(const std::optional<QDateTime>& date);
    void setSize(std::int64_t size) { m_size = size; }
    void setDirectorySizeCalculated(bool calculated) { m_directorySizeCalculated = calculated; }

    // Lists and selections are keyed by the URL.
    QUrl id() const { return url(); }
    // Opens as a folder in a pane.
    bool isBrowsable() const { return m_isDirectory && !m_isPackage; }

    // The name with the user's extension settings (user defaults
    // "showExtensions" and "extensionVisibility", read on every call).
    QString displayName() const;
    // overrides: lower-case extension without the dot -> shown.
    QString displayName(bool showExtensions, const QHash<QString, bool>& overrides) const;

    friend bool operator==(const ListedItem& a, const ListedItem& b);

private:
    // What most items lack; shared between copies, replaced (never
    // changed) by the setters.
    struct Rare {
        std::optional<QUrl> url; // when not the folder's prefix and the name
        std::optional<QUrl> originalLocation;
        std::optional<QDateTime> deleted;
        // Dates that are not plain UTC milliseconds (virtual items).
        std::optional<QDateTime> modified;
        std::optional<QDateTime> created;
        QStringList tags;
        CloudState cloud;
    };

    ListedItem() = default;
    static ListedItem fromPath(const QString& path, const QString& name, const ListingContext& context);
    QString nameForDisplay(bool showExtensions, const QHash<QString, bool>& overrides) const;
    // The item's own copy of the shared part, made for a change.
    Rare& rare();

    std::shared_ptr<const detail::ItemFolder> m_folder; // null when m_rare holds the URL
    std::shared_ptr<const Rare> m_rare;
    QString m_name;
    QString m_kind;
    std::int64_t m_size = 0;
    std::int64_t m_modifiedMs = 0; // UTC, valid when m_hasModified
    std::int64_t m_createdMs = 0;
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
};

size_t qHash(const ListedItem& item, size_t seed = 0);

// The extension of a name as display and kind rules see it: the text after
// the last ".", empty when there is none or the only dot leads the name.
QString pathExtension(const QString& name);

namespace detail {
// The kind text of a file name ("File" when the MIME database knows none),
// cached by the text after the first dot where the database's rules make
// that safe. Thread-safe.
QString fileKind(const QString& name);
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
