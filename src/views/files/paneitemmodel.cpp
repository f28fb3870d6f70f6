/*
 * Presents a pane's item list to Qt item views as a flat table, with header rows when the pane is
 * grouped. Changes of the pane arrive through publish() and rebuild(), are run one at a time by
 * settle(), and become row insertions, row removals, a layout change or a reset, depending on how
 * the new state differs from the old. Rows are positions in a shared, constant item list, or go
 * through m_rows while groups are shown or a change is being carried out. Icons are looked up on
 * worker threads by fillIcons() and applied on the main thread.
 */
#include "views/files/paneitemmodel.h"

#include "platform/json.h"
#include "platform/paths.h"
#include "shared/filedisplayformat.h"
#include "shared/itemgrouping.h"
#include "shared/nativelocalization.h"
#include "views/files/filedrag.h"
#include "views/look/fileicons.h"
#include "views/look/visiblename.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QMimeDatabase>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tarnwick::views {

using shared::ListedItem;
using ItemList = std::vector<ListedItem>;

namespace {

// Beyond this many separate places of change, one layout change is cheaper
// for the views than many inserts or removals.
constexpr size_t maxRuns = 64;

// identifier is the key by which a column is found again, title the text that is localized for the
// header, and the two numbers are the starting and the least width.
struct ColumnFacts {
    FileColumn column;
    const char* identifier;
    const char* title;
    int width;
    int minimum;
};

// facts() uses the enum value as the index, so the entries have to stand in the order of
// FileColumn. The searches over the table would work in any order, but facts() would return
// another column's data.
constexpr ColumnFacts columnFacts[fileColumnCount] = {
    {FileColumn::selection, "selection", "", 28, 28},
    {FileColumn::name, "name", "Name", 300, 160},
    {FileColumn::modified, "modified", "Date modified", 160, 70},
    {FileColumn::kind, "kind", "Kind", 140, 70},
    {FileColumn::size, "size", "Size", 90, 70},
    {FileColumn::cloud, "cloud", "Cloud status", 145, 70},
    {FileColumn::created, "created", "Date created", 160, 70},
    {FileColumn::tags, "tags", "Tags", 140, 70},
    {FileColumn::path, "path", "Path", 250, 70},
};

const ColumnFacts& facts(FileColumn column)
{
    return columnFacts[int(column)];
}

// The wording can be relative to now, so the time comes from the caller instead of the clock. A
// missing and an invalid date both show a dash.
QString dateText(const std::optional<QDateTime>& date, const QDateTime& now)
{
    if (!date || !date->isValid())
        return QStringLiteral("—");
    return shared::FileDisplayFormat::date(*date, std::nullopt, now);
}

QString pathText(const QUrl& url)
{
    return url.isLocalFile() ? platform::Paths::localPath(url) : url.path();
}

QThreadPool& iconPool()
{
    // Never destroyed: a lookup may outlive static destruction.
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        // The pool is shared by all models, so at most two icon jobs run at once in the whole
        // program.
        created->setMaxThreadCount(2);
        return created;
    }();
    return *pool;
}

} // namespace

namespace FileColumns {

QString identifier(FileColumn column)
{
    return QString::fromLatin1(facts(column).identifier);
}

std::optional<FileColumn> fromIdentifier(const QString& identifier)
{
    for (const ColumnFacts& entry : columnFacts)
        if (identifier == QLatin1String(entry.identifier))
            return entry.column;
    return std::nullopt;
}

QString title(FileColumn column)
{
    return QString::fromLatin1(facts(column).title);
}

int initialWidth(FileColumn column)
{
    return facts(column).width;
}

int minimumWidth(FileColumn column)
{
    return facts(column).minimum;
}

// The enumerators are spelled out without a default, so a compiler can warn when a column is added
// and forgotten here. The selection column has no sort order.
std::optional<shared::SortField> sortField(FileColumn column)
{
    using shared::SortField;
    switch (column) {
    case FileColumn::selection:
        return std::nullopt;
    case FileColumn::name:
        return SortField::name;
    case FileColumn::modified:
        return SortField::modified;
    case FileColumn::kind:
        return SortField::kind;
    case FileColumn::size:
        return SortField::size;
    case FileColumn::cloud:
        return SortField::cloud;
    case FileColumn::created:
        return SortField::created;
    case FileColumn::tags:
        return SortField::tags;
    case FileColumn::path:
        return SortField::path;
    }
    return std::nullopt;
}

std::optional<FileColumn> ofSortField(shared::SortField field)
{
    // The inverse of sortField(), derived from it so that the two cannot disagree. The selection
    // column yields an empty optional, which equals no field and is passed over.
    for (const ColumnFacts& entry : columnFacts)
        if (sortField(entry.column) == field)
            return entry.column;
    return std::nullopt;
}

QString text(const ListedItem& item, FileColumn column, const QDateTime& now)
{
    switch (column) {
    case FileColumn::selection:
        return {};
    case FileColumn::name:
        return visibleName(item.displayName());
    case FileColumn::modified:
        return dateText(item.modified(), now);
    case FileColumn::created:
        return dateText(item.created(), now);
    case FileColumn::kind:
        return shared::localizedKind(item);
    case FileColumn::size:
        return shared::sizeLabel(item);
    case FileColumn::cloud:
        return shared::NativeLocalization::text(shared::label(item.cloud().availability));
    case FileColumn::tags:
        return visibleName(item.tags().join(QStringLiteral(", ")));
    case FileColumn::path:
        return visibleName(pathText(item.url()));
    }
    return {};
}

} // namespace FileColumns

PaneItemModel::PaneItemModel(model::PaneViewModel& pane, QObject* parent)
    : QAbstractItemModel(parent)
    , m_pane(&pane)
    , m_items(pane.visibleItems() ? pane.visibleItems() : std::make_shared<const ItemList>())
    , m_location(pane.presentationLocation())
    , m_day(now().date())
    , m_iconJobs(std::make_shared<IconJobs>())
{
    m_grouped = grouped();
    m_byName = namesAreUnique();
    if (m_grouped)
        m_rows = groupedRows(*m_items);
    using P = model::PaneViewModel;
    connect(&pane, &P::visibleItemsChanged, this, &PaneItemModel::publish);
    // Group settings leave the items as they are, so they ask for new rows and not for a new list.
    for (auto signal : {&P::groupChanged, &P::groupAscendingChanged, &P::groupDateUnitChanged})
        connect(&pane, signal, this, &PaneItemModel::rebuild);
    // The signal does not tell which items changed, so the whole check box column is reported,
    // limited to the check state. The guard avoids an index of row -1 in an empty model.
    connect(&pane, &P::selectionChanged, this, [this] {
        if (const int rows = rowCount(); rows > 0)
            emit dataChanged(index(0, int(FileColumn::selection)), index(rows - 1, int(FileColumn::selection)),
                {Qt::CheckStateRole});
    });
    // The model may outlive the pane. Both the list and the rows are emptied, so rowCount() is
    // zero whichever of them it reads.
    connect(&pane, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_items = std::make_shared<const ItemList>();
        m_rows.clear();
        endResetModel();
    });
    m_midnight.setSingleShot(true);
    connect(&m_midnight, &QTimer::timeout, this, [this] {
        // Relative dates and date groups name days: a new day renames them.
        m_day = now().date();
        // Only a grouped model changes its rows here; dataChanged redraws the dates in either
        // case.
        rebuild();
        if (const int rows = rowCount(); rows > 0)
            emit dataChanged(index(0, 0), index(rows - 1, fileColumnCount - 1), {Qt::DisplayRole});
        scheduleMidnight();
    });
    scheduleMidnight();
}

// The model's icon lookups on the worker pool. A newer fill supersedes the
// older ones, which may still be inside a lookup; a model that goes away
// stops them all and waits for every one, so that no lookup runs on into the
// program's end (the MIME database is a static of its own).
struct PaneItemModel::IconJobs {
    // Number of the newest fill. A job with another number gives up at its next check.
    std::atomic<quint64> current{0};
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::condition_variable ended;
    // Guarded by mutex; counts the jobs between their first check and their end.
    int running = 0;

    bool wanted(quint64 generation) const { return !stopped && current == generation; }

    void stop()
    {
        // Set before the mutex is taken. A job tests this flag and counts itself under that mutex,
        // so it is either seen in running or sees the flag and leaves.
        stopped = true;
        std::unique_lock lock(mutex);
        // The wait ends after two seconds at the latest. A job still inside a lookup then goes on
        // with its own share of IconJobs, on a pool that is never destroyed.
        ended.wait_for(lock, std::chrono::seconds(2), [this] { return running == 0; });
    }
};

PaneItemModel::~PaneItemModel()
{
    m_iconJobs->stop();
}

void PaneItemModel::scheduleMidnight()
{
    const QDateTime current = QDateTime::currentDateTime();
    const QDateTime next(current.date().addDays(1), QTime(0, 0));
    // The extra second puts the timer inside the new day even if it fires slightly early. At 23:00
    // on an ordinary day this gives 3,600,000 + 1,000 ms. The upper limit is 25 hours, the length
    // of a day on which the clocks go back; the lower limit keeps the interval from being zero or
    // negative.
    m_midnight.start(int(std::clamp<qint64>(current.msecsTo(next) + 1000, 1000, 86'400'000 + 3'600'000)));
}

QDateTime PaneItemModel::now() const
{
    // A time given to setNow() wins over the clock and stands still until it is changed.
    if (m_now)
        return *m_now;
    // Asked for every date cell drawn; the local time costs a time zone
    // lookup, and relative dates need it to the day only.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // The cached time is renewed after a second, and also when the system clock was set back,
    // since the difference would then be negative and the old time would stick.
    if (!m_clock.isValid() || ms - m_clockAt >= 1000 || ms < m_clockAt) {
        m_clock = QDateTime::fromMSecsSinceEpoch(ms);
        m_clockAt = ms;
    }
    return m_clock;
}

void PaneItemModel::setNow(std::optional<QDateTime> now)
{
    m_now = std::move(now);
    // The parameter hides the method of the same name, hence this->; it has also been moved from
    // by now.
    m_day = this->now().date();
    rebuild();
}

bool PaneItemModel::grouped() const
{
    return m_pane && m_pane->group() != shared::GroupField::none;
}

// Null for a header row as well as for a row out of range, so callers use it to tell items from
// headers. The pointer leads into m_items and is valid only as long as that list.
const ListedItem* PaneItemModel::rowItem(int row) const
{
    if (row < 0)
        return nullptr;
    if (!usesRows())
        return size_t(row) < m_items->size() ? &(*m_items)[size_t(row)] : nullptr;
    if (size_t(row) >= m_rows.size() || m_rows[size_t(row)].item < 0)
        return nullptr;
    return &(*m_items)[size_t(m_rows[size_t(row)].item)];
}

// The counterpart of rowItem(): it has a value only for header rows, which are those with a
// negative item position.
std::optional<QString> PaneItemModel::rowTitle(int row) const
{
    if (row < 0 || size_t(row) >= m_rows.size() || m_rows[size_t(row)].item >= 0)
        return std::nullopt;
    return m_rows[size_t(row)].title;
}

int PaneItemModel::rowOf(const QUrl& url) const
{
    // A linear search; headers give no item and are passed over.
    const int rows = rowCount();
    for (int row = 0; row < rows; ++row)
        if (const ListedItem* item = rowItem(row); item && item->url() == url)
            return row;
    return -1;
}

// Turns the groups into rows: a header with position -1 and a title, then the positions of its
// items in the list. For items x, y, z with x and z in group A and y in group B, the rows are A ·
// 2, then 0 and 2, then B · 1, then 1.
std::vector<PaneItemModel::Row> PaneItemModel::groupedRows(const ItemList& items) const
{
    std::vector<Row> rows;
    if (!m_pane || m_pane->group() == shared::GroupField::none)
        return rows;
    // The grouping hands back items and not positions, so each is traced to its place in the list
    // by its URL.
    QHash<QUrl, int> position;
    position.reserve(qsizetype(items.size()));
    for (size_t i = 0; i < items.size(); ++i)
        position.insert(items[i].url(), int(i));
    const shared::GroupField field = m_pane->group();
    const auto groups
        = shared::ItemGrouping::groups(items, field, now(), m_pane->groupAscending(), m_pane->groupDateUnit());
    rows.reserve(items.size() + groups.size());
    for (const shared::ItemGroup& group : groups) {
        rows.push_back({-1,
            visibleName(group.localizedTitle(field)) + QStringLiteral(" · ") + QString::number(group.items().size())});
        for (const ListedItem& item : group.items())
            rows.push_back({position.value(item.url(), -1), {}});
    }
    // An item the grouping did not hand back (never expected) is not shown
    // as a broken row.
    std::erase_if(rows, [](const Row& row) { return row.item < 0 && row.title.isEmpty(); });
    return rows;
}

void PaneItemModel::publish()
{
    m_publishPending = true;
    settle();
}

void PaneItemModel::rebuild()
{
    m_rebuildPending = true;
    settle();
}

// A slot that reacts to a change signal may alter the pane, which calls publish() or rebuild()
// again in the middle of that change. Such a call only leaves its flag and returns; the outer loop
// carries it out when the current change is complete. Several requests of one kind merge into one.
void PaneItemModel::settle()
{
    if (m_changing)
        return;
    m_changing = true;
    while (m_publishPending || m_rebuildPending) {
        // A new list goes first. Both flags are tested again after each step, so a list that
        // arrives during a rebuild is not lost.
        if (m_publishPending) {
            m_publishPending = false;
            publishNow();
        } else {
            m_rebuildPending = false;
            rebuildNow();
        }
    }
    m_changing = false;
}

void PaneItemModel::rebuildNow()
{
    const bool wasGrouped = m_grouped;
    m_grouped = grouped();
    // Without groups before or after, the rows are the list itself and nothing moves.
    if (!wasGrouped && !m_grouped)
        return;
    replaceByLayout(m_items, m_grouped ? groupedRows(*m_items) : std::vector<Row>{});
    emit rowsRebuilt();
}

void PaneItemModel::publishNow()
{
    if (!m_pane)
        return;
    std::shared_ptr<const ItemList> next = m_pane->visibleItems();
    if (!next)
        next = std::make_shared<const ItemList>();
    // The lists are compared by address: the same list means no change, and no item is read to
    // find that out.
    if (next == m_items)
        return;
    const std::optional<QUrl> location = m_pane->presentationLocation();
    if (location != m_location) {
        // Another folder: nothing of the old rows stays.
        m_location = location;
        m_byName = namesAreUnique();
        beginResetModel();
        m_items = next;
        m_grouped = grouped();
        m_rows = m_grouped ? groupedRows(*m_items) : std::vector<Row>{};
        // Icons are kept per URL, so those of the place just left would only pile up.
        m_icons.clear();
        endResetModel();
        emit rowsRebuilt();
        return;
    }
    const bool byName = m_byName;
    m_byName = namesAreUnique();
    // Names alone identify items only if both the old and the new list hold each name once. When a
    // recursive search ends at the same location, byName is still false and URLs are compared for
    // this one change.
    m_compareByName = byName && m_byName;
    // Headers and their counts may change anywhere, so grouped rows are replaced as a whole.
    if (m_grouped) {
        replaceByLayout(next, groupedRows(*next));
        emit rowsRebuilt();
        return;
    }
    // Each attempt returns false before it has touched the model, so the next one starts from the
    // old state. A mixed change, a new order or too many runs ends at the layout change.
    if (insertRuns(next) || removeRuns(next))
        return;
    replaceByLayout(next, {});
}

// Succeeds if the old list is found in order inside the new one. Old a c d and new a b c d e give
// the runs (1, 1) and (4, 1), each being first row and count. Two lists with the same items in the
// same order also pass, with no runs and perhaps some changed rows.
bool PaneItemModel::insertRuns(const std::shared_ptr<const ItemList>& published)
{
    const ItemList& old = *m_items;
    const ItemList& next = *published;
    if (next.size() < old.size())
        return false;
    std::vector<std::pair<int, int>> runs;
    std::vector<int> changed;
    size_t i = 0;
    for (size_t j = 0; j < next.size(); ++j) {
        if (i < old.size() && same(next[j], old[i])) {
            if (!identical(next[j], old[i]))
                changed.push_back(int(j));
            ++i;
            continue;
        }
        // The item joins the previous run if that run ends right before it: (4, 1) becomes (4, 2)
        // at j = 5.
        if (!runs.empty() && runs.back().first + runs.back().second == int(j))
            ++runs.back().second;
        else if (runs.size() == maxRuns)
            return false;
        else
            runs.emplace_back(int(j), 1);
    }
    // Old items left over were removed or moved, which insertions cannot express.
    if (i != old.size())
        return false;

    // Rows stand for items of the new list from here on; the runs fill in
    // the rows that are missing, in order, so that every intermediate state
    // the views may read is consistent.
    std::vector<Row> mapping;
    mapping.reserve(next.size());
    {
        size_t from = 0;
        for (size_t j = 0; j < next.size(); ++j) {
            if (from < old.size() && same(next[j], old[from])) {
                mapping.push_back({int(j), {}});
                ++from;
            }
        }
    }
    // This may free the old list, so old must not be read below; the mapping had to be made first.
    m_items = published;
    if (!runs.empty()) {
        m_rows = std::move(mapping);
        m_mapped = true;
        // Runs are taken from the front, so everything before a run is already in place and its
        // first row is also its final row. In the example the mapping 0 2 3 becomes 0 1 2 3 and
        // then 0 1 2 3 4.
        for (const auto& [first, count] : runs) {
            beginInsertRows({}, first, first + count - 1);
            std::vector<Row> added;
            for (int n = 0; n < count; ++n)
                added.push_back({first + n, {}});
            m_rows.insert(m_rows.begin() + first, added.begin(), added.end());
            endInsertRows();
        }
        // Every row now equals its position, so the mapping can go and the list is read directly.
        m_rows.clear();
        m_mapped = false;
    }
    // These are rows of the new list, valid only after the last insertion.
    for (const int row : changed)
        emit dataChanged(index(row, 0), index(row, fileColumnCount - 1));
    return true;
}

// The mirror of insertRuns(): the new list must be found in order inside the old one. Old a b c d
// e and new a c give the runs (1, 1) and (3, 2), counted in old rows. Equal lengths are refused,
// since there is then no plain removal to carry out.
bool PaneItemModel::removeRuns(const std::shared_ptr<const ItemList>& published)
{
    const ItemList& old = *m_items;
    const ItemList& next = *published;
    if (next.size() >= old.size())
        return false;
    std::vector<std::pair<int, int>> runs;
    std::vector<int> changed;
    size_t j = 0;
    for (size_t i = 0; i < old.size(); ++i) {
        if (j < next.size() && same(next[j], old[i])) {
            // Recorded as a row of the new list, unlike the runs, because it is reported after all
            // removals.
            if (!identical(next[j], old[i]))
                changed.push_back(int(j));
            ++j;
            continue;
        }
        if (!runs.empty() && runs.back().first + runs.back().second == int(i))
            ++runs.back().second;
        else if (runs.size() == maxRuns)
            return false;
        else
            runs.emplace_back(int(i), 1);
    }
    if (j != next.size())
        return false;

    // The old items stay readable while their rows go, last run first.
    m_rows.clear();
    m_rows.reserve(old.size());
    for (size_t i = 0; i < old.size(); ++i)
        m_rows.push_back({int(i), {}});
    m_mapped = true;
    // Going backwards keeps the numbers of the earlier runs right. In the example, removing (3, 2)
    // leaves 0 1 2, and removing (1, 1) then leaves 0 2.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        beginRemoveRows({}, run->first, run->first + run->second - 1);
        m_rows.erase(m_rows.begin() + run->first, m_rows.begin() + run->first + run->second);
        endRemoveRows();
    }
    m_rows.clear();
    m_mapped = false;
    // Only now do the remaining rows match the new list; an earlier swap would make the mapping
    // point at wrong items.
    m_items = published;
    for (const int row : changed)
        emit dataChanged(index(row, 0), index(row, fileColumnCount - 1));
    return true;
}

// Carries the rows that views hold as persistent indexes over to any new arrangement. Their keys
// are taken from the old rows, the data is exchanged, the keys are looked up in the new rows, and
// Qt is told the pairs.
void PaneItemModel::replaceByLayout(std::shared_ptr<const ItemList> next, std::vector<Row> rows)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    // Keys of the rows that views hold on to: the item's key, or the
    // header's title behind a mark no key starts with.
    const auto keyOf = [this](int row) {
        if (const ListedItem* item = rowItem(row))
            return key(*item);
        return QStringLiteral("\x01") + rowTitle(row).value_or(QString());
    };
    QStringList keys;
    keys.reserve(from.size());
    // Where names are unique, the held items' records: copies of a record
    // share its block, so that the row of an unchanged item is found
    // without reading any item.
    QHash<const QString*, QString> heldNames;
    for (const QModelIndex& index : from) {
        // publishNow() updates m_byName before it calls this method, so old and new rows are keyed
        // in the same way.
        keys.append(keyOf(index.row()));
        if (const ListedItem* item = rowItem(index.row()); item && m_byName)
            heldNames.insert(&item->name(), keys.constLast());
    }
    // The old items live on until their rows are found, so that no record
    // of the new list can sit where a held one was.
    const std::shared_ptr<const ItemList> old = std::exchange(m_items, std::move(next));
    m_rows = std::move(rows);
    QModelIndexList to;
    if (!from.isEmpty()) {
        // Only the keys held are looked for: a table of every row's key took
        // a million rows' worth of memory whenever a view held a row while a
        // big folder was merged in. From the last row, so that of rows with
        // the same key the last is taken.
        QHash<QString, int> rowOfKey;
        rowOfKey.reserve(keys.size());
        for (const QString& key : std::as_const(keys))
            rowOfKey.insert(key, -1);
        // Counts the distinct keys that have no row yet; both searches stop as soon as it reaches
        // zero.
        qsizetype missing = rowOfKey.size();
        // Ignores keys that nobody holds and keys already placed, so the second search cannot undo
        // a find of the first.
        const auto take = [&](const QString& key, int row) {
            const auto found = rowOfKey.find(key);
            if (found != rowOfKey.end() && *found < 0) {
                *found = row;
                --missing;
            }
        };
        // The first search compares addresses and reads no text. It finds the held items whose
        // records were carried over into the new list.
        if (!heldNames.isEmpty())
            for (int row = rowCount() - 1; row >= 0 && missing > 0; --row)
                if (const ListedItem* item = rowItem(row))
                    if (const auto held = heldNames.constFind(&item->name()); held != heldNames.constEnd())
                        take(*held, row);
        // The second search goes by key for what is still missing: records that were made anew,
        // group headers, and held items where names are not unique.
        for (int row = rowCount() - 1; row >= 0 && missing > 0; --row) {
            const ListedItem* item = rowItem(row);
            if (item && m_byName)
                take(item->name(), row);
            else
                take(keyOf(row), row);
        }
        for (qsizetype n = 0; n < from.size(); ++n) {
            // A held row that is gone is paired with an invalid index, which makes the view's
            // persistent index invalid too.
            const int row = rowOfKey.value(keys[n], -1);
            to.append(row < 0 ? QModelIndex() : createIndex(row, from[n].column()));
        }
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

bool PaneItemModel::namesAreUnique() const
{
    // A listing of one folder (local, archive or server) has one item per
    // name; a library or a search may have several.
    return m_pane && !m_pane->library() && !m_pane->recursiveSearch();
}

bool PaneItemModel::same(const ListedItem& a, const ListedItem& b) const
{
    // A differing name settles it without a look at the URLs.
    if (a.name() != b.name())
        return false;
    return m_compareByName || a.url() == b.url();
}

// Called for two records that same() has matched, to decide whether their row is redrawn. A
// property that a cell or role shows has to be listed here, or its change would not reach the
// views.
bool PaneItemModel::identical(const ListedItem& a, const ListedItem& b) const
{
    return a.size() == b.size() && a.directorySizeCalculated() == b.directorySizeCalculated()
        && a.isHidden() == b.isHidden() && a.kind() == b.kind() && a.modified() == b.modified() && a.tags() == b.tags()
        && a.cloud() == b.cloud() && a.created() == b.created();
}

QString PaneItemModel::key(const ListedItem& item) const
{
    return m_byName ? item.name() : item.url().toString(QUrl::FullyEncoded);
}

QModelIndex PaneItemModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= fileColumnCount)
        return {};
    // The index carries only row and column and no pointer to an item, so a held one has to be
    // moved whenever rows move.
    return createIndex(row, column);
}

QModelIndex PaneItemModel::parent(const QModelIndex&) const
{
    return {};
}

int PaneItemModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children. Tree views ask this for rows as well, and a count here would nest the
    // list in itself.
    if (parent.isValid())
        return 0;
    return usesRows() ? int(m_rows.size()) : int(m_items->size());
}

int PaneItemModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : fileColumnCount;
}

QIcon PaneItemModel::icon(const ListedItem& item) const
{
    // Folders need no lookup. Other items show the generic icon until fillIcons() has found their
    // type, so drawing does not wait for a file to be read.
    if (item.isBrowsable() || item.linksToFolder())
        return FileIcons::folder();
    if (const auto found = m_icons.constFind(item.url()); found != m_icons.cend())
        return *found;
    static const QString generic = QStringLiteral("application/octet-stream");
    auto cached = m_typeIcons.constFind(generic);
    if (cached == m_typeIcons.cend())
        cached = m_typeIcons.insert(generic, FileIcons::forType(QMimeDatabase().mimeTypeForName(generic)));
    return *cached;
}

QVariant PaneItemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const ListedItem* item = rowItem(index.row());
    const auto column = FileColumn(index.column());
    // A header has text in the name column alone; HeaderTitleRole gives it in any column.
    if (!item) {
        if (role == HeaderTitleRole || (role == Qt::DisplayRole && column == FileColumn::name))
            return rowTitle(index.row()).value_or(QString());
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return FileColumns::text(*item, column, now());
    case Qt::DecorationRole:
        return column == FileColumn::name ? QVariant(icon(*item)) : QVariant();
    case Qt::ToolTipRole:
        if (column == FileColumn::selection)
            return {};
        return column == FileColumn::cloud ? item->cloud().detail : visibleName(pathText(item->url()));
    case Qt::TextAlignmentRole:
        return column == FileColumn::size ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                          : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    case Qt::CheckStateRole:
        if (column != FileColumn::selection || !m_pane)
            return {};
        // The ticks are not stored in the model; they are read from the pane's selection each
        // time.
        return m_pane->selection().contains(item->url()) ? Qt::Checked : Qt::Unchecked;
    case Qt::AccessibleTextRole:
        if (column == FileColumn::selection)
            return shared::NativeLocalization::text(QStringLiteral("Select")) + QLatin1Char(' ')
                + visibleName(item->displayName());
        return {};
    case UrlRole:
        return item->url();
    case HiddenRole:
        return item->isHidden();
    default:
        return {};
    }
}

bool PaneItemModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const ListedItem* item = rowItem(index.row());
    if (!item || !m_pane || role != Qt::CheckStateRole || FileColumn(index.column()) != FileColumn::selection)
        return false;
    // Copied, since a change of the pane can replace the list that item points into.
    const QUrl url = item->url();
    QSet<QUrl> selection = m_pane->selection();
    if (value.toInt() == Qt::Checked)
        selection.insert(url);
    else
        selection.remove(url);
    m_pane->setFocusedItemUrl(url);
    // No dataChanged is emitted here; the pane's selectionChanged signal leads to it through the
    // connection made in the constructor.
    m_pane->setSelection(selection);
    return true;
}

QVariant PaneItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= fileColumnCount)
        return {};
    const auto column = FileColumn(section);
    if (role == Qt::DisplayRole) {
        const QString title = FileColumns::title(column);
        return title.isEmpty() ? QString() : shared::NativeLocalization::text(title);
    }
    if (role == Qt::TextAlignmentRole)
        return column == FileColumn::size ? int(Qt::AlignRight | Qt::AlignVCenter)
                                          : int(Qt::AlignLeft | Qt::AlignVCenter);
    if (role == Qt::InitialSortOrderRole)
        return int(Qt::AscendingOrder);
    return {};
}

Qt::ItemFlags PaneItemModel::flags(const QModelIndex& index) const
{
    // An invalid index stands for the area outside the rows, which accepts drops as well.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    const ListedItem* item = rowItem(index.row());
    // Headers are enabled but cannot be selected, dragged or dropped on.
    if (!item)
        return Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (item->url().isLocalFile())
        flags |= Qt::ItemIsDragEnabled;
    if (item->isBrowsable())
        flags |= Qt::ItemIsDropEnabled;
    const auto column = FileColumn(index.column());
    if (column == FileColumn::name)
        flags |= Qt::ItemIsEditable;
    if (column == FileColumn::selection)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QStringList PaneItemModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData* PaneItemModel::mimeData(const QModelIndexList& indexes) const
{
    if (!m_pane)
        return nullptr;
    std::vector<ListedItem> items;
    QSet<int> seen;
    for (const QModelIndex& index : indexes) {
        // Views pass one index per cell, so a selected row comes up once for each column; its item
        // is taken once.
        if (seen.contains(index.row()))
            continue;
        seen.insert(index.row());
        if (const ListedItem* item = rowItem(index.row()))
            items.push_back(*item);
    }
    return FileDrag::dragData(items, *m_pane);
}

Qt::DropActions PaneItemModel::supportedDragActions() const
{
    // Items of an archive or server pane can be dragged out as copies, but not moved or linked.
    if (m_pane && m_pane->isVirtual())
        return Qt::CopyAction;
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

Qt::DropActions PaneItemModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

void PaneItemModel::reloadIcons()
{
    // With both caches empty, the rows of files fall back to the generic icon until fillIcons()
    // runs again.
    m_icons.clear();
    m_typeIcons.clear();
    if (const int rows = rowCount(); rows > 0)
        emit dataChanged(index(0, int(FileColumn::name)), index(rows - 1, int(FileColumn::name)), {Qt::DecorationRole});
}

void PaneItemModel::fillIcons(int first, int last)
{
    struct Wanted {
        QUrl url;
        QString lookup;
        bool local;
    };
    std::vector<Wanted> wanted;
    first = std::max(first, 0);
    // An empty model gives last = -1, so the loop does not run.
    last = std::min(last, rowCount() - 1);
    for (int row = first; row <= last; ++row) {
        const ListedItem* item = rowItem(row);
        if (!item || item->isBrowsable() || m_icons.contains(item->url()))
            continue;
        const bool local = item->url().isLocalFile();
        // All that the worker needs is copied here, as the model and its list belong to the main
        // thread.
        wanted.push_back({item->url(), local ? platform::Paths::localPath(item->url()) : item->name(), local});
    }
    // Raised even when nothing is wanted, so that a job for rows no longer asked for stops at its
    // next check.
    const quint64 generation = ++m_iconJobs->current;
    if (wanted.empty())
        return;
    // The worker only carries this pointer; it is looked at on the main thread, where the model is
    // deleted.
    const QPointer<PaneItemModel> self(this);
    iconPool().start([self, jobs = m_iconJobs, generation, wanted = std::move(wanted), first, last] {
        {
            // The test and the count form one step under the mutex; IconJobs::stop() depends on
            // it.
            const std::lock_guard lock(jobs->mutex);
            if (!jobs->wanted(generation))
                return;
            ++jobs->running;
        }
        // Counts the job down on every way out, including an early return. The notification comes
        // after the lock is released, so the waiting thread does not wake only to block again.
        struct End {
            IconJobs& jobs;
            ~End()
            {
                {
                    const std::lock_guard lock(jobs.mutex);
                    --jobs.running;
                }
                jobs.ended.notify_all();
            }
        } end{*jobs};
        QMimeDatabase database;
        std::vector<std::pair<QUrl, QString>> types;
        for (const Wanted& entry : wanted) {
            // Checked before each file, as a single lookup may have to read from a slow volume.
            // What was found up to then is still delivered.
            if (!jobs->wanted(generation))
                break;
            // Content is read only for local files; an archive or server
            // item has nothing on disk but its name.
            const QMimeType type = entry.local ? database.mimeTypeForFile(entry.lookup)
                                               : database.mimeTypeForFile(entry.lookup, QMimeDatabase::MatchExtension);
            types.emplace_back(entry.url, type.name());
        }
        if (types.empty())
            return;
        // Sent to the application object, since the model may be deleted at any moment as seen
        // from this thread. Only type names cross over; the icons are made on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, types = std::move(types), first, last] {
                if (!self)
                    return;
                self->applyIcons(types);
                // Rows may have gone since the request, so the redrawn range is cut to what is
                // left. Icons are stored by URL, so an item that moved still gets its own.
                const int lastRow = std::min(last, self->rowCount() - 1);
                if (first <= lastRow)
                    emit self->dataChanged(self->index(first, int(FileColumn::name)),
                        self->index(lastRow, int(FileColumn::name)), {Qt::DecorationRole});
            },
            Qt::QueuedConnection);
    });
}

void PaneItemModel::applyIcons(const std::vector<std::pair<QUrl, QString>>& types)
{
    QMimeDatabase database;
    for (const auto& [url, type] : types) {
        // One icon is made per type and shared by the files of that type.
        auto cached = m_typeIcons.constFind(type);
        if (cached == m_typeIcons.cend())
            cached = m_typeIcons.insert(type, FileIcons::forType(database.mimeTypeForName(type)));
        m_icons.insert(url, *cached);
    }
}

} // namespace tarnwick::views
