#pragma once
// The item model of one pane for Qt's item views: one row per visible item
// of the pane, in the pane's order, and, when the pane groups its items, a
// titled header row before each group. Columns are the nine columns of the
// details table; the icon grid reads the "name" column only.
//
// It never copies the items: it keeps the pane's newest visible list (an
// immutable shared vector) and answers from it. A published list that only
// adds items becomes rowsInserted, one that only drops items rowsRemoved,
// a re-sort or a regrouping layoutChanged (persistent indexes follow their
// items); a new folder is a reset. The selection checkbox of column
// "selection" reads and writes the pane's selection.
//
// Icons come later: a row shows the folder icon or a generic document icon
// until fillIcons() (the view calls it with its visible rows) has looked up
// the item's content type off the main thread; then dataChanged.
//
// Thread: main thread. Ownership: the view that shows it; it refers to the
// pane, which must outlive it or be shut down (the model then empties).

#include "model/pane/paneviewmodel.h"
#include "shared/listeditem.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::views {

// The columns of the details table, in their order.
enum class FileColumn {
    selection,
    name,
    modified,
    kind,
    size,
    cloud,
    created,
    tags,
    path,
};
inline constexpr int fileColumnCount = 9;

namespace FileColumns {
// "selection", "name", "modified", … as stored in the visibleColumns setting.
QString identifier(FileColumn column);
std::optional<FileColumn> fromIdentifier(const QString& identifier);
// English header title (the localization key); empty for "selection".
QString title(FileColumn column);
int initialWidth(FileColumn column);
int minimumWidth(FileColumn column);
// The sort field of a column; none for "selection".
std::optional<shared::SortField> sortField(FileColumn column);
// The column showing a sort field; none for the original folder and the
// deletion date, which have no column.
std::optional<FileColumn> ofSortField(shared::SortField field);
// The one line a cell shows for the item; now is the reference of relative
// dates.
QString text(const shared::ListedItem& item, FileColumn column, const QDateTime& now);
} // namespace FileColumns

class PaneItemModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        // QUrl of the row's item; invalid for a header row.
        UrlRole = Qt::UserRole + 1,
        // The title of a header row; invalid for an item row.
        HeaderTitleRole,
        // Whether the item is hidden (drawn faded).
        HiddenRole,
    };

    explicit PaneItemModel(model::PaneViewModel& pane, QObject* parent = nullptr);
    ~PaneItemModel() override;

    model::PaneViewModel* pane() const { return m_pane; }

    // The item of a row; none for a header row and for rows outside the
    // model (negative ones included).
    const shared::ListedItem* rowItem(int row) const;
    // The title of a header row ("Kind · 3"); none for item rows.
    std::optional<QString> rowTitle(int row) const;
    bool isHeaderRow(int row) const { return rowTitle(row).has_value(); }
    // The row of the item with this URL; -1 when none shows it.
    int rowOf(const QUrl& url) const;
    // The items the rows were built from, in display order.
    const std::vector<shared::ListedItem>& items() const { return *m_items; }

    // Looks up the icons of these rows (inclusive) off the main thread; the
    // rows change (dataChanged) when the icons arrive. Rows whose icon is
    // known are skipped.
    void fillIcons(int first, int last);
    // Forgets every icon (the icon revision of the window changed).
    void reloadIcons();
    // The reference of relative dates and date groups; the current time
    // unless set (tests).
    void setNow(std::optional<QDateTime> now);

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;

signals:
    // The rows were rebuilt as a whole (grouping, a new folder).
    void rowsRebuilt();

private:
    struct Row {
        // Index into m_items, or -1 for a header.
        int item = -1;
        QString title;
    };

    // Both only note what changed and run it through settle(), which does
    // one change at a time: a list published while rows are being removed
    // (a view's selection follows the removal into the pane, which then
    // lists again) is taken up once the removal has ended.
    void publish();
    void rebuild();
    void settle();
    void publishNow();
    void rebuildNow();
    bool grouped() const;
    // Rows come from m_rows (grouped, or while rows are inserted or
    // removed); otherwise row n is item n.
    bool usesRows() const { return m_grouped || m_mapped; }
    std::vector<Row> groupedRows(const std::vector<shared::ListedItem>& items) const;
    void replaceByLayout(std::shared_ptr<const std::vector<shared::ListedItem>> next, std::vector<Row> rows);
    bool insertRuns(const std::shared_ptr<const std::vector<shared::ListedItem>>& published);
    bool removeRuns(const std::shared_ptr<const std::vector<shared::ListedItem>>& published);
    bool namesAreUnique() const;
    // The same item (by name where names are unique, else by URL), and an
    // item whose shown facts did not change.
    bool same(const shared::ListedItem& a, const shared::ListedItem& b) const;
    bool identical(const shared::ListedItem& a, const shared::ListedItem& b) const;
    QString key(const shared::ListedItem& item) const;
    QDateTime now() const;
    QIcon icon(const shared::ListedItem& item) const;
    void applyIcons(const std::vector<std::pair<QUrl, QString>>& types);
    void scheduleMidnight();

    QPointer<model::PaneViewModel> m_pane;
    std::shared_ptr<const std::vector<shared::ListedItem>> m_items;
    // Only while grouped; otherwise row n is item n.
    std::vector<Row> m_rows;
    bool m_grouped = false;
    bool m_mapped = false;
    bool m_changing = false;
    bool m_publishPending = false;
    bool m_rebuildPending = false;
    // Whether the current list, and both lists being compared, have one
    // item per name.
    bool m_byName = false;
    bool m_compareByName = false;
    std::optional<QUrl> m_location;
    std::optional<QDateTime> m_now;
    mutable QDateTime m_clock;
    mutable qint64 m_clockAt = 0;
    QDate m_day;
    QTimer m_midnight;
    QHash<QUrl, QIcon> m_icons;
    mutable QHash<QString, QIcon> m_typeIcons;
    struct IconJobs;
    std::shared_ptr<IconJobs> m_iconJobs;
};

} // namespace tarnwick::views
