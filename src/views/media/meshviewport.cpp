#include "views/media/meshviewport.h"

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tarnwick::views {

namespace {

// The starting place of the camera, looking at the origin.
const QVector3D home(2.7f, 1.8f, 3.1f);

const char* const vertexShader = R"(
attribute vec3 position;
attribute vec3 normal;
attribute vec4 colour;
uniform mat4 modelView;
uniform mat4 projection;
uniform mat3 normalMatrix;
varying vec3 eyeNormal;
varying vec3 eyePosition;
varying vec4 tint;
void main()
{
    vec4 eye = modelView * vec4(position, 1.0);
    eyePosition = eye.xyz;
    eyeNormal = normalMatrix * normal;
    tint = colour;
    gl_Position = projection * eye;
}
)";

// A headlight: the light sits at the eye, so the side facing the viewer is
// lit whichever way the model is turned; both faces of a triangle are lit.
const char* const fragmentShader = R"(
varying vec3 eyeNormal;
varying vec3 eyePosition;
varying vec4 tint;
void main()
{
    vec3 toEye = normalize(-eyePosition);
    float diffuse = abs(dot(normalize(eyeNormal), toEye));
    gl_FragColor = vec4(tint.rgb * (0.25 + 0.75 * diffuse), tint.a);
}
)";

} // namespace

MeshViewport::MeshViewport(QWidget* parent)
    : QOpenGLWidget(parent)
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSamples(4);
    format.setDepthBufferSize(24);
    setFormat(format);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(120, 90);
    resetCamera();
}

MeshViewport::~MeshViewport()
{
    makeCurrent();
    releaseBuffers();
    m_program.reset();
    doneCurrent();
}

void MeshViewport::setMesh(const media::LoadedMesh& mesh)
{
    m_mesh = mesh;
    m_uploaded = false;
    // Largest side 2 units long, centred at the origin.
    const QVector3D extent = mesh.maximum - mesh.minimum;
    const float largest = std::max({ extent.x(), extent.y(), extent.z() });
    m_model.setToIdentity();
    if (std::isfinite(largest) && largest > 1e-20f) {
        m_model.translate(-(mesh.minimum + mesh.maximum) / largest);
        m_model.scale(2.0f / largest);
    }
    resetCamera();
}

void MeshViewport::setWireframe(bool wireframe)
{
    m_wireframe = wireframe;
    update();
}

void MeshViewport::resetCamera()
{
    m_distance = home.length();
    m_yaw = qRadiansToDegrees(std::atan2(home.x(), home.z()));
    m_pitch = qRadiansToDegrees(std::asin(home.y() / m_distance));
    update();
}

void MeshViewport::orbit(float yawDegrees, float pitchDegrees)
{
    m_yaw += yawDegrees;
    m_pitch = std::clamp(m_pitch + pitchDegrees, -89.0f, 89.0f);
    update();
}

void MeshViewport::initializeGL()
{
    initializeOpenGLFunctions();
    m_program = std::make_unique<QOpenGLShaderProgram>();
    m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexShader);
    m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShader);
    m_program->bindAttributeLocation("position", 0);
    m_program->bindAttributeLocation("normal", 1);
    m_program->bindAttributeLocation("colour", 2);
    m_program->link();
    // Lines instead of faces is desktop OpenGL only; without it the model
    // stays filled.
    m_polygonMode = reinterpret_cast<PolygonMode>(context()->getProcAddress("glPolygonMode"));
    m_uploaded = false;
}

void MeshViewport::releaseBuffers()
{
    for (auto& buffer : m_buffers)
        buffer->destroy();
    m_buffers.clear();
    m_counts.clear();
}

void MeshViewport::upload()
{
    releaseBuffers();
    if (m_mesh.parts)
        for (const media::MeshPart& part : *m_mesh.parts) {
            auto buffer = std::make_unique<QOpenGLBuffer>(QOpenGLBuffer::VertexBuffer);
            buffer->create();
            buffer->bind();
            buffer->allocate(part.vertices.data(), int(part.vertices.size() * sizeof(float)));
            buffer->release();
            m_counts.push_back(int(part.vertices.size() / 10));
            m_buffers.push_back(std::move(buffer));
        }
    m_uploaded = true;
}

void MeshViewport::resizeGL(int, int) { }

void MeshViewport::paintGL()
{
    if (!m_uploaded)
        upload();
    glClearColor(0.13f, 0.13f, 0.13f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (m_buffers.empty() || !m_program || !m_program->isLinked())
        return;
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    if (m_polygonMode)
        m_polygonMode(GL_FRONT_AND_BACK, m_wireframe ? 0x1B01 /* GL_LINE */ : 0x1B02 /* GL_FILL */);

    QMatrix4x4 projection;
    // The field of view of a default camera.
    projection.perspective(60.0f, float(width()) / float(std::max(height(), 1)), 0.001f, 1000.0f);
    const float yaw = qDegreesToRadians(m_yaw);
    const float pitch = qDegreesToRadians(m_pitch);
    const QVector3D eye(m_distance * std::cos(pitch) * std::sin(yaw), m_distance * std::sin(pitch),
        m_distance * std::cos(pitch) * std::cos(yaw));
    QMatrix4x4 view;
    view.lookAt(eye, QVector3D(0, 0, 0), QVector3D(0, 1, 0));
    const QMatrix4x4 modelView = view * m_model;

    m_program->bind();
    m_program->setUniformValue("modelView", modelView);
    m_program->setUniformValue("projection", projection);
    m_program->setUniformValue("normalMatrix", modelView.normalMatrix());
    for (std::size_t i = 0; i < m_buffers.size(); ++i) {
        m_buffers[i]->bind();
        m_program->enableAttributeArray(0);
        m_program->enableAttributeArray(1);
        m_program->enableAttributeArray(2);
        m_program->setAttributeBuffer(0, GL_FLOAT, 0, 3, 40);
        m_program->setAttributeBuffer(1, GL_FLOAT, 12, 3, 40);
        m_program->setAttributeBuffer(2, GL_FLOAT, 24, 4, 40);
        glDrawArrays(GL_TRIANGLES, 0, m_counts[i]);
        m_buffers[i]->release();
    }
    m_program->release();
    if (m_polygonMode)
        m_polygonMode(GL_FRONT_AND_BACK, 0x1B02);
}

void MeshViewport::mousePressEvent(QMouseEvent* event)
{
    m_dragFrom = event->position();
}

void MeshViewport::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPointF moved = event->position() - m_dragFrom;
    m_dragFrom = event->position();
    orbit(float(-moved.x()) * 0.5f, float(moved.y()) * 0.5f);
}

void MeshViewport::wheelEvent(QWheelEvent* event)
{
    const float steps = float(event->angleDelta().y()) / 120.0f;
    m_distance = std::clamp(m_distance * std::pow(0.9f, steps), 0.05f, 500.0f);
    update();
}

} // namespace tarnwick::views
