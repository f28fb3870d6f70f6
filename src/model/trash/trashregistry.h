#pragma once
// Where the items this program moved to the Trash came from, so that they
// can be shown with and put back to their original place, also after a
// restart. One record per trashed item, kept oldest first as a JSON array in
// the user default "trashRecords" and written at once on every change.
// Items other programs trashed have no record; records never age out.
//
// Thread: main thread only (the queue records from its completion, the Trash
// browser looks up and removes from its views). original() reads the item's
// identity from disk (one lstat).
// Ownership: shared() is created on first use and lives until the process
// ends; tests build their own registry over their own store and clock.

#include "storage/storagerecords.h"

#include <QDateTime>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::model {

struct TrashRecord {
    QUrl trashed; // where the item lies now, inside a Trash
    QUrl original; // where it was before
    QDateTime date; // when the record was made
    std::optional<storage::FileIdentity> identity; // the moved item's, when the move knew it

    // {"trashed", "original", "date", "identity"?}; unknown keys ignored.
    static TrashRecord fromJson(const platform::Json& json);
    platform::Json toJson() const;
    bool operator==(const TrashRecord&) const = default;
};

class TrashRegistry {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr const char* defaultsKey = "trashRecords";

    // Reads the stored records; absent or undecodable data starts empty and
    // stays stored until the next change overwrites it.
    explicit TrashRegistry(platform::UserDefaults& defaults, Clock clock = &QDateTime::currentDateTimeUtc);

    static TrashRegistry& shared();
    // Drops the shared registry, so the next shared() reads the store again.
    static void resetShared();

    const std::vector<TrashRecord>& records() const { return m_records; }

    // Records the move steps of a completed move to the Trash (their `from`
    // is the place in the Trash, `to` the original place), replacing earlier
    // records of the same Trash place; other steps, also inside compound
    // steps, are passed over. Saves once, also when nothing was recorded.
    void record(const std::vector<storage::UndoStep>& steps);

    // The newest record of the Trash place whose item is still the recorded
    // one (same device and inode; a record without identity matches by place
    // alone).
    std::optional<TrashRecord> original(const QUrl& trashed) const;

    // Drops the records of these Trash places, then saves.
    void remove(const std::vector<QUrl>& trashed);

private:
    void save();

    platform::UserDefaults& m_defaults;
    Clock m_clock;
    std::vector<TrashRecord> m_records;
};

} // namespace tarnwick::model
