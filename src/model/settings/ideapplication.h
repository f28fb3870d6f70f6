#pragma once
// The editor application that "Open in IDE" starts, as the settings name it
// by a path: a desktop entry that an applications folder installs, whose
// program is found and can be changed only by its owner (us or root), or an
// executable regular file with the same owners. Anything else could be a
// file someone dropped there to be run, and is refused.
//
// A desktop entry starts through "gio launch", which expands its Exec= field
// codes into an argument list; an executable gets the items as absolute
// paths. Never through a shell.
//
// Blocking (reads the desktop's application folders): call it off the main
// thread. Any thread.

#include "platform/launcher.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace tarnwick::model::IdeApplication {

// The command that opens the targets in the editor at path; none when path
// names nothing that may be started.
std::optional<platform::LaunchCommand> command(const QString& path, const std::vector<QUrl>& targets);

} // namespace tarnwick::model::IdeApplication
