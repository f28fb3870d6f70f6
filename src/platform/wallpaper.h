#pragma once
// Makes a picture the desktop's wallpaper on every screen, scaled to fit
// without cropping, through the desktop's settings (GSettings, by the
// gsettings tool with an argument list, never a shell). The light and the
// dark variant both get the picture.
//
// Blocking (a few short processes); any thread. Throws CommandFailure with
// the reason when there is no such desktop or the setting is refused.

#include <QString>

namespace tarnwick::platform::Wallpaper {

void set(const QString& picturePath);

} // namespace tarnwick::platform::Wallpaper
