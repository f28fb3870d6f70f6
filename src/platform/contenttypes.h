#pragma once
// Content types and kind texts from the shared MIME database. Thread-safe.

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::platform::ContentTypes {

// The localized description of the type that a file name's extension names,
// or an empty text when no known type matches ("data" types only: the
// generic octet stream does not count).
QString descriptionForFileName(const QString& fileName);

// The localized description of the file on disk (extension first, then its
// content), or an empty text.
QString descriptionForPath(const QString& path);

// The MIME type name a file name's extension names, never reading content;
// "application/octet-stream" when unknown.
QString mimeTypeForFileName(const QString& fileName);

// The MIME type name for a file name or path (by extension, then content for
// an existing file); "application/octet-stream" when unknown.
QString mimeTypeForPath(const QString& path);

// Every file-name pattern the database matches names by ("*.txt",
// "Makefile", "README*"), as written, read from the pattern lists the
// database is built with. None when a database folder has no such list:
// then only the database itself knows them.
std::optional<QStringList> globPatterns();

bool isImage(const QString& mimeType);
bool isAudio(const QString& mimeType);
bool isVideo(const QString& mimeType);
bool isText(const QString& mimeType);

} // namespace tarnwick::platform::ContentTypes
