#pragma once
// The user's XDG autostart entry of the program
// ($XDG_CONFIG_HOME/autostart/<entry>): whether the desktop starts the
// program at login, read from the entry as the desktop would read it.
//
// Pure reading of files; any thread.

#include <QByteArray>
#include <QString>

namespace tarnwick::platform::Autostart {

QString folder();
QString entryPath(const QString& desktopId);

// Whether an entry's text starts its program: a [Desktop Entry] group
// without Hidden=true and without X-GNOME-Autostart-enabled=false.
bool startsProgram(const QByteArray& entry);

} // namespace tarnwick::platform::Autostart
