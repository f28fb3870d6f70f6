/*
 * Paints an icon button by hand from its symbol, its active and hover flags, and the widget's
 * enabled and focus state. Setters and pointer events only change a field and call update();
 * paintEvent then asks fillColor and iconColor for the colours. Both are worked out anew at each
 * paint, so no colour is cached here.
 */
#include "views/frame/toolbutton.h"

#include "shared/nativelocalization.h"
#include "views/look/look.h"
#include "views/look/palette.h"
#include "views/look/symbols.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick::views {

ToolButton::ToolButton(const QString& symbol, const QString& help, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
{
    const QString text = shared::NativeLocalization::text(help);
    setToolTip(text);
    setAccessibleName(text);
    setFixedSize(36, 34);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

void ToolButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    update();
}

void ToolButton::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    update();
}

QColor ToolButton::iconColor() const
{
    if (m_active)
        return Look::accent();
    return Palette::primary(Palette::isDark(this), isEnabled() ? 0.8 : 0.25);
}

QColor ToolButton::fillColor() const
{
    // Active is tested before hover, so an active button keeps the same fill under the pointer.
    if (m_active) {
        QColor accent = Look::accent();
        // Scales the accent's own alpha rather than replacing it: an accent at 0.5 gives a fill at
        // 0.05.
        accent.setAlphaF(accent.alphaF() * 0.1f);
        return accent;
    }
    if (m_hover)
        return Palette::primary(Palette::isDark(this), 0.055);
    return Qt::transparent;
}

void ToolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = fillColor();
    if (fill.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, fill);
    }
    if (hasFocus()) {
        painter.setPen(QPen(Look::accent(), 1.5));
        // The inset of 1 leaves room for the outer half of the 1.5 wide pen, which the widget's
        // edge would otherwise clip.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    // Centres the 16 × 16 glyph: in a 36 × 34 button its top left corner is at (10, 9).
    const QRectF glyph(QPointF(width() / 2.0 - 8, height() / 2.0 - 8), QSizeF(16, 16));
    Symbols::paint(painter, glyph, m_symbol, iconColor());
}

void ToolButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ToolButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

bool ToolButton::event(QEvent* event)
{
    // A disabled button still shows the hover fill.
    if (!isEnabled()) {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::Enter) {
            m_hover = true;
            update();
        } else if (event->type() == QEvent::HoverLeave || event->type() == QEvent::Leave) {
            m_hover = false;
            update();
        }
    }
    return QAbstractButton::event(event);
}

} // namespace tarnwick::views
