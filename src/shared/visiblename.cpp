/*
 * Rewrites text one code point at a time, replacing what would act or draw nothing with a visible
 * mark and copying the rest. Both public functions run the same loop and differ only in whether a
 * line feed survives.
 */
#include "shared/visiblename.h"

#include "platform/paths.h"

#include <utility>

namespace tarnwick::shared {

namespace {

// The line and paragraph separators U+2028 and U+2029 are listed here because the table in
// drawsNothing() does not hold them.
bool reorders(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)
        || c == 0x2028 || c == 0x2029;
}

// Unicode's Default_Ignorable_Code_Point (DerivedCoreProperties.txt).
bool drawsNothing(char32_t c)
{
    static constexpr std::pair<char32_t, char32_t> ranges[] = { { 0x00AD, 0x00AD }, { 0x034F, 0x034F },
        { 0x061C, 0x061C }, { 0x115F, 0x1160 }, { 0x17B4, 0x17B5 }, { 0x180B, 0x180F }, { 0x200B, 0x200F },
        { 0x202A, 0x202E }, { 0x2060, 0x206F }, { 0x3164, 0x3164 }, { 0xFE00, 0xFE0F }, { 0xFEFF, 0xFEFF },
        { 0xFFA0, 0xFFA0 }, { 0xFFF0, 0xFFF8 }, { 0x1BCA0, 0x1BCA3 }, { 0x1D173, 0x1D17A }, { 0xE0000, 0xE0FFF } };
    for (const auto& [first, last] : ranges)
        if (c >= first && c <= last)
            return true;
    return false;
}

// The zero-width joiner and the variation selectors, which after a symbol
// make an emoji sequence.
bool joinsEmoji(char32_t c, char32_t before)
{
    const bool joiner = c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
    // At the start of the text `before` is 0, a control character, so a leading joiner is marked.
    return joiner && QChar::category(before) == QChar::Symbol_Other;
}

QString mark(char32_t c)
{
    // Pads to at least four digits: 0xAD gives "[U+00AD]", while 0xE0001 keeps its five.
    return QStringLiteral("[U+%1]").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

// `before` carries the symbol a joiner may attach to. In U+2764 U+FE0F U+200D the selector leaves
// it at U+2764, so the joiner is kept too; a second joiner straight after finds 0 and is marked.
QString visible(const QString& name, bool keepLineFeeds)
{
    const QString text = platform::Paths::displayText(name);
    QString result;
    result.reserve(text.size());
    char32_t before = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t u = text.at(i).unicode();
        const qsizetype start = i;
        // A pair counts as one code point: `i` moves to its low half while `start` stays, so the
        // copy below takes both units.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        // The line feed must be tested before the control range, which would turn it into U+240A.
        if (u == u'\n' && keepLineFeeds)
            result += QLatin1Char('\n');
        else if (u < 0x20)
            result += QChar(char16_t(0x2400 + u));
        else if (u == 0x7F)
            result += QChar(char16_t(0x2421));
        else if ((u >= 0x80 && u <= 0x9F) || reorders(u) || (drawsNothing(u) && !joinsEmoji(u, before)))
            result += mark(u);
        else
            result += QStringView(text).mid(start, i - start + 1);
        // After a joiner the next symbol starts over; a selector keeps its base.
        if (u != 0x200D && !(u >= 0xFE00 && u <= 0xFE0F))
            before = u;
        else if (u == 0x200D)
            before = 0;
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
