#pragma once
// The intent journal: one small file per multi-step change of user items,
// written before the change's first step and removed after its last, so that
// a change the process did not live to finish is settled when the storage
// service next starts.
//
// Files live in $XDG_STATE_HOME/Tarnwick/Intents. A live intent's file is
// locked (flock) by the process that owns it, from before it has its name
// until it is removed; reconcile() reads a record through the descriptor it
// locked, and only while the record's name still leads to that file, so it
// never touches the change of a running process (or of another thread of
// this one), whichever process wrote it.
//
// The records (JSON objects; paths as percent-encoded bytes, absolute). Every
// item a record may remove or rename is recorded with its identity (device,
// inode, birth time, generation) once it exists; settling acts only on an
// item that still matches it, and on one that was not yet recorded only when
// it was made after the record was first written:
// - "copy": a staging entry (a ".Tarnwick-" name) removed again if it is
//   still there.
// - "move": a move across file systems; before it is "placed" the staging
//   entry is removed; after it, when the copy is still whole at its place,
//   what is left of the source is removed, entry by entry, as far as the copy
//   holds it (an entry the copy lacks came later and stays). "restored": the
//   source was made whole again, and the copy goes.
// - "trash": a Trash info file written for an item; it is removed when the
//   item never reached its place in the Trash. A record written before its
//   info files exist holds each one's text instead of its identity: only a
//   file made after the record that holds that text, or the start of it
//   (its write cut short), is removed.
// - "rename": items of one folder that travel from their source names to
//   destination names, some through temporary (".Tarnwick-") names; every item
//   is brought to the names of the recorded direction ("forward" or "back"),
//   or to its other name when that one is taken, so that each ends with its
//   old or its new name.
// A record that breaks these rules, can't be read, or is no regular file is
// set aside in the "Set aside" folder beside it, once, and what it names
// stays as it is.
//
// Blocking, on the caller's thread; safe from any thread.

#include "platform/itemidentity.h"
#include "platform/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::platform {

// A record already in its JSON text form: one object. Large records (a rename
// of many items) are written this way, without building a Json value.
struct RecordText {
    std::string object;
};

class Intent {
public:
    // Writes the record and, when `synced`, forces it and its folder entry to
    // disk before returning. Throws IntentJournal::Unavailable.
    explicit Intent(const Json& record, bool synced = true);
    explicit Intent(RecordText record, bool synced = true);
    // Removes the record: the change ended, whichever way.
    ~Intent();
    Intent(const Intent&) = delete;
    Intent& operator=(const Intent&) = delete;

    // Replaces the record at once (never half old, half new). Throws
    // IntentJournal::Unavailable, and the previous record stays.
    void update(const Json& record);

private:
    void open();
    void write(Json record);
    void write(std::string text);

    QString m_path;
    int m_fd = -1;
    std::size_t m_bytes = 0;
    bool m_synced;
    std::int64_t m_since;
};

namespace IntentJournal {

// $XDG_STATE_HOME/Tarnwick/Intents
QString folder();

// Records that can't be written, with the state folder named: the change
// they guard is not made (or is undone) because of it.
class Unavailable : public SystemError {
public:
    Unavailable(int code, const QString& folder);
};

// A path in the form records hold it, and back.
std::string pathValue(const QString& path);
QString pathOf(const Json& value);

// An identity in the form records hold it, and back (nullopt when the value
// holds none; older records hold "device" and "inode" only).
Json identityValue(const ItemIdentity& identity);
std::optional<ItemIdentity> identityOf(const Json& value);

// Reads a record as reconcile() does, touching nothing; throws
// DecodingError for one reconcile() would set aside as damaged.
void checkRecord(const QByteArray& bytes);

// Settles every intent whose owner is gone (see above) and removes its
// file. Returns one line for each item it could not settle, each item it
// kept against a record's word, and each record it set aside; an intent
// that could not be settled stays for the next start. One line for each
// item it removed or renamed goes to `settled`.
QStringList reconcile(QStringList* settled = nullptr);

} // namespace IntentJournal
} // namespace tarnwick::platform
