#pragma once
// The rules of the per-extension name settings: how a typed entry becomes
// an extension key, which keys may be added, and what an extension's switch
// shows. Keys are lower case, without a leading dot, and hold no ".", "/"
// or white space; "app" belongs to a switch of its own and is never added.
//
// Plain functions; any thread.

#include <QHash>
#include <QString>

namespace tarnwick::model::ExtensionEntries {

inline const QString appKey = QStringLiteral("app");

// Blanks around dropped, lower-cased, one leading "." dropped.
QString suffix(const QString& entry);
// Whether the entry's suffix may be added to the map.
bool canAdd(const QString& entry, const QHash<QString, bool>& visibility);
// The switch of an extension: the stored value, else on for "app", else the
// general rule.
bool shown(const QString& extension, const QHash<QString, bool>& visibility, bool showExtensions);

} // namespace tarnwick::model::ExtensionEntries
