#pragma once
// The operation log, "Logs/operations.log" in the program's data folder
// (folders 0700, file 0600 from its creation): one record per entry, the
// current date in ISO-8601 form (UTC, whole seconds, "Z"), a space, the
// message and a line feed. Control characters in a message (line feeds and
// carriage returns included) are written escaped, so that a name inside a
// message can never start a record of its own. Past 1,000,000 bytes the
// content is cut, before the new record, to what follows the first line feed
// within its last 500,000 bytes. A record lands whole or not at all, even
// when the process is killed: one that stays inside a page of the file is
// appended in one write (the kernel copies a page in one step), a longer one
// and the cut go through a new file that replaces the log in one rename.
// None waits for the disk: a kill loses nothing the kernel holds.
//
// A log that exists but can't be read is never replaced: the record is
// dropped. Every failure goes to the system log, never to the writer.
//
// append() writes before it returns, from any thread; the threads of this
// process take turns, and a lock on the file keeps other processes out.

#include <QString>

namespace tarnwick::model::DiagnosticsStore {

void append(const QString& message);

// The whole log as text; "No operations recorded." when it is missing,
// unreadable or not UTF-8. Blocking (reads up to about 1 MB).
QString read();

// The log file at the path the XDG variables name now.
QString logPath();

// The message as it is written: C0 and C1 controls, DEL, the line and
// paragraph separators and the marks that reorder text as "\n", "\r", "\t"
// or "\u{XXXX}".
QString escaped(const QString& message);

// Nothing to wait for: kept for the callers that wait for the log.
void flush();

} // namespace tarnwick::model::DiagnosticsStore
