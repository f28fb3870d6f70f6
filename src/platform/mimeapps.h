#pragma once
// The user's list of default applications ($XDG_CONFIG_HOME/mimeapps.list):
// the entry under [Default Applications] for one content type, read and
// changed in the file's text with every other line kept byte for byte.
//
// Pure functions over the file's bytes, and its path; any thread.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::platform::MimeApps {

QString userListPath();

// Whether a text is a desktop entry id that may stand in the list.
bool isDesktopId(const QString& id);

// The value of `type=` under [Default Applications], when there is one.
std::optional<QString> defaultFor(const QByteArray& list, const QString& type);

// The list with `type=` under [Default Applications] set to desktopId (the
// group made at the end when missing), or the key removed when desktopId
// is empty. Keys of other groups and other types stay as they were.
QByteArray withDefault(const QByteArray& list, const QString& type, const QString& desktopId);

} // namespace tarnwick::platform::MimeApps
