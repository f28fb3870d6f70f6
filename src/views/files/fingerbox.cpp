// The drop host's finger box: admitting a pan on empty space, drawing the
// box, selecting what it covers and scrolling at the edges.

#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "views/files/fileinteractionhost.h"
#include "views/files/filetable.h"
#include "views/files/icongrid.h"
#include "views/look/look.h"
#include "views/files/sharedfilelayout.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextEdit>
#include <QTouchEvent>

namespace tarnwick::views {

namespace {

// The most that one edge-scroll step adds, in pixels, reached at or beyond the view's edge.
constexpr int edgeStep = 18;
// Depth of the scrolling zone at the top and bottom edges; scrollAtEdge() narrows it in low views.
constexpr double edgeBand = 40;
// Height of the strip along the host's bottom in which the gallery layout admits a pan.
constexpr int galleryStrip = 125;

// The item views keep their scroll offsets to themselves; a pointer to the
// member taken through a subclass reads them.
struct Offsets : QAbstractItemView {
    using QAbstractItemView::horizontalOffset;
    using QAbstractItemView::verticalOffset;
};

// admit() asks this of scroll areas too, because a touch on a multi-line editor hits its viewport,
// not the editor itself.
bool isTextEditor(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget);
}

// The items of the item views inside a widget that meet a rectangle in its
// coordinates, depth first.
void hostedItems(const QWidget* widget, const QRect& rect, std::vector<shared::ListedItem>& items)
{
    // Child geometry is in the parent's coordinates, like `rect`, so the two compare directly. A
    // hidden child is skipped with everything in it.
    for (QObject* object : widget->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isHidden() || !child->geometry().intersects(rect))
            continue;
        if (auto* host = qobject_cast<FileInteractionHost*>(child)) {
            if (host->item())
                items.push_back(*host->item());
            // A host stands for one item, so its own children are not searched.
            continue;
        }
        // For a child at y 100, a rectangle starting at y 120 starts at y 20 in the child's
        // coordinates.
        hostedItems(child, rect.translated(-child->pos()), items);
    }
}

} // namespace

FingerSelectionBox::FingerSelectionBox(QWidget* parent)
    : QWidget(parent)
{
    // The box lies over the view, so mouse input has to pass through it to the widgets below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void FingerSelectionBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor fill = Look::accent();
    fill.setAlphaF(0.14);
    painter.fillRect(rect(), fill);
    painter.setPen(QPen(Look::accent(), 1));
    // The half-pixel inset keeps the one-pixel outline inside the widget instead of centring it on
    // the border.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// Climbs from the deepest child under the point until something decides: an item, editor, header,
// scroll bar or button refuses, and the first scroll area reached gives the final answer. Only an
// admitted point changes m_document, m_area and m_anchor, which startPan() relies on.
bool FileDropHost::admit(const QPoint& point)
{
    if (!m_pane)
        return false;
    QWidget* hit = childAt(point);
    for (QWidget* widget = hit; widget; widget = widget->parentWidget()) {
        // The host itself was reached without passing a scroll area, so there is nothing to select
        // in.
        if (widget == this)
            return false;
        if (qobject_cast<FileInteractionHost*>(widget) || isTextEditor(widget) || qobject_cast<QHeaderView*>(widget)
            || qobject_cast<QScrollBar*>(widget))
            return false;
        auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
        if (area && area->viewport() == widget) {
            if (qobject_cast<QHeaderView*>(area) || isTextEditor(area))
                return false;
            // The answer depends on the kind of view. Tables and grids are asked for free space,
            // columns admit what the item check above let through, and the gallery admits only its
            // strip: in a host 600 px high, y 475 passes and 474 does not. Other combinations stay
            // refused.
            const QPoint inside = widget->mapFrom(this, point);
            bool admitted = false;
            if (auto* table = qobject_cast<FileTable*>(area))
                admitted = table->isTouchSelectionBackground(inside);
            else if (auto* grid = qobject_cast<IconGrid*>(area))
                admitted = !grid->indexAt(inside).isValid();
            else if (m_pane->effectiveLayout() == shared::LayoutMode::columns)
                admitted = true;
            else if (m_pane->effectiveLayout() == shared::LayoutMode::gallery)
                admitted = height() - point.y() <= galleryStrip;
            if (admitted) {
                m_document = widget;
                m_area = area;
                // Stored in content coordinates so that it stays on the same spot while the view
                // scrolls: a press at y 50 in a view scrolled by 200 is anchored at 250.
                m_anchor = inside + documentOffset();
            }
            return admitted;
        }
        if (qobject_cast<QAbstractButton*>(widget))
            return false;
    }
    return false;
}

// Distance scrolled, in pixels. Item views are asked directly because their scroll bars may count
// rows instead of pixels. Without an area it is zero.
QPoint FileDropHost::documentOffset() const
{
    if (!m_area)
        return {};
    if (auto* view = qobject_cast<QAbstractItemView*>(m_area.data()))
        return {(view->*&Offsets::horizontalOffset)(), (view->*&Offsets::verticalOffset)()};
    return {m_area->horizontalScrollBar()->value(), m_area->verticalScrollBar()->value()};
}

bool FileDropHost::beginTouchPan(const QPoint& global)
{
    // A pan already under way is not replaced. The caller has already waited for the drag
    // distance, so the pan starts at once, unlike in event().
    if (m_running || m_scrolling || !admit(mapFromGlobal(global)))
        return false;
    startPan();
    return true;
}

void FileDropHost::moveTouchPan(const QPoint& global)
{
    panTo(mapFromGlobal(global));
}

void FileDropHost::endTouchPan()
{
    endBox();
}

void FileDropHost::startPan()
{
    // Starts at the press point, not the current finger position, so the first panTo() covers the
    // whole distance travelled so far.
    m_finger = m_document->mapTo(this, m_anchor - documentOffset());
    // In this mode no box appears, the selection stays as it is and the edge timer is not started.
    if (m_settings.scrollEmptySpace()) {
        // The user chose that a finger on empty space scrolls.
        m_scrolling = true;
        m_edgeRemainder = 0;
        return;
    }
    m_running = true;
    m_window.setActivePaneID(m_pane->id());
    // What the box adds to. When earlier selections are not kept, this is empty and the first
    // update replaces the old selection.
    m_initialSelection = m_settings.keepTouchDragSelection() ? m_pane->selection() : QSet<QUrl>();
    m_pane->setFocusedItemUrl(std::nullopt);
    // Emptied so that the previous box's frame does not show before the first update.
    m_box->setGeometry({});
    m_box->show();
    m_box->raise();
    m_edgeRemainder = 0;
    m_edgeTimer.start();
}

void FileDropHost::panTo(const QPoint& point)
{
    if (m_scrolling) {
        // A finger moving up gives a positive distance and scrolls down, so the content follows
        // the finger. m_finger serves as the previous position.
        scrollBy(m_finger.y() - point.y());
        m_finger = point;
        return;
    }
    if (!m_running)
        return;
    m_finger = point;
    updateBox();
}

// Also called when nothing is running, by a new touch and by hiding. What the box selected stays
// selected; only the state of the pan is dropped.
void FileDropHost::endBox()
{
    m_edgeTimer.stop();
    m_box->hide();
    m_box->setGeometry({});
    m_initialSelection.clear();
    m_document = nullptr;
    m_area = nullptr;
    m_running = false;
    m_scrolling = false;
}

std::vector<shared::ListedItem> FileDropHost::boxedItems(const QRect& rect) const
{
    std::vector<shared::ListedItem> items;
    // The box arrives in content coordinates, while the views answer in viewport coordinates.
    const QRect inView = rect.translated(-documentOffset());
    if (auto* table = qobject_cast<FileTable*>(m_area.data())) {
        // Whole rows, whatever the columns the box spans.
        const PaneItemModel& model = table->itemModel();
        const int count = model.rowCount();
        if (count == 0)
            return items;
        const int top = table->rowViewportPosition(0);
        // rowAt() gives -1 outside the rows, and the two fallbacks below turn that into a range.
        // With five 20 px rows from y 0, a box from 70 to 149 gives rows 3 to 4. One from 110 to
        // 149 gives first 5 and last 4, so the loop does not run.
        int first = table->rowAt(inView.top());
        int last = table->rowAt(inView.bottom());
        if (first < 0)
            first = inView.top() < top ? 0 : count;
        if (last < 0)
            last = inView.bottom() >= top ? count - 1 : -1;
        for (int row = first; row <= last; ++row)
            if (const shared::ListedItem* item = model.rowItem(row))
                items.push_back(*item);
    } else if (auto* grid = qobject_cast<IconGrid*>(m_area.data())) {
        const auto* model = qobject_cast<const PaneItemModel*>(grid->model());
        for (int row : grid->rowsIn(inView))
            if (const shared::ListedItem* item = model ? model->rowItem(row) : nullptr)
                items.push_back(*item);
    } else if (m_document) {
        // Views built from item widgets have no rows to ask, so their widgets are searched.
        hostedItems(m_document, inView, items);
    }
    return items;
}

void FileDropHost::updateBox()
{
    if (!m_running || !m_document || !m_pane)
        return;
    const QPoint offset = documentOffset();
    // Adding the offset makes the box grow while the finger rests: with the finger at y 100 in the
    // view, scrolling from 200 to 260 moves this corner from 300 to 360.
    const QPoint finger = m_document->mapFrom(this, m_finger) + offset;
    // Never smaller than one pixel: a finger back at its start still covers
    // the point under it.
    const QRect rect(QPoint(std::min(finger.x(), m_anchor.x()), std::min(finger.y(), m_anchor.y())),
        QSize(std::max(std::abs(m_anchor.x() - finger.x()), 1), std::max(std::abs(m_anchor.y() - finger.y()), 1)));
    const std::vector<shared::ListedItem> items = boxedItems(rect);

    // The columns layout also keeps a directory and an item list for the column, so both follow
    // the box. The directory is the parent of the first item covered.
    if (m_pane->effectiveLayout() == shared::LayoutMode::columns && !items.empty()) {
        m_pane->setColumnDirectory(
            platform::Paths::fileUrl(platform::Paths::parentOf(platform::Paths::localPath(items.front().url()))));
        // Column items from the initial selection come first, then the covered ones that were not
        // in it, so no item is listed twice on account of both loops.
        model::PaneViewModel::ItemList column;
        for (const auto& item : m_pane->columnItems())
            if (m_initialSelection.contains(item.url()))
                column.push_back(item);
        for (const auto& item : items)
            if (!m_initialSelection.contains(item.url()))
                column.push_back(item);
        m_pane->setColumnItems(std::move(column));
    }

    // Rebuilt from the initial selection each time, so an item the box has left again is
    // deselected: starting with a, covering b and c and then only b ends as a and b.
    QSet<QUrl> selection = m_initialSelection;
    for (const auto& item : items)
        selection.insert(item.url());
    m_pane->setSelection(selection);

    // Drawn only over the visible part of the view.
    const QRect inView = rect.translated(-offset);
    const QRect drawn = QRect(m_document->mapTo(this, inView.topLeft()), inView.size())
        & QRect(m_document->mapTo(this, QPoint(0, 0)), m_document->size());
    // A box scrolled wholly out of view can leave an intersection of negative size, so it is
    // replaced by an empty rectangle.
    m_box->setGeometry(drawn.isEmpty() ? QRect() : drawn);
    m_box->raise();
}

// Returns true only when the bar moved. Fractions and partial rows collect in m_edgeRemainder:
// with 24 px rows and steps of 18, the first call moves nothing and the second moves one row and
// keeps 12.
bool FileDropHost::scrollBy(double dy)
{
    if (!m_area)
        return false;
    QScrollBar* bar = m_area->verticalScrollBar();
    // A table that scrolls by rows moves a row once the finger asked for
    // a row's height.
    int unit = 1;
    if (auto* table = qobject_cast<QTableView*>(m_area.data());
        table && table->verticalScrollMode() == QAbstractItemView::ScrollPerItem)
        unit = std::max(1, table->verticalHeader()->defaultSectionSize());
    m_edgeRemainder += dy;
    const int units = int(m_edgeRemainder / unit);
    if (units == 0)
        return false;
    m_edgeRemainder -= double(units) * unit;
    const int next = std::clamp(bar->value() + units, bar->minimum(), bar->maximum());
    if (next == bar->value()) {
        // Dropped at either end so that a later move the other way does not have to work off the
        // surplus first.
        m_edgeRemainder = 0;
        return false;
    }
    bar->setValue(next);
    return true;
}

void FileDropHost::scrollAtEdge()
{
    if (!m_running || !m_document || !m_area)
        return;
    QWidget* clip = m_area->viewport();
    // Measured in the viewport, and may lie outside it when the finger has left the view.
    const double y = clip->mapFrom(this, m_finger).y();
    // At most a third of the height, so the two zones never meet: a view 90 px high gets bands of
    // 30.
    const double band = std::min(clip->height() / 3.0, edgeBand);
    // A view without height would cause a division by zero below.
    if (band <= 0)
        return;
    // Speed grows with depth into the band. In a view 300 px high with a band of 40, y 290 gives
    // 0.75 downwards and a step of 13.5; beyond the edge it is held at 18.
    const double up = std::clamp((band - y) / band, 0.0, 1.0);
    const double down = std::clamp((y - clip->height() + band) / band, 0.0, 1.0);
    const double step = (down - up) * edgeStep;
    // At the end of the content nothing moves and the selection is left
    // alone.
    if (step == 0 || !scrollBy(step))
        return;
    // The finger did not move but the content under it did, so other items may now be covered.
    updateBox();
}

// Handles touches that reach the host directly, with the same admission and pan steps as
// beginTouchPan() and moveTouchPan().
bool FileDropHost::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::TouchBegin && type != QEvent::TouchUpdate && type != QEvent::TouchEnd
        && type != QEvent::TouchCancel)
        return QWidget::event(event);
    auto* touch = static_cast<QTouchEvent*>(event);
    if (!touch->device() || touch->device()->type() != QInputDevice::DeviceType::TouchScreen
        || touch->points().isEmpty()) {
        // Left unaccepted so that it can go on to the parent widget.
        event->ignore();
        return false;
    }
    const QPoint point = touch->points().front().position().toPoint();
    switch (type) {
    case QEvent::TouchBegin:
        endBox();
        // Admission only records the anchor. Nothing is selected or scrolled until the finger has
        // travelled the drag distance, so a plain tap changes nothing.
        m_touchTaken = touch->points().size() == 1 && admit(point);
        m_touchPanning = false;
        m_touchStart = point;
        event->setAccepted(m_touchTaken);
        return m_touchTaken;
    case QEvent::TouchUpdate:
        if (!m_touchTaken)
            return false;
        if (!m_touchPanning
            && (point - m_touchStart).manhattanLength() >= QGuiApplication::styleHints()->startDragDistance()) {
            m_touchPanning = true;
            // Runs once per touch and before the first panTo(), which does nothing until a pan has
            // started.
            startPan();
        }
        if (m_touchPanning)
            panTo(point);
        return true;
    default:
        if (!m_touchTaken)
            return false;
        m_touchTaken = false;
        m_touchPanning = false;
        endBox();
        return true;
    }
}

void FileDropHost::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    endBox();
    // Later updates of a touch that was down while the host was hidden are refused, so they cannot
    // start a pan without a new press.
    m_touchTaken = false;
}

} // namespace tarnwick::views
