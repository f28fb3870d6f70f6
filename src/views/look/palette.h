#pragma once
// The program's own colours, and the reading of the colour texts that the
// settings store ("accentHex", "backgroundHex").
//
// Views pass whether they draw in the dark appearance (isDark() of the
// widget); the window decides its appearance by the palette it is given.
// Pure functions; main thread (isDark reads a widget), the rest any thread.

#include <QColor>
#include <QString>

#include <optional>

class QWidget;

namespace tarnwick::views::Palette {

// #RRGGBB or #AARRGGBB (alpha first), with or without "#"; number signs and
// spaces around it are ignored, nothing else is. No colour for any other text.
std::optional<QColor> color(const QString& text);

// The accent colour rule every view paints with: color(accentHex), else the
// fixed blue (sRGB 0.04, 0.43, 0.88).
QColor accent(const QString& accentHex);
QColor defaultAccent();

// Surfaces: white / grey 0.153 in the dark; the default window background
// grey 0.953 / 0.125.
QColor nativeSurface(bool dark);
QColor nativeBackground(bool dark);
// Separator lines: the primary label colour at 0.09.
QColor line(bool dark);
QColor folder();

// The window background: backgroundHex when it reads as a colour, else the
// default grey; fully opaque for the "Solid" backdrop, 0.65 over any other.
QColor background(const QString& backgroundHex, const QString& backdrop, bool dark);

// Label colours of the appearance, at an extra opacity.
QColor primary(bool dark, qreal opacity = 1.0);
QColor secondary(bool dark);
QColor tertiary(bool dark);

// The widget draws in the dark appearance: its window colour is dark.
bool isDark(const QWidget* widget);

} // namespace tarnwick::views::Palette
