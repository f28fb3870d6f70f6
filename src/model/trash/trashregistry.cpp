/*
 * Keeps the list that leads from a place in the Trash back to the original place, in memory and in
 * the user defaults. record() turns the moves of a finished trashing into entries, original()
 * looks one up and checks that the same file still lies there, and remove() drops entries. Both
 * changes rewrite the stored list through save(). The order of m_records matters: new entries go
 * to the end, and the lookup walks back from there.
 */
#include "model/trash/trashregistry.h"

#include "platform/paths.h"
#include "platform/userdefaults.h"

#include <algorithm>
#include <memory>

namespace tarnwick::model {

using storage::UndoStep;

TrashRecord TrashRecord::fromJson(const platform::Json& json)
{
    return TrashRecord{
        platform::required<QUrl>(json, "trashed"),
        platform::required<QUrl>(json, "original"),
        platform::required<QDateTime>(json, "date"),
        platform::optional<storage::FileIdentity>(json, "identity"),
    };
}

platform::Json TrashRecord::toJson() const
{
    platform::Json json = platform::Json::object();
    platform::put(json, "trashed", trashed);
    platform::put(json, "original", original);
    platform::put(json, "date", date);
    platform::putOptional(json, "identity", identity);
    return json;
}

namespace {
std::unique_ptr<TrashRegistry>& sharedInstance()
{
    // Returned by reference so that shared() can fill it and resetShared() can empty it.
    static std::unique_ptr<TrashRegistry> instance;
    return instance;
}

QString defaultsKeyText()
{
    return QString::fromLatin1(TrashRegistry::defaultsKey);
}

// The move steps of a list, in order; compound steps are not entered.
void collectMoves(const std::vector<UndoStep>& steps, std::vector<UndoStep::Move>& moves)
{
    for (const UndoStep& step : steps)
        if (const auto* move = step.as<UndoStep::Move>())
            moves.push_back(*move);
}
} // namespace

TrashRegistry::TrashRegistry(platform::UserDefaults& defaults, Clock clock)
    : m_defaults(defaults)
    , m_clock(std::move(clock))
{
    if (const auto data = m_defaults.data(defaultsKeyText())) {
        try {
            // Assigned only once the whole list is decoded, so a failure never leaves half a list.
            m_records = platform::decodeBytes<std::vector<TrashRecord>>(*data);
        } catch (const std::exception&) {
            m_records.clear();
        }
    }
}

TrashRegistry& TrashRegistry::shared()
{
    auto& instance = sharedInstance();
    if (!instance)
        instance = std::make_unique<TrashRegistry>(platform::UserDefaults::standard());
    return *instance;
}

void TrashRegistry::resetShared()
{
    // References taken from shared() before this call dangle afterwards.
    sharedInstance().reset();
}

void TrashRegistry::record(const std::vector<UndoStep>& steps)
{
    std::vector<UndoStep::Move> moves;
    collectMoves(steps, moves);
    const QDateTime now = m_clock();
    for (const UndoStep::Move& move : moves) {
        // Erasing before the append keeps one entry per place: if two steps share a `from`, the
        // later one wins.
        std::erase_if(m_records, [&](const TrashRecord& record) { return record.trashed == move.from; });
        m_records.push_back(TrashRecord{move.from, move.to, now, move.identity});
    }
    save();
}

std::optional<TrashRecord> TrashRegistry::original(const QUrl& trashed) const
{
    const auto matches = [&](const TrashRecord& record) { return record.trashed == trashed; };
    // Spares the disk read for an item without a record.
    if (std::none_of(m_records.begin(), m_records.end(), matches))
        return std::nullopt;
    // Without a current identity, as for a URL that isn't a local file, only a record stored
    // without one can match.
    const std::optional<storage::FileIdentity> current
        = trashed.isLocalFile() ? storage::FileIdentity::ofPath(platform::Paths::localPath(trashed)) : std::nullopt;
    for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
        // If another file now lies at the recorded place, the URL matches but the inode differs,
        // so the old origin is not returned for it.
        if (matches(*it) && (!it->identity || (current && it->identity->matches(*current))))
            return *it;
    }
    return std::nullopt;
}

void TrashRegistry::remove(const std::vector<QUrl>& trashed)
{
    std::erase_if(m_records, [&](const TrashRecord& record) {
        return std::find(trashed.begin(), trashed.end(), record.trashed) != trashed.end();
    });
    save();
}

void TrashRegistry::save()
{
    try {
        m_defaults.set(defaultsKeyText(), platform::encodeBytes(m_records));
    } catch (const std::exception&) {
        // Stale data must not stay, or the next launch would bring back removed records.
        m_defaults.remove(defaultsKeyText());
    }
}

} // namespace tarnwick::model
