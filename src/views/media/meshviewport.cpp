/*
 * Keeps two sets of vertex buffers, the full model and a coarse one, and picks one of them for
 * each frame. setMesh() only stores the model and clears the upload flags; paintGL() fills the
 * buffers, chooses the set and the framebuffer, and hands over to draw(). The camera is a yaw, a
 * pitch and a distance; dragging and scrolling change them and go through moved(), which starts
 * the settle timer. The coarse set is computed on a worker thread and taken over on the main
 * thread if the model is still the same.
 */
#include "views/media/meshviewport.h"

#include "media/meshlevels.h"
#include "platform/serialexecutor.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QSurfaceFormat>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tarnwick::views {

namespace {

// The starting place of the camera, looking at the origin.
const QVector3D home(2.7f, 1.8f, 3.1f);

// In eye space the viewer is at the origin, so the position passed on is all the fragment shader
// needs to find the direction to the eye.
const char* const vertexShader = R"(
attribute vec3 position;
attribute vec3 normal;
uniform mat4 modelView;
uniform mat4 projection;
uniform mat3 normalMatrix;
varying vec3 eyeNormal;
varying vec3 eyePosition;
void main()
{
    vec4 eye = modelView * vec4(position, 1.0);
    eyePosition = eye.xyz;
    eyeNormal = normalMatrix * normal;
    gl_Position = projection * eye;
}
)";

// A headlight: the light sits at the eye, so the side facing the viewer is
// lit whichever way the model is turned; both faces of a triangle are lit.
const char* const fragmentShader = R"(
varying vec3 eyeNormal;
varying vec3 eyePosition;
uniform vec4 colour;
void main()
{
    vec3 toEye = normalize(-eyePosition);
    float diffuse = abs(dot(normalize(eyeNormal), toEye));
    gl_FragColor = vec4(colour.rgb * (0.25 + 0.75 * diffuse), colour.a);
}
)";

// Mesa's renderers that run on the processor: multisampling there costs
// more than the whole rest of a frame.
bool softwareRenderer()
{
    // The answer is worked out once per process, as it takes a context of its own to ask for the
    // renderer's name. If no context can be made the answer is true, which leaves multisampling of
    // the window off.
    static const bool software = [] {
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        if (!context.create() || !context.makeCurrent(&surface))
            return true;
        const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
        const QByteArray renderer = name ? QByteArray(name).toLower() : QByteArray();
        context.doneCurrent();
        return renderer.contains("llvmpipe") || renderer.contains("softpipe") || renderer.contains("swrast");
    }();
    return software;
}

// The stand-in drawn while the model moves, and the time after the last
// move when the full model is drawn again.
constexpr qint64 standInTriangles = 120000;
constexpr int settleMs = 200;

} // namespace

MeshViewport::MeshViewport(QWidget* parent)
    : QOpenGLWidget(parent)
{
    // QOpenGLWidget takes its format only before it is first shown, so the renderer has to be
    // known here, ahead of initializeGL().
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    m_software = softwareRenderer();
    format.setSamples(m_software ? 0 : 4);
    format.setDepthBufferSize(24);
    setFormat(format);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(120, 90);
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        m_moving = false;
        update();
    });
    resetCamera();
}

MeshViewport::~MeshViewport()
{
    // OpenGL objects must be freed while their context is current. Left to the members' own
    // destructors, they would go after doneCurrent().
    makeCurrent();
    releaseBuffers(m_full);
    releaseBuffers(m_coarse);
    m_multisampled.reset();
    m_program.reset();
    doneCurrent();
}

void MeshViewport::setMesh(const media::LoadedMesh& mesh)
{
    m_mesh = mesh;
    // The context need not be current here, so the buffers are only marked as out of date and
    // paintGL() fills them.
    m_uploaded = false;
    m_standIn.reset();
    m_standInUploaded = false;
    ++m_generation;
    if (mesh.triangles > standInTriangles) {
        // Made off the main thread; the full model is drawn until it is ready.
        const quint64 generation = m_generation;
        QPointer<MeshViewport> self(this);
        (void)QtConcurrent::run(platform::workPool(), [self, generation, mesh] {
            auto parts = std::make_shared<const std::vector<media::MeshPart>>(
                media::MeshLevels::standIn(mesh, standInTriangles));
            // qApp lives on the main thread and this runs on a pool thread, so the call is queued
            // and the members are touched on the main thread only.
            QMetaObject::invokeMethod(qApp, [self, generation, parts] {
                // An empty result is ignored, and the full model is then drawn during moves as
                // well.
                if (self && self->m_generation == generation && !parts->empty()) {
                    self->m_standIn = parts;
                    self->m_standInUploaded = false;
                }
            });
        });
    }
    // Largest side 2 units long, centred at the origin.
    const QVector3D extent = mesh.maximum - mesh.minimum;
    const float largest = std::max({ extent.x(), extent.y(), extent.z() });
    m_model.setToIdentity();
    if (std::isfinite(largest) && largest > 1e-20f) {
        // The shift is applied after the scaling. For a largest side from 10 to 14 the scale is 2
        // / 4 = 0.5 and the shift -24 / 4 = -6, so 10 lands at 5 - 6 = -1 and 14 at 7 - 6 = 1.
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
    m_settle.stop();
    m_moving = false;
    // This is the reverse of the eye formula in draw(). The starting place gives a distance of
    // about 4.49, a yaw of about 41 degrees and a pitch of about 24 degrees.
    m_distance = home.length();
    m_yaw = qRadiansToDegrees(std::atan2(home.x(), home.z()));
    m_pitch = qRadiansToDegrees(std::asin(home.y() / m_distance));
    update();
}

void MeshViewport::orbit(float yawDegrees, float pitchDegrees)
{
    m_yaw += yawDegrees;
    // At 90 degrees the eye would lie on the up axis, where lookAt() can't tell which way is
    // sideways. Yaw needs no limit, because sine and cosine repeat.
    m_pitch = std::clamp(m_pitch + pitchDegrees, -89.0f, 89.0f);
    moved();
}

void MeshViewport::moved()
{
    m_moving = true;
    // Starting a running timer begins its wait again, so it fires only after the last of a row of
    // moves.
    m_settle.start();
    update();
}

bool MeshViewport::drawingStandIn() const
{
    return m_moving && !m_wireframe && m_standIn;
}

void MeshViewport::initializeGL()
{
    initializeOpenGLFunctions();
    m_program = std::make_unique<QOpenGLShaderProgram>();
    m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexShader);
    m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShader);
    // Locations take effect at linking, so they are bound before it; draw() relies on position
    // being 0 and normal being 1.
    m_program->bindAttributeLocation("position", 0);
    m_program->bindAttributeLocation("normal", 1);
    m_program->link();
    // Lines instead of faces is desktop OpenGL only; without it the model
    // stays filled.
    m_polygonMode = reinterpret_cast<PolygonMode>(context()->getProcAddress("glPolygonMode"));
    // A new context starts without filled buffers, so both sets are marked for upload.
    m_uploaded = false;
    m_standInUploaded = false;
}

void MeshViewport::releaseBuffers(std::vector<Drawn>& drawn)
{
    for (Drawn& part : drawn)
        part.buffer->destroy();
    drawn.clear();
}

// Each part's buffer is filled once; frames only draw it.
void MeshViewport::upload(const std::vector<media::MeshPart>* parts, std::vector<Drawn>& drawn)
{
    releaseBuffers(drawn);
    if (parts)
        for (const media::MeshPart& part : *parts) {
            Drawn entry { std::make_unique<QOpenGLBuffer>(QOpenGLBuffer::VertexBuffer), int(part.vertices.size()),
                QVector4D(part.colour[0], part.colour[1], part.colour[2], part.colour[3]) };
            entry.buffer->create();
            entry.buffer->bind();
            entry.buffer->allocate(part.vertices.data(), int(part.vertices.size() * sizeof(media::MeshVertex)));
            entry.buffer->release();
            drawn.push_back(std::move(entry));
        }
}

// Nothing is kept per size: draw() works out the projection from the widget's size in each frame.
void MeshViewport::resizeGL(int, int) { }

void MeshViewport::paintGL()
{
    if (!m_uploaded) {
        upload(m_mesh.parts.get(), m_full);
        m_uploaded = true;
    }
    if (!m_standInUploaded) {
        upload(m_standIn.get(), m_coarse);
        m_standInUploaded = true;
    }
    const std::vector<Drawn>& drawn = drawingStandIn() && !m_coarse.empty() ? m_coarse : m_full;
    const bool ready = !drawn.empty() && m_program && m_program->isLinked();
    // A software renderer multisamples a still model of ordinary size in a
    // framebuffer of ours, which costs little there; the window's own
    // framebuffer has no samples so that large models stay quick.
    const QSize pixels = size() * devicePixelRatioF();
    const bool smooth = ready && m_software && &drawn == &m_full && m_mesh.triangles <= standInTriangles;
    // The framebuffer is kept between frames and made again only when the size in pixels changes;
    // a widget of 120 by 90 at a ratio of 2 needs 240 by 180.
    if (smooth && (!m_multisampled || m_multisampled->size() != pixels)) {
        QOpenGLFramebufferObjectFormat format;
        format.setSamples(4);
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        m_multisampled = std::make_unique<QOpenGLFramebufferObject>(pixels, format);
    }
    // If the framebuffer can't be made, the frame goes straight to the widget's own one, without
    // smoothing.
    const bool multisampled = smooth && m_multisampled->isValid();
    if (multisampled) {
        m_multisampled->bind();
        glViewport(0, 0, pixels.width(), pixels.height());
    }
    glClearColor(0.13f, 0.13f, 0.13f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (ready)
        draw(drawn);
    if (multisampled) {
        QOpenGLExtraFunctions* extra = context()->extraFunctions();
        // Copying from a multisampled framebuffer to a plain one merges the samples. Both
        // rectangles must have the same size for that.
        extra->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_multisampled->handle());
        extra->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
        extra->glBlitFramebuffer(0, 0, pixels.width(), pixels.height(), 0, 0, pixels.width(), pixels.height(),
            GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // The widget's own framebuffer is an object made by Qt, not number 0, and it has to be
        // bound again when painting ends.
        extra->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    }
}

void MeshViewport::draw(const std::vector<Drawn>& drawn)
{
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    if (m_polygonMode)
        m_polygonMode(GL_FRONT_AND_BACK, m_wireframe ? 0x1B01 /* GL_LINE */ : 0x1B02 /* GL_FILL */);

    QMatrix4x4 projection;
    // The field of view of a default camera.
    projection.perspective(60.0f, float(width()) / float(std::max(height(), 1)), 0.001f, 1000.0f);
    // With yaw and pitch at 0 the eye is on the positive z axis; a yaw of 90 degrees moves it to
    // the positive x axis.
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
    m_program->enableAttributeArray(0);
    m_program->enableAttributeArray(1);
    for (const Drawn& part : drawn) {
        part.buffer->bind();
        m_program->setUniformValue("colour", part.colour);
        // An attribute pointer remembers the buffer bound when it is set, so both are set again
        // for each part. With a buffer bound, the null pointer means offset 0.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(media::MeshVertex), nullptr);
        // Normals are stored as signed bytes, and GL_TRUE scales them so that 127 arrives as 1.0.
        glVertexAttribPointer(1, 3, GL_BYTE, GL_TRUE, sizeof(media::MeshVertex),
            reinterpret_cast<const void*>(offsetof(media::MeshVertex, normal)));
        glDrawArrays(GL_TRIANGLES, 0, part.vertices);
        part.buffer->release();
    }
    m_program->disableAttributeArray(0);
    m_program->disableAttributeArray(1);
    m_program->release();
    // The polygon mode belongs to the context, so it is put back to filled before anything else
    // draws there.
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
    // Half a degree per pixel. Dragging 10 pixels to the right turns the camera by -5 degrees, so
    // the model seems to follow the pointer; dragging 10 down raises the camera by 5.
    orbit(float(-moved.x()) * 0.5f, float(moved.y()) * 0.5f);
}

void MeshViewport::wheelEvent(QWheelEvent* event)
{
    const float steps = float(event->angleDelta().y()) / 120.0f;
    // One wheel notch is 120 units, so a notch forward takes a distance of 4.49 to about 4.04. The
    // limits keep the eye off the centre, where it would have no direction to look in, and well
    // within the far plane of 1000.
    m_distance = std::clamp(m_distance * std::pow(0.9f, steps), 0.05f, 500.0f);
    moved();
}

} // namespace tarnwick::views
