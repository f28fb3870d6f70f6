/*
 * Supplies the light and dark colour sets, parses colour text and turns a set into a QPalette for
 * Qt widgets. Both sets go through makePalette, which derives the translucent colour from the text
 * colour, and of() picks between them or answers null when the choice is left to the system.
 * toPalette combines a set with an accent passed by the caller, flattening the translucent line
 * colour to an opaque one first.
 */
#include "model/settings/appearancepalette.h"

namespace tarnwick::model {

namespace {
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

int hexDigit(QChar c)
{
    // Works on the UTF-16 unit, so only ASCII digits and letters count; other scripts' digits give
    // -1.
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// One unsigned 32-bit number in base 16; a leading "+" is accepted.
bool readHex(const QString& digits, quint32& value)
{
    // The sign counts towards the length color() has checked: "+12345" passes as six characters
    // and reads as 0x012345. A lone "+" or empty text fails below.
    const qsizetype start = digits.startsWith(QLatin1Char('+')) ? 1 : 0;
    if (start == digits.size())
        return false;
    quint64 result = 0;
    for (qsizetype i = start; i < digits.size(); ++i) {
        const int digit = hexDigit(digits[i]);
        if (digit < 0)
            return false;
        result = result * 16 + quint64(digit);
    }
    // Nothing checks for overflow: color() passes at most eight characters, which fit 32 bits,
    // while longer input would lose its upper digits here.
    value = quint32(result);
    return true;
}

AppearancePalette makePalette(QColor surface, QColor background, QColor text, QColor secondaryText)
{
    // The values fill the members by position, so this order must match the struct's declaration.
    return AppearancePalette{surface, background, text, secondaryText, withAlpha(text, 0.09), QColor(Qt::white)};
}
} // namespace

const AppearancePalette& AppearancePalette::light()
{
    // Built once on first use and kept until the program ends, so the pointers of() hands out stay
    // valid and are not the caller's to delete.
    static const AppearancePalette palette = makePalette(
        QColor(255, 255, 255), QColor::fromRgbF(0.953f, 0.953f, 0.953f), QColor(29, 29, 31), QColor(110, 110, 115));
    return palette;
}

const AppearancePalette& AppearancePalette::dark()
{
    static const AppearancePalette palette = makePalette(QColor::fromRgbF(0.153f, 0.153f, 0.153f),
        QColor::fromRgbF(0.125f, 0.125f, 0.125f), QColor(236, 236, 236), QColor(152, 152, 157));
    return palette;
}

const AppearancePalette* AppearancePalette::of(Appearance appearance)
{
    switch (appearance) {
    case Appearance::light:
        return &light();
    case Appearance::dark:
        return &dark();
    case Appearance::system:
        break;
    }
    // Null tells the caller that no fixed set applies, so it must be checked before use.
    return nullptr;
}

std::optional<QColor> AppearancePalette::color(const QString& text)
{
    // Trimming applies to both ends only; a space or "#" between digits makes readHex fail.
    auto trimmedChar = [](QChar c) { return c == QLatin1Char('#') || c == QLatin1Char(' '); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && trimmedChar(text[begin]))
        ++begin;
    while (end > begin && trimmedChar(text[end - 1]))
        --end;
    const QString digits = text.mid(begin, end - begin);
    if (digits.size() != 6 && digits.size() != 8)
        return std::nullopt;
    quint32 value = 0;
    if (!readHex(digits, value))
        return std::nullopt;
    // Eight digits put alpha first: "#800A6EE0" gives alpha 128, red 10, green 110, blue 224. Six
    // digits leave the top byte zero, so opacity is set to 255 explicitly.
    const int alpha = digits.size() == 8 ? int((value >> 24) & 0xFF) : 255;
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF), alpha);
}

QColor AppearancePalette::defaultAccent()
{
    return QColor::fromRgbF(0.04f, 0.43f, 0.88f);
}

QPalette AppearancePalette::toPalette(const QColor& accent) const
{
    QPalette palette;
    // Blends each channel over the background by the line's alpha. In the light set, red 29 at 9%
    // over 243 gives about 224.
    const QColor opaqueLine = QColor::fromRgbF( //
        float(line.alphaF() * line.redF() + (1 - line.alphaF()) * background.redF()), //
        float(line.alphaF() * line.greenF() + (1 - line.alphaF()) * background.greenF()),
        float(line.alphaF() * line.blueF() + (1 - line.alphaF()) * background.blueF()));
    // Active and inactive get the same colours, so a window looks the same when it loses focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, background);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, surface);
        palette.setColor(group, QPalette::AlternateBase, background);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, surface);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, selectedText);
        palette.setColor(group, QPalette::ToolTipBase, surface);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, secondaryText);
        palette.setColor(group, QPalette::Highlight, accent);
        palette.setColor(group, QPalette::HighlightedText, selectedText);
        palette.setColor(group, QPalette::Link, accent);
        palette.setColor(group, QPalette::LinkVisited, accent.darker(120));
        palette.setColor(group, QPalette::Mid, opaqueLine);
        palette.setColor(group, QPalette::Midlight, opaqueLine.lighter(110));
        palette.setColor(group, QPalette::Dark, opaqueLine.darker(130));
        palette.setColor(group, QPalette::Light, surface.lighter(110));
        palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 90));
    }
    // Disabled roles not set from here on keep the values of the default-constructed palette.
    palette.setColor(QPalette::Disabled, QPalette::Window, background);
    palette.setColor(QPalette::Disabled, QPalette::Base, background);
    palette.setColor(QPalette::Disabled, QPalette::Button, background);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        palette.setColor(QPalette::Disabled, role, secondaryText);
    // A disabled selection shows grey instead of the accent.
    palette.setColor(QPalette::Disabled, QPalette::Highlight, secondaryText);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, selectedText);
    return palette;
}

} // namespace tarnwick::model
