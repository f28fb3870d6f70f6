#pragma once
// Draws a loaded 3D model with our own small renderer: one vertex buffer
// per mesh, filled once, a light at the eye, four-sample multisampling
// (on a software renderer, where it costs more than the rest of a frame,
// only for still models of up to 120,000 triangles), a turntable orbit by dragging and a dolly by scrolling. While a
// large model moves, a coarse stand-in of it is drawn (media/meshlevels.h),
// and the full model again 200 ms after the last move; wireframe always
// shows the model's own triangles. The model is scaled so that
// its largest side is 2 units and centred at the origin (a model without
// extent is shown as it is). The loaded mesh is only read.
//
// Main thread.

#include "media/meshpreviewloader.h"

#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPointF>
#include <QTimer>
#include <QVector4D>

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
    // Whether the next frame draws the coarse stand-in.
    bool drawingStandIn() const;
    bool hasStandIn() const { return bool(m_standIn); }

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Drawn {
        std::unique_ptr<QOpenGLBuffer> buffer;
        int vertices = 0;
        QVector4D colour;
    };
    void upload(const std::vector<media::MeshPart>* parts, std::vector<Drawn>& drawn);
    void releaseBuffers(std::vector<Drawn>& drawn);
    void moved();
    void draw(const std::vector<Drawn>& drawn);

    media::LoadedMesh m_mesh;
    bool m_uploaded = true;
    std::shared_ptr<const std::vector<media::MeshPart>> m_standIn;
    bool m_standInUploaded = true;
    quint64 m_generation = 0;
    std::vector<Drawn> m_full;
    std::vector<Drawn> m_coarse;
    bool m_moving = false;
    QTimer m_settle;
    bool m_software = false;
    std::unique_ptr<QOpenGLFramebufferObject> m_multisampled;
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
