/*
 * Paints a rounded rectangle in the surface colour. Light or dark is decided anew at each paint
 * from the widget's palette, so no colour is stored that could go stale.
 */
#include "views/look/surfaceplate.h"

#include "views/look/palette.h"

#include <QPainter>
#include <QPainterPath>

namespace tarnwick::views {

SurfacePlate::SurfacePlate(qreal radius, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
{
}

void SurfacePlate::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(plate, Palette::nativeSurface(Palette::isDark(this)));
}

} // namespace tarnwick::views
