#include "views/look/palette.h"

#include "model/settings/appearancepalette.h"

#include <QWidget>

namespace tarnwick::views::Palette {

namespace {

QColor grey(double level, double alpha = 1.0)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

int hexDigit(QChar c)
{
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
    value = quint32(result);
    return true;
}

} // namespace

std::optional<QColor> color(const QString& text)
{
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
    const int alpha = digits.size() == 8 ? int((value >> 24) & 0xFF) : 255;
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF), alpha);
}

QColor defaultAccent()
{
    return model::AppearancePalette::defaultAccent();
}

QColor accent(const QString& accentHex)
{
    return color(accentHex).value_or(defaultAccent());
}

QColor nativeSurface(bool dark)
{
    return dark ? grey(0.153) : QColor(Qt::white);
}

QColor nativeBackground(bool dark)
{
    return dark ? grey(0.125) : grey(0.953);
}

QColor line(bool dark)
{
    return primary(dark, 0.09);
}

QColor folder()
{
    return QColor::fromRgbF(0.98f, 0.73f, 0.19f, 1.0f);
}

QColor background(const QString& backgroundHex, const QString& backdrop, bool dark)
{
    QColor result = color(backgroundHex).value_or(nativeBackground(dark));
    result.setAlphaF(backdrop == QLatin1String("Solid") ? 1.0f : 0.65f);
    return result;
}

QColor primary(bool dark, qreal opacity)
{
    // The label colours of the two appearances: near-black and near-white.
    QColor base = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    base.setAlphaF(float(0.85 * opacity));
    return base;
}

QColor secondary(bool dark)
{
    QColor base = dark ? QColor(235, 235, 245) : QColor(60, 60, 67);
    base.setAlphaF(0.6f);
    return base;
}

QColor tertiary(bool dark)
{
    QColor base = dark ? QColor(235, 235, 245) : QColor(60, 60, 67);
    base.setAlphaF(0.3f);
    return base;
}

bool isDark(const QWidget* widget)
{
    return widget && widget->palette().color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace tarnwick::views::Palette
