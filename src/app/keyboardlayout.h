#pragma once
// The key a press would type without Shift, asked of the desktop's own
// keyboard layout, so that chords written with a symbol match whatever that
// symbol's key types shifted (Shift+Ctrl+. arrives as ">" on X11).
//
// Thread: main thread.

#include <QString>

class QKeyEvent;

namespace tarnwick::app {

// The lower-case character of the pressed key at its first shift level in
// the active layout group; empty where the layout cannot be asked (no X11
// display, a synthetic event, a key that types no Latin-1 character). Falls
// back to nothing: the caller decides what else to try.
QString unshiftedKeyOf(const QKeyEvent& event);

} // namespace tarnwick::app
