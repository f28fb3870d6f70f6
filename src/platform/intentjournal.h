#pragma once
// The intent journal: one small file per multi-step change of user items,
// written before the change's first step and removed after its last, so that
// a change the process did not live to finish is settled when the storage
// service next starts.
//
// Files live in $XDG_STATE_HOME/Tarnwick/Intents. A live intent's file is
// locked (flock) by the process that owns it; reconcile() acts only on files
// it can lock, so it never touches the change of a running process (or of
// another thread of this one).
//
// The records (JSON objects; paths as percent-encoded bytes):
// - "copy": a staging entry that is removed again if it is still there.
// - "move": a move across file systems; before it is "placed" the staging
//   entry is removed, after it the rest of the source is removed, provided
//   the source is still the item that was moved (device and inode).
// - "trash": a Trash info file written for an item; it is removed when the
//   item never reached its place in the Trash.
// - "rename": items of one folder that travel from their source names
//   through temporary names to destination names; every item is brought to
//   the names of the recorded direction ("forward" or "back"), or to its
//   other name when that one is taken, so that each ends with its old or its
//   new name.
//
// Blocking, on the caller's thread; safe from any thread.

#include "platform/json.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace tarnwick::platform {

class Intent {
public:
    // Writes the record and, when `synced`, forces it and its folder entry to
    // disk before returning. Throws SystemError.
    explicit Intent(const Json& record, bool synced = true);
    // Removes the record: the change ended, whichever way.
    ~Intent();
    Intent(const Intent&) = delete;
    Intent& operator=(const Intent&) = delete;

    // Replaces the record at once (never half old, half new).
    void update(const Json& record);

private:
    void write(const Json& record);

    QString m_path;
    int m_fd = -1;
    bool m_synced;
};

namespace IntentJournal {

// $XDG_STATE_HOME/Tarnwick/Intents
QString folder();

// A path in the form records hold it, and back.
std::string pathValue(const QString& path);
QString pathOf(const Json& value);

// Settles every intent whose owner is gone (see above) and removes its
// file. Returns one line for each item it could not settle, naming where the
// item was left; an intent that could not be settled stays for the next
// start.
QStringList reconcile();

} // namespace IntentJournal
} // namespace tarnwick::platform
