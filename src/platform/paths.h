#pragma once
// Path text helpers shared by the file layers: one place that decides what
// the folder and the name of a path are. Pure functions; any thread.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <utility>

namespace tarnwick::platform::Paths {

// The path without trailing separators; "/" stays "/".
QString trimmed(QString path);
QByteArray trimmed(QByteArray path);

// The folder that holds the item: "/" for items at the top and for the root
// itself, "." for a name without any separator.
QString parentOf(const QString& path);

// The item's own name; "/" for the root.
QString lastComponent(const QString& path);

// Folder and name for the *at() system calls. The name is empty when the
// path has no last component to act on ("/", ".", "..").
std::pair<QByteArray, QByteArray> split(QByteArray path);

// Byte-exact conversion between the system's names and QString. A name is
// bytes; bytes that are not valid UTF-8 decode to lone surrogates
// U+DC80..U+DCFF (one per byte) and encode back to exactly those bytes, so
// two different names never share a QString, and a display of the QString
// shows a visible replacement mark. Use these instead of QFile::encodeName
// and decodeName, which replace invalid bytes and so can name another item.
QString decode(const QByteArray& bytes);
QString decode(const char* bytes);
QByteArray encode(const QString& path);

// True when the text holds an escaped byte (a name that is not UTF-8).
bool hasEscapedBytes(const QString& path);

// The text for showing: escaped bytes become U+FFFD. Never turn it back into
// a path.
QString displayText(const QString& path);

// file: URLs that keep the bytes: non-UTF-8 bytes and noncharacters stay
// percent-encoded in the URL, so QUrl::fromLocalFile and toLocalFile (which
// replace or drop them) must not be used on our URLs; localPath gives back
// the exact path. For other valid UTF-8 paths these equal
// QUrl::fromLocalFile and toLocalFile.
QUrl fileUrl(const QString& path);
QString localPath(const QUrl& url);
// The path part of any URL, host left out, decoded byte-exact.
QString urlPath(const QUrl& url);

// realpath(3) of an existing item, byte-exact; empty when it cannot be
// resolved. Blocking. Use instead of QFileInfo::canonicalFilePath.
QString canonical(const QString& path);

} // namespace tarnwick::platform::Paths
