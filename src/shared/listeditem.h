#pragma once
// One entry shown in a pane: a local file, folder or symbolic link, an
// archive member or a remote entry.
//
// A value: built once, never stored, never changed by the file it stands
// for (a pane builds new records when it lists again). Only the Trash facts
// (original location, deletion date) and the size facts may be set later;
// a record whose size was filled in is a different value with the same id.
// Equality and hashing cover all sixteen fields in declaration order.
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
#include <optional>
#include <vector>

namespace tarnwick::shared {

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

private:
    QString m_folderPath;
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

    // An archive member or remote entry, from what its listing supplies.
    // Never fails.
    static ListedItem virtualItem(const QUrl& url, const QString& name, bool directory, std::int64_t size,
        const std::optional<QDateTime>& modified, bool symbolicLink);

    const std::optional<QUrl>& originalLocation() const { return m_originalLocation; }
    const std::optional<QDateTime>& deleted() const { return m_deleted; }
    const QUrl& url() const { return m_url; }
    const QString& name() const { return m_name; }
    bool isDirectory() const { return m_isDirectory; }
    bool isPackage() const { return m_isPackage; }
    bool isSymbolicLink() const { return m_isSymbolicLink; }
    bool isHidden() const { return m_isHidden; }
    std::int64_t size() const { return m_size; }
    bool directorySizeCalculated() const { return m_directorySizeCalculated; }
    const std::optional<QDateTime>& modified() const { return m_modified; }
    const std::optional<QDateTime>& created() const { return m_created; }
    const QString& kind() const { return m_kind; }
    const QStringList& tags() const { return m_tags; }
    const CloudState& cloud() const { return m_cloud; }
    bool hasCustomIcon() const { return m_hasCustomIcon; }

    // The only changes a record allows.
    void setOriginalLocation(const std::optional<QUrl>& location) { m_originalLocation = location; }
    void setDeleted(const std::optional<QDateTime>& date) { m_deleted = date; }
    void setSize(std::int64_t size) { m_size = size; }
    void setDirectorySizeCalculated(bool calculated) { m_directorySizeCalculated = calculated; }

    // Lists and selections are keyed by the URL.
    const QUrl& id() const { return m_url; }
    // Opens as a folder in a pane.
    bool isBrowsable() const { return m_isDirectory && !m_isPackage; }

    // The name with the user's extension settings (user defaults
    // "showExtensions" and "extensionVisibility", read on every call).
    QString displayName() const;
    // overrides: lower-case extension without the dot -> shown.
    QString displayName(bool showExtensions, const QHash<QString, bool>& overrides) const;

    friend bool operator==(const ListedItem&, const ListedItem&) = default;

private:
    ListedItem() = default;
    QString nameForDisplay(bool showExtensions, const QHash<QString, bool>& overrides) const;

    std::optional<QUrl> m_originalLocation;
    std::optional<QDateTime> m_deleted;
    QUrl m_url;
    QString m_name;
    bool m_isDirectory = false;
    bool m_isPackage = false;
    bool m_isSymbolicLink = false;
    bool m_isHidden = false;
    std::int64_t m_size = 0;
    bool m_directorySizeCalculated = false;
    std::optional<QDateTime> m_modified;
    std::optional<QDateTime> m_created;
    QString m_kind;
    QStringList m_tags;
    CloudState m_cloud;
    bool m_hasCustomIcon = false;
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
