// Ordering, selection and folder presentation of a pane.

#include "model/paneviewmodel.h"

#include "model/panework_p.h"
#include "platform/paths.h"
#include "platform/textmatching.h"
#include "shared/layoutsizing.h"

#include <QUrlQuery>

#include <algorithm>

namespace tarnwick::model {

using shared::FolderPresentation;
using shared::ListedItem;
using shared::SortField;

namespace {

// Returns -1, 0 or 1 for the caller's sort. With one date missing the result comes from the
// presence flags: a missing and b present gives 0 - 1 = -1, so the undated item goes first in
// ascending order. Two missing dates give 0.
int compareDates(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    // A missing date is the most distant past.
    if (!a || !b)
        return int(bool(a)) - int(bool(b));
    // Equal dates must give 0, because only then does orderedItems() fall back to the name.
    return *a < *b ? -1 : (*b < *a ? 1 : 0);
}

// Builds the text that items are compared by when sorting on tags. The tags are sorted in a copy
// first, so two items with the same tags in a different order compare equal: "work", "blue" and
// "blue", "work" both become "blue, work".
QString tagText(const ListedItem& item)
{
    QStringList tags = item.tags();
    std::sort(tags.begin(), tags.end());
    return tags.join(QStringLiteral(", "));
}

// Gives the parent folder of the place the item came from, not the full path, so items from one
// folder tie and are then ordered by name. An item without an original location gives an empty
// text.
QString originalFolderText(const ListedItem& item)
{
    if (!item.originalLocation())
        return QString();
    const QUrl& url = *item.originalLocation();
    const QString path = url.isLocalFile() ? platform::Paths::localPath(url) : url.path();
    return platform::Paths::parentOf(platform::Paths::trimmed(path));
}

QString pathText(const ListedItem& item)
{
    return item.url().isLocalFile() ? platform::Paths::localPath(item.url()) : item.url().path();
}

// Compares two items by one field only, as a negative, zero or positive number in ascending sense.
// Direction, the folder rule and the name tie-break are left to orderedItems().
int compareBy(SortField sort, const ListedItem& a, const ListedItem& b)
{
    using platform::TextMatching::localizedStandardCompare;
    switch (sort) {
    case SortField::name:
        return localizedStandardCompare(a.name(), b.name());
    case SortField::kind:
        return localizedStandardCompare(a.kind(), b.kind());
    // Sizes are compared, not subtracted, since a large difference might not fit the int result.
    case SortField::size:
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    case SortField::modified:
        return compareDates(a.modified(), b.modified());
    case SortField::created:
        return compareDates(a.created(), b.created());
    case SortField::deleted:
        return compareDates(a.deleted(), b.deleted());
    case SortField::tags:
        return localizedStandardCompare(tagText(a), tagText(b));
    case SortField::path:
        return localizedStandardCompare(pathText(a), pathText(b));
    // Cloud states are ordered by the text of their titles, not by the order of the enum values.
    case SortField::cloud:
        return localizedStandardCompare(
            platform::titleOf(a.cloud().availability), platform::titleOf(b.cloud().availability));
    case SortField::originalFolder:
        return localizedStandardCompare(originalFolderText(a), originalFolderText(b));
    }
    // Reached only for a value outside the cases above; the items then tie and the name decides.
    return 0;
}

// A package is a directory on disk but counts as a file here, so the folders-first and files-first
// rules place it among the files.
bool isFolder(const ListedItem& item)
{
    return item.isDirectory() && !item.isPackage();
}

} // namespace

// Filters first, then sorts the kept copies, so hidden items cost no comparisons. The input list
// is not changed.
PaneViewModel::ItemList PaneViewModel::orderedItems(const ItemList& items, bool includeHidden) const
{
    // The settings are read once, before the loop and the sort, so that every comparison of one
    // sort follows the same rules.
    const PaneSettings& settings = *m_env.settings;
    const bool dotfiles = settings.showDotfiles();
    const bool hidden = settings.showHidden();
    const bool foldersFirst = settings.foldersFirst();
    const bool filesFirst = settings.filesFirst();
    ItemList kept;
    kept.reserve(items.size());
    for (const ListedItem& item : items) {
        bool keep = true;
        if (!includeHidden) {
            // The dot is tested first: an item named ".cache" that is also flagged hidden follows
            // the dotfile setting alone, and the hidden setting is not asked.
            if (item.name().startsWith(QLatin1Char('.')))
                keep = dotfiles;
            else if (item.isHidden())
                keep = hidden;
        }
        if (keep)
            kept.push_back(item);
    }
    const SortField sort = m_sort;
    const bool ascending = m_ascending;
    // The sort is stable, so items that tie on both the field and the name keep their order from
    // the input list.
    std::stable_sort(kept.begin(), kept.end(), [&](const ListedItem& a, const ListedItem& b) {
        const bool folderA = isFolder(a);
        const bool folderB = isFolder(b);
        // This is decided before the direction is applied, so descending order does not move
        // folders to the end. With folders first, folders a, b and file z in descending name order
        // give b, a, z. If both settings are on, folders first wins; if neither is, folders and
        // files mix.
        if (folderA != folderB) {
            if (foldersFirst)
                return folderA;
            if (filesFirst)
                return folderB;
        }
        int result = compareBy(sort, a, b);
        if (result == 0)
            result = platform::TextMatching::localizedStandardCompare(a.name(), b.name());
        // Descending tests for result > 0 rather than negating result < 0. Negation would call
        // equal items less than each other, which breaks the strict ordering std::stable_sort
        // requires. The name tie-break is reversed along with the field.
        return ascending ? result < 0 : result > 0;
    });
    return kept;
}

// An archive lists its members as full paths, so the direct children of the shown folder are
// derived from them; a server session already holds the entries of one folder.
PaneViewModel::ItemList PaneViewModel::virtualItems() const
{
    ItemList result;
    if (const std::optional<QUrl> archive = archiveUrl()) {
        const QString& prefix = m_archiveSession->prefix();
        const QString& search = m_archiveSession->search();
        QSet<QString> seen;
        for (const ArchiveMember& member : m_archiveSession->entries()) {
            if (!member.path.startsWith(prefix))
                continue;
            // With prefix "docs/", the member "docs/img/a.png" leaves "img/a.png", whose slash at
            // 3 gives the name "img" and marks it as a directory. "docs/a.txt" leaves "a.txt", a
            // file unless the member says otherwise.
            const QString rest = member.path.mid(prefix.size());
            const qsizetype slash = rest.indexOf(QLatin1Char('/'));
            const QString name = slash < 0 ? rest : rest.left(slash);
            // Members deeper down stand for the folder they lie in.
            const bool directory = slash >= 0 || member.directory;
            // The name is empty for the member of the shown folder itself. A name already seen is
            // skipped, so a folder with many members below it gives one row, made from the first
            // of them.
            if (name.isEmpty() || seen.contains(name))
                continue;
            if (!search.isEmpty() && !platform::TextMatching::localizedStandardContains(name, search))
                continue;
            seen.insert(name);
            result.push_back(ListedItem::virtualItem(
                virtualUrl(prefix + name), name, directory, directory ? 0 : member.size, std::nullopt, false));
        }
        return result;
    }
    if (!isVirtual())
        return result;
    const QString base = m_networkSession->path();
    for (const RemoteEntry& entry : m_networkSession->items()) {
        // Avoids a double slash at the root: "/" and "a" give "/a", while "/srv" and "a" give
        // "/srv/a".
        const QString path = base.endsWith(QLatin1Char('/')) ? base + entry.name : base + QLatin1Char('/') + entry.name;
        result.push_back(ListedItem::virtualItem(
            virtualUrl(path), entry.name, entry.directory, entry.size, entry.modified, entry.symbolicLink));
    }
    return result;
}

// Outer slashes are stripped and one leading slash is put back, so "docs/img/" and "/docs/img"
// give the same URL. Selection and lookups compare URLs, so they rely on this single spelling.
QUrl PaneViewModel::virtualUrl(const QString& path) const
{
    QString inner = path;
    while (inner.startsWith(QLatin1Char('/')))
        inner.remove(0, 1);
    while (inner.endsWith(QLatin1Char('/')))
        inner.chop(1);
    QUrl url;
    url.setScheme(archiveUrl() ? QStringLiteral("tarnwick-archive") : QStringLiteral("tarnwick-remote"));
    // The pane's id is the host, so equal paths in two panes have different URLs.
    url.setHost(m_id.toString(QUuid::WithoutBraces));
    url.setPath(QLatin1Char('/') + inner);
    return url;
}

void PaneViewModel::invalidateVisible()
{
    ItemList source;
    if (isVirtual()) {
        // Hidden names are left out; order comes below.
        source = orderedItems(virtualItems(), false);
    } else {
        source = m_items;
    }
    // A recursive search has already chosen the items by the query, so the name filter applies
    // only to a plain listing.
    if (!m_query.isEmpty() && !m_recursiveSearch) {
        std::erase_if(source, [&](const ListedItem& item) {
            return !platform::TextMatching::localizedStandardContains(item.name(), m_query);
        });
    }
    // A new list replaces the old one before the signal goes out: slots read the new rows, and
    // anyone still holding the earlier pointer keeps an unchanged list.
    m_visible = std::make_shared<const ItemList>(orderedItems(source, false));
    emit visibleItemsChanged();
}

// Walks the lists rather than the selection set, so the result follows the order on screen and
// leaves out selected URLs that neither list holds. An item in both lists is returned once, at its
// visible place.
PaneViewModel::ItemList PaneViewModel::selectedItems() const
{
    ItemList result;
    QSet<QUrl> seen;
    const auto take = [&](const ItemList& items) {
        for (const ListedItem& item : items)
            if (m_selection.contains(item.url()) && !seen.contains(item.url())) {
                seen.insert(item.url());
                result.push_back(item);
            }
    };
    take(*m_visible);
    take(m_columnItems);
    return result;
}

shared::LayoutMode PaneViewModel::effectiveLayout() const
{
    if (m_layout != shared::LayoutMode::adaptive)
        return m_layout;
    // The choice depends on the visible items, so it can change with the listing or the filter
    // while m_layout stays adaptive.
    return shared::AdaptiveLayout::resolve(*m_visible);
}

// The layout does not affect which items are visible or their order, so the list is not rebuilt
// here, unlike in setSort() and setAscending().
void PaneViewModel::setLayout(shared::LayoutMode layout)
{
    m_layout = layout;
    emit layoutChanged();
    savePresentation();
}

void PaneViewModel::setSort(SortField sort)
{
    m_sort = sort;
    emit sortChanged();
    invalidateVisible();
    savePresentation();
}

void PaneViewModel::setAscending(bool ascending)
{
    m_ascending = ascending;
    emit ascendingChanged();
    invalidateVisible();
    savePresentation();
}

// orderedItems() does not read the group fields, so the three grouping setters publish and save
// without rebuilding the visible list.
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
        // The folder inside the archive is part of the key, so each folder of one archive can keep
        // its own presentation.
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
        // A pane showing a library also comes here and uses the URL of its current history entry.
        return m_history.current();
    }
    if (!key.isValid())
        return std::nullopt;
    return key;
}

void PaneViewModel::savePresentation()
{
    // While stored values are being applied, each setter ends here; saving then would write a
    // half-applied mix, such as the new layout with the old sort.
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
    // With nothing stored for this location, the pane keeps the presentation it has now.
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

// For a virtual pane both places are recorded: the current history entry and the folder shown
// inside the archive or on the server.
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
        // The library is filed under the current history index before the listing starts.
        m_libraryHistory.insert_or_assign(m_history.index(), *snapshot.library());
        refresh(false);
    }
    // Opened last, after the presentation and any library are in place.
    if (snapshot.virtualLocation())
        openVirtual(*snapshot.virtualLocation());
    m_restoringPresentation = false;
}

} // namespace tarnwick::model
