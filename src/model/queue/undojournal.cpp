#include "model/queue/undojournal.h"

#include "platform/json.h"
#include "platform/userdefaults.h"

namespace tarnwick::model {

namespace {

using platform::Json;

UndoJournal* sharedJournal = nullptr;

std::vector<UndoGroup> newest(const std::vector<UndoGroup>& groups)
{
    const auto keep = std::min<std::size_t>(groups.size(), UndoJournal::groupLimit);
    return std::vector<UndoGroup>(groups.end() - std::ptrdiff_t(keep), groups.end());
}

using GroupTexts = std::vector<std::optional<QByteArray>>;

QByteArray encodeGroup(const UndoGroup& group)
{
    Json steps = Json::array();
    for (const auto& step : group)
        steps.push_back(step.toJson());
    return platform::dumpJson(steps);
}

// The texts known for `groups`: those of the groups that equal the old
// list's at the same place (an undo takes one group off the end, a redo
// adds one there), none for the others.
GroupTexts keptTexts(const std::vector<UndoGroup>& groups, const std::vector<UndoGroup>& old, GroupTexts& oldTexts)
{
    GroupTexts texts(groups.size());
    for (std::size_t i = 0; i < groups.size() && i < old.size() && i < oldTexts.size(); ++i)
        if (groups[i] == old[i])
            texts[i] = std::move(oldTexts[i]);
    return texts;
}

// The compact JSON array of the newest groups, as the encoder writes it;
// the texts missing are made here. Throws what encoding throws.
void appendNewest(QByteArray& out, const std::vector<UndoGroup>& groups, GroupTexts& texts)
{
    out += '[';
    const std::size_t first = groups.size() - std::min<std::size_t>(groups.size(), UndoJournal::groupLimit);
    for (std::size_t i = first; i < groups.size(); ++i) {
        if (!texts[i])
            texts[i] = encodeGroup(groups[i]);
        if (i != first)
            out += ',';
        out += *texts[i];
    }
    out += ']';
}

// The text of each group of the two lists as `stored` holds them, when it is
// the compact form a save writes (which a parse has accepted already):
// a load keeps them, so that the first save encodes no stored group again.
// Nothing for any other layout.
std::optional<std::pair<GroupTexts, GroupTexts>> storedTexts(const QByteArray& stored)
{
    const char* at = stored.constData();
    const char* const end = at + stored.size();
    const auto take = [&](char expected) { return at < end && *at == expected ? (++at, true) : false; };
    // Past the matching bracket of the group that starts at `at`.
    const auto skipGroup = [&] {
        int depth = 0;
        do {
            if (at == end)
                return false;
            const char c = *at++;
            if (c == '"') {
                while (at < end && *at != '"')
                    at += *at == '\\' ? 2 : 1;
                if (at >= end)
                    return false;
                ++at;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                --depth;
            }
        } while (depth > 0);
        return true;
    };
    std::pair<GroupTexts, GroupTexts> texts;
    if (!take('{'))
        return std::nullopt;
    for (int key = 0; key < 2; ++key) {
        GroupTexts* list = nullptr;
        if (stored.mid(at - stored.constData(), 8) == "\"redo\":[")
            list = &texts.second;
        else if (stored.mid(at - stored.constData(), 8) == "\"undo\":[")
            list = &texts.first;
        else
            return std::nullopt;
        at += 8;
        while (!take(']')) {
            if (!list->empty() && !take(','))
                return std::nullopt;
            const char* start = at;
            if (at == end || *at != '[' || !skipGroup())
                return std::nullopt;
            list->emplace_back(QByteArray(start, at - start));
        }
        if (!take(key == 0 ? ',' : '}'))
            return std::nullopt;
    }
    if (at != end)
        return std::nullopt;
    return texts;
}

// The texts of the newest `count` of `all`, or none each.
GroupTexts newestTexts(GroupTexts all, std::size_t count)
{
    if (all.size() < count)
        return GroupTexts(count);
    return GroupTexts(std::make_move_iterator(all.end() - std::ptrdiff_t(count)), std::make_move_iterator(all.end()));
}

} // namespace

UndoJournal::UndoJournal(platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    m_loading = true;
    if (const auto stored = m_defaults.data(QString::fromLatin1(storageKey))) {
        try {
            const Json json = platform::parseJson(*stored);
            auto undo = platform::required<std::vector<UndoGroup>>(json, "undo");
            auto redo = platform::required<std::vector<UndoGroup>>(json, "redo");
            setUndo(newest(undo));
            setRedo(newest(redo));
            if (auto texts = storedTexts(*stored);
                texts && texts->first.size() == undo.size() && texts->second.size() == redo.size()) {
                m_undoText = newestTexts(std::move(texts->first), m_undo.size());
                m_redoText = newestTexts(std::move(texts->second), m_redo.size());
            }
        } catch (const std::exception&) {
            // A damaged journal starts empty and is replaced by the next save.
            m_undo.clear();
            m_redo.clear();
            m_undoText.clear();
            m_redoText.clear();
        }
    }
    m_loading = false;
}

UndoJournal& UndoJournal::shared()
{
    if (!sharedJournal)
        sharedJournal = new UndoJournal(platform::UserDefaults::standard());
    return *sharedJournal;
}

void UndoJournal::setShared(UndoJournal* journal)
{
    sharedJournal = journal;
}

void UndoJournal::setUndo(std::vector<UndoGroup> groups)
{
    m_undoText = keptTexts(groups, m_undo, m_undoText);
    m_undo = std::move(groups);
    save();
    emit changed();
}

void UndoJournal::setRedo(std::vector<UndoGroup> groups)
{
    m_redoText = keptTexts(groups, m_redo, m_redoText);
    m_redo = std::move(groups);
    save();
    emit changed();
}

void UndoJournal::file(const UndoGroup& steps)
{
    if (steps.empty())
        return;
    // One save for both lists: a big group is encoded and written once.
    m_redo.clear();
    m_redoText.clear();
    m_undo.push_back(steps);
    m_undoText.emplace_back();
    if (m_undo.size() > std::size_t(groupLimit)) {
        m_undo.erase(m_undo.begin(), m_undo.end() - groupLimit);
        m_undoText.erase(m_undoText.begin(), m_undoText.end() - groupLimit);
    }
    save();
    emit changed();
}

void UndoJournal::save()
{
    if (m_loading)
        return;
    const QString key = QString::fromLatin1(storageKey);
    // The keys in the order the encoder sorts them.
    QByteArray stored = "{\"redo\":";
    try {
        appendNewest(stored, m_redo, m_redoText);
        stored += ",\"undo\":";
        appendNewest(stored, m_undo, m_undoText);
    } catch (const std::exception&) {
        m_defaults.remove(key);
        return;
    }
    stored += '}';
    if (m_defaults.data(key) != stored)
        m_defaults.set(key, stored);
}

} // namespace tarnwick::model
