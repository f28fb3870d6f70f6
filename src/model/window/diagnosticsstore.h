#pragma once
// The operation log, "Logs/operations.log" in the program's data folder
// (folder 0700, file 0600): one line per entry, the current date in ISO-8601
// form, a space and the message. Past 1,000,000 bytes only the last
// 500,000 are kept, cut at a line start. Every write replaces the file
// atomically.
//
// append() returns at once from any thread; the writes run in order on a
// worker of their own and report no failure. Lines still waiting when the
// application object goes are written first.

#include <QString>

namespace tarnwick::model::DiagnosticsStore {

void append(const QString& message);

// The log file at the path the XDG variables name now.
QString logPath();

// Waits until every appended line was written (tests, quitting).
void flush();

} // namespace tarnwick::model::DiagnosticsStore
