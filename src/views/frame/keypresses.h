#pragma once
// Which commands a key press means: the chords it can stand for, read from
// the pressed key in the desktop's own keyboard layout (xkbcommon), so that
// chords work on German, French and other layouts as they are written.
//
// Thread: main thread.

#include "platform/keyboardlayout.h"
#include "shared/keychord.h"

#include <optional>
#include <vector>

class QKeyEvent;

namespace tarnwick::shared {
class ShortcutConfiguration;
}

namespace tarnwick::views {

// The layout of the X server the program shows on, read once; null where
// it cannot be asked (another platform, no XKB extension).
const platform::KeyboardLayout* desktopLayout();

// The chords of a press in the order they are tried (KeyChord::fromKeyPress),
// the key's levels taken from layout in the event's layout group; without a
// layout, a symbol typed with Shift stands for its key on the US layout.
std::vector<shared::KeyChord> chordsOf(const QKeyEvent& event, const platform::KeyboardLayout* layout);

// The command of the first of those chords that the table assigns.
std::optional<QString> commandOf(
    const QKeyEvent& event, const shared::ShortcutConfiguration& shortcuts, const platform::KeyboardLayout* layout);

} // namespace tarnwick::views
