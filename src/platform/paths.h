#pragma once
// Path text helpers shared by the file layers: one place that decides what
// the folder and the name of a path are. Pure functions; any thread.

#include <QByteArray>
#include <QString>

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

} // namespace tarnwick::platform::Paths
