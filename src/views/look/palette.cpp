/*
 * Computes the colours of the views from a light or dark flag and the stored colour texts. Texts
 * are read by the model's AppearancePalette, and one that is no colour falls back to a default
 * here.
 */
#include "views/look/palette.h"

#include "model/settings/appearancepalette.h"

#include <QWidget>

namespace tarnwick::views::Palette {

namespace {

QColor grey(double level, double alpha = 1.0)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

} // namespace

std::optional<QColor> color(const QString& text)
{
    return model::AppearancePalette::color(text);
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
    // Replaces any alpha the text carried: 80FF0000 with a backdrop other than Solid ends at 0.65,
    // not at 0.5.
    result.setAlphaF(backdrop == QLatin1String("Solid") ? 1.0f : 0.65f);
    return result;
}

QColor primary(bool dark, qreal opacity)
{
    // The label colours of the two appearances: near-black and near-white.
    QColor base = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    // The opacity scales the label's own 0.85: line() passes 0.09 and gets an alpha of about
    // 0.077.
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
    // Without a widget the answer is light.
    return widget && widget->palette().color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace tarnwick::views::Palette
