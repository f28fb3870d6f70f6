/*
 * Turns the touch-screen events of one watched widget into taps, double taps, holds and drags.
 * begin() claims a one-finger touch and starts the hold timer; after that the first of three
 * things settles what it is: the timer fires (held), the finger travels far enough (moved), or it
 * lifts (ended). A lifted tap is then parked until a second timer shows that no second tap
 * follows. No target is kept between these steps: each asks the hit test again, so it acts on what
 * lies there at that moment. install() has to supply the view and the hit test before a touch can
 * be claimed.
 */
#include "views/files/filetouchgestures.h"

#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "views/look/palette.h"
#include "views/look/symbols.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QDrag>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyleHints>
#include <QTextEdit>
#include <QTouchEvent>
#include <QWidget>

namespace tarnwick::views {

namespace {

constexpr int dragSide = 32;
constexpr int stackStep = 4;
// More images than this only make the drag image larger, not clearer.
constexpr int drawnImages = 8;

// Judges this one widget and not its ancestors; onControl() does the climbing.
QWidget* textEditorOf(QWidget* widget)
{
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget)
        || qobject_cast<QAbstractSpinBox*>(widget))
        return widget;
    return nullptr;
}

} // namespace

FileTouchGestures::FileTouchGestures(model::SettingsService& settings, QObject* parent)
    : QObject(parent)
    , m_settings(&settings)
{
    m_hold.setSingleShot(true);
    connect(&m_hold, &QTimer::timeout, this, &FileTouchGestures::held);
    m_tapWait.setSingleShot(true);
    m_tapWait.setInterval(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    connect(&m_tapWait, &QTimer::timeout, this, [this] {
        // The pending tap is emptied before select runs, so a callback that leads back here finds
        // no tap to repeat.
        const auto point = std::exchange(m_pendingTap, std::nullopt);
        m_pendingTapUrl.reset();
        if (!point || !m_targetAt)
            return;
        if (const auto target = m_targetAt(*point); target && target->select)
            target->select();
    });
    // exec() blocks in its own event loop until the drop, so pan() continues only when the drag is
    // over.
    runDrag = [](QDrag& drag, Qt::DropActions offered) { drag.exec(offered, Qt::CopyAction); };
}

void FileTouchGestures::install(QWidget* view, TargetAt targetAt, Background panBackground)
{
    // Installing on another view releases the previous one, so one object never filters two
    // widgets.
    if (m_view)
        m_view->removeEventFilter(this);
    m_view = view;
    m_targetAt = std::move(targetAt);
    m_background = std::move(panBackground);
    // A duration set beforehand wins, and a later install keeps the value the first one read.
    if (m_systemHold <= 0)
        m_systemHold = QGuiApplication::styleHints()->mousePressAndHoldInterval();
    // Without this attribute Qt would not deliver touch events to the widget, and the filter would
    // see nothing.
    view->setAttribute(Qt::WA_AcceptTouchEvents);
    view->installEventFilter(this);
}

// With a system hold of 800 ms, the short choice gives 520 ms and the long one 1280 ms. Before
// install() or setSystemHoldDuration() the base is 0.
int FileTouchGestures::holdDuration() const
{
    switch (m_settings->touchHold()) {
    case model::TouchHold::shortPress:
        return int(m_systemHold * 0.65);
    case model::TouchHold::longPress:
        return int(m_systemHold * 1.6);
    case model::TouchHold::system:
        break;
    }
    return m_systemHold;
}

bool FileTouchGestures::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_view)
        return false;
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        break;
    default:
        return false;
    }
    auto* touch = static_cast<QTouchEvent*>(event);
    // Touchpads and mice never drive the file views' touch gestures.
    if (!touch->device() || touch->device()->type() != QInputDevice::DeviceType::TouchScreen)
        return false;
    // Once a drag has run, the remaining updates and the end of that touch are left unhandled. The
    // next TouchBegin clears the flag in begin().
    if (m_passOn && event->type() != QEvent::TouchBegin) {
        event->ignore();
        return false;
    }
    switch (event->type()) {
    case QEvent::TouchBegin:
        if (!begin(touch)) {
            event->ignore();
            return false;
        }
        event->accept();
        return true;
    case QEvent::TouchUpdate:
        // Not active means that the touch was refused or that pan() has already given it up.
        if (!m_active)
            return false;
        moved(touch);
        event->accept();
        return true;
    case QEvent::TouchEnd:
        if (!m_active)
            return false;
        ended();
        event->accept();
        return true;
    default:
        // A cancelled touch ends a pan that was handed over but counts as no tap. A tap already
        // waiting from an earlier touch is left to its timer.
        if (m_receiver && m_receiverObject)
            m_receiver->endTouchPan();
        reset();
        return true;
    }
}

// childAt() gives the deepest child, so the parents are checked as well: a label inside a button
// still counts as the button. The view itself is excluded.
bool FileTouchGestures::onControl(const QPoint& point) const
{
    // Buttons (selection checkboxes) and text editors (an inline rename)
    // inside a row keep their touches.
    for (QWidget* widget = m_view->childAt(point); widget && widget != m_view; widget = widget->parentWidget())
        if (qobject_cast<QAbstractButton*>(widget) || textEditorOf(widget))
            return true;
    return false;
}

bool FileTouchGestures::begin(QTouchEvent* event)
{
    // State is cleared before any refusal, so a refused touch cannot continue the one before it.
    reset();
    m_passOn = false;
    if (event->points().size() != 1 || !m_targetAt || !m_view->parentWidget())
        return false;
    const QPoint point = event->points().front().position().toPoint();
    if (onControl(point))
        return false;
    const auto target = m_targetAt(point);
    if (!target || !target->pane)
        return false;
    m_active = true;
    m_start = point;
    m_startGlobal = event->points().front().globalPosition().toPoint();
    // Decided once, at the press. A touch that may not pan is still accepted, because tap and hold
    // work on it all the same.
    m_panAllowed = !(m_background && m_background(point))
        && !(m_settings->dragSelectedOnly() && !target->pane->selection().contains(target->item.url()));
    // A setting changed meanwhile applies to the next touch.
    m_hold.start(holdDuration());
    return true;
}

void FileTouchGestures::moved(QTouchEvent* event)
{
    const QPointF position = event->points().front().position();
    const QPoint global = event->points().front().globalPosition().toPoint();
    if (m_receiver) {
        if (m_receiverObject)
            m_receiver->moveTouchPan(global);
        return;
    }
    // With a drag distance of 10, a move of 6 right and 4 down adds up to 10 and counts as a pan;
    // 5 and 4 do not. Once m_moved is set, this test also ends every later update, so the choice
    // below is made once per touch.
    if (m_moved || (position.toPoint() - m_start).manhattanLength() < QGuiApplication::styleHints()->startDragDistance())
        return;
    m_moved = true;
    m_hold.stop();
    // The hold has already acted, so further movement starts neither a drag nor a handed-over pan.
    if (m_held)
        return;
    if (m_panAllowed) {
        pan();
        return;
    }
    // Not a drag: the enclosing finger box may take the pan.
    for (QWidget* widget = m_view->parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto* receiver = dynamic_cast<TouchPanReceiver*>(widget)) {
            // The receiver starts from the press point and then gets the current one, so the
            // distance travelled before the threshold is not lost.
            if (receiver->beginTouchPan(m_startGlobal)) {
                m_receiver = receiver;
                m_receiverObject = widget;
                receiver->moveTouchPan(global);
            }
            // Only the nearest receiver is asked; if it declines, the search does not go further
            // out.
            return;
        }
    }
}

void FileTouchGestures::ended()
{
    m_hold.stop();
    if (m_receiver) {
        if (m_receiverObject)
            m_receiver->endTouchPan();
        reset();
        return;
    }
    // Read before reset() clears the flags.
    const bool tapped = !m_moved && !m_held;
    const QPoint point = m_start;
    reset();
    if (!tapped)
        return;
    const auto target = m_targetAt(point);
    if (!target)
        return;
    // The item is compared, not the point, so the second tap may land elsewhere on the same row.
    if (m_pendingTap && m_pendingTapUrl == target->item.url()) {
        // The second tap: select and open, and the first tap's own action
        // never runs.
        m_tapWait.stop();
        m_pendingTap.reset();
        m_pendingTapUrl.reset();
        if (target->select)
            target->select();
        if (target->open)
            target->open();
        return;
    }
    // A tap on another item replaces the waiting one and restarts the wait: quick taps on A and
    // then B select only B.
    m_pendingTap = point;
    m_pendingTapUrl = target->item.url();
    m_tapWait.start();
}

void FileTouchGestures::held()
{
    if (!m_active || m_moved)
        return;
    // Set even when no target is found below, so lifting the finger after a hold is never taken
    // for a tap.
    m_held = true;
    // A tap followed by a hold drops the tap, whose select would otherwise run later.
    m_tapWait.stop();
    m_pendingTap.reset();
    m_pendingTapUrl.reset();
    const auto target = m_targetAt(m_start);
    if (!target)
        return;
    // An item of a multiple selection keeps that selection.
    if (!target->pane->selection().contains(target->item.url()) && target->select)
        target->select();
    if (target->menu)
        target->menu(m_view->mapToGlobal(m_start));
}

void FileTouchGestures::pan()
{
    const QPoint origin = m_start;
    // From here on this object no longer follows the finger, whether or not a drag comes about.
    m_active = false;
    const auto target = m_targetAt(origin);
    if (!target)
        return;
    // An unselected item is selected first, so the drag and the selection snapshot below both
    // include what the view selected.
    if (!target->pane->selection().contains(target->item.url()) && target->select)
        target->select();
    const std::vector<DraggingItem> items = draggingItems(target->item, *target->pane, origin);
    QDrag* drag = makeDrag(items, m_view, origin);
    // Nothing to carry, for example when no dragged item is a local file.
    if (!drag)
        return;
    const Qt::DropActions offered
        = target->pane->isVirtual() ? Qt::DropActions(Qt::CopyAction) : Qt::CopyAction | Qt::MoveAction;
    m_sourcePane = target->pane;
    m_sourceSelection = target->pane->selection();
    // Has to be set before the drag runs, because the touch's later events arrive while runDrag()
    // is blocking.
    m_passOn = true;
    // This object may be destroyed during the drag, so its members are used afterwards only if the
    // pointer still holds.
    const QPointer<FileTouchGestures> self(this);
    runDrag(*drag, offered);
    drag->deleteLater();
    if (self)
        finishSelection(m_settings->keepTouchDragSelection());
}

// Subtracts the snapshot rather than clearing: if a and b were dragged and c was selected
// meanwhile, c stays selected. Focus is dropped only when it lies on a dragged item.
void FileTouchGestures::finishSelection(bool keep)
{
    if (!keep && m_sourcePane) {
        QSet<QUrl> selection = m_sourcePane->selection();
        for (const QUrl& url : std::as_const(m_sourceSelection))
            selection.remove(url);
        m_sourcePane->setSelection(selection);
        if (const auto& focused = m_sourcePane->focusedItemUrl(); focused && m_sourceSelection.contains(*focused))
            m_sourcePane->setFocusedItemUrl(std::nullopt);
    }
    m_sourcePane = nullptr;
    m_sourceSelection.clear();
}

// Leaves the pending tap alone, since begin() calls this at the second tap of a double tap, and
// leaves m_passOn to begin().
void FileTouchGestures::reset()
{
    m_hold.stop();
    m_active = false;
    m_moved = false;
    m_held = false;
    m_receiver = nullptr;
    m_receiverObject = nullptr;
}

std::vector<FileTouchGestures::DraggingItem> FileTouchGestures::draggingItems(
    const shared::ListedItem& item, const model::PaneViewModel& pane, const QPoint& at)
{
    const std::vector<shared::ListedItem> listed
        = pane.selection().contains(item.url()) ? pane.selectedItems() : std::vector<shared::ListedItem>{item};
    std::vector<DraggingItem> result;
    for (size_t i = 0; i < listed.size(); ++i) {
        const shared::ListedItem& element = listed[i];
        // Archive and server items need their own transfer; not offered.
        if (!element.url().isLocalFile())
            continue;
        // Uses the index in the full list: if the second of three items is skipped, the others sit
        // at offsets 0 and 8.
        const int offset = stackStep * int(i);
        result.push_back({element.url(), element.isDirectory() ? QStringLiteral("folder") : QStringLiteral("doc"),
            QRect(at.x() + offset, at.y() + offset, dragSide, dragSide)});
    }
    return result;
}

// The drag belongs to `source` and takes ownership of the mime data. Every URL is carried, even
// when fewer symbols are drawn.
QDrag* FileTouchGestures::makeDrag(const std::vector<DraggingItem>& items, QObject* source, const QPoint& at)
{
    if (items.empty())
        return nullptr;
    QList<QUrl> urls;
    for (const DraggingItem& item : items)
        urls.append(item.url);
    auto* data = new QMimeData;
    data->setUrls(urls);
    auto* drag = new QDrag(source);
    drag->setMimeData(data);
    const int shown = std::min<int>(int(items.size()), drawnImages);
    QRect bounds;
    for (int i = 0; i < shown; ++i)
        bounds |= items[size_t(i)].frame;
    const qreal ratio = qApp->devicePixelRatio();
    // Eight neighbouring frames span 32 + 7 * 4 = 60 px a side; at a ratio of 2 the pixmap is 120
    // device pixels wide.
    QPixmap image(bounds.size() * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QColor color = Palette::secondary(false);
    // The first item lies on top.
    for (int i = shown - 1; i >= 0; --i) {
        const DraggingItem& item = items[size_t(i)];
        painter.drawPixmap(item.frame.topLeft() - bounds.topLeft(),
            Symbols::pixmap(item.symbol, color, dragSide, ratio));
    }
    // Painting has to finish before the pixmap is handed on.
    painter.end();
    drag->setPixmap(image);
    // Keeps the frames where they were laid out relative to the finger. If the first item was
    // skipped, the image starts 4 px away and the hot spot is (-4, -4).
    drag->setHotSpot(at - bounds.topLeft());
    return drag;
}

} // namespace tarnwick::views
