// Ordering, selection and folder presentation of a pane.

#include "model/pane/paneviewmodel.h"

#include "model/pane/panework_p.h"
#include "platform/paths.h"
#include "platform/textmatching.h"
#include "shared/layoutsizing.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QThreadPool>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tarnwick::model {

using shared::FolderPresentation;
using shared::ListedItem;
using shared::SortField;

namespace {

// Lists up to this size are ordered at once on the main thread; larger ones
// by a worker, so that the main thread never waits a frame for them.
constexpr size_t orderOnMainThreadLimit = 3000;

QThreadPool& orderPool()
{
    // Never destroyed: workers may outlive static destruction.
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(1);
        return created;
    }();
    return *pool;
}

// The rows of a server folder's entries. The addresses virtualUrl makes
// for them: the pane's part is made once, only the path per entry (a big
// folder spent most of its time here on the pane's name).
PaneViewModel::ItemList serverRows(const QUrl& folder, const std::vector<RemoteItem>& entries)
{
    PaneViewModel::ItemList result;
    QString prefix = folder.path();
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    result.reserve(entries.size());
    for (const RemoteItem& entry : entries) {
        QUrl url = folder;
        url.setPath(prefix + entry.name);
        result.push_back(ListedItem::virtualItem(
            url, entry.name, entry.directory, entry.size, entry.modified, entry.isLink()));
    }
    return result;
}

} // namespace

OrderRules PaneViewModel::visibleRules() const
{
    const PaneSettings& settings = *m_env.settings;
    OrderRules rules;
    rules.showDotfiles = settings.showDotfiles();
    rules.showHidden = settings.showHidden();
    rules.foldersFirst = settings.foldersFirst();
    rules.filesFirst = settings.filesFirst();
    rules.sort = m_sort;
    rules.ascending = m_ascending;
    // Search results are shown as found; the text only filters a listing.
    if (!m_recursiveSearch)
        rules.filter = m_query;
    return rules;
}

PaneViewModel::ItemList PaneViewModel::orderedItems(const ItemList& items, bool includeHidden) const
{
    return orderItems(items, orderRules(includeHidden));
}

OrderRules PaneViewModel::orderRules(bool includeHidden) const
{
    OrderRules rules = visibleRules();
    rules.includeHidden = includeHidden;
    rules.filter.clear();
    return rules;
}

PaneViewModel::ItemList PaneViewModel::virtualItems() const
{
    ItemList result;
    if (archiveUrl())
        return archiveMembersBelow(m_archiveSession->prefix(), m_archiveSession->search());
    if (!isVirtual())
        return result;
    return serverRows(virtualUrl(m_networkSession->path()), m_networkSession->items());
}

PaneViewModel::ItemList PaneViewModel::archiveMembersBelow(const QString& prefix, const QString& search) const
{
    ItemList result;
    // Position of each name, and whether a member of its own gave it.
    QHash<QString, std::pair<std::size_t, bool>> seen;
    for (const ArchiveMember& member : m_archiveSession->entries()) {
        if (!member.path.startsWith(prefix))
            continue;
        const QString rest = member.path.mid(prefix.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        const QString name = slash < 0 ? rest : rest.left(slash);
        // Members deeper down stand for the folder they lie in.
        const bool directory = slash >= 0 || member.directory;
        if (name.isEmpty())
            continue;
        // A folder that only deeper members imply has no date of its own.
        const bool itself = slash < 0 || slash + 1 == rest.size();
        const auto found = seen.constFind(name);
        // An archive may list a folder after its contents, and a member stored
        // twice shows as its last copy, the one extraction keeps.
        if (found != seen.cend() && !itself)
            continue;
        if (!search.isEmpty() && !platform::TextMatching::localizedStandardContains(name, search))
            continue;
        ListedItem item = ListedItem::virtualItem(virtualUrl(prefix + name), name, directory,
            directory ? 0 : member.size, itself ? std::optional(member.modified) : std::nullopt, false);
        if (found != seen.cend()) {
            result[found->first] = std::move(item);
            seen[name].second = true;
            continue;
        }
        seen.insert(name, {result.size(), itself});
        result.push_back(std::move(item));
    }
    return result;
}

QUrl PaneViewModel::virtualUrl(const QString& path) const
{
    QString inner = path;
    while (inner.startsWith(QLatin1Char('/')))
        inner.remove(0, 1);
    while (inner.endsWith(QLatin1Char('/')))
        inner.chop(1);
    QUrl url;
    url.setScheme(archiveUrl() ? QStringLiteral("tarnwick-archive") : QStringLiteral("tarnwick-remote"));
    url.setHost(m_id.toString(QUuid::WithoutBraces));
    url.setPath(QLatin1Char('/') + inner);
    return url;
}

void PaneViewModel::invalidateVisible()
{
    // An archive's rows are ordered at once; a server folder's, like a local
    // one's, by a worker once there are many.
    const bool server = isVirtual() && !archiveUrl();
    const size_t size = server ? m_networkSession->items().size() : isVirtual() ? 0 : m_items->size();
    if (size <= orderOnMainThreadLimit) {
        // A newer answer than any worker still busy.
        ++m_work->visibleRequest;
        m_work->visibleDirty = false;
        m_work->orderedCount = 0;
        m_visible
            = std::make_shared<const ItemList>(orderItems(isVirtual() ? virtualItems() : *m_items, visibleRules()));
        m_selectedItems.reset();
        emit visibleItemsChanged();
        return;
    }
    m_work->visibleDirty = true;
    if (!m_work->visibleRunning)
        startVisibleJob();
}

bool PaneViewModel::ordering() const
{
    return m_work->visibleRunning || m_work->visibleDirty;
}

void PaneViewModel::startVisibleJob()
{
    Work& work = *m_work;
    work.visibleDirty = false;
    work.visibleRunning = true;
    const quint64 request = ++work.visibleRequest;
    const OrderRules rules = visibleRules();
    const quint64 epoch = work.itemsEpoch;
    const size_t count = m_items->size();
    // Items only appended since the visible ones were ordered: the new ones
    // are merged in. The job then holds a copy of those alone, so that the
    // batches arriving meanwhile append to the items without copying them.
    const bool merge = work.orderedCount > 0 && work.orderedCount <= count && work.orderedEpoch == epoch
        && work.orderedRules == rules && canMergeOrder(rules);
    const std::shared_ptr<const ItemList> previous = merge ? m_visible : nullptr;
    const std::shared_ptr<const ItemList> source = merge
        ? std::make_shared<const ItemList>(m_items->begin() + std::ptrdiff_t(work.orderedCount), m_items->end())
        : m_items;
    // A server folder's rows are made from its entries by the worker too;
    // they never count as ordered items to merge into.
    std::shared_ptr<const std::vector<RemoteItem>> entries;
    QUrl folder;
    if (isVirtual() && !archiveUrl()) {
        entries = std::make_shared<const std::vector<RemoteItem>>(m_networkSession->items());
        folder = virtualUrl(m_networkSession->path());
    }
    const QPointer<PaneViewModel> pane(this);
    orderPool().start([=] {
        auto ordered = std::make_shared<const ItemList>(entries ? orderItems(serverRows(folder, *entries), rules)
                : previous                                      ? mergeOrder(*previous, *source, rules)
                                                                : orderItems(*source, rules));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [pane, request, ordered = std::move(ordered), epoch, count, rules, server = bool(entries)]() mutable {
                if (!pane)
                    return;
                Work& work = *pane->m_work;
                work.visibleRunning = false;
                if (request == work.visibleRequest) {
                    pane->m_visible = std::move(ordered);
                    pane->m_selectedItems.reset();
                    work.orderedCount = !server && work.itemsEpoch == epoch ? count : 0;
                    work.orderedEpoch = epoch;
                    work.orderedRules = rules;
                    emit pane->visibleItemsChanged();
                }
                if (work.visibleDirty)
                    pane->startVisibleJob();
            },
            Qt::QueuedConnection);
    });
}

PaneViewModel::ItemList PaneViewModel::selectedItems() const
{
    // Menus and command bars ask on every redraw: kept until the selection
    // or the items change.
    if (m_selectedItems)
        return *m_selectedItems;
    ItemList& result = m_selectedItems.emplace();
    if (m_selection.isEmpty())
        return result;
    // An item's URL is built from its name on each call: once per item here.
    QSet<QUrl> seen;
    for (const ListedItem& item : *m_visible)
        if (QUrl url = item.url(); m_selection.contains(url)) {
            seen.insert(std::move(url));
            result.push_back(item);
        }
    for (const ListedItem& item : m_columnItems)
        if (QUrl url = item.url(); m_selection.contains(url) && !seen.contains(url)) {
            seen.insert(std::move(url));
            result.push_back(item);
        }
    return result;
}

shared::LayoutMode PaneViewModel::effectiveLayout() const
{
    if (m_layout != shared::LayoutMode::adaptive)
        return m_layout;
    return shared::AdaptiveLayout::resolve(*m_visible);
}

void PaneViewModel::setLayout(shared::LayoutMode layout)
{
    m_layout = layout;
    emit layoutChanged();
    savePresentation();
}

void PaneViewModel::setSort(SortField sort)
{
    // A folder's saved presentation is applied on every visit, mostly the
    // order already in force.
    const bool changed = m_sort != sort;
    m_sort = sort;
    emit sortChanged();
    if (changed)
        invalidateVisible();
    savePresentation();
}

void PaneViewModel::setAscending(bool ascending)
{
    const bool changed = m_ascending != ascending;
    m_ascending = ascending;
    emit ascendingChanged();
    if (changed)
        invalidateVisible();
    savePresentation();
}

void PaneViewModel::setGroup(shared::GroupField group)
{
    m_group = group;
    emit groupChanged();
    savePresentation();
}

void PaneViewModel::setGroupAscending(bool ascending)
{
    m_groupAscending = ascending;
    emit groupAscendingChanged();
    savePresentation();
}

void PaneViewModel::setGroupDateUnit(shared::GroupDateUnit unit)
{
    m_groupDateUnit = unit;
    emit groupDateUnitChanged();
    savePresentation();
}

std::optional<QUrl> PaneViewModel::presentationLocation() const
{
    QUrl key;
    key.setScheme(QStringLiteral("tarnwick-presentation"));
    if (const std::optional<QUrl> archive = archiveUrl()) {
        key.setHost(QStringLiteral("archive"));
        key.setPath(archive->isLocalFile() ? platform::Paths::localPath(*archive) : archive->path());
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("folder"), m_archiveSession->prefix());
        key.setQuery(query);
    } else if (isVirtual()) {
        const QString& path = m_networkSession->path();
        // A host needs an absolute path.
        if (!path.startsWith(QLatin1Char('/')))
            return std::nullopt;
        key.setHost(m_networkSession->connection().id.toString(QUuid::WithoutBraces).toUpper());
        key.setPath(path);
    } else {
        return m_history.current();
    }
    if (!key.isValid())
        return std::nullopt;
    return key;
}

void PaneViewModel::savePresentation()
{
    if (m_restoringPresentation)
        return;
    const std::optional<QUrl> key = presentationLocation();
    if (!key)
        return;
    m_env.settings->rememberPresentation(
        FolderPresentation(m_layout, m_sort, m_ascending, m_group, m_groupAscending, m_groupDateUnit), *key);
}

void PaneViewModel::restorePresentation()
{
    const std::optional<QUrl> key = presentationLocation();
    if (!key)
        return;
    const std::optional<FolderPresentation> presentation = m_env.settings->presentation(*key);
    if (!presentation)
        return;
    m_restoringPresentation = true;
    setLayout(presentation->layout());
    setSort(presentation->sort());
    setAscending(presentation->ascending());
    setGroup(shared::appliedGroup(presentation->group()));
    setGroupAscending(shared::appliedGroupAscending(presentation->groupAscending()));
    setGroupDateUnit(shared::appliedGroupDateUnit(presentation->groupDateUnit()));
    m_restoringPresentation = false;
}

shared::PaneSnapshot PaneViewModel::snapshot() const
{
    std::optional<shared::VirtualLocation> location;
    if (const std::optional<QUrl> archive = archiveUrl())
        location = shared::VirtualLocation::archive(*archive, m_archiveSession->prefix());
    else if (isVirtual())
        location = shared::VirtualLocation::network(m_networkSession->connection().id, m_networkSession->path());
    return shared::PaneSnapshot(m_history.current(), m_layout, m_sort, m_ascending, m_library, m_group,
        m_groupAscending, m_groupDateUnit, location);
}

void PaneViewModel::restore(const shared::PaneSnapshot& snapshot)
{
    m_restoringPresentation = true;
    setLayout(snapshot.layout());
    setSort(snapshot.sort());
    setAscending(snapshot.ascending());
    setGroup(shared::appliedGroup(snapshot.group()));
    setGroupAscending(shared::appliedGroupAscending(snapshot.groupAscending()));
    setGroupDateUnit(shared::appliedGroupDateUnit(snapshot.groupDateUnit()));
    if (snapshot.library()) {
        setLibrary(snapshot.library());
        m_libraryHistory.insert_or_assign(m_history.index(), *snapshot.library());
        refresh(false);
    }
    if (snapshot.virtualLocation())
        openVirtual(*snapshot.virtualLocation());
    m_restoringPresentation = false;
}

bool detail::waitForOrdering(int timeoutMs)
{
    return orderPool().waitForDone(timeoutMs);
}

} // namespace tarnwick::model
