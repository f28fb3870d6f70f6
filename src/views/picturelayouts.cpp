/*
 * Gives SharedFileLayout one builder function for the grid and one for the gallery. Each builder
 * puts its layout into a PaneView, which shares ownership of the pane and holds the item model,
 * and passes openings and activations on to the window. install() itself builds no widget.
 */
#include "views/picturelayouts.h"

#include "model/mainpageviewmodel.h"
#include "model/paneviewmodel.h"
#include "views/gallerylayout.h"
#include "views/icongrid.h"
#include "views/paneitemmodel.h"
#include "views/sharedfilelayout.h"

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
    // Must stay declared before m_items: members are initialised in this order, and the item model
    // is made from *m_pane.
    std::shared_ptr<model::PaneViewModel> m_pane;
    PaneItemModel* m_items;
};

} // namespace

void install()
{
    SharedFileLayout::registerLayout(SharedFileLayout::Kind::grid,
        [](model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane, model::SettingsService&,
            QWidget* parent) -> QWidget* {
            // The pane is moved into the view here, so the lines below have to ask the view for
            // it.
            auto* view = new PaneView(std::move(pane), parent);
            auto* grid = new IconGrid(view->pane(), view->items(), view);
            view->layout()->addWidget(grid);
            // The window is captured by reference and must outlive the view. With the view as
            // context, the connection ends when the view goes.
            QObject::connect(grid, &IconGrid::openRequested, view, [&window, view](const QUrl& url) {
                // The address is looked up at the moment of opening; if the model has no item for
                // it, nothing is opened.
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
            // These callbacks are no connections, so Qt doesn't end them. They use the view, which
            // is the parent of the layout that holds them.
            GalleryLayout::Actions actions;
            actions.openFolder = [&window, view](const shared::ListedItem& item) {
                window.open(item, view->sharedPane());
            };
            actions.activatePane = [&window, view] { window.setActivePaneID(view->pane().id()); };
            view->layout()->addWidget(new GalleryLayout(view->pane(), view->items(), std::move(actions), view));
            return view;
        });
}

} // namespace tarnwick::views::PictureLayouts
