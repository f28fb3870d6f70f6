/*
 * Draws the icons of places and the caption buttons, and turns presses on a frameless window into
 * system moves and resizes. Artwork::paint() chooses between the theme's folder icon and a tinted
 * symbol. CaptionButton keeps a hover flag that the enter and leave events flip, and its colours
 * are derived from that flag at paint time. FrameGrips filters the events of the whole
 * application, keeps those of its own window, and hands a left press to an edge resize or, on a
 * registered area, to a move.
 */
#include "views/frame/windowchrome.h"

#include "shared/nativelocalization.h"
#include "views/look/fileicons.h"
#include "views/look/look.h"
#include "views/look/palette.h"
#include "views/look/symbols.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace tarnwick::views {

Artwork::Artwork(const QString& symbol, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
{
    // Clicks and moves reach the widget beneath, so an icon placed inside a row or a move area
    // doesn't take the press from it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Artwork::setSymbol(const QString& symbol)
{
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    update();
}

bool Artwork::isFolder(const QString& symbol)
{
    return symbol == QLatin1String("folder") || symbol == QLatin1String("folder.fill");
}

// Three symbols have fixed colours whatever the accent is. Components run from 0 to 1, so 0.05,
// 0.67, 0.56 is about 13, 171, 143 of 255. Folder symbols get no special case, because paint()
// branches off before asking.
QColor Artwork::color(const QString& symbol, const QString& accentHex)
{
    if (symbol == QLatin1String("arrow.down.circle"))
        return QColor::fromRgbF(0.05f, 0.67f, 0.56f);
    if (symbol == QLatin1String("music.note"))
        return QColor::fromRgbF(0.87f, 0.42f, 0.43f);
    if (symbol == QLatin1String("doc.text"))
        return QColor::fromRgbF(0.42f, 0.58f, 0.72f);
    return Palette::accent(accentHex);
}

void Artwork::paint(QPainter& painter, const QRectF& rect, const QString& symbol)
{
    if (isFolder(symbol)) {
        // The largest whole-pixel square, centred: a 20 × 16 rect gives side 16, starting at x =
        // 2. toAlignedRect() below rounds outward when the centring lands on half pixels.
        const int side = int(qMin(rect.width(), rect.height()));
        const QRectF square(rect.center() - QPointF(side / 2.0, side / 2.0), QSizeF(side, side));
        FileIcons::folder().paint(&painter, square.toAlignedRect());
        return;
    }
    Symbols::paint(painter, rect, symbol, color(symbol, Look::current().accentHex));
}

void Artwork::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_symbol);
}

CaptionButton::CaptionButton(const QString& symbol, const QString& title, bool close, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_close(close)
{
    const QString text = shared::NativeLocalization::text(title);
    setToolTip(text);
    setAccessibleName(text);
    setFixedSize(46, 32);
    setFocusPolicy(Qt::TabFocus);
}

QColor CaptionButton::glyphColor() const
{
    if (m_hover && m_close)
        return Qt::white;
    return Palette::primary(Palette::isDark(this));
}

QColor CaptionButton::fillColor() const
{
    if (!m_hover)
        return Qt::transparent;
    if (m_close)
        return QColor(232, 17, 35);
    return Palette::primary(Palette::isDark(this), 0.07);
}

void CaptionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), fillColor());
    if (hasFocus()) {
        painter.setPen(QPen(Look::accent(), 1.5));
        // The inset keeps the 1.5 wide pen inside the cell: lines at 1 and 45 of 46 reach 0.25 and
        // 45.75.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    const QRectF glyph(QPointF(width() / 2.0 - 5.5, height() / 2.0 - 5.5), QSizeF(11, 11));
    Symbols::paint(painter, glyph, m_symbol, glyphColor());
}

void CaptionButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CaptionButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

WindowButtons::WindowButtons(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_minimize = new CaptionButton(QStringLiteral("minus"), QStringLiteral("Minimize"), false, this);
    m_zoom = new CaptionButton(QStringLiteral("square"), QStringLiteral("Zoom"), false, this);
    m_close = new CaptionButton(QStringLiteral("xmark"), QStringLiteral("Close window"), true, this);
    for (CaptionButton* button : { m_minimize, m_zoom, m_close })
        layout->addWidget(button);
    connect(m_minimize, &QAbstractButton::clicked, this, [] {
        if (QWidget* window = QApplication::activeWindow())
            window->showMinimized();
    });
    connect(m_zoom, &QAbstractButton::clicked, this, [] {
        if (QWidget* window = QApplication::activeWindow())
            window->isMaximized() ? window->showNormal() : window->showMaximized();
    });
    connect(m_close, &QAbstractButton::clicked, this, [] {
        if (QWidget* window = QApplication::activeWindow())
            window->close();
    });
}

FrameGrips::FrameGrips(QWidget* window)
    : QObject(window)
    , m_window(window)
{
    // Children cover the window's edges, so the grips watch the pointer
    // wherever it is delivered inside the window.
    qApp->installEventFilter(this);
}

void FrameGrips::addMoveArea(QWidget* area)
{
    // The list holds a QPointer, so an area that is deleted later turns null and never matches in
    // eventFilter().
    m_moveAreas.append(area);
}

bool FrameGrips::frameless() const
{
    return m_window->windowFlags().testFlag(Qt::FramelessWindowHint) && !m_window->isMaximized()
        && !m_window->isFullScreen();
}

// Corners combine two edges. In an 800 × 600 window x from 0 to 4 is left and from 795 on is
// right, so (2, 598) gives left and bottom, and (400, 300) gives none.
Qt::Edges FrameGrips::edgesAt(const QPoint& point) const
{
    Qt::Edges edges;
    if (point.x() < edgeWidth)
        edges |= Qt::LeftEdge;
    if (point.x() >= m_window->width() - edgeWidth)
        edges |= Qt::RightEdge;
    if (point.y() < edgeWidth)
        edges |= Qt::TopEdge;
    if (point.y() >= m_window->height() - edgeWidth)
        edges |= Qt::BottomEdge;
    return edges;
}

Qt::CursorShape FrameGrips::cursorFor(Qt::Edges edges)
{
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    // Top-left and bottom-right have equal left and top flags and share one diagonal; for
    // top-right and bottom-left the flags differ, which gives the other.
    if (horizontal && vertical)
        return (edges.testFlag(Qt::LeftEdge) == edges.testFlag(Qt::TopEdge)) ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    if (horizontal)
        return Qt::SizeHorCursor;
    return vertical ? Qt::SizeVerCursor : Qt::ArrowCursor;
}

bool FrameGrips::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Dialogs and popups are windows of their own and drop out here. windowHandle() is null until
    // the native window exists, and the calls below need it.
    if (!widget || widget->window() != m_window || !frameless() || !m_window->windowHandle())
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The event's own position is relative to the widget that received it, so the global one is
    // mapped to the window.
    const Qt::Edges edges = edgesAt(m_window->mapFromGlobal(mouse->globalPosition().toPoint()));
    if (type == QEvent::MouseMove) {
        if (mouse->buttons() == Qt::NoButton) {
            if (edges)
                m_window->setCursor(cursorFor(edges));
            else
                m_window->unsetCursor();
        }
        return false;
    }
    if (mouse->button() != Qt::LeftButton)
        return false;
    // Edges come before move areas, so the outer 5 pixels of a move area resize. A result of true
    // swallows the press; false, when the platform can't do it, lets the widget have it.
    if (edges)
        return m_window->windowHandle()->startSystemResize(edges);
    if (m_moveAreas.contains(widget))
        return m_window->windowHandle()->startSystemMove();
    return false;
}

} // namespace tarnwick::views
