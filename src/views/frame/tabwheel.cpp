#include "views/frame/tabwheel.h"

#include <QApplication>
#include <QWheelEvent>

namespace tarnwick::views {

TabWheel::TabWheel(QWidget* region, std::function<void(qreal)> scroll)
    : QObject(region)
    , m_region(region)
    , m_scroll(std::move(scroll))
{
    qApp->installEventFilter(this);
}

bool TabWheel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel)
        return false;
    // An event its target leaves travels up to the parents and passes here
    // again; the decision depends only on its window and position, so it is
    // the same each time.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;
    return handle(*static_cast<QWheelEvent*>(event), widget->window());
}

bool TabWheel::handle(const QWheelEvent& event, const QWidget* window)
{
    if (!m_region)
        return false;
    if (window != m_region->window())
        return false;
    const QPoint local = m_region->mapFromGlobal(event.globalPosition().toPoint());
    if (!m_region->rect().contains(local))
        return false;
    const bool precise = !event.pixelDelta().isNull();
    const QPointF delta = precise ? QPointF(event.pixelDelta()) : QPointF(event.angleDelta()) / 8.0 / 15.0;
    if (qAbs(delta.y()) <= qAbs(delta.x()))
        return false;
    if (event.phase() == Qt::ScrollMomentum)
        return true;
    if (event.phase() == Qt::ScrollBegin)
        m_accumulated = 0;
    m_accumulated += delta.y();
    if (!precise || qAbs(m_accumulated) >= preciseThreshold) {
        if (m_scroll)
            m_scroll(m_accumulated);
        m_accumulated = 0;
    }
    return true;
}

} // namespace tarnwick::views
