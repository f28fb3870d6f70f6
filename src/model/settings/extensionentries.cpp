/*
 * Turns typed text into extension keys and looks those keys up in a visibility map, where a stored
 * value beats the general switch.
 */
#include "model/settings/extensionentries.h"

#include <algorithm>

namespace tarnwick::model::ExtensionEntries {

QString suffix(const QString& entry)
{
    QString text = entry.trimmed().toLower();
    // One dot goes, not more: "..TXT" becomes ".txt", which canAdd() then refuses for the dot that
    // is left.
    if (text.startsWith(QLatin1Char('.')))
        text.remove(0, 1);
    return text;
}

bool canAdd(const QString& entry, const QHash<QString, bool>& visibility)
{
    const QString key = suffix(entry);
    if (key.isEmpty() || key == appKey || visibility.contains(key))
        return false;
    return std::none_of(key.begin(), key.end(),
        [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char('/') || c.isSpace(); });
}

bool shown(const QString& extension, const QHash<QString, bool>& visibility, bool showExtensions)
{
    if (const auto found = visibility.constFind(extension); found != visibility.constEnd())
        return *found;
    return extension == appKey || showExtensions;
}

} // namespace tarnwick::model::ExtensionEntries
