/*
 * Wraps one drawn item in a widget that takes its mouse, touch, hover, menu and drop input and
 * turns it into calls on the pane and window models. update() supplies the item, pane, window and
 * selection callback, and the handlers check for what they need before they act. A click is judged
 * across events: the press clears two flags, a drag or a double click sets one of them, and the
 * release opens the item only if both are still clear. Drag moves and the final drop ask the same
 * operation(), so the action shown and the action performed follow one rule.
 */
#include "views/files/fileinteractionhost.h"

#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "shared/nativelocalization.h"
#include "views/files/filedrag.h"
#include "views/files/filetouchgestures.h"
#include "views/files/hoverselection.h"
#include "views/look/visiblename.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>

namespace tarnwick::views {

namespace {

constexpr Qt::KeyboardModifiers heldModifiers
    = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

FileInteractionHost::FileInteractionHost(QWidget* content, model::SettingsService& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_content(content)
    , m_layout(new QHBoxLayout(this))
    , m_checkbox(new QCheckBox(this))
    , m_hover(new HoverSelection(settings, this))
    , m_touch(new FileTouchGestures(settings, this))
{
    setAcceptDrops(true);
    setMouseTracking(true);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    if (content) {
        // The content only draws; the host takes its mouse events.
        content->setParent(this);
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_layout->addWidget(content);
    }
    // The checkbox is not part of the layout; it floats over the left margin that update() opens
    // for it, and has to be raised above the content.
    m_checkbox->move(1, 1);
    m_checkbox->raise();
    m_checkbox->hide();
    // clicked is sent for the user's clicks but not for setChecked(), so update() can set the box
    // without changing the pane's selection.
    connect(m_checkbox, &QCheckBox::clicked, this, [this](bool on) {
        if (!m_item || !m_pane)
            return;
        activate();
        const QUrl url = m_item->url();
        m_pane->setFocusedItemUrl(url);
        // setSelection() takes the whole set, so the change is made on a copy that still holds the
        // other selected items.
        QSet<QUrl> selection = m_pane->selection();
        if (on)
            selection.insert(url);
        else
            selection.remove(url);
        m_pane->setSelection(selection);
    });
    showMenu = [this](const std::vector<MenuEntry>& entries, const QPoint& global) {
        QMenu* shown = ItemMenus::toMenu(entries, this);
        // popup() returns at once, so the menu has to outlive this call and deletes itself when it
        // closes.
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->popup(global);
    };
    // Wherever the finger lands, the touch is on this item.
    const QPointer<FileInteractionHost> self(this);
    m_touch->install(this, [self](const QPoint&) -> std::optional<FileTouchTarget> {
        if (!self || !self->ready())
            return std::nullopt;
        FileTouchTarget target{*self->m_item, self->m_pane.get(), {}, {}, {}};
        // The touch code may call these later, when the host is gone or no longer has an item, so
        // each callback checks again.
        target.select = [self] {
            if (!self || !self->ready())
                return;
            self->activate();
            self->m_pane->setFocusedItemUrl(self->m_item->url());
            if (self->m_select)
                self->m_select(false);
        };
        target.open = [self] {
            if (!self || !self->ready())
                return;
            // In the column layout a folder opens as a further column, which the owning layout
            // does when the flag is true; the window is not asked to open it.
            if (self->m_item->isBrowsable() && self->columns()) {
                if (self->m_select)
                    self->m_select(true);
                return;
            }
            self->m_window->open(*self->m_item, self->m_pane);
        };
        target.menu = [self](const QPoint& global) {
            if (self)
                self->popUpMenu(global);
        };
        return target;
    });
}

FileInteractionHost::~FileInteractionHost() = default;

void FileInteractionHost::update(const shared::ListedItem& item, std::shared_ptr<model::PaneViewModel> pane,
    model::MainPageViewModel* window, Select select)
{
    m_item = item;
    m_pane = std::move(pane);
    m_window = window;
    m_select = std::move(select);
    const bool boxes = m_settings.preferences().selectionCheckboxes;
    // The 24 pixels keep the content clear of the checkbox; without checkboxes it starts at the
    // edge.
    m_layout->setContentsMargins(boxes ? 24 : 0, 0, 0, 0);
    m_checkbox->setVisible(boxes);
    // An item's URL is built on each call: not for every row shown while
    // nothing is selected.
    m_checkbox->setChecked(m_pane && !m_pane->selection().isEmpty() && m_pane->selection().contains(item.url()));
    m_checkbox->setAccessibleName(shared::NativeLocalization::text(QStringLiteral("Select")) + QLatin1Char(' ')
        + visibleName(item.displayName()));
    setAccessibleName(visibleName(item.name()));
}

bool FileInteractionHost::columns() const
{
    return m_pane && m_pane->effectiveLayout() == shared::LayoutMode::columns;
}

void FileInteractionHost::activate()
{
    if (m_window && m_pane)
        m_window->setActivePaneID(m_pane->id());
}

void FileInteractionHost::mousePressEvent(QMouseEvent* event)
{
    m_hover->cancel();
    // The flags are cleared before the early return, so that a press of any button starts a fresh
    // click.
    m_dragged = false;
    m_doubleClicked = false;
    m_pressPoint = event->position().toPoint();
    if (!ready() || event->button() != Qt::LeftButton)
        return;
    activate();
    m_pane->setFocusedItemUrl(m_item->url());
    if (m_select)
        m_select(std::nullopt);
}

void FileInteractionHost::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_hover->cancel();
    // Qt sends another release after the double click. Setting the flag before any return keeps
    // that release from opening the item a second time.
    m_doubleClicked = true;
    if (!ready() || event->button() != Qt::LeftButton)
        return;
    activate();
    m_pane->setFocusedItemUrl(m_item->url());
    if (m_item->isBrowsable() && columns()) {
        if (m_select)
            m_select(std::nullopt);
        return;
    }
    m_window->open(*m_item, m_pane);
}

void FileInteractionHost::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragged || m_doubleClicked || !ready() || event->button() != Qt::LeftButton
        || (event->modifiers() & heldModifiers))
        return;
    const auto& preferences = m_settings.preferences();
    // With singleClickFolders on, a folder opens on release except in the column layout, where the
    // press has already selected it; files follow singleClickFiles in every layout.
    const bool opens
        = m_item->isBrowsable() ? preferences.singleClickFolders && !columns() : preferences.singleClickFiles;
    if (opens)
        m_window->open(*m_item, m_pane);
}

void FileInteractionHost::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        const QPointer<FileInteractionHost> self(this);
        // The hover callback runs after a delay, so it holds a guarded pointer and reads the item
        // and pane as they are when it fires.
        m_hover->schedule(
            [self] {
                if (!self || !self->m_item || !self->m_pane)
                    return;
                self->activate();
                self->m_pane->setFocusedItemUrl(self->m_item->url());
                self->m_pane->setSelection({self->m_item->url()});
            },
            event->buttons(), event->modifiers());
        return;
    }
    // The distance is the sum of both axes: with a start distance of 10, a movement by 4 and 5 is
    // still a click, while 6 and 5 starts a drag.
    if (m_dragged || !m_item || !m_pane
        || (event->position().toPoint() - m_pressPoint).manhattanLength() < QApplication::startDragDistance())
        return;
    const QPoint at(8, 2);
    QDrag* drag = FileTouchGestures::makeDrag(FileTouchGestures::draggingItems(*m_item, *m_pane, at), this, at);
    if (!drag)
        return;
    // exec() does not return until the drag ends, so the flag has to be set before it for events
    // that arrive meanwhile.
    m_dragged = true;
    drag->exec(m_pane->isVirtual() ? Qt::CopyAction : Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
}

void FileInteractionHost::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hover->cancel();
}

std::vector<MenuEntry> FileInteractionHost::menu() const
{
    if (!ready())
        return {};
    const MenuContext context{*m_window, m_pane, m_settings, {}};
    return ItemMenus::menu(context, &*m_item, true);
}

void FileInteractionHost::contextMenuEvent(QContextMenuEvent* event)
{
    popUpMenu(event->globalPos());
}

void FileInteractionHost::popUpMenu(const QPoint& global)
{
    if (!ready())
        return;
    activate();
    // A menu opened on an item outside the selection selects that item first; inside a multiple
    // selection it leaves the selection whole, so the menu applies to all of it.
    if (!m_pane->selection().contains(m_item->url()) && m_select)
        m_select(std::nullopt);
    if (showMenu)
        showMenu(menu(), global);
}

std::optional<QUrl> FileInteractionHost::dropFolder() const
{
    if (!m_pane || !m_item)
        return std::nullopt;
    // A folder takes the drop itself; on any other item the drop goes to the directory the pane
    // works in.
    if (m_item->isBrowsable())
        return m_item->url();
    return m_pane->operationDirectory();
}

Qt::DropAction FileInteractionHost::operation(QDropEvent* event) const
{
    // Nothing can be dropped while the window has an operation running, or into a virtual pane
    // without a paste hook.
    if (!m_pane || !m_window || m_window->operationTitle() || (m_pane->isVirtual() && !m_pane->virtualPaste))
        return Qt::IgnoreAction;
    return FileDrag::operation(
        event->mimeData(), event->possibleActions(), dropFolder(), event->modifiers(), m_pane->isVirtual());
}

void FileInteractionHost::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void FileInteractionHost::dragMoveEvent(QDragMoveEvent* event)
{
    const Qt::DropAction action = operation(event);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void FileInteractionHost::dropEvent(QDropEvent* event)
{
    // The action is worked out afresh, because the held keys or the window's running operation may
    // have changed since the last move.
    const Qt::DropAction action = operation(event);
    if (action == Qt::IgnoreAction || !FileDrag::receive(event->mimeData(), *m_window, m_pane, dropFolder(), action)) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

} // namespace tarnwick::views
