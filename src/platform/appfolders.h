#pragma once
// Where Tarnwick keeps its files, after the XDG base directories. Each call
// reads the environment again, so tests can point XDG_* at a temporary folder.

#include <QString>

namespace tarnwick::platform::AppFolders {

QString home();
QString configHome();   // $XDG_CONFIG_HOME or ~/.config
QString dataHome();     // $XDG_DATA_HOME or ~/.local/share
QString cacheHome();    // $XDG_CACHE_HOME or ~/.cache
QString stateHome();    // $XDG_STATE_HOME or ~/.local/state

QString config();              // configHome()/Tarnwick
QString applicationSupport();  // dataHome()/Tarnwick
QString caches();              // cacheHome()/Tarnwick
QString state();               // stateHome()/Tarnwick
// $XDG_RUNTIME_DIR when set and usable, else the temporary folder: the place
// for private files (secrets, standard input).
QString privateTemporary();
QString temporary();           // QDir::tempPath()

// Creates the folder (and parents) with permissions 0700 when missing; the
// folder and its parents inside our own folders above lose any access by
// others they had.
bool ensurePrivateFolder(const QString& path);

} // namespace tarnwick::platform::AppFolders
