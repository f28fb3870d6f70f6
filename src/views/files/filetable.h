#pragma once
// The details table of a pane: one row per visible item with optional group
// header rows, the nine columns (the checkbox column when the preference
// asks for it, "name" always, the others as the visibleColumns setting
// says), sorting by a header click, column fitting, and the interaction:
// selection written back to the pane, opening on one or two clicks,
// select-on-hover, going up on a double click into empty space, the
// context menus, type-to-select, inline rename and dragging files out and
// in.
//
// The pane's selection is the only selection: the table shows it and
// writes every user change back; its own changes while it follows the pane
// are never written back. Every handler that acts makes the pane the
// window's active pane first.
//
// Thread: main thread. Ownership: a Qt child of its parent; it keeps the
// pane alive by shared pointer and refers to the window model and the
// settings, which outlive it.

#include "views/files/filedrag.h"
#include "views/files/filetouchgestures.h"
#include "views/files/hoverselection.h"
#include "views/files/inlinerename.h"
#include "views/files/itemmenu.h"
#include "views/files/paneitemmodel.h"

#include <QPointer>
#include <QUrl>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include <optional>

#include <functional>
#include <memory>

namespace tarnwick::model {
class MainPageViewModel;
class PaneViewModel;
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

class FileTable : public QTableView {
    Q_OBJECT
public:
    FileTable(model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane,
        model::SettingsService& settings, QWidget* parent = nullptr);
    ~FileTable() override;

    PaneItemModel& itemModel() const { return *m_model; }
    model::PaneViewModel& pane() const { return *m_pane; }
    HoverSelection& hover() const { return *m_hover; }

    // The menu for a row (-1: none), as data; the row's item (if any) must
    // already be selected.
    std::vector<MenuEntry> menuFor(int row) const;
    // Shows a built menu at a global position; replaceable (tests).
    std::function<void(const std::vector<MenuEntry>& menu, const QPoint& global)> showMenu;
    // Opens a folder in a new window; set by the window.
    std::function<void(const QUrl&)> openWindow;

    // Widens or narrows the visible columns to their content.
    void fitColumns();
    // The delay of a slow second click that renames (tests shorten it).
    void setSlowClickDelay(int ms) { m_slowClick.setInterval(ms); }
    bool renaming() const { return m_renameField; }
    RenameField* renameField() const { return m_renameField; }
    // The row-height the settings ask for.
    int rowHeight() const { return m_rowHeight; }
    // The folder row a drag over the table would drop into; -1: none.
    int dropRow() const { return m_dropRow; }
    // Makes the table's pane the window's active pane; every action does
    // this first.
    void activate();
    // Type-to-select: selects the next item whose name starts with the
    // letters typed in quick succession.
    void keyboardSearch(const QString& search) override;
    // The rename field's side: the delegate hands over the field it made,
    // and the field reports the end of the edit.
    void adoptRenameField(RenameField* field) { m_renameField = field; }
    void endRenameFromField(const std::optional<QString>& name) { endRename(name); }

    // Whether a touch at a viewport point starts a finger box rather than
    // acting on an item: off the rows, on a header row, or beside a name.
    bool isTouchSelectionBackground(const QPoint& point) const;
    FileTouchGestures& touchGestures() const { return *m_touch; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applySettings();
    void fillWidth();
    void followSelection();
    void followSort();
    void onHeaderSort(int section, Qt::SortOrder order);
    void onRowsChanged();
    void scheduleIcons();
    void open(const shared::ListedItem& item);
    void selectOnly(int row);
    int rowAtPoint(const QPoint& point) const;
    std::optional<QUrl> dropDestination(const QPoint& point) const;
    // folder: the folder the drop goes to, else the one under the pointer.
    void acceptDrag(QDropEvent* event, const std::optional<QUrl>& folder = std::nullopt);
    void setDropRow(int row);
    void takeRename(const std::shared_ptr<InlineRenameRequest>& request);
    void prepareRename(const std::shared_ptr<InlineRenameRequest>& request);
    void endRename(const std::optional<QString>& name);
    std::optional<FileTouchTarget> touchTarget(const QPoint& point);

    model::MainPageViewModel& m_window;
    std::shared_ptr<model::PaneViewModel> m_pane;
    model::SettingsService& m_settings;
    PaneItemModel* m_model;
    HoverSelection* m_hover;
    FileTouchGestures* m_touch;
    bool m_updating = false;
    int m_rowHeight = 26;
    // The name column's own width (initial, fitted or the user's); it shows
    // wider when the other columns leave room.
    int m_nameWidth = 0;
    int m_dropRow = -1;
    // The folder that row showed, kept by its URL: a re-list may move rows.
    std::optional<QUrl> m_dropFolder;
    bool m_filling = false;
    int m_iconRevision = -1;
    // Mouse state: the item the last press hit, whether a drag started, and
    // the item a single click opened (a following double click opens
    // nothing more).
    std::optional<QUrl> m_pressUrl;
    bool m_pressWasSoleSelection = false;
    bool m_dragged = false;
    bool m_doubleClicked = false;
    // The row whose checkbox the button went down on; -1 for none.
    int m_checkboxRow = -1;
    std::optional<QUrl> m_openedOnRelease;
    QTimer m_slowClick;
    std::optional<QUrl> m_slowClickUrl;
    QTimer m_iconTimer;
    QString m_search;
    QTimer m_searchTimer;
    QPointer<RenameField> m_renameField;
};

// Draws the cells of the details table: the icon and name, the secondary
// columns, faded hidden items; and opens the rename field.
class FileCellDelegate : public QStyledItemDelegate {
public:
    explicit FileCellDelegate(FileTable& table);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(
        QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool eventFilter(QObject* object, QEvent* event) override;

    // The request the next editor edits; set by the table just before it
    // opens the editor.
    std::shared_ptr<InlineRenameRequest> pending;

private:
    void paintHeader(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index, const QString& title) const;

    FileTable& m_table;
};

} // namespace tarnwick::views
