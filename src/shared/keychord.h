#pragma once
// One key with its modifiers, the unit of the shortcut table.
//
// The stored form keeps the original modifier names: `command`, `option`,
// `control` and `shift`. On Linux they are the Ctrl, Alt, Meta and Shift keys;
// label(), keySequence() and fromKeyEvent() apply that mapping, nothing else
// does. The key is its text: one character, a named key ("return", "space",
// "delete" (Backspace), "forwarddelete" (Delete), "escape", "tab", "up",
// "down", "left", "right") or a function key "f1" to "f20". Keys compare as
// exact strings.
//
// Plain value; any thread.

#include "platform/json.h"

#include <QKeySequence>
#include <QString>

#include <optional>
#include <vector>

namespace tarnwick::shared {

struct KeyChord {
    QString key;
    bool command = false;
    bool option = false;
    bool control = false;
    bool shift = false;

    KeyChord() = default;
    // Stores the key in lower case; decoding keeps the stored text as it is.
    explicit KeyChord(
        const QString& key, bool command = false, bool option = false, bool control = false, bool shift = false);

    // The display form in the desktop's own key names, e.g. "Ctrl+Shift+T",
    // "Meta+Tab", "F2". A key Qt cannot name keeps its upper-cased text after
    // the modifier names.
    QString label() const;

    // True for one user-perceived character, one of the named keys, or "f"
    // and a number 1 to 20 without leading zeros. Modifiers play no part.
    bool valid() const;

    // The Qt form for menus and shortcut editors; empty when Qt has no key
    // for the text (a character made of several code points, an invalid key).
    QKeySequence keySequence() const;

    // The chord of a key press as Qt reports it (QKeyEvent::key() and
    // modifiers()): Ctrl → command, Alt → option, Meta → control. No chord
    // for modifier keys alone or for keys outside the chord vocabulary
    // (Home, Page Up, Insert, …). Shift+Tab arrives as Backtab and reads
    // "tab" with shift; the keypad's Enter reads "return".
    static std::optional<KeyChord> fromKeyEvent(int qtKey, Qt::KeyboardModifiers modifiers);

    // The chords a key press can mean, in the order a lookup tries them:
    // the pressed key's unshifted character with every modifier held (the
    // way chords are written: Shift+Ctrl+. is "." with shift on any layout),
    // then the key Qt reports, then, for a key whose plain level types no
    // digit but whose shifted level does (the French number row), that
    // digit. unshifted and shifted are the characters of the key's two
    // levels in the active layout, empty where unknown.
    static std::vector<KeyChord> fromKeyPress(
        int qtKey, Qt::KeyboardModifiers modifiers, const QString& unshifted, const QString& shifted);

    // The symbol a key types without Shift on the US layout, for a symbol
    // the desktop reports shifted (Shift+. arrives as ">"): ">" gives ".".
    // Empty for keys with no shifted meaning there (letters, named keys).
    // Only a fallback where the desktop's own layout cannot be asked.
    static QString unshiftedSymbol(const QString& key);

    static KeyChord fromJson(const platform::Json& json);
    platform::Json toJson() const;

    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

size_t qHash(const KeyChord& chord, size_t seed = 0) noexcept;

} // namespace tarnwick::shared
