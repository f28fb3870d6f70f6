/*
 * Lays the user's overrides over the catalog's built-in chords and answers in both directions,
 * from a command to its chords and from a chord to its command. An override replaces the built-in
 * list outright instead of adding to it. The lookups work on whatever overrides were decoded;
 * validated() is what turns an unknown command or a clashing chord into an error.
 */
#include "shared/shortcutconfiguration.h"

#include "shared/nativelocalization.h"

namespace tarnwick::shared {

ShortcutDefinition::ShortcutDefinition(QString id, QString title, std::vector<KeyChord> defaults)
    : id(std::move(id))
    , title(std::move(title))
    , defaults(std::move(defaults))
{
}

QString ShortcutDefinition::localizedTitle() const
{
    return NativeLocalization::text(title);
}

ShortcutError::ShortcutError(const QString& message)
    : Error(message)
{
}

ShortcutConfiguration::ShortcutConfiguration(std::map<QString, std::vector<KeyChord>> overrides)
    : overrides(std::move(overrides))
{
}

std::vector<KeyChord> ShortcutConfiguration::effectiveChords(const ShortcutDefinition& row) const
{
    auto it = overrides.find(row.id);
    return it != overrides.end() ? it->second : row.defaults;
}

std::vector<KeyChord> ShortcutConfiguration::chords(const QString& commandId) const
{
    // Overrides come before the catalog, so an entry for an id outside the catalog is still
    // returned here, although action() never matches it.
    if (auto it = overrides.find(commandId); it != overrides.end())
        return it->second;
    for (const auto& row : catalog())
        if (row.id == commandId)
            return row.defaults;
    return {};
}

std::optional<QString> ShortcutConfiguration::action(const KeyChord& chord) const
{
    // If two commands hold the chord, the earlier catalog row wins; validated() refuses such a
    // configuration.
    for (const auto& row : catalog())
        for (const auto& candidate : effectiveChords(row))
            if (candidate == chord)
                return row.id;
    return std::nullopt;
}

ShortcutConfiguration ShortcutConfiguration::validated() const
{
    QSet<QString> known;
    for (const auto& row : catalog())
        known.insert(row.id);
    // Needs its own pass: the loop below walks catalog rows and would never meet an override whose
    // id has no row.
    for (const auto& [commandId, chords] : overrides)
        if (!known.contains(commandId))
            throw ShortcutError(QStringLiteral("Unknown shortcut command."));

    // One set spans all commands, so a chord listed twice for one command is refused like one
    // shared by two. Built-in chords count too: giving a command another's default fails unless
    // that other command is overridden without it.
    QSet<KeyChord> seen;
    for (const auto& row : catalog()) {
        for (const auto& chord : effectiveChords(row)) {
            // The title goes in already translated: composed messages are
            // translated by template, which leaves inserted parts as they are.
            if (!chord.valid())
                throw ShortcutError(QStringLiteral("Invalid key for %1.").arg(row.localizedTitle()));
            if (reserved().contains(chord))
                throw ShortcutError(
                    QStringLiteral("%1 is reserved by macOS or the application window.").arg(chord.label()));
            if (seen.contains(chord))
                throw ShortcutError(QStringLiteral("%1 is assigned more than once.").arg(chord.label()));
            seen.insert(chord);
        }
    }
    return *this;
}

ShortcutConfiguration ShortcutConfiguration::fromJson(const platform::Json& json)
{
    return ShortcutConfiguration(platform::required<std::map<QString, std::vector<KeyChord>>>(json, "overrides"));
}

platform::Json ShortcutConfiguration::toJson() const
{
    platform::Json json = platform::Json::object();
    platform::put(json, "overrides", overrides);
    return json;
}

} // namespace tarnwick::shared
