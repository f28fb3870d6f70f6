#pragma once
// Vertical scrolling over the tab bar steps from tab to tab.
//
// Watches the application's wheel events (an application event filter,
// installed while the region exists) and turns vertical scrolling over the
// region's rectangle into signed steps: one per notch of a line-based wheel,
// one per 30 pixels of movement within a touchpad gesture; momentum after
// the fingers lift never steps. Mostly horizontal scrolling passes through
// untouched. Positive amounts scroll up (towards the next tab). Main thread.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QWheelEvent;

namespace tarnwick::views {

class TabWheel : public QObject {
public:
    static constexpr qreal preciseThreshold = 30.0;

    // Steps over region; the wheel is owned by region.
    TabWheel(QWidget* region, std::function<void(qreal amount)> scroll);

    void setScroll(std::function<void(qreal amount)> scroll) { m_scroll = std::move(scroll); }
    qreal accumulated() const { return m_accumulated; }

    // Decides one wheel event aimed at a widget of the given window; true
    // when it is consumed.
    bool handle(const QWheelEvent& event, const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_region;
    std::function<void(qreal)> m_scroll;
    qreal m_accumulated = 0;
};

} // namespace tarnwick::views
