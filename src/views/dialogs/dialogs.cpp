/*
 * Draws and places the overlay that shows a tool's view in a card over a dimmed window, and paints
 * the shared group card and buttons by hand. The overlay follows its parent's size through an
 * event filter; its resizes and shows recompute the card rectangle from the tool kind. Closing is
 * left to the callback given to the constructor. Colours are read at paint time, so a repaint
 * picks up a changed look.
 */
#include "views/dialogs/dialogs.h"

#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/look/look.h"
#include "views/look/palette.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace {

// The card behind a tool view: window background, line border, radius 8.
class OverlayCard : public QWidget {
public:
    explicit OverlayCard(QWidget* parent)
        : QWidget(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = Palette::isDark(this);
        const Look::Values look = Look::current();
        QPainterPath path;
        // The half-pixel inset puts the 1-wide pen on pixel middles: on a 100-wide card the path
        // runs from 0.5 to 99.5 and the border stays inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        // The card is opaque whatever the window's backdrop: it lies over the dim.
        painter.fillPath(path, Palette::background(look.backgroundHex, QStringLiteral("Solid"), dark));
        painter.setPen(QPen(Palette::line(dark), 1));
        painter.drawPath(path);
    }
};

} // namespace

DialogOverlay::DialogOverlay(const QString& kind, QWidget* content, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_card(new OverlayCard(this))
    , m_content(content)
    , m_dismiss(std::move(dismiss))
{
    // Mouse events that the overlay and its children leave unaccepted stop here instead of passing
    // on to the window content below.
    setAttribute(Qt::WA_NoMousePropagation);
    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(1, 1, 1, 1);
    // Adding the content to the card's layout reparents it to the card, so Qt deletes it together
    // with the overlay.
    if (content)
        layout->addWidget(content);
    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 64));
    m_card->setGraphicsEffect(shadow);
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    raise();
}

bool DialogOverlay::isCompact(const QString& kind)
{
    static const QStringList compact { QStringLiteral("compress"), QStringLiteral("extract"), QStringLiteral("rename"),
        QStringLiteral("tags"), QStringLiteral("permissions") };
    return compact.contains(kind);
}

QSizeF DialogOverlay::cardSize(const QString& kind, const QSizeF& area)
{
    // The default serves kinds that no branch names. extract and compress are compact too, so
    // their branches must stay ahead of the isCompact() test, or both would get height 550 instead
    // of 440 and 620.
    QSizeF size(850, 640);
    if (kind == QLatin1String("network"))
        size = { 600, 640 };
    else if (kind == QLatin1String("extract"))
        size = { 488, 440 };
    else if (kind == QLatin1String("compress"))
        size = { 488, 620 };
    else if (kind == QLatin1String("accessSetup"))
        size = { 620, 650 };
    else if (kind == QLatin1String("tagSheet"))
        size = { 800, 540 };
    else if (isCompact(kind))
        size = { 488, 550 };
    // Leaves at least 16 on each side of the centred card. For extract in a 500 × 400 area,
    // min(488, 468) by min(440, 368) gives 468 × 368. A side under 32 gives a negative value,
    // which place() raises to 0.
    return { qMin(size.width(), area.width() - 32), qMin(size.height(), area.height() - 32) };
}

void DialogOverlay::dismiss()
{
    if (m_dismiss)
        m_dismiss();
}

void DialogOverlay::place()
{
    const QSizeF wanted = cardSize(m_kind, QSizeF(size()));
    const QSize card(qMax(0, qRound(wanted.width())), qMax(0, qRound(wanted.height())));
    m_card->setGeometry(QRect(QPoint((width() - card.width()) / 2, (height() - card.height()) / 2), card));
}

void DialogOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.28f));
}

void DialogOverlay::resizeEvent(QResizeEvent*)
{
    place();
}

bool DialogOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // A changed size leads to resizeEvent() and from there to place(), which recentres the card.
    // Returning false lets the parent handle its own resize as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}

void DialogOverlay::mousePressEvent(QMouseEvent* event)
{
    // The dim takes the click and does nothing with it.
    event->accept();
}

void DialogOverlay::showEvent(QShowEvent*)
{
    // Siblings created after the constructor's raise() may lie above the overlay, so it is raised
    // again.
    raise();
    place();
    // Keyboard input leaves the file list or field below.
    if (QWidget* focused = QApplication::focusWidget(); focused && !isAncestorOf(focused))
        focused->clearFocus();
    if (m_content)
        m_content->setFocus(Qt::OtherFocusReason);
}

DialogCard::DialogCard(QWidget* parent)
    : QWidget(parent)
{
    setContentsMargins(12, 12, 12, 12);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void DialogCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = Palette::isDark(this);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(path, Palette::nativeSurface(dark));
    painter.setPen(QPen(Palette::line(dark), 1));
    painter.drawPath(path);
}

DialogButton::DialogButton(const QString& text, Role role, QWidget* parent)
    : QPushButton(shared::NativeLocalization::text(text), parent)
    , m_role(role)
{
    setAccessibleName(this->text());
    if (role == Role::primary)
        setFont(ExplorerFont::font(13, QFont::DemiBold));
    setCursor(Qt::ArrowCursor);
}

QSize DialogButton::sizeHint() const
{
    // Padding counts on both sides: a text 40 wide gives 72 × 32 for primary and 64 × 30 for
    // secondary.
    const int padding = m_role == Role::primary ? 16 : 12;
    const int height = m_role == Role::primary ? 32 : 30;
    return { fontMetrics().horizontalAdvance(text()) + 2 * padding, height };
}

QColor DialogButton::fillColor() const
{
    const bool dark = Palette::isDark(this);
    if (m_role == Role::primary) {
        // Disabled is tested before pressed, so a disabled confirm button loses the accent
        // whatever its other state.
        if (!isEnabled())
            return Palette::primary(dark, 0.08);
        QColor accent = Look::accent();
        if (isDown())
            accent.setAlphaF(accent.alphaF() * 0.8f);
        return accent;
    }
    return isDown() ? Palette::primary(dark, 0.12) : Palette::nativeSurface(dark);
}

QColor DialogButton::textColor() const
{
    const bool dark = Palette::isDark(this);
    if (m_role == Role::primary)
        return isEnabled() ? QColor(Qt::white) : Palette::secondary(dark);
    return Palette::primary(dark);
}

qreal DialogButton::overallOpacity() const
{
    // Fades fill, border and text of a disabled secondary button together. A disabled primary
    // stays at 1.0 because fillColor() and textColor() already change for it.
    return m_role == Role::secondary && !isEnabled() ? 0.45 : 1.0;
}

void DialogButton::paintEvent(QPaintEvent*)
{
    // The base paintEvent() is not called, so the style draws nothing here and whatever the button
    // shows, focus included, has to be drawn below.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(overallOpacity());
    const bool dark = Palette::isDark(this);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(path, fillColor());
    if (m_role == Role::secondary) {
        painter.setPen(QPen(Palette::line(dark), 1));
        painter.drawPath(path);
    }
    if (hasFocus() && m_role == Role::primary) {
        // An accent ring would vanish on the accent fill: a ring in the
        // text's colour just inside the edge.
        painter.setPen(QPen(textColor(), 1.5));
        // Inset 2.5 with a 1.5 pen covers 1.75 to 3.25 from the edge, so a strip of accent stays
        // visible outside the ring.
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 2.5, 2.5);
    } else if (hasFocus()) {
        painter.setPen(QPen(Look::accent(), 1.5));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
    painter.setPen(textColor());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace tarnwick::views
