/*
 * Chooses the view that shows a pane's items and hosts it in a widget that also takes drops.
 * SharedFileLayout listens to the pane; choose() turns the effective layout into a kind, builds
 * the matching view from the factory map or as a FileTable, and hands it to
 * FileDropHost::setContent(). Factories therefore have to be registered before a pane first needs
 * their kind, or the table is shown. Drag events reach the host, which asks operation() for an
 * action and passes an accepted drop to FileDrag::receive().
 */
#include "views/files/sharedfilelayout.h"

#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "views/files/filedrag.h"
#include "views/files/filetable.h"

#include <QDragEnterEvent>
#include <QVBoxLayout>

#include <map>

namespace tarnwick::views {

namespace {

// The map is built on first use, so registering does not depend on the initialisation order of
// other source files.
std::map<SharedFileLayout::Kind, SharedFileLayout::Factory>& factories()
{
    static std::map<SharedFileLayout::Kind, SharedFileLayout::Factory> registered;
    return registered;
}

} // namespace

FileDropHost::FileDropHost(model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane,
    model::SettingsService& settings, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_pane(std::move(pane))
    , m_settings(settings)
    , m_box(new FingerSelectionBox(this))
{
    setAcceptDrops(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Integer division gives 33 ms a tick.
    m_edgeTimer.setInterval(1000 / 30);
    connect(&m_edgeTimer, &QTimer::timeout, this, &FileDropHost::scrollAtEdge);
}

void FileDropHost::setContent(QWidget* content)
{
    if (m_content == content)
        return;
    if (m_content) {
        // Out of sight at once: the deletion may wait for an outer event
        // loop, and two layouts must never share the pane meanwhile.
        m_content->hide();
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    if (content)
        layout()->addWidget(content);
}

Qt::DropAction FileDropHost::operation(QDropEvent* event, const std::optional<QUrl>& destination) const
{
    // Nothing is taken while the window reports an operation title, nor by a virtual pane without
    // a virtualPaste handler.
    if (m_window.operationTitle() || (m_pane->isVirtual() && !m_pane->virtualPaste))
        return Qt::IgnoreAction;
    return FileDrag::operation(
        event->mimeData(), event->possibleActions(), destination, event->modifiers(), m_pane->isVirtual());
}

void FileDropHost::dragEnterEvent(QDragEnterEvent* event)
{
    // Entering follows the same decision as moving, since a drag enter event is also a move event.
    dragMoveEvent(event);
}

void FileDropHost::dragMoveEvent(QDragMoveEvent* event)
{
    const Qt::DropAction action = operation(event, m_pane->operationDirectory());
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    // The action is set before accept() because it may differ from the one the source proposed;
    // acceptProposedAction() would bring the proposed one back.
    event->setDropAction(action);
    event->accept();
}

void FileDropHost::dropEvent(QDropEvent* event)
{
    // A column's folder goes before the pane's operation directory.
    const std::optional<QUrl> destination
        = m_pane->columnDirectory() ? m_pane->columnDirectory() : m_pane->operationDirectory();
    const Qt::DropAction action = operation(event, destination);
    // The files are received only when an action was found; a refused reception leaves the event
    // ignored too.
    if (action == Qt::IgnoreAction || !FileDrag::receive(event->mimeData(), m_window, m_pane, destination, action)) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

SharedFileLayout::SharedFileLayout(model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane,
    model::SettingsService& settings, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_pane(std::move(pane))
    , m_settings(settings)
    , m_host(new FileDropHost(window, m_pane, settings, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_host);
    using P = model::PaneViewModel;
    // Adaptive resolves by the items shown.
    for (auto signal : {&P::layoutChanged, &P::visibleItemsChanged})
        connect(m_pane.get(), signal, this, &SharedFileLayout::choose);
    // m_chosen is still false here, so this first call always builds a view, even for the table,
    // which m_kind already names.
    choose();
}

SharedFileLayout::Kind SharedFileLayout::kindOf(shared::LayoutMode effective)
{
    switch (effective) {
    case shared::LayoutMode::details:
        return Kind::table;
    case shared::LayoutMode::columns:
        return Kind::columns;
    case shared::LayoutMode::gallery:
        return Kind::gallery;
    default:
        return Kind::grid;
    }
}

void SharedFileLayout::registerLayout(Kind kind, Factory factory)
{
    factories()[kind] = std::move(factory);
}

void SharedFileLayout::choose()
{
    const Kind kind = kindOf(m_pane->effectiveLayout());
    if (m_chosen && kind == m_kind)
        return;
    const auto factory = factories().find(kind);
    const bool standIn = kind != Kind::table && factory == factories().end();
    // The table standing in for a layout without a view of its own stays.
    if (m_chosen && (standIn || kind == Kind::table) && (m_kind == Kind::table || m_tableStandsIn)) {
        // Only the bookkeeping changes. Going from details to a gallery without a factory sets
        // m_kind to gallery and m_tableStandsIn to true; going back to details clears the flag,
        // and the same FileTable serves throughout.
        m_kind = kind;
        m_tableStandsIn = standIn;
        return;
    }
    m_chosen = true;
    m_kind = kind;
    m_tableStandsIn = standIn;
    QWidget* view = (kind == Kind::table || standIn) ? new FileTable(m_window, m_pane, m_settings)
                                                     : factory->second(m_window, m_pane, m_settings, nullptr);
    m_host->setContent(view);
}

} // namespace tarnwick::views
