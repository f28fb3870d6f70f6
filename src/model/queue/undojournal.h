#pragma once
// The process's one undo journal: the groups of undo steps that can be
// undone and those that can be redone, oldest first. A group is the steps
// one queued operation returned, in the report's order.
//
// Stored at every change under the user default "fileUndoJournalV1" as
// {"undo": [[step, …], …], "redo": [[…], …]}, at most the newest 30 groups
// of each list; loaded once when built. A stored value that does not decode
// leaves both lists empty and stays untouched until the next change.
//
// Main thread only. changed() follows every assignment. A save encodes only
// the groups it has not encoded before (a 5,000-item operation is a group of
// 5,000 steps) and writes nothing when the stored bytes would not change.

#include "storage/storagerecords.h"

#include <QByteArray>
#include <QObject>

#include <optional>
#include <vector>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::model {

using UndoGroup = std::vector<storage::UndoStep>;

class UndoJournal : public QObject {
    Q_OBJECT
public:
    static constexpr int groupLimit = 30;
    static constexpr const char* storageKey = "fileUndoJournalV1";

    // Loads the journal stored in `defaults`, which must outlive it.
    explicit UndoJournal(platform::UserDefaults& defaults, QObject* parent = nullptr);

    // The journal over the standard user defaults, made on first use.
    static UndoJournal& shared();
    // Replaces the process-wide journal (tests); null makes shared() build a
    // fresh one from the standard defaults on its next use.
    static void setShared(UndoJournal* journal);

    const std::vector<UndoGroup>& undo() const { return m_undo; }
    const std::vector<UndoGroup>& redo() const { return m_redo; }
    // Each assignment saves the journal.
    void setUndo(std::vector<UndoGroup> groups);
    void setRedo(std::vector<UndoGroup> groups);

    // A finished operation's steps as the newest undo group: empties the redo
    // list and drops the oldest group past the limit. No steps: no change.
    void file(const UndoGroup& steps);

signals:
    void changed();

private:
    void save();

    platform::UserDefaults& m_defaults;
    std::vector<UndoGroup> m_undo;
    std::vector<UndoGroup> m_redo;
    // The compact JSON of each group, in step with the lists; made when a
    // save first needs it.
    std::vector<std::optional<QByteArray>> m_undoText;
    std::vector<std::optional<QByteArray>> m_redoText;
    bool m_loading = false;
};

} // namespace tarnwick::model
