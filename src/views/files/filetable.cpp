/*
 * Shows a pane's items as a table and keeps view and pane in step in both directions. The pane
 * holds the selection and the sort order: user input writes to it, and its signals come back
 * through followSelection() and followSort(), which set m_updating so that their own changes to
 * the view are not written back again. Presses record what was hit, and the release or double
 * click later decides from that whether to open, rename or toggle. Short timers gather icon
 * loading, slow clicks and typed letters. The delegate at the end paints the cells and creates the
 * rename field for the request that takeRename() leaves with it.
 */
#include "views/files/filetable.h"

#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "shared/layoutsizing.h"
#include "views/look/explorerfont.h"
#include "views/look/fileicon.h"
#include "views/look/palette.h"

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace tarnwick::views {

using shared::ListedItem;

namespace {

constexpr int nameColumn = int(FileColumn::name);
constexpr Qt::KeyboardModifiers heldModifiers
    = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

// The pane must not be null: it is dereferenced for the item model and for the signal connections.
FileTable::FileTable(model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane,
    model::SettingsService& settings, QWidget* parent)
    : QTableView(parent)
    , m_window(window)
    , m_pane(std::move(pane))
    , m_settings(settings)
    , m_model(new PaneItemModel(*m_pane, this))
    , m_hover(new HoverSelection(settings, this))
    , m_touch(new FileTouchGestures(settings, this))
{
    setModel(m_model);
    setItemDelegate(new FileCellDelegate(*this));
    // A table lays out its rows in constant time, whatever their number.
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The header does not make a section smaller than its minimum, so the minimum is set well
    // below the lowest row height used here.
    verticalHeader()->setMinimumSectionSize(10);
    verticalHeader()->setDefaultSectionSize(m_rowHeight);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Editing starts only through a rename request.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setTextElideMode(Qt::ElideMiddle);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // The delegate paints the folder row that would take a drop as selected, so Qt's own indicator
    // is not needed.
    setDropIndicatorShown(false);
    setAutoScroll(true);

    QHeaderView* top = horizontalHeader();
    // A header click sorts; it never selects a column.
    disconnect(top, &QHeaderView::sectionPressed, this, nullptr);
    disconnect(top, &QHeaderView::sectionEntered, this, nullptr);
    top->setHighlightSections(false);
    top->setSectionsClickable(true);
    top->setSortIndicatorShown(true);
    top->setSectionsMovable(false);
    top->setStretchLastSection(false);
    top->setMinimumSectionSize(28);
    top->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < fileColumnCount; ++column)
        top->resizeSection(column, FileColumns::initialWidth(FileColumn(column)));
    // This is the first value of the width the name column falls back to. It is read before the
    // resize handler is connected, and that handler keeps it current from then on.
    m_nameWidth = top->sectionSize(nameColumn);
    top->setSectionResizeMode(int(FileColumn::selection), QHeaderView::Fixed);
    connect(top, &QHeaderView::sortIndicatorChanged, this, &FileTable::onHeaderSort);
    // Resizes made by fillWidth() are skipped. Otherwise the stretched width would be stored as
    // the name column's own, and the column could not shrink again with the window.
    connect(top, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (m_filling)
            return;
        // Hiding a column sizes it to nothing; that is no narrowing.
        const int minimum = FileColumns::minimumWidth(FileColumn(section));
        // The corrected resize enters this handler again, so the outer call can return. With a
        // minimum of 60, dragging to 40 resizes to 60, and the nested call does the rest.
        if (size > 0 && size < minimum && !horizontalHeader()->isSectionHidden(section))
            return horizontalHeader()->resizeSection(section, minimum);
        if (section == nameColumn && size > 0)
            m_nameWidth = size;
        fillWidth();
    });

    using P = model::PaneViewModel;
    connect(m_pane.get(), &P::selectionChanged, this, &FileTable::followSelection);
    connect(m_pane.get(), &P::sortChanged, this, &FileTable::followSort);
    connect(m_pane.get(), &P::ascendingChanged, this, &FileTable::followSort);
    connect(m_model, &PaneItemModel::rowsRebuilt, this, &FileTable::onRowsChanged);
    connect(m_model, &QAbstractItemModel::modelReset, this, &FileTable::onRowsChanged);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, [this] {
        // A waiting hover holds a row number, and after a reorder that number stands for another
        // item.
        m_hover->cancel();
        followSelection();
        scheduleIcons();
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        followSelection();
        scheduleIcons();
    });

    using S = model::SettingsService;
    for (auto signal : {&S::preferencesChanged, &S::visibleColumnsChanged, &S::autoFitColumnsChanged,
             &S::layoutSizesChanged, &S::compactRowsChanged})
        connect(&m_settings, signal, this, &FileTable::applySettings);
    m_iconRevision = m_window.iconRevision();
    // flagsChanged also reports other things, so the icons are reloaded only when the revision has
    // moved on.
    connect(&m_window, &model::MainPageViewModel::flagsChanged, this, [this] {
        if (m_window.iconRevision() == m_iconRevision)
            return;
        m_iconRevision = m_window.iconRevision();
        m_model->reloadIcons();
        scheduleIcons();
    });

    InlineRenameCenter& center = InlineRenameCenter::shared();
    connect(&center, &InlineRenameCenter::prepare, this, &FileTable::prepareRename);
    connect(&center, &InlineRenameCenter::request, this, &FileTable::takeRename);
    // The first table installs the hook for its window; one that is already set is left alone.
    if (!m_window.beginInlineRename)
        m_window.beginInlineRename = &InlineRenameRequest::open;

    m_slowClick.setSingleShot(true);
    // The wait is longer than a double click, so that the second press can still stop the timer.
    // An interval of 400 ms gives 500, and one of 600 gives 700.
    m_slowClick.setInterval(std::max(QApplication::doubleClickInterval() + 100, 500));
    connect(&m_slowClick, &QTimer::timeout, this, [this] {
        const auto url = std::exchange(m_slowClickUrl, std::nullopt);
        // The selection may have changed during the wait. A rename starts only if the clicked item
        // is still the one selected item, since rename() works without being told which item is
        // meant.
        if (!url || m_pane->selection() != QSet<QUrl>{*url})
            return;
        activate();
        m_window.rename();
    });
    m_iconTimer.setSingleShot(true);
    // Each start() begins the wait again, so a burst of scrolling or resizing ends in one loading
    // of the rows then visible.
    m_iconTimer.setInterval(15);
    connect(&m_iconTimer, &QTimer::timeout, this, [this] {
        const int rows = m_model->rowCount();
        if (rows == 0)
            return;
        const QModelIndex first = indexAt(QPoint(1, 1));
        // Below the last row there is no index, so a short list falls back to its last row: 5 rows
        // in a viewport with room for 20 load rows 0 to 4.
        const QModelIndex last = indexAt(QPoint(1, viewport()->height() - 2));
        m_model->fillIcons(first.isValid() ? first.row() : 0, last.isValid() ? last.row() : rows - 1);
    });
    // This timer has no handler; keyboardSearch() only asks whether it is still running.
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(QApplication::keyboardInputInterval());

    showMenu = [this](const std::vector<MenuEntry>& entries, const QPoint& global) {
        QMenu* menu = ItemMenus::toMenu(entries, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(global);
    };

    // The touch code is installed on the viewport because the points it reports are looked up as
    // rows and columns in viewport coordinates.
    m_touch->install(
        viewport(), [this](const QPoint& point) { return touchTarget(point); },
        [this](const QPoint& point) { return isTouchSelectionBackground(point); });

    // The signals connected above report changes only, so the present settings, sort order and
    // selection are applied once by hand.
    applySettings();
    followSort();
    onRowsChanged();
}

FileTable::~FileTable()
{
    // The table may hold the pane's last reference (a closed tab): the item
    // model's signals from the pane's end must not reach a table being taken
    // apart.
    m_model->disconnect(this);
    // Nor does a table that goes publish the selection it drops: that would
    // make its pane, in a tab no longer shown, the window's active one.
    m_updating = true;
    setModel(nullptr);
}

void FileTable::activate()
{
    m_window.setActivePaneID(m_pane->id());
}

void FileTable::applySettings()
{
    const auto& preferences = m_settings.preferences();
    const QStringList& visible = m_settings.visibleColumns();
    for (int column = 0; column < fileColumnCount; ++column) {
        const auto which = FileColumn(column);
        // The name column is shown whatever the settings list, because rename, keyboard movement
        // and width filling all rely on it. The checkbox column follows its own preference instead
        // of the list.
        bool shown = which == FileColumn::name || visible.contains(FileColumns::identifier(which));
        if (which == FileColumn::selection)
            shown = preferences.selectionCheckboxes;
        setColumnHidden(column, !shown);
    }
    const int height = m_settings.compactRows() ? 26
                                                : shared::LayoutSizing::rowHeight(shared::LayoutSizing::level(
                                                    shared::LayoutMode::details, m_settings.layoutSizes()));
    if (height != m_rowHeight) {
        m_rowHeight = height;
        verticalHeader()->setDefaultSectionSize(height);
    }
    // Fitting has to come before filling, since the name column gets what the final widths of the
    // others leave.
    if (m_settings.autoFitColumns())
        fitColumns();
    fillWidth();
}

void FileTable::fillWidth()
{
    // The name column takes the width the other columns leave, so that no
    // empty band stays at the right; it never gets narrower than its own.
    QHeaderView* top = horizontalHeader();
    int others = 0;
    for (int column = 0; column < fileColumnCount; ++column)
        if (column != nameColumn && !isColumnHidden(column))
            others += top->sectionSize(column);
    // With 400 pixels taken by other columns in a viewport of 1000, the name column gets 600. If
    // its own width is 700 it keeps 700, and the table scrolls sideways.
    const int width = std::max(m_nameWidth, viewport()->width() - others);
    if (width == top->sectionSize(nameColumn))
        return;
    m_filling = true;
    top->resizeSection(nameColumn, width);
    m_filling = false;
}

void FileTable::onRowsChanged()
{
    m_hover->cancel();
    if (m_settings.autoFitColumns())
        fitColumns();
    followSelection();
    scheduleIcons();
}

void FileTable::fitColumns()
{
    const QFontMetrics metrics(ExplorerFont::native(12));
    const auto& items = m_model->items();
    // At most the first 1000 items are measured, which bounds the cost in huge folders; a longer
    // text further down may be elided.
    const size_t measured = std::min<size_t>(items.size(), 1000);
    const QDateTime now = QDateTime::currentDateTime();
    for (int column = 0; column < fileColumnCount; ++column) {
        const auto which = FileColumn(column);
        if (which == FileColumn::selection || isColumnHidden(column))
            continue;
        int width
            = metrics.horizontalAdvance(m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()) + 36;
        const int padding = which == FileColumn::name ? 48 : 20;
        for (size_t n = 0; n < measured; ++n)
            width = std::max(width, metrics.horizontalAdvance(FileColumns::text(items[n], which, now)) + padding);
        // A measured width of 620 becomes 500, and the column's minimum is the lower bound. For
        // the name column the resize handler also stores the result as its own width.
        horizontalHeader()->resizeSection(column, std::clamp(width, FileColumns::minimumWidth(which), 500));
    }
}

void FileTable::followSelection()
{
    const QSet<QUrl>& wanted = m_pane->selection();
    QItemSelectionModel* selection = selectionModel();
    QItemSelection rows;
    if (!wanted.isEmpty()) {
        const int count = m_model->rowCount();
        int start = -1;
        // The loop runs one step past the last row, where there is no item, so that a run reaching
        // the end is closed too. With 5 rows and rows 2 to 4 wanted, step 5 adds that range.
        for (int row = 0; row <= count; ++row) {
            const ListedItem* item = row < count ? m_model->rowItem(row) : nullptr;
            const bool in = item && wanted.contains(item->url());
            if (in && start < 0)
                start = row;
            if (!in && start >= 0) {
                rows.select(m_model->index(start, 0), m_model->index(row - 1, fileColumnCount - 1));
                start = -1;
            }
        }
    }
    QSet<int> have;
    for (const QModelIndex& index : selection->selectedRows())
        have.insert(index.row());
    QSet<int> want;
    for (const QItemSelectionRange& range : rows)
        for (int row = range.top(); row <= range.bottom(); ++row)
            want.insert(row);
    // When the view already shows the wanted rows, nothing is touched. This also ends the round
    // trip after the user's own selection has been written to the pane.
    if (have == want)
        return;
    // Without the flag selectionChanged() would take this update for user input, write it back to
    // the pane and make the pane active.
    m_updating = true;
    selection->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_updating = false;
    viewport()->update();
}

void FileTable::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    // The base class runs even during an update made by the table itself, because it repaints the
    // rows that changed.
    QTableView::selectionChanged(selected, deselected);
    if (m_updating)
        return;
    QSet<QUrl> urls;
    int first = -1;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        // Header rows have no item and so stay out of the pane's selection even when a range
        // selection covers them.
        const ListedItem* item = m_model->rowItem(index.row());
        if (!item)
            continue;
        urls.insert(item->url());
        if (first < 0 || index.row() < first)
            first = index.row();
    }
    if (urls == m_pane->selection())
        return;
    activate();
    m_pane->setSelection(urls);
    // The topmost selected row gives the focused item, whatever order the rows were selected in:
    // for rows 7, 3 and 5 it is row 3.
    if (first >= 0)
        m_pane->setFocusedItemUrl(m_model->rowItem(first)->url());
}

void FileTable::followSort()
{
    const auto column = FileColumns::ofSortField(m_pane->sort());
    m_updating = true;
    // A sort field without a column gives section -1, which shows no sort arrow.
    horizontalHeader()->setSortIndicator(
        column ? int(*column) : -1, m_pane->ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    m_updating = false;
}

void FileTable::onHeaderSort(int section, Qt::SortOrder order)
{
    if (m_updating || section < 0 || section >= fileColumnCount)
        return;
    const auto field = FileColumns::sortField(FileColumn(section));
    // The header has already moved its arrow when this is called, so for a column that cannot sort
    // the arrow is put back to the pane's real order.
    if (!field) {
        followSort();
        return;
    }
    // setSort() can lead straight to followSort(), which sets the arrow by the pane's old
    // direction. The requested order is a parameter of this call, so it is still intact for the
    // second step.
    if (m_pane->sort() != *field)
        m_pane->setSort(*field);
    const bool ascending = order == Qt::AscendingOrder;
    if (m_pane->ascending() != ascending)
        m_pane->setAscending(ascending);
}

void FileTable::scheduleIcons()
{
    m_iconTimer.start();
}

void FileTable::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    // Sideways scrolling brings no new rows into view and needs no icons.
    if (dy != 0)
        scheduleIcons();
}

void FileTable::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    fillWidth();
    scheduleIcons();
}

void FileTable::showEvent(QShowEvent* event)
{
    QTableView::showEvent(event);
    scheduleIcons();
}

int FileTable::rowAtPoint(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    // Callers hand the -1 on to rowItem() and treat the null they get as empty space.
    return index.isValid() ? index.row() : -1;
}

void FileTable::open(const ListedItem& item)
{
    activate();
    m_window.open(item, m_pane);
}

void FileTable::selectOnly(int row)
{
    // Header rows and row numbers without an item are ignored, so a caller may pass the result of
    // rowOf() for an item that has gone.
    if (!m_model->rowItem(row))
        return;
    // The change reaches the pane through selectionChanged(), so callers need not set the pane's
    // selection themselves.
    selectionModel()->setCurrentIndex(
        m_model->index(row, nameColumn), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(m_model->index(row, nameColumn));
}

void FileTable::mousePressEvent(QMouseEvent* event)
{
    m_hover->cancel();
    m_slowClick.stop();
    // Letters typed after a click start a new search.
    m_searchTimer.stop();
    m_dragged = false;
    m_doubleClicked = false;
    m_openedOnRelease.reset();
    activate();
    const QPoint point = event->position().toPoint();
    const int row = rowAtPoint(point);
    const ListedItem* item = m_model->rowItem(row);
    // The pressed item is remembered by URL, because the rows may be listed anew between press and
    // release.
    m_pressUrl = item ? std::optional(item->url()) : std::nullopt;
    // This has to be read before the base class handles the press and selects the row. Afterwards
    // the first click on an item would look like a second one and start a rename.
    m_pressWasSoleSelection = item && m_pane->selection() == QSet<QUrl>{item->url()};
    m_checkboxRow = -1;
    if (item)
        m_pane->setFocusedItemUrl(item->url());
    // A checkbox adds or removes its own item only; the row selection
    // follows the pane.
    if (item && event->button() == Qt::LeftButton && columnAt(point.x()) == int(FileColumn::selection)) {
        m_checkboxRow = row;
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void FileTable::mouseReleaseEvent(QMouseEvent* event)
{
    // The exchange ends the checkbox press whatever happens next. The box toggles only if the
    // release is on it too, so pressing in row 4 and releasing in row 5 changes nothing.
    if (const int pressed = std::exchange(m_checkboxRow, -1); pressed >= 0) {
        const QPoint point = event->position().toPoint();
        if (rowAtPoint(point) == pressed && columnAt(point.x()) == int(FileColumn::selection)) {
            const QModelIndex box = m_model->index(pressed, int(FileColumn::selection));
            const bool on = box.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            m_model->setData(box, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        }
        event->accept();
        return;
    }
    QTableView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || m_dragged || m_doubleClicked || (event->modifiers() & heldModifiers))
        return;
    const QPoint point = event->position().toPoint();
    const ListedItem* item = m_model->rowItem(rowAtPoint(point));
    // A release over another item than the pressed one, or over empty space, opens and renames
    // nothing.
    if (!item || item->url() != m_pressUrl)
        return;
    const QUrl url = item->url();
    if (m_settings.preferences().opensOnSingleClick(item->isBrowsable())) {
        // A double click that follows compares against this URL, so the item opened by the first
        // click is not opened twice.
        m_openedOnRelease = url;
        open(*item);
        return;
    }
    // A second, slow click on the one selected item's name renames it.
    if (m_pressWasSoleSelection && columnAt(point.x()) == nameColumn) {
        // The rename waits for the timer; a new press, a double click or a key stops it before it
        // fires.
        m_slowClickUrl = url;
        m_slowClick.start();
    }
}

void FileTable::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_hover->cancel();
    m_slowClick.stop();
    // Qt delivers a double click in place of the second press and still sends a release after it.
    // The flag makes that release neither open the item nor start a rename.
    m_doubleClicked = true;
    activate();
    const QPoint point = event->position().toPoint();
    if (columnAt(point.x()) == int(FileColumn::selection) && m_model->rowItem(rowAtPoint(point))) {
        // A quick second click on a checkbox toggles it again.
        m_checkboxRow = rowAtPoint(point);
        return;
    }
    // Going up needs a double click where there is no cell at all; a group's header row has cells
    // and does not count.
    if (event->button() == Qt::LeftButton && !indexAt(point).isValid() && m_settings.preferences().doubleClickUp) {
        m_pane->up();
        return;
    }
    const ListedItem* item = m_model->rowItem(rowAtPoint(point));
    // Only a double click whose two presses hit the same item opens it, and
    // an item the first click opened already is not opened again.
    const bool opens
        = event->button() == Qt::LeftButton && item && item->url() == m_pressUrl && item->url() != m_openedOnRelease;
    // The item pointer belongs to the model, and the base class may set off changes there, so the
    // item is copied before the event is passed on.
    const std::optional<ListedItem> target = opens ? std::optional(*item) : std::nullopt;
    QTableView::mouseDoubleClickEvent(event);
    if (target)
        open(*target);
}

void FileTable::mouseMoveEvent(QMouseEvent* event)
{
    QTableView::mouseMoveEvent(event);
    const int row = rowAtPoint(event->position().toPoint());
    const QPointer<FileTable> self(this);
    // The callback keeps a row number, which stays right because rebuilt, reset and reordered rows
    // cancel the waiting hover. The row is still checked when it fires.
    m_hover->schedule(
        [self, row] {
            if (!self || !self->m_model->rowItem(row))
                return;
            self->activate();
            self->selectOnly(row);
        },
        event->buttons(), event->modifiers());
}

void FileTable::leaveEvent(QEvent* event)
{
    QTableView::leaveEvent(event);
    m_hover->cancel();
}

std::vector<MenuEntry> FileTable::menuFor(int row) const
{
    const MenuContext context{m_window, m_pane, m_settings, openWindow};
    const ListedItem* item = m_model->rowItem(row);
    // The last argument tells a header row from empty space: neither has an item, but a header row
    // lies within the row count.
    return ItemMenus::menu(context, item, row >= 0 && row < m_model->rowCount());
}

void FileTable::contextMenuEvent(QContextMenuEvent* event)
{
    m_hover->cancel();
    activate();
    const int row = rowAtPoint(event->pos());
    // A click on one of several selected items leaves the selection whole, so that the menu
    // applies to all of them; any other item becomes the only one selected.
    if (const ListedItem* item = m_model->rowItem(row); item && !m_pane->selection().contains(item->url()))
        selectOnly(row);
    if (showMenu)
        showMenu(menuFor(row), event->globalPos());
}

void FileTable::keyPressEvent(QKeyEvent* event)
{
    // Any key ends a waiting slow click, so that a rename does not open in the middle of keyboard
    // work.
    m_slowClick.stop();
    if (event->key() == Qt::Key_F2 && !(event->modifiers() & heldModifiers)) {
        activate();
        m_window.rename();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void FileTable::focusInEvent(QFocusEvent* event)
{
    // Qt makes the first row current, unselected, when the keys arrive with
    // no current row: Home would then select nothing and Return open
    // nothing. The keys start from no current row, as in a folder entered.
    const bool hadCurrent = currentIndex().isValid();
    QTableView::focusInEvent(event);
    if (!hadCurrent && currentIndex().isValid() && !selectionModel()->isSelected(currentIndex()))
        selectionModel()->clearCurrentIndex();
}

void FileTable::keyboardSearch(const QString& search)
{
    if (search.isEmpty())
        return;
    // This has to be read before the timer is started again below, or each letter would seem to
    // continue the search before it.
    const bool continuing = m_searchTimer.isActive();
    m_search = continuing ? m_search + search : search;
    m_searchTimer.start();
    const int count = m_model->rowCount();
    if (count == 0)
        return;
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    // Typing on extends the match at the current row; a new search starts
    // after it.
    const int start = continuing && current >= 0 ? current : current + 1;
    // With 10 rows and row 9 current, a new search starts at 10, which the remainder turns into
    // row 0, and comes to row 9 last. The remainder needs at least one row, which the check above
    // ensures.
    for (int step = 0; step < count; ++step) {
        const int row = (start + step) % count;
        const ListedItem* item = m_model->rowItem(row);
        if (item && item->displayName().startsWith(m_search, Qt::CaseInsensitive)) {
            activate();
            selectOnly(row);
            return;
        }
    }
}

QModelIndex FileTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // Home and End mean the first and last item here, not the row's first
    // and last column (the table's own meaning, which needs Ctrl).
    if (action == MoveHome || action == MoveEnd)
        modifiers |= Qt::ControlModifier;
    // With no current row Qt answers every move with the first row.
    QModelIndex next = action == MoveEnd && !currentIndex().isValid() && m_model->rowCount() > 0
        ? m_model->index(m_model->rowCount() - 1, nameColumn)
        : QTableView::moveCursor(action, modifiers);
    if (!next.isValid())
        return next;
    // MoveEnd counts as upward because it lands at the bottom, where the next item can only lie
    // above.
    const bool upward = action == MoveUp || action == MovePageUp || action == MoveEnd || action == MovePrevious;
    int row = next.row();
    const int count = m_model->rowCount();
    // Header rows hold nothing to select: step over them.
    while (row >= 0 && row < count && !m_model->rowItem(row))
        row += upward ? -1 : 1;
    // The walk ran off the table, so it turns round at the landing row. With a header in row 0,
    // moving up from row 1 lands on 0, runs to -1 and comes back to row 1.
    if (row < 0 || row >= count) {
        row = next.row();
        while (row >= 0 && row < count && !m_model->rowItem(row))
            row += upward ? 1 : -1;
        // With nothing but header rows in both directions, the current row stays where it is.
        if (row < 0 || row >= count)
            return currentIndex();
    }
    return m_model->index(row, nameColumn);
}

std::optional<QUrl> FileTable::dropDestination(const QPoint& point) const
{
    const ListedItem* item = m_model->rowItem(rowAtPoint(point));
    // A folder or other browsable row takes the drop itself. Files, header rows and empty space
    // pass it to the pane's own directory, which may be absent.
    if (item && item->isBrowsable())
        return item->url();
    return m_pane->operationDirectory();
}

void FileTable::acceptDrag(QDropEvent* event, const std::optional<QUrl>& folder)
{
    Qt::DropAction action = Qt::IgnoreAction;
    const QPoint point = event->position().toPoint();
    if (!m_window.operationTitle() && (!m_pane->isVirtual() || m_pane->virtualPaste)) {
        action = FileDrag::operation(event->mimeData(), event->possibleActions(),
            folder ? *folder : dropDestination(point), event->modifiers(), m_pane->isVirtual());
    }
    // The folder row that takes the drop shows it.
    const int row = folder ? m_model->rowOf(*folder) : rowAtPoint(point);
    const ListedItem* item = m_model->rowItem(row);
    // A row is marked only when the drop would go into it, so a refused drop and one into the
    // pane's own directory mark nothing.
    const bool onFolder = action != Qt::IgnoreAction && item && item->isBrowsable();
    setDropRow(onFolder ? row : -1);
    // The folder is kept by URL next to the marked row, because dropEvent() needs it even if the
    // rows have changed by then.
    m_dropFolder = onFolder ? std::optional(item->url()) : std::nullopt;
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void FileTable::setDropRow(int row)
{
    // Drag moves arrive in quick succession, and the viewport is repainted only when the marked
    // row changes.
    if (row == m_dropRow)
        return;
    m_dropRow = row;
    viewport()->update();
}

void FileTable::dragEnterEvent(QDragEnterEvent* event)
{
    acceptDrag(event);
    FileDrag::enterAnyway(event);
}

void FileTable::dragMoveEvent(QDragMoveEvent* event)
{
    // The base scrolls at the edges; the answer is ours.
    QTableView::dragMoveEvent(event);
    acceptDrag(event);
}

void FileTable::dragLeaveEvent(QDragLeaveEvent* event)
{
    QTableView::dragLeaveEvent(event);
    setDropRow(-1);
    m_dropFolder.reset();
}

void FileTable::dropEvent(QDropEvent* event)
{
    // The pane may have listed again since the last move, putting another
    // row under the pointer: the folder the user saw marked takes the drop.
    std::optional<QUrl> marked = m_dropFolder;
    // A marked folder that is no longer listed cannot take the drop; the destination then comes
    // from the row under the pointer.
    if (marked && m_model->rowOf(*marked) < 0)
        marked.reset();
    acceptDrag(event, marked);
    setDropRow(-1);
    m_dropFolder.reset();
    if (!event->isAccepted())
        return;
    // This has to choose the same destination as acceptDrag() did just before, because the event's
    // action was decided for that one.
    const auto destination = marked ? *marked : dropDestination(event->position().toPoint());
    activate();
    if (!FileDrag::receive(event->mimeData(), m_window, m_pane, destination, event->dropAction()))
        event->ignore();
}

void FileTable::startDrag(Qt::DropActions supportedActions)
{
    QModelIndexList rows;
    // Header rows can be part of the view's selection but have nothing to drag.
    for (const QModelIndex& index : selectionModel()->selectedRows(nameColumn))
        if (m_model->rowItem(index.row()))
            rows.append(index);
    QMimeData* data = m_model->mimeData(rows);
    if (!data)
        return;
    // The flag has to be set before exec(), which does not return until the drag ends, so that a
    // release afterwards does not open the item.
    m_dragged = true;
    m_hover->cancel();
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data, and Qt deletes the drag object itself once it is over.
    drag->setMimeData(data);
    if (!rows.isEmpty()) {
        const QIcon icon = rows.first().data(Qt::DecorationRole).value<QIcon>();
        drag->setPixmap(icon.pixmap(32, 32));
    }
    // Whatever the receiver did, the rows stay: the pane lists again.
    drag->exec(supportedActions & m_model->supportedDragActions(), Qt::CopyAction);
}

void FileTable::prepareRename(const std::shared_ptr<InlineRenameRequest>& request)
{
    if (request->paneID != m_pane->id() || !isVisible())
        return;
    const int row = m_model->rowOf(request->item.url());
    // This only brings the row into view; the request is not marked as handled and stays open for
    // takeRename().
    if (row >= 0)
        scrollTo(m_model->index(row, nameColumn));
}

void FileTable::takeRename(const std::shared_ptr<InlineRenameRequest>& request)
{
    // The rename center is shared by all tables, so each one gets every request. A visible table
    // of the right pane takes it, and the handled mark keeps a second table with the same pane
    // from opening another field.
    if (request->handled || request->paneID != m_pane->id() || !isVisible())
        return;
    const int row = m_model->rowOf(request->item.url());
    if (row < 0)
        return;
    request->handled = true;
    if (m_renameField)
        m_renameField->finish(false);
    auto* delegate = static_cast<FileCellDelegate*>(itemDelegate());
    // edit() leads to createEditor(), which has no parameter for the request and reads it from
    // here. It is cleared right after, so that any other attempt to edit a cell gets no editor.
    delegate->pending = request;
    const QModelIndex index = m_model->index(row, nameColumn);
    scrollTo(index);
    // NoUpdate moves the current row without touching the selection, which would otherwise be
    // written to the pane.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    edit(index);
    delegate->pending.reset();
    if (m_renameField) {
        m_renameField->setFocus(Qt::OtherFocusReason);
        m_renameField->selectInitial();
    }
}

void FileTable::endRename(const std::optional<QString>& name)
{
    RenameField* field = m_renameField;
    if (!field)
        return;
    // The request is held here because closeEditor() gives up the field it came from.
    const auto request = field->request();
    // Closing the field takes its focus, which may make it report its end again. With the pointer
    // cleared first, such a second call returns at the check above.
    m_renameField = nullptr;
    closeEditor(field, QAbstractItemDelegate::NoHint);
    setFocus(Qt::OtherFocusReason);
    // The commit comes last, when the editor is gone and the table has the focus, since it may
    // change the listing. Without a name the rename was given up and nothing is committed.
    if (name && request->commit)
        request->commit(*name);
}

std::optional<FileTouchTarget> FileTable::touchTarget(const QPoint& point)
{
    const ListedItem* item = m_model->rowItem(rowAtPoint(point));
    // The checkbox column keeps its touches: Qt's mouse events made of them
    // toggle the box.
    if (!isEnabled() || !item || columnAt(point.x()) == int(FileColumn::selection))
        return std::nullopt;
    const QPointer<FileTable> self(this);
    // The callbacks run later in the touch, when the rows may have moved, so they keep the URL and
    // look the row up again.
    const QUrl url = item->url();
    FileTouchTarget target{*item, m_pane.get(), {}, {}, {}};
    target.select = [self, url] {
        if (!self)
            return;
        self->activate();
        self->selectOnly(self->m_model->rowOf(url));
    };
    target.open = [self, item = *item] {
        if (self)
            self->open(item);
    };
    target.menu = [self, url](const QPoint& global) {
        if (!self)
            return;
        self->activate();
        // If the item has gone, rowOf() gives a negative row, and menuFor() then builds the menu
        // without an item.
        if (self->showMenu)
            self->showMenu(self->menuFor(self->m_model->rowOf(url)), global);
    };
    return target;
}

bool FileTable::isTouchSelectionBackground(const QPoint& point) const
{
    const int row = rowAt(point.y());
    const int column = columnAt(point.x());
    if (row < 0 || column < 0 || !m_model->rowItem(row))
        return true;
    if (column != nameColumn)
        return false;
    // Only the empty part of a name cell, beside the name as the cell
    // draws it, belongs to the background.
    const QModelIndex index = m_model->index(row, nameColumn);
    const QRect cell = visualRect(index);
    // These insets have to match the name cell in FileCellDelegate::paint(), or the boundary would
    // not lie where the name ends on screen.
    const QRect text = cell.adjusted(38, 0, -8, 0);
    const int width = std::min(
        QFontMetrics(ExplorerFont::native(12)).horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 8,
        text.width());
    const QRect shown = QStyle::visualRect(layoutDirection(), cell, text);
    if (layoutDirection() == Qt::RightToLeft)
        return point.x() < shown.right() + 1 - width;
    // In a cell 300 pixels wide at x 0 the text area starts at 38 and is 254 wide. A name of 100
    // pixels plus 8 ends at 146, and points beyond that are background.
    return point.x() > shown.left() + width;
}

// ---- cells ----

FileCellDelegate::FileCellDelegate(FileTable& table)
    : QStyledItemDelegate(&table)
    , m_table(table)
{
}

QSize FileCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {QStyledItemDelegate::sizeHint(option, index).width(), m_table.rowHeight()};
}

void FileCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto column = FileColumn(index.column());
    // Header rows are recognised before anything else, because none of their cells is painted like
    // an item's, not even the checkbox cell.
    if (const auto title = m_table.itemModel().rowTitle(index.row())) {
        paintHeader(painter, option, index, *title);
        return;
    }
    const bool hidden = index.data(PaneItemModel::HiddenRole).toBool();
    if (column == FileColumn::selection) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem base(option);
    initStyleOption(&base, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QString text = base.text;
    const QIcon icon = base.icon;
    // Text and icon are taken out so that the style draws only the background; both are painted by
    // hand below.
    base.text.clear();
    base.icon = QIcon();
    // A folder a drag would drop into looks selected.
    if (index.row() == m_table.dropRow())
        base.state |= QStyle::State_Selected;
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &base, painter, widget);

    painter->save();
    // The opacity is set after the background was drawn, so a hidden item's icon and text fade
    // while the selection colour keeps its full strength.
    if (hidden)
        painter->setOpacity(0.55);
    const bool dark = Palette::isDark(widget);
    // The state is read from the changed copy, not from the option, so that a drop target also
    // gets the text colour that goes with its highlight.
    const bool selected = base.state & QStyle::State_Selected;
    const QRect cell = option.rect;
    QRect textRect;
    if (column == FileColumn::name) {
        const QRect iconRect
            = QStyle::visualRect(option.direction, cell, QRect(cell.x() + 8, cell.y() + (cell.height() - 20) / 2, 20, 20));
        icon.paint(painter, iconRect);
        if (const ListedItem* item = m_table.itemModel().rowItem(index.row()); item && item->isSymbolicLink())
            FileIcon::paintLinkBadge(*painter, QRectF(iconRect), dark);
        // The icon ends 28 pixels into the cell, so the text starts 10 pixels after it.
        // isTouchSelectionBackground() counts on the same numbers.
        textRect = cell.adjusted(38, 0, -8, 0);
    } else {
        textRect = cell.adjusted(6, 0, -8, 0);
    }
    textRect = QStyle::visualRect(option.direction, cell, textRect);
    painter->setFont(ExplorerFont::native(12));
    QColor color = column == FileColumn::name ? Palette::primary(dark) : Palette::secondary(dark);
    if (selected)
        color = option.palette.color(QPalette::HighlightedText);
    painter->setPen(color);
    const Qt::Alignment alignment = column == FileColumn::size ? Qt::AlignRight : Qt::AlignLeft;
    painter->drawText(textRect, int(QStyle::visualAlignment(option.direction, alignment | Qt::AlignVCenter)),
        // A name keeps its extension; a kind or date reads from its start.
        QFontMetrics(painter->font())
            .elidedText(text, column == FileColumn::name ? Qt::ElideMiddle : Qt::ElideRight, textRect.width()));
    painter->restore();
}

void FileCellDelegate::paintHeader(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index, const QString& title) const
{
    // A group's title runs across the row from its first shown column;
    // every cell of the row draws its share of the line below.
    const bool dark = Palette::isDark(option.widget);
    const QRect cell = option.rect;
    painter->save();
    painter->setPen(Palette::line(dark));
    painter->drawLine(cell.left(), cell.bottom(), cell.right(), cell.bottom());
    QHeaderView* header = m_table.horizontalHeader();
    int first = -1;
    // The search goes by visual position and skips hidden sections, so the title starts at the
    // leftmost section in the header's order that is shown.
    for (int visual = 0; visual < header->count() && first < 0; ++visual)
        if (!header->isSectionHidden(header->logicalIndex(visual)))
            first = header->logicalIndex(visual);
    if (index.column() == first) {
        // The rectangle starts at the viewport's edge instead of the cell's, so the title stays in
        // place when the table is scrolled sideways.
        const QRect row(0, cell.y(), m_table.viewport()->width(), cell.height());
        const QRect text = QStyle::visualRect(option.direction, row, row.adjusted(10, 0, -10, 0));
        // The clip is widened to the whole row so that the title can run past its cell. The row's
        // other cells draw only their line and do not cover it.
        painter->setClipRect(row);
        painter->setFont(ExplorerFont::native(12, QFont::DemiBold));
        painter->setPen(Palette::primary(dark, 0.85));
        painter->drawText(text, int(QStyle::visualAlignment(option.direction, Qt::AlignLeft | Qt::AlignVCenter)),
            QFontMetrics(painter->font()).elidedText(title, Qt::ElideRight, text.width()));
    }
    painter->restore();
}

QWidget* FileCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // An editor exists only for a request left by takeRename(), so no other way of starting an
    // edit can open a field.
    if (!pending || FileColumn(index.column()) != FileColumn::name)
        return nullptr;
    auto* field = new RenameField(pending, parent);
    field->setFont(ExplorerFont::native(12));
    m_table.adoptRenameField(field);
    // The table is the connection's context, so the lambda with its plain pointer is not called
    // once the table is gone.
    QObject::connect(field, &RenameField::finished, &m_table,
        [table = &m_table](const std::optional<QString>& name) { table->endRenameFromField(name); });
    return field;
}

void FileCellDelegate::setEditorData(QWidget*, const QModelIndex&) const
{
    // The field shows its request's name from the start; a view update
    // during the edit leaves the user's text alone.
}

void FileCellDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const
{
    // A new name goes to the request's commit, never into the model.
}

void FileCellDelegate::updateEditorGeometry(
    QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const QRect cell = option.rect;
    // At least 4 pixels of the row's height stay free: in a row of 26, a field that wants 30 gets
    // 22 and sits 2 pixels below the top.
    const int height = std::min(cell.height() - 4, editor->sizeHint().height());
    // The field starts 4 pixels before the painted name, which begins at 38, and ends 4 pixels
    // before the cell's edge.
    const QRect field(cell.x() + 34, cell.y() + (cell.height() - height) / 2, cell.width() - 38, height);
    editor->setGeometry(QStyle::visualRect(option.direction, cell, field));
}

// Returning false passes the event on to the field. The base class would otherwise act on these
// keys and on the loss of focus first, and close the editor without going through endRename().
bool FileCellDelegate::eventFilter(QObject* object, QEvent* event)
{
    // The rename field decides itself what Return, Escape and focus loss do.
    if (qobject_cast<RenameField*>(object))
        return false;
    return QStyledItemDelegate::eventFilter(object, event);
}

} // namespace tarnwick::views
