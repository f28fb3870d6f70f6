#pragma once
// The application icon: the six icon choices as bundled images, and the
// switch of the icon the desktop shows. Linux has no bundle to change: the
// switch writes a user desktop entry for the program whose Icon= names the
// chosen image, refreshes the desktop database and sets the window icon at
// once; the status file "result.json" in the update folder keeps its
// contract, read back once by previousError().
//
// Thread: main thread; prepare() blocks briefly on update-desktop-database.

#include "model/settings/settingstypes.h"

#include <QIcon>
#include <QString>

#include <optional>

namespace tarnwick::app {

namespace AppIconService {
// The bundled image of a choice; a null icon when it is missing.
QIcon image(model::AppIconChoice choice);
QString resourcePath(model::AppIconChoice choice);
} // namespace AppIconService

namespace SystemAppIconService {

// $XDG_CACHE_HOME/Tarnwick/IconUpdate (0700) and its "result.json".
QString updateFolder();
QString statusFile();
// The user's desktop entry that overrides the installed one.
QString desktopEntryPath();

// Switches the icon: copies the chosen image to the program's data folder,
// writes the desktop entry override (Exec= this program, Icon= that image),
// refreshes the desktop database, sets the window icon and records the
// choice in the status file. Throws storage::CommandFailure "This app cannot
// update its icon at its current location." when the entry or image cannot
// be written, the runner's failure when the database refresh fails, and the
// file-system error when the update folder cannot be made. Nothing is left
// half-written: files are replaced atomically.
void prepare(model::AppIconChoice choice);

// The message of the last failed switch, once (the status file is deleted
// when read); nothing for a success, a missing or damaged file.
std::optional<QString> previousError();

} // namespace SystemAppIconService
} // namespace tarnwick::app
