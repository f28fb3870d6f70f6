/*
 * Registers with SharedFileLayout two factories that build the grid and the gallery widget for a
 * pane. Both wrap the pane in a PaneView, which shares ownership of it, carries its item model and
 * hosts the actual view in a layout. The grid gets its drop filter, context menu and open handling
 * wired here, while the gallery receives callbacks for similar work. The callbacks keep the
 * window, and for the grid menu the settings, by reference, so these must outlive the widgets.
 */
#include "views/files/picturelayouts.h"

#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "views/files/filedrag.h"
#include "views/files/gallerylayout.h"
#include "views/files/icongrid.h"
#include "views/files/inlinerename.h"
#include "views/files/itemmenu.h"
#include "views/files/paneitemmodel.h"
#include "views/files/sharedfilelayout.h"

#include <QDropEvent>
#include <QMenu>
#include <QVBoxLayout>

namespace tarnwick::views::PictureLayouts {

namespace {

// Keeps the pane and its item model alive as long as the view that shows
// them.
class PaneView : public QWidget {
public:
    PaneView(std::shared_ptr<model::PaneViewModel> pane, QWidget* parent)
        : QWidget(parent)
        , m_pane(std::move(pane))
        , m_items(new PaneItemModel(*m_pane, this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    model::PaneViewModel& pane() const { return *m_pane; }
    const std::shared_ptr<model::PaneViewModel>& sharedPane() const { return m_pane; }
    PaneItemModel& items() const { return *m_items; }

private:
    // Declared before m_items because members initialise in declaration order and the model is
    // built from *m_pane; the constructor's parameter is already moved from by then.
    std::shared_ptr<model::PaneViewModel> m_pane;
    // Owned through its Qt parent, this widget, so nothing deletes it explicitly.
    PaneItemModel* m_items;
};

// Files dropped on a folder item go into that folder, elsewhere into the
// pane's folder, by the file views' drop rule.
class GridDrops : public QObject {
public:
    GridDrops(IconGrid& grid, PaneView& view, model::MainPageViewModel& window)
        : QObject(&grid)
        , m_grid(grid)
        , m_view(view)
        , m_window(window)
    {
        grid.setAcceptDrops(true);
        grid.setDragDropMode(QAbstractItemView::DragDrop);
        // Drag events arrive at the viewport, not at the grid itself. Returning true from the
        // filter keeps the item view's own drop handling from running, for refused drops too.
        grid.viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
            return false;
        // Drag enter and move events derive from QDropEvent, so one cast serves all three types.
        auto* drop = static_cast<QDropEvent*>(event);
        const std::optional<QUrl> destination = destinationAt(drop->position().toPoint());
        model::PaneViewModel& pane = m_view.pane();
        Qt::DropAction action = Qt::IgnoreAction;
        // The action stays IgnoreAction while the window has an operation title, or when a virtual
        // pane has no virtualPaste.
        if (!m_window.operationTitle() && (!pane.isVirtual() || pane.virtualPaste))
            action = FileDrag::operation(
                drop->mimeData(), drop->possibleActions(), destination, drop->modifiers(), pane.isVirtual());
        if (action == Qt::IgnoreAction) {
            drop->ignore();
            FileDrag::enterAnyway(drop);
            return true;
        }
        // Setting the action before accept() reports the one chosen here to the drag source, which
        // may differ from the action it proposed.
        drop->setDropAction(action);
        drop->accept();
        // Enter and move only negotiate; the transfer starts on Drop. If receive() fails, the
        // earlier acceptance is withdrawn.
        if (type == QEvent::Drop) {
            m_window.setActivePaneID(pane.id());
            if (!FileDrag::receive(drop->mimeData(), m_window, m_view.sharedPane(), destination, action))
                drop->ignore();
        }
        return true;
    }

private:
    // A document, a header row or empty space all fall back to the pane's operation directory. The
    // result can be empty, and callers pass it on as such.
    std::optional<QUrl> destinationAt(const QPoint& point) const
    {
        const QModelIndex index = m_grid.indexAt(point);
        const shared::ListedItem* item = index.isValid() ? m_view.items().rowItem(index.row()) : nullptr;
        if (item && item->isBrowsable())
            return item->url();
        return m_view.pane().operationDirectory();
    }

    IconGrid& m_grid;
    PaneView& m_view;
    model::MainPageViewModel& m_window;
};

// The item menu of the clicked item (made the selection when it was not
// part of it), or the background menu on empty space.
void showMenu(IconGrid& grid, PaneView& view, model::MainPageViewModel& window, model::SettingsService& settings,
    const QPoint& position)
{
    window.setActivePaneID(view.pane().id());
    const QModelIndex index = grid.indexAt(position);
    const shared::ListedItem* item = index.isValid() ? view.items().rowItem(index.row()) : nullptr;
    // With A and B selected, clicking B keeps both, while clicking C leaves only C selected.
    if (item && !view.pane().selection().contains(item->url()))
        view.pane().setSelection({ item->url() });
    const MenuContext context { window, view.sharedPane(), settings, {} };
    QMenu* menu = ItemMenus::toMenu(ItemMenus::menu(context, item, item != nullptr), &grid);
    // popup() returns at once, so the menu must delete itself when closed. The position is in
    // viewport coordinates, hence the mapping through the viewport.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(grid.viewport()->mapToGlobal(position));
}

} // namespace

void install()
{
    SharedFileLayout::registerLayout(SharedFileLayout::Kind::grid,
        [](model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane,
            model::SettingsService& settings, QWidget* parent) -> QWidget* {
            auto* view = new PaneView(std::move(pane), parent);
            auto* grid = new IconGrid(view->pane(), view->items(), view);
            grid->touchGestures().setSettings(settings);
            // Set only if absent, so later grids in the same window keep the existing handler.
            if (!window.beginInlineRename)
                window.beginInlineRename = &InlineRenameRequest::open;
            new GridDrops(*grid, *view, window);
            grid->setContextMenuPolicy(Qt::CustomContextMenu);
            // Using view as the context object ends the connection when view is destroyed, before
            // its captured pointer could be used again.
            QObject::connect(grid, &QWidget::customContextMenuRequested, view,
                [&window, &settings, view, grid](const QPoint& position) {
                    showMenu(*grid, *view, window, settings, position);
                });
            view->layout()->addWidget(grid);
            QObject::connect(grid, &IconGrid::openRequested, view, [&window, view](const QUrl& url) {
                // If the item has left the list, rowOf() gives -1, rowItem(-1) gives null and
                // nothing opens.
                const int row = view->items().rowOf(url);
                if (const shared::ListedItem* item = view->items().rowItem(row))
                    window.open(*item, view->sharedPane());
            });
            QObject::connect(grid, &QAbstractItemView::pressed, view,
                [&window, view] { window.setActivePaneID(view->pane().id()); });
            return view;
        });
    SharedFileLayout::registerLayout(SharedFileLayout::Kind::gallery,
        [](model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane, model::SettingsService&,
            QWidget* parent) -> QWidget* {
            auto* view = new PaneView(std::move(pane), parent);
            GalleryLayout::Actions actions;
            actions.openFolder = [&window, view](const shared::ListedItem& item) {
                window.open(item, view->sharedPane());
            };
            actions.activatePane = [&window, view] { window.setActivePaneID(view->pane().id()); };
            actions.downloadSelection = [&window] { window.downloadCloudSelection(); };
            actions.materializer = FilePreview::of(view->pane());
            // The gallery is a child of view, so the raw view pointers in its actions stay valid
            // while it exists.
            view->layout()->addWidget(new GalleryLayout(view->pane(), view->items(), std::move(actions), view));
            return view;
        });
}

} // namespace tarnwick::views::PictureLayouts
