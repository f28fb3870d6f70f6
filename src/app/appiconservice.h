#pragma once
// The application icon: the six icon choices as bundled images, and the
// switch of the icon the desktop shows. Linux has no bundle to change: the
// icon helper (tarnwick-icon-helper) installs the chosen picture in the
// user's icon theme and a user desktop entry for the program once the
// program has quit, and starts it again; its status file "result.json" in
// the update folder is read back once by previousError().
//
// Thread: main thread; prepare() blocks only to copy and start the helper.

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

// The program the helper waits for and starts again: this one by default.
struct Relaunch {
    QString program;
    qint64 pid = 0;
};

// Starts the switch: copies the helper and the chosen picture into a new
// private folder under updateFolder() and starts the helper there with the
// program, the choice, the process to wait for and the status file; sets
// the window icon at once. The caller then quits. Throws
// storage::CommandFailure "This app cannot update its icon at its current
// location." when the helper is missing (or not trusted) or the picture
// cannot be read, and the system's error when the folder, the copy or the
// start fails.
void prepare(model::AppIconChoice choice, std::optional<Relaunch> relaunch = std::nullopt);

// The message of the last failed switch, once (the status file is deleted
// when read); nothing for a success, a missing or damaged file.
std::optional<QString> previousError();

} // namespace SystemAppIconService
} // namespace tarnwick::app
