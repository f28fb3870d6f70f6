/*
 * Draws one sidebar row by hand and tracks its two visual states: selection, which the owner sets,
 * and hover, which the enter and leave events set. Both store a flag and ask for a repaint;
 * paintEvent() then takes the fill from fillColor() and lays the bar, focus ring, icon and title
 * over it. The localized text is made once, in the constructor.
 */
#include "views/frame/sidebarbutton.h"

#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/look.h"
#include "views/look/palette.h"
#include "views/look/visiblename.h"
#include "views/frame/windowchrome.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick::views {

SidebarButton::SidebarButton(const QString& title, const QString& symbol, bool selected, QWidget* parent)
    : QAbstractButton(parent)
    , m_title(title)
    , m_shown(visibleName(shared::NativeLocalization::text(title)))
    , m_symbol(symbol)
    , m_selected(selected)
{
    setText(m_shown);
    setToolTip(m_shown);
    setAccessibleName(m_shown);
    setFixedHeight(30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab reaches the row, but a mouse click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setFont(ExplorerFont::font(13));
}

void SidebarButton::setSelected(bool selected)
{
    // The sidebar sets this again after each folder change; an unchanged value costs no repaint.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QColor SidebarButton::fillColor() const
{
    const bool dark = Palette::isDark(this);
    // Selection wins over hover, so a selected row keeps its look under the pointer. Transparent
    // makes paintEvent() skip the fill.
    if (m_selected)
        return Palette::nativeSurface(dark);
    if (m_hover)
        return Palette::primary(dark, 0.04 / 0.85);
    return Qt::transparent;
}

QSize SidebarButton::sizeHint() const
{
    return { 12 + 16 + 11 + fontMetrics().horizontalAdvance(m_shown) + 12, 30 };
}

void SidebarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = Palette::isDark(this);
    const QColor fill = fillColor();
    if (fill.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, fill);
    }
    const QColor accent = Look::accent();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (m_selected) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(rtl ? width() - 3 : 0, height() / 2.0 - 8.5, 3, 17), 2, 2);
        painter.fillPath(bar, accent);
    }
    if (hasFocus()) {
        painter.setPen(QPen(accent, 1.5));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    QRectF icon(12, height() / 2.0 - 8, 16, 16);
    // At a width of 208 the title gets 208 - 39 - 12 = 157. Mirrored, the icon spans 180 to 196
    // and the title 12 to 169, which keeps the gap of 11. Below a width of 51 qMax holds the title
    // at 0 instead of a negative width.
    QRectF title(12 + 16 + 11, 0, qMax(0, width() - (12 + 16 + 11) - 12), height());
    if (rtl) {
        icon.moveRight(width() - 12);
        title.moveRight(width() - (12 + 16 + 11));
    }
    Artwork::paint(painter, icon, m_symbol);
    painter.setPen(Palette::primary(dark));
    painter.setFont(font());
    painter.drawText(title, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
        fontMetrics().elidedText(m_shown, Qt::ElideRight, int(title.width())));
}

void SidebarButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace tarnwick::views
