#pragma once
// The whole-tree walk behind the name search and the folder search: every
// entry below each root offered to a filter, the items it keeps returned in
// the order of a plain pre-order walk (roots in the given order, each folder's
// entries in the file system's order, a folder before its contents).
//
// Folders are read on several threads at once (this call's thread and helpers
// from a private pool), each with getdents64 on a descriptor opened with
// openat(O_NOFOLLOW) relative to its parent, so links below a root are never
// followed (a root that is itself a link to a folder is walked at its
// target). Entry kinds come from the listing; only entries of unknown kind
// are examined. Names stay the system's bytes until the filter asks for more;
// a folder's path is made once per folder, an entry's only when asked for.
//
// Hidden entries (the platform's rule) and their contents are left out
// unless `hidden`; packages are not entered. Unreadable subfolders and
// entries add one to `skipped` each. Roots that lie inside a folder an earlier
// root already listed add nothing again: each entry is offered once.
//
// Blocking; any number may run at once. The token is checked before every
// entry on every thread; a cancelled walk throws Cancelled, returns nothing,
// and no thread of it touches the filters afterwards.

#include "platform/cancel.h"
#include "storage/directoryservice.h"

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::storage::detail {

// One entry met by the walk, valid during the filter's call only. Texts are
// made on first use, so that entries a filter drops by their raw name cost no
// allocation.
class WalkedEntry {
public:
    // The name on disk as the file system gives it.
    virtual QByteArrayView rawName() const = 0;
    virtual const QString& name() const = 0;
    // The path under the root as the caller named it.
    virtual const QString& path() const = 0;
    // The entry itself is a folder (a link to a folder is not).
    virtual bool isDirectory() const = 0;
    // The entry's item, read fresh; nothing when it cannot be built.
    // Throws Cancelled only.
    virtual std::optional<shared::ListedItem> item() const = 0;

protected:
    ~WalkedEntry() = default;
};

// Decides entries on one thread of a walk; each thread gets its own.
class EntryFilter {
public:
    virtual ~EntryFilter() = default;
    // The entry's item when it is a result; may add to `skipped`. Throws
    // Cancelled only.
    virtual std::optional<shared::ListedItem> match(const WalkedEntry& entry, std::int64_t& skipped) = 0;
};
using EntryFilters = std::function<std::unique_ptr<EntryFilter>()>;

// Localized standard containment of a fixed text in entry names, where an
// empty text is contained in nothing. ASCII names of an ASCII text are
// compared as bytes, ignoring case, without decoding them.
class NameContainment {
public:
    explicit NameContainment(const QString& text);
    bool matches(const WalkedEntry& entry) const;
    bool matches(const QString& name) const;

private:
    QString m_text;
    QByteArray m_asciiLower; // empty unless the text is ASCII
};

// The item of the entry `name` of the context's folder, or nothing when it
// cannot be built (the caller counts it). Throws Cancelled only.
std::optional<shared::ListedItem> tryItem(const QString& name, const shared::ListingContext& context);

// Throws StorageError::notDirectory when a root is no local folder or cannot
// be opened as one (results of earlier roots are dropped), and Cancelled.
DirectoryListing searchTrees(
    const std::vector<QUrl>& roots, bool hidden, const platform::CancelToken& cancel, const EntryFilters& filters);

} // namespace tarnwick::storage::detail
