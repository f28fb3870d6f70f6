#pragma once
// The hidden rule of Linux desktops: an item is hidden when its name begins
// with "." or when its name is listed in the ".hidden" file of its folder
// (one name per line, as file managers of the freedesktop world keep it).
//
// Reading only. Blocking (reads one small file); safe from any thread.

#include <QSet>
#include <QString>

namespace tarnwick::platform::HiddenFiles {

inline constexpr char listFileName[] = ".hidden";

// Longest ".hidden" file that is read; a larger one counts as no list.
inline constexpr qint64 maxListBytes = 1 << 20;

// The names listed in folderPath/.hidden. Empty when the file is missing,
// unreadable, not a regular file or too large. Empty lines are ignored; a
// carriage return before a line feed is dropped.
QSet<QString> readList(const QString& folderPath);

// A name that begins with ".".
bool hasHiddenName(const QString& name);

// The rule with the folder's list read beforehand (listings read it once per
// folder).
bool isHidden(const QString& name, const QSet<QString>& folderList);

// The rule for one path: its name, then its folder's list.
bool isHidden(const QString& path);

} // namespace tarnwick::platform::HiddenFiles
