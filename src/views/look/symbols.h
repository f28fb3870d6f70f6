#pragma once
// The program's symbol images: one bundled SVG per symbol name the views
// use ("house", "folder", "chevron.down", ...), drawn in any colour.
//
// Main thread (pixmaps). Rendered pixmaps are cached by name, colour, size
// and device pixel ratio.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

namespace tarnwick::views::Symbols {

// The symbol exists in the bundled set.
bool contains(const QString& name);
QStringList names();

// The symbol drawn in colour, `size` device-independent pixels square. An
// unknown name draws a dashed square, so a missing symbol shows as a gap
// rather than nothing.
QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1.0);
QIcon icon(const QString& name, const QColor& color, int size = 16);

// Draws the symbol into rect, keeping its aspect ratio.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

} // namespace tarnwick::views::Symbols
