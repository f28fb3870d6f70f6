/*
 * Refuses text that cannot stand as one path component, with the message of the first test it
 * fails; nothing is trimmed, so a lone space or "..a" passes.
 */
#include "shared/namecomponent.h"

namespace tarnwick::shared {

std::optional<QString> nameComponentProblem(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("Enter a name.");
    if (text == QLatin1String(".") || text == QLatin1String(".."))
        return QStringLiteral("“.” and “..” can’t be used as names.");
    if (text.contains(QLatin1Char('/')))
        return QStringLiteral("A name can’t contain “/”.");
    if (text.contains(QChar(0)))
        return QStringLiteral("A name can’t contain a NUL character.");
    return std::nullopt;
}

} // namespace tarnwick::shared
