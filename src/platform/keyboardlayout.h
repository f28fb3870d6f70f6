#pragma once
// A keyboard layout as xkbcommon compiles it: which character each key
// types at each shift level, so that a chord can be read from the key a
// user pressed rather than from the character a modifier made of it.
//
// Keys are X key codes (the kernel's key number plus 8), as a key event's
// native scan code carries them under X11 and Wayland alike; groups and
// levels count from 0 (level 0 unshifted, level 1 with Shift).
//
// A plain value sharing its compiled keymap; any thread once built.

#include <QString>

#include <memory>
#include <optional>

struct xkb_keymap;

namespace tarnwick::platform {

class KeyboardLayout {
public:
    // The layout of these names (e.g. "de", "fr"; variant may be empty)
    // from the system's keyboard data; none when it has no such layout.
    static std::optional<KeyboardLayout> named(const QString& layout, const QString& variant = {});
    // The keyboard of an X server, over Qt's xcb connection; none where it
    // cannot be read (no XKB extension).
    static std::optional<KeyboardLayout> ofX11(void* xcbConnection);

    // The character the key types at that group and level, lower-cased;
    // empty for a key that types none there (modifiers, function keys, a
    // control character).
    QString character(quint32 keycode, int group, int level) const;
    int groupCount() const;

private:
    explicit KeyboardLayout(std::shared_ptr<xkb_keymap> keymap);
    std::shared_ptr<xkb_keymap> m_keymap;
};

} // namespace tarnwick::platform
