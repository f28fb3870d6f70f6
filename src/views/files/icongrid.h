#pragma once
// The icon grid of a pane: its items in the four icon sizes, the plain
// icons layout, list and tiles (and the gallery's strip of tiles), over the pane's item model, with one titled
// row per group. Each cell shows the item's icon or its thumbnail, its name
// (in tiles also kind and size), a cloud badge and, when the preference is
// on, a selection checkbox, and draws its own selected look.
//
// The pane owns the selection: it is pushed into the grid on every change
// and the user's changes in the grid are written back. Thumbnails are asked
// for the rows in view only; rows that leave the view drop their requests.
// Qt's list view lays out and paints only what is shown, so 100,000 items
// cost no more per frame than 100.
//
// Main thread. The pane and the item model must outlive the grid.

#include "media/thumbnailer.h"
#include "model/pane/paneviewmodel.h"
#include "shared/sorting.h"
#include "views/files/filetouchgestures.h"
#include "views/files/hoverselection.h"
#include "views/look/look.h"
#include "views/files/paneitemmodel.h"

#include <QHash>
#include <QImage>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

namespace tarnwick::views {

class InlineRenameRequest;
class RenameField;

class IconGrid : public QListView {
    Q_OBJECT

public:
    IconGrid(model::PaneViewModel& pane, PaneItemModel& items, QWidget* parent = nullptr);
    ~IconGrid() override;

    // The layout of the last reload (the pane's effective layout then).
    shared::LayoutMode layout() const { return m_layout; }
    // The cell size and icon side of a layout at the user's size levels.
    static QSize cellSize(shared::LayoutMode layout);
    static int iconSide(shared::LayoutMode layout);

    // The thumbnail key of an item in a layout: "<path>:<mtime>:<icon size>".
    static QString thumbnailKey(const shared::ListedItem& item, shared::LayoutMode layout);
    // The thumbnail shown for an item, if one arrived.
    std::optional<QImage> thumbnail(const shared::ListedItem& item) const;
    // Thumbnail requests out now (tests).
    int pendingThumbnails() const { return int(m_tickets.size()); }
    // The first and last row in view; -1 when none.
    std::pair<int, int> visibleRows() const;
    // The rows of items (not group titles) whose cells meet a viewport
    // rectangle, in layout order.
    std::vector<int> rowsIn(const QRect& rect) const;
    FileTouchGestures& touchGestures() const { return *m_touch; }
    // The field over the name of the item being renamed, while one is.
    RenameField* renameField() const;

signals:
    // A double click or Return on an item.
    void openRequested(const QUrl& url);

protected:
    void doItemsLayout() override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class IconGridDelegate;
    void reload();
    void pushSelection();
    void scheduleVisibleWork();
    void fillVisible();
    bool wantsThumbnail(const shared::ListedItem& item) const;
    const shared::ListedItem* itemAt(const QPoint& point) const;
    bool onCheckbox(const QPoint& point) const;
    std::optional<FileTouchTarget> touchTarget(const QPoint& point);
    // Renaming in place: a request for this pane brings its item's cell
    // into view (laying out all rows when the batches have not reached it)
    // and opens a name field over the name, which moves with the cell.
    QModelIndex laidOutIndex(const QUrl& url);
    void layOutAllRows();
    void prepareRename(const std::shared_ptr<InlineRenameRequest>& request);
    void takeRename(const std::shared_ptr<InlineRenameRequest>& request);
    void endRename(const std::optional<QString>& name);

    model::PaneViewModel& m_pane;
    PaneItemModel& m_items;
    shared::LayoutMode m_layout = shared::LayoutMode::icons;
    bool m_updating = false;
    bool m_strip = false;
    // The look read once per paint, not once per cell.
    Look::Values m_paintLook;
    QColor m_paintAccent;
    QTimer m_visibleWork;
    HoverSelection* m_hover;
    FileTouchGestures* m_touch;
    // The item the last press hit, and the one its release opened (one
    // click opening): a double click opens only the item both presses hit,
    // and never a second time.
    std::optional<QUrl> m_pressUrl;
    std::optional<QUrl> m_openedOnRelease;
    bool m_doubleClicked = false;
    // Request per item URL for the rows in view.
    QHash<QUrl, std::shared_ptr<media::ThumbnailTicket>> m_tickets;
    // Thumbnails of the rows in view (the shared cache may drop them).
    QHash<QString, QImage> m_thumbnails;
    // The request whose field the delegate makes, and the open field.
    std::shared_ptr<InlineRenameRequest> m_pendingRename;
    QPointer<RenameField> m_renameField;
    QPersistentModelIndex m_renameIndex;
};

} // namespace tarnwick::views
