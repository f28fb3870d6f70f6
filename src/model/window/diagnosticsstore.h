#pragma once
// The operation log, "Logs/operations.log" in the program's data folder
// (folders 0700, file 0600 from its creation): one record per entry, the
// current date in ISO-8601 form (UTC, whole seconds, "Z"), a space, the
// message and a line feed. Control characters in a message (line feeds and
// carriage returns included) are written escaped, so that a name inside a
// message can never start a record of its own. Past 1,000,000 bytes the
// content is cut, before the new record, to what follows the first line feed
// within its last 500,000 bytes. Every write replaces the file atomically.
//
// A log that exists but can't be read is never replaced: the record is
// dropped. Every failure goes to the system log, never to the writer.
//
// append() returns at once from any thread; the writes run in order on a
// worker of their own. Lines still waiting when the application object goes
// are written first.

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

// Waits until every appended line was written (tests, quitting).
void flush();

} // namespace tarnwick::model::DiagnosticsStore
