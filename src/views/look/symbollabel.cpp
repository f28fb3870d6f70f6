/*
 * Draws one symbol to fill a fixed square. A colour set by setColor() wins; until then the
 * palette's text colour is read at each paint, so nothing has to be updated when the palette
 * changes.
 */
#include "views/look/symbollabel.h"

#include "views/look/symbols.h"

#include <QPainter>

namespace tarnwick::views {

SymbolLabel::SymbolLabel(const QString& symbol, int size, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
{
    setFixedSize(size, size);
}

void SymbolLabel::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void SymbolLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Symbols::paint(painter, QRectF(rect()), m_symbol, m_color.value_or(palette().color(QPalette::WindowText)));
}

} // namespace tarnwick::views
