#pragma once
// The keyboard shortcut table: the fixed command catalog plus the user's
// overrides, stored as JSON under the user default "shortcutsV1".
//
// A command is a plain string identifier run by the window's shortcut
// dispatcher. catalog() lists every assignable command in a fixed order: the
// built-in rows, then parityCommands(), then one row for each command-bar
// action that has no built-in row (sort, layout and separator never become
// commands). The catalog, the parity list and reserved() are built once, on
// first use (safe under concurrent first use), and never change.
//
// Plain values; any thread. chords() and action() walk the catalog (about a
// hundred rows), cheap enough for every key press.

#include "platform/error.h"
#include "platform/json.h"
#include "shared/keychord.h"

#include <QSet>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace tarnwick::shared {

// One assignable command with its built-in chords (possibly none).
struct ShortcutDefinition {
    QString id;
    // English title shown in the shortcut editor and the palette; a
    // localization key.
    QString title;
    std::vector<KeyChord> defaults;

    ShortcutDefinition(QString id, QString title, std::vector<KeyChord> defaults);

    // title in the chosen interface language.
    QString localizedTitle() const;
};

// The refusal of validated(); the message is what the user reads.
class ShortcutError : public platform::Error {
public:
    explicit ShortcutError(const QString& message);
    const QString& message() const { return localizedDescription(); }
};

class ShortcutConfiguration {
public:
    // A present entry replaces the command's built-in chords; an empty list
    // leaves the command without a chord.
    std::map<QString, std::vector<KeyChord>> overrides;

    ShortcutConfiguration() = default;
    explicit ShortcutConfiguration(std::map<QString, std::vector<KeyChord>> overrides);

    // The effective chords: the override when there is one (even empty), else
    // the built-in chords of the catalog row, else (unknown command) none.
    std::vector<KeyChord> chords(const QString& commandId) const;

    // The first catalog command whose effective chords hold the chord.
    // Overrides of commands outside the catalog are never consulted.
    std::optional<QString> action(const KeyChord& chord) const;

    // This configuration when every override names a catalog command and the
    // effective chords of all commands are valid, not reserved and pairwise
    // distinct; throws ShortcutError with the first failure otherwise.
    ShortcutConfiguration validated() const;

    static const std::vector<ShortcutDefinition>& catalog();
    static const std::vector<ShortcutDefinition>& parityCommands();
    // Chords that may never be assigned (quit, hide, minimise, new window).
    static const QSet<KeyChord>& reserved();

    // Decoding keeps the stored values unchecked; validated() checks them.
    static ShortcutConfiguration fromJson(const platform::Json& json);
    platform::Json toJson() const;

    friend bool operator==(const ShortcutConfiguration&, const ShortcutConfiguration&) = default;

private:
    std::vector<KeyChord> effectiveChords(const ShortcutDefinition& row) const;
};

} // namespace tarnwick::shared
