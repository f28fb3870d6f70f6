#include "shared/visiblename.h"

#include "platform/paths.h"

namespace tarnwick::shared {

namespace {

bool reorders(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)
        || c == 0x2028 || c == 0x2029;
}

QString visible(const QString& name, bool keepLineFeeds)
{
    const QString text = platform::Paths::displayText(name);
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' && keepLineFeeds)
            result += c;
        else if (u < 0x20)
            result += QChar(char16_t(0x2400 + u));
        else if (u == 0x7F)
            result += QChar(char16_t(0x2421));
        else if ((u >= 0x80 && u <= 0x9F) || reorders(u))
            result += QStringLiteral("[U+%1]").arg(QString::number(uint(u), 16).toUpper().rightJustified(4, QLatin1Char('0')));
        else
            result += c;
    }
    return result;
}

} // namespace

QString visibleName(const QString& name)
{
    return visible(name, false);
}

QString visibleText(const QString& text)
{
    return visible(text, true);
}

} // namespace tarnwick::shared
