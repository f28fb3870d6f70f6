#pragma once
// A plate of the appearance's surface colour with rounded corners, behind
// a group of controls. Main thread.

#include <QWidget>

namespace tarnwick::views {

class SurfacePlate : public QWidget {
public:
    explicit SurfacePlate(qreal radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
};

} // namespace tarnwick::views
