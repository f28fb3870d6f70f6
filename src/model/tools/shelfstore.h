#pragma once
// The file shelf: one list of references to local files and folders for the
// whole process, shared by every window and kept across restarts in the user
// default "fileShelf" (one path per entry), with each entry's identity
// beside it ("fileShelfIdentities") so that a transfer can tell the item that
// was put on the shelf from one that took its path since.
//
// Only local items go on the shelf: an archive member or a server item has no
// path of its own that would still name it after a restart.
//
// Main thread. Adding reads each item's identity (one statx per item).

#include "platform/itemidentity.h"

#include <QObject>
#include <QSet>
#include <QUrl>

#include <optional>
#include <vector>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::model {

class ShelfStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char* defaultsKey = "fileShelf";
    static constexpr const char* identitiesKey = "fileShelfIdentities";

    // Loads the shelf from the store; a value that is not a list of texts is
    // an empty shelf. Loading writes nothing.
    explicit ShelfStore(platform::UserDefaults& defaults, QObject* parent = nullptr);

    // The process's shelf over the standard user defaults, made on first use.
    static ShelfStore& shared();
    // Replaces the shared shelf (tests); null makes shared() build a new one.
    static void setShared(ShelfStore* shelf);

    const std::vector<QUrl>& urls() const { return m_urls; }

    // Appends the local items that are not on the shelf yet, in order, and
    // saves. The others (archive members, server items, items that can't be
    // reached) are left out; the result then says so in a sentence for the
    // user.
    std::optional<QString> add(const std::vector<QUrl>& urls);
    // Drops the entries in the set, keeping the order of the rest.
    void remove(const QSet<QUrl>& urls);

    // The entries among `urls` still naming the item that was put on the
    // shelf, in shelf order; the others are listed in `changed`.
    std::vector<QUrl> verified(const QSet<QUrl>& urls, std::vector<QUrl>* changed = nullptr) const;

signals:
    void changed();

private:
    void save();

    platform::UserDefaults& m_defaults;
    std::vector<QUrl> m_urls;
    // One per entry; absent when the stored form held none for it.
    std::vector<std::optional<platform::ItemIdentity>> m_identities;
};

} // namespace tarnwick::model
