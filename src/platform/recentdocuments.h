#pragma once
// The desktop's list of recently used documents
// ($XDG_DATA_HOME/recently-used.xbel), as far as this program's own entries
// go: the documents it handed to an application, newest first. Entries of
// other programs are kept as they are; a file that does not parse is left
// alone and counts as empty.
//
// Blocking (reads and rewrites one small file); any thread: calls are
// serialised within the process. Writes are atomic.

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <vector>

namespace tarnwick::platform::RecentDocuments {

// The name this program's entries carry.
inline constexpr char applicationName[] = "Vostrel";

// The list's file in the current environment.
QString filePath();

// This program's documents, newest first.
std::vector<QUrl> list(const QString& file = filePath());

// Notes that this program opened `url` at `when`. Nothing is written when
// the file's folder is missing or the file does not parse.
void add(const QUrl& url, const QString& mimeType, const QDateTime& when = QDateTime::currentDateTimeUtc(),
    const QString& file = filePath());

// Forgets this program's documents; a document other programs used too
// stays listed for them.
void clear(const QString& file = filePath());

} // namespace tarnwick::platform::RecentDocuments
