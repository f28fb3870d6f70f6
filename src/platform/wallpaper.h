#pragma once
// Makes a picture the desktop's wallpaper on every screen, scaled to fit
// without cropping. Where the desktop keeps its wallpaper in GSettings
// (GNOME and its relatives) the light and the dark variant both get the
// picture through GSettings itself, as typed values: no tool parses them.
// Elsewhere the desktop portal's Wallpaper interface on the session bus is
// asked. The picture is always named by a percent-encoded file URI.
//
// Blocking (a settings write, or one bus call); any thread. Throws
// CommandFailure with the reason when there is no such desktop or the
// setting is refused.

#include <QString>

namespace tarnwick::platform::Wallpaper {

// The file URI the desktop gets for a path: every byte outside the
// unreserved characters and '/' percent-encoded.
QString fileUri(const QString& picturePath);

void set(const QString& picturePath);

// What the GSettings wallpaper holds now ("picture-uri"); empty when the
// desktop keeps none there.
QString currentUri();

} // namespace tarnwick::platform::Wallpaper
