/*
 * Holds the undo and redo lists and mirrors them in the user defaults as one JSON object. Each
 * setter, and file() for a non-empty group, changes the lists, saves both and then emits
 * changed(). Groups are ordered oldest first, so trimming to groupLimit cuts from the front.
 */
#include "model/undojournal.h"

#include "platform/json.h"
#include "platform/userdefaults.h"

namespace tarnwick::model {

namespace {

using platform::Json;

UndoJournal* sharedJournal = nullptr;

std::vector<UndoGroup> newest(const std::vector<UndoGroup>& groups)
{
    // With fewer groups than the limit, keep is the full size and everything is copied, so the
    // iterator never passes the beginning.
    const auto keep = std::min<std::size_t>(groups.size(), UndoJournal::groupLimit);
    return std::vector<UndoGroup>(groups.end() - std::ptrdiff_t(keep), groups.end());
}

Json encodeGroups(const std::vector<UndoGroup>& groups)
{
    // Two groups of two steps and one step become [[a, b], [c]]; the nesting keeps the group
    // borders.
    Json array = Json::array();
    for (const auto& group : groups) {
        Json steps = Json::array();
        for (const auto& step : group)
            steps.push_back(step.toJson());
        array.push_back(std::move(steps));
    }
    return array;
}

} // namespace

UndoJournal::UndoJournal(platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // Holds back save() in the setters below: the first would otherwise write the journal while
    // the redo list is still empty.
    m_loading = true;
    if (const auto stored = m_defaults.data(QString::fromLatin1(storageKey))) {
        try {
            const Json json = platform::parseJson(*stored);
            // Both lists are decoded before either is set, so a bad "redo" also discards "undo".
            auto undo = platform::required<std::vector<UndoGroup>>(json, "undo");
            auto redo = platform::required<std::vector<UndoGroup>>(json, "redo");
            setUndo(newest(undo));
            setRedo(newest(redo));
        } catch (const std::exception&) {
            // A damaged journal starts empty and is replaced by the next save.
            m_undo.clear();
            m_redo.clear();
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
    // The previous journal is not deleted here. After a null pointer, the next shared() creates a
    // new one from the store.
    sharedJournal = journal;
}

void UndoJournal::setUndo(std::vector<UndoGroup> groups)
{
    m_undo = std::move(groups);
    save();
    emit changed();
}

void UndoJournal::setRedo(std::vector<UndoGroup> groups)
{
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
    m_undo.push_back(steps);
    // One group over the limit erases just the oldest; the check keeps end() - groupLimit inside
    // the list.
    if (m_undo.size() > std::size_t(groupLimit))
        m_undo.erase(m_undo.begin(), m_undo.end() - groupLimit);
    save();
    emit changed();
}

void UndoJournal::save()
{
    if (m_loading)
        return;
    const QString key = QString::fromLatin1(storageKey);
    try {
        Json object = Json::object();
        object["undo"] = encodeGroups(newest(m_undo));
        object["redo"] = encodeGroups(newest(m_redo));
        m_defaults.set(key, platform::dumpJson(object));
    } catch (const std::exception&) {
        // An outdated journal left here would be loaded at the next start.
        m_defaults.remove(key);
    }
}

} // namespace tarnwick::model
