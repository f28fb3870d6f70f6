/*
 * Switches one stack between three pages, busy, failed and loaded, and fills them from a load that
 * runs on the shared worker pool. showFile() starts the load and returns at once; the result comes
 * back through a queued call on the main thread and ends in showMesh() or showFailure(). A
 * generation number and a cancel token, both renewed for each load, decide whether an answer still
 * counts. The page on top is the only record of the state, so state() reads it from the stack.
 */
#include "views/media/meshpreviewview.h"

#include "platform/error.h"
#include "platform/serialexecutor.h"
#include "shared/nativelocalization.h"
#include "views/look/palette.h"
#include "views/look/symbols.h"
#include "views/look/tonelabel.h"
#include "views/media/meshviewport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QStackedLayout>
#include <QStyle>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <variant>

namespace tarnwick::views {

namespace {

QString tr(const char* english)
{
    return shared::NativeLocalization::text(QString::fromUtf8(english));
}

} // namespace

MeshPreviewView::MeshPreviewView(QWidget* parent)
    : QWidget(parent)
{
    m_stack = new QStackedLayout(this);

    m_loading = new QWidget(this);
    auto* loadingLayout = new QVBoxLayout(m_loading);
    auto* busy = new QProgressBar(m_loading);
    // A range from 0 to 0 makes the bar show plain movement, since no progress figure reaches this
    // view.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(160);
    loadingLayout->addWidget(busy, 0, Qt::AlignCenter);
    m_stack->addWidget(m_loading);

    m_failed = new QWidget(this);
    auto* failedLayout = new QVBoxLayout(m_failed);
    failedLayout->setSpacing(8);
    failedLayout->addStretch();
    m_failureIcon = new QLabel(m_failed);
    m_failureIcon->setAlignment(Qt::AlignCenter);
    failedLayout->addWidget(m_failureIcon);
    m_failure = new ToneLabel(QString(), ToneLabel::Tone::secondary, m_failed);
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setWordWrap(true);
    QFont caption = m_failure->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    m_failure->setFont(caption);
    failedLayout->addWidget(m_failure);
    failedLayout->addStretch();
    m_stack->addWidget(m_failed);

    m_loaded = new QWidget(this);
    auto* loadedLayout = new QVBoxLayout(m_loaded);
    loadedLayout->setContentsMargins(0, 0, 0, 0);
    loadedLayout->setSpacing(0);
    m_viewport = new MeshViewport(m_loaded);
    m_viewport->setAccessibleName(tr("3D model preview. Drag to orbit; scroll to zoom."));
    loadedLayout->addWidget(m_viewport, 1);
    auto* bar = new QWidget(m_loaded);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 8, 8);
    barLayout->setSpacing(8);
    m_reset = new QToolButton(bar);
    m_reset->setAutoRaise(true);
    m_reset->setToolTip(tr("Reset"));
    m_reset->setAccessibleName(tr("Reset"));
    connect(m_reset, &QToolButton::clicked, m_viewport, &MeshViewport::resetCamera);
    barLayout->addWidget(m_reset);
    m_wireframe = new QToolButton(bar);
    m_wireframe->setAutoRaise(true);
    m_wireframe->setCheckable(true);
    m_wireframe->setToolTip(tr("Wireframe"));
    m_wireframe->setAccessibleName(tr("Wireframe"));
    connect(m_wireframe, &QToolButton::toggled, m_viewport, &MeshViewport::setWireframe);
    barLayout->addWidget(m_wireframe);
    barLayout->addStretch();
    m_triangles = new QLabel(bar);
    m_triangles->setToolTip(tr("Triangles"));
    QFont small = m_triangles->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    m_triangles->setFont(small);
    barLayout->addWidget(m_triangles);
    loadedLayout->addWidget(bar);
    m_stack->addWidget(m_loaded);
    // This comes last because colour() sets pictures on the failure icon and on both buttons,
    // which must exist by then.
    colour();
}

void MeshPreviewView::colour()
{
    const bool dark = Palette::isDark(this);
    const QColor secondary = Palette::secondary(dark);
    m_failureIcon->setPixmap(Symbols::pixmap(QStringLiteral("cube.transparent"), secondary, 40, devicePixelRatioF()));
    const QColor primary = palette().color(QPalette::ButtonText);
    m_reset->setIcon(Symbols::icon(QStringLiteral("arrow.counterclockwise"), primary, 16));
    m_wireframe->setIcon(Symbols::icon(QStringLiteral("cube.transparent"), primary, 16));
}

void MeshPreviewView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The symbols are made for one set of colours and don't follow the palette by themselves, so
    // they are made again here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        colour();
}

MeshPreviewView::~MeshPreviewView()
{
    // The worker can outlive the view. Cancelling asks it to stop, and the QPointer it carries
    // turns null, so a late answer finds no view. Before the first showFile() there is no token.
    if (m_cancel)
        m_cancel->cancel();
}

void MeshPreviewView::showFile(const QString& path)
{
    // The older load is cancelled before its token is replaced, as nothing here could reach it
    // afterwards.
    if (m_cancel)
        m_cancel->cancel();
    // Each load needs a fresh token: one that was cancelled would end the new load too.
    m_cancel = std::make_shared<platform::CancelToken>();
    const quint64 generation = ++m_generation;
    m_wireframe->setChecked(false);
    m_stack->setCurrentWidget(m_loading);
    QPointer<MeshPreviewView> self(this);
    // The worker gets its own copy, because m_cancel may be replaced or gone while it runs.
    const platform::CancelToken cancel = *m_cancel;
    platform::workPool()->start([self, path, cancel, generation] {
        std::variant<media::LoadedMesh, QString> result;
        try {
            result = media::MeshPreviewLoader::load(path, cancel);
        } catch (const platform::Cancelled&) {
            // A cancelled load ends without an answer, so settled() isn't emitted for it.
            return;
        } catch (const platform::Error& error) {
            result = error.localizedDescription();
        } catch (const std::bad_alloc&) {
            // This handler has to stand before the one for std::exception, which would catch
            // std::bad_alloc as well.
            result = QStringLiteral("The model needs more memory than the preview may use.");
        } catch (const std::exception& error) {
            // Anything else escaping a pool thread would end the program.
            result = platform::describe(error);
        }
        // The answer is posted to the application object, since the view may be gone. The call
        // then runs on the main thread, the only place where self may be tested and used.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result, generation, cancel] {
                // If showFile() runs twice, m_generation is 2 while the first answer carries 1, so
                // that answer is dropped even when its load had already finished.
                if (!self || cancel.isCancelled() || generation != self->m_generation)
                    return;
                if (const auto* mesh = std::get_if<media::LoadedMesh>(&result))
                    self->showMesh(*mesh);
                else
                    self->showFailure(std::get<QString>(result));
            },
            Qt::QueuedConnection);
    });
}

void MeshPreviewView::showMesh(const media::LoadedMesh& mesh)
{
    m_viewport->setMesh(mesh);
    m_triangles->setText(QLocale().toString(mesh.triangles) + QStringLiteral(" \u25B3"));
    // The count and the page are set before settled() goes out, so a listener that asks state()
    // already gets loaded.
    m_stack->setCurrentWidget(m_loaded);
    emit settled();
}

void MeshPreviewView::showFailure(const QString& text)
{
    m_failure->setText(text);
    m_stack->setCurrentWidget(m_failed);
    emit settled();
}

MeshPreviewView::State MeshPreviewView::state() const
{
    if (m_stack->currentWidget() == m_loaded)
        return State::loaded;
    return m_stack->currentWidget() == m_failed ? State::failed : State::loading;
}

QString MeshPreviewView::failureText() const
{
    // The text stays when a later load succeeds, so it describes the present file only while
    // state() is failed.
    return m_failure->text();
}

QString MeshPreviewView::triangleText() const
{
    // While another file loads this is still the count of the model before it.
    return m_triangles->text();
}

} // namespace tarnwick::views
