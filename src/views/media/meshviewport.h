#pragma once
// Draws a loaded 3D model with our own small renderer: one vertex buffer
// per mesh, a light at the eye, four-sample multisampling, a turntable
// orbit by dragging and a dolly by scrolling. The model is scaled so that
// its largest side is 2 units and centred at the origin (a model without
// extent is shown as it is). The loaded mesh is only read.
//
// Main thread.

#include "media/meshpreviewloader.h"

#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPointF>

#include <memory>
#include <vector>

namespace tarnwick::views {

class MeshViewport : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    explicit MeshViewport(QWidget* parent = nullptr);
    ~MeshViewport() override;

    // A new model puts the camera back at its starting place.
    void setMesh(const media::LoadedMesh& mesh);
    void setWireframe(bool wireframe);
    bool wireframe() const { return m_wireframe; }
    // The camera back at its starting place, looking at the model's centre.
    void resetCamera();
    // Turns the camera around the model (degrees) as a drag does.
    void orbit(float yawDegrees, float pitchDegrees);

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void upload();
    void releaseBuffers();

    media::LoadedMesh m_mesh;
    bool m_uploaded = true;
    std::vector<std::unique_ptr<QOpenGLBuffer>> m_buffers;
    std::vector<int> m_counts;
    std::unique_ptr<QOpenGLShaderProgram> m_program;
    QMatrix4x4 m_model;
    float m_yaw = 0;
    float m_pitch = 0;
    float m_distance = 0;
    bool m_wireframe = false;
    QPointF m_dragFrom;
    using PolygonMode = void (*)(unsigned face, unsigned mode);
    PolygonMode m_polygonMode = nullptr;
};

} // namespace tarnwick::views
