#pragma once
// What a command-line tool printed, made into a message for the user: its
// whole lines only. CR LF ends a line; a bare carriage return starts the
// line over, as on a terminal, so that a progress meter's earlier states are
// dropped; terminal escape sequences are removed, tabs become spaces and the
// other controls the visible marks of visibleText; blank lines and trailing
// blanks go. Pure; any thread.

#include <QString>

namespace tarnwick::shared {

QString toolText(const QString& output);

} // namespace tarnwick::shared
