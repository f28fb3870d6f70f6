/*
 * Keeps a path of chosen items and the listed children beside it in step with the pane. A
 * selection cuts the path at the clicked column, writes its position into the pane and may start a
 * listing that adds one column. Pane signals that bring a real difference either empty the path or
 * queue a reload, which lists one folder per step, each answer starting the next, and applies its
 * result only at the end. Since listings answer late, a continuation first checks that its choice
 * or its reload handle is still current.
 */
#include "model/pane/columnslayout.h"

#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/error.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QPointer>


namespace tarnwick::model {

using shared::ListedItem;

namespace {

// The folder holding the item. A server URL with the path /a/b gives /a by URL rules alone; a
// local one goes through the path helpers.
QUrl parentOf(const QUrl& url)
{
    if (!url.isLocalFile())
        return url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
    namespace Paths = platform::Paths;
    return Paths::fileUrl(Paths::parentOf(Paths::trimmed(Paths::localPath(url))));
}

// The name an item with this URL has. Comparing names first spares making
// the URL of every item of a long column.
QString nameOf(const QUrl& url)
{
    namespace Paths = platform::Paths;
    return Paths::lastComponent(Paths::trimmed(url.isLocalFile() ? Paths::localPath(url) : Paths::urlPath(url)));
}

// The second pass finds items whose name differs from the last part of their URL. The result
// points into items and is valid only while that list lives.
const ListedItem* find(const ColumnsLayout::ItemList& items, const QUrl& url)
{
    const QString name = nameOf(url);
    auto found = std::find_if(
        items.begin(), items.end(), [&](const ListedItem& item) { return item.name() == name && item.url() == url; });
    if (found == items.end())
        found = std::find_if(items.begin(), items.end(), [&](const ListedItem& item) { return item.url() == url; });
    return found == items.end() ? nullptr : &*found;
}

// The program's own errors carry a text for the user; others have only what().
QString messageOf(const std::exception& error)
{
    if (const auto* known = dynamic_cast<const platform::Error*>(&error))
        return known->localizedDescription();
    return QString::fromUtf8(error.what());
}

// Shown for a failure that is no std::exception: the second onFailed() handler gets only what the
// first did not take.
const QString unknownFailure = QStringLiteral("The operation couldn’t be completed.");

} // namespace

// One run of reloadColumns(): the path it walks and what it found so far.
struct ColumnsLayout::Reload {
    std::vector<QUrl> choices;
    // The folder of the column selected in at the start; finish() finds that column again by it.
    std::optional<QUrl> directory;
    quint64 selectsAtStart = 0;
    // The column in which the next choice is looked up: first the pane's items, then the children
    // of the folder listed last.
    Column current;
    size_t next = 0;
    std::vector<QUrl> newChoices;
    std::vector<Column> newDescendants;
};

ColumnsLayout::ColumnsLayout(
    std::shared_ptr<PaneViewModel> pane, MainPageViewModel& window, SettingsService& settings, QObject* parent)
    : QObject(parent)
    , m_pane(std::move(pane))
    , m_window(window)
    , m_settings(settings)
{
    PaneViewModel& p = *m_pane;
    // The starting values are taken before connecting, so that a first signal without a real
    // difference causes no reload.
    m_lastLocation = p.presentationLocation();
    m_lastVisible = p.visibleItems();
    m_lastSort = p.sort();
    m_lastAscending = p.ascending();
    m_lastEntries = p.archiveSession().entries();
    m_lastRemote = p.networkSession().items();

    using P = PaneViewModel;
    // These signals also fire for other reasons; locationMaybeChanged() lets only a new location
    // through.
    for (auto signal : {&P::historyChanged, &P::virtualLocationChanged, &P::libraryChanged, &P::changed})
        connect(&p, signal, this, &ColumnsLayout::locationMaybeChanged);
    // Every change of the pane's items that a column can show reaches the
    // visible items, which are compared without a copy of the old list.
    connect(&p, &P::visibleItemsChanged, this, [this] {
        const Column visible = m_pane->visibleItems();
        // Equal pointers settle the usual case cheaply; the lists are compared item by item only
        // when both exist and are different objects.
        if (visible == m_lastVisible || (visible && m_lastVisible && *visible == *m_lastVisible))
            return;
        m_lastVisible = visible;
        scheduleReload();
    });
    connect(&p, &P::sortChanged, this, [this] {
        // exchange() stores the new field and returns the old one, so this compares old with new
        // and updates in one step.
        if (std::exchange(m_lastSort, m_pane->sort()) != m_pane->sort())
            scheduleReload();
    });
    connect(&p, &P::ascendingChanged, this, [this] {
        if (std::exchange(m_lastAscending, m_pane->ascending()) != m_pane->ascending())
            scheduleReload();
    });
    connect(&p.archiveSession(), &ArchiveBrowserSession::changed, this, [this] {
        if (m_pane->archiveSession().entries() == m_lastEntries)
            return;
        m_lastEntries = m_pane->archiveSession().entries();
        scheduleReload();
    });
    connect(&p.networkSession(), &NetworkBrowserSession::changed, this, [this] {
        // The session signals for its password, busy state and more as well; only different items
        // call for a reload.
        if (m_pane->networkSession().items() == m_lastRemote)
            return;
        m_lastRemote = m_pane->networkSession().items();
        scheduleReload();
    });
    // The browser appears with an empty path.
    reset();
}

ColumnsLayout::~ColumnsLayout()
{
    // The next layout lists the pane's own folder: paste, drops and
    // select-all must not keep acting on a column no longer shown.
    m_pane->setColumnItems({});
    m_pane->setColumnDirectory(std::nullopt);
}

void ColumnsLayout::locationMaybeChanged()
{
    // Choices made under the old location mean nothing in the new one, so the path is emptied, not
    // reloaded.
    const std::optional<QUrl> location = m_pane->presentationLocation();
    if (location == m_lastLocation)
        return;
    m_lastLocation = location;
    reset();
}

ColumnsLayout::Column ColumnsLayout::column(int index) const
{
    if (index == 0)
        return m_pane->visibleItems();
    // With two descendants the valid indexes are 0, 1 and 2. Others give null, which callers must
    // expect.
    if (index < 0 || index > int(m_descendants.size()))
        return nullptr;
    return m_descendants[size_t(index - 1)];
}

bool ColumnsLayout::isChosenOnPath(const QUrl& url, int column) const
{
    // With choices A and B but only A's children open, A is marked in column 0 and B is not; B
    // shows as highlighted through the selection.
    return column >= 0 && size_t(column) < m_descendants.size() && size_t(column) < m_choices.size()
        && m_choices[size_t(column)] == url;
}

bool ColumnsLayout::isHighlighted(const QUrl& url, int column) const
{
    return m_pane->selection().contains(url) || isChosenOnPath(url, column);
}

std::optional<ListedItem> ColumnsLayout::previewItem() const
{
    if (m_choices.empty())
        return std::nullopt;
    const QUrl& last = m_choices.back();
    // The last choice is looked up in the columns as they are now, so an item that has gone gives
    // no preview.
    for (int index = 0; index < columnCount(); ++index) {
        const Column items = column(index);
        if (!items)
            continue;
        if (const ListedItem* item = find(*items, last)) {
            if ((item->isDirectory() && !item->isPackage()) || !item->cloud().canPreview())
                return std::nullopt;
            return *item;
        }
    }
    return std::nullopt;
}

void ColumnsLayout::select(const ListedItem& item, int column, std::optional<bool> expandFolder, int clickCount)
{
    // A column equal to the number of descendants is the rightmost one and still valid.
    if (column < 0 || column > int(m_descendants.size()))
        return;
    // Tells a reload now running that the path it copied is out of date; finish() compares the
    // count.
    ++m_selects;
    m_window.setActivePaneID(m_pane->id());
    const QUrl url = item.url();
    // Cuts the path left of the new choice. With choices A, B, C, choosing X in column 1 leaves A,
    // X, and of the descendants only A's children, the column X is in.
    m_choices.resize(std::min(m_choices.size(), size_t(column)));
    m_choices.push_back(url);
    m_descendants.resize(size_t(column));
    // Empty stands for the pane's own items, the first column.
    m_pane->setColumnItems(column == 0 ? ItemList{} : *m_descendants[size_t(column - 1)]);
    m_pane->setColumnDirectory(parentOf(url));
    m_pane->setSelection({url});
    m_error.reset();
    // Signalled before the listing starts, so that the selection shows at once. Until the folder's
    // answer arrives there is one choice more than descendants.
    emit changed();

    if (!item.isDirectory() || item.isPackage())
        return;
    // An explicit wish wins. Without one, and with the preference off, it takes a second click.
    const bool opens = expandFolder.value_or(m_settings.preferences().singleClickColumns || clickCount > 1);
    if (opens)
        open(item, column);
}

void ColumnsLayout::open(const ListedItem& item, int column)
{
    const QUrl url = item.url();
    const QPointer<ColumnsLayout> self(this);
    // If B is chosen in column 0 before A's listing ends, A's answer finds B in its place and is
    // dropped.
    const auto current = [self, column, url] {
        return self && size_t(column) < self->m_choices.size() && self->m_choices[size_t(column)] == url;
    };
    // A failure after the user moved on is as stale as a late success.
    const auto failed = [self, current](const QString& message) {
        if (current())
            self->setError(message);
    };
    // Through the application object: a continuation checks its context on
    // the thread that finished the listing, and a layout closed meanwhile
    // would be posted to after it was freed. The guard is checked here.
    listOrdered(item)
        .then(qApp,
            [self, current, column](const Column& ordered) {
                if (!current())
                    return;
                // Cutting first lets a second answer for the same folder replace its column
                // instead of adding it twice.
                self->m_descendants.resize(std::min(self->m_descendants.size(), size_t(column)));
                self->m_descendants.push_back(ordered);
                emit self->changed();
            })
        .onFailed(qApp, [failed](const std::exception& error) { failed(messageOf(error)); })
        .onFailed(qApp, [failed] { failed(unknownFailure); });
}

QFuture<ColumnsLayout::Column> ColumnsLayout::listOrdered(const ListedItem& folder) const
{
    // The rules are copied before the listing starts, so the ordering on another thread does not
    // read the pane.
    const OrderRules rules = m_pane->orderRules(false);
    return m_pane->children(folder).then(
        [rules](const ItemList& children) { return std::make_shared<const ItemList>(orderItems(children, rules)); });
}

void ColumnsLayout::setError(const std::optional<QString>& error)
{
    m_error = error;
    emit changed();
}

void ColumnsLayout::scheduleReload()
{
    // A new sort field and the new visible items that follow in the same turn thus cause one
    // reload, not two.
    if (m_reloadQueued)
        return;
    m_reloadQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct call of reloadColumns() clears the flag; the queued one then has nothing
            // left to do.
            if (!m_reloadQueued)
                return;
            m_reloadQueued = false;
            reloadColumns();
        },
        Qt::QueuedConnection);
}

void ColumnsLayout::reloadColumns()
{
    m_reloadQueued = false;
    auto reload = std::make_shared<Reload>();
    reload->choices = m_choices;
    reload->directory = m_pane->columnDirectory();
    reload->selectsAtStart = m_selects;
    reload->current = m_pane->visibleItems();
    // Replacing the handle cancels the reload before: its answers find
    // themselves no longer current.
    m_reload = reload;
    // The handle has to be set before this call: with an empty path the walk reaches finish() at
    // once, which ignores a reload that is not current.
    walk(reload);
}

// Each call lists at most one folder. For folders A and B and a file, A is found in the pane's
// items, B in A's children and the file in B's, giving three choices and two descendants. If B has
// gone, the result is A with its children.
void ColumnsLayout::walk(const std::shared_ptr<Reload>& reload)
{
    while (reload->next < reload->choices.size()) {
        const QUrl& url = reload->choices[reload->next];
        const ListedItem* found = reload->current ? find(*reload->current, url) : nullptr;
        if (!found)
            break;
        // Recorded and counted before the listing, so that the continuation goes on with the next
        // choice.
        reload->newChoices.push_back(url);
        ++reload->next;
        // A file or package has no column of its own and ends the path.
        if (!found->isDirectory() || found->isPackage())
            break;
        const QPointer<ColumnsLayout> self(this);
        const auto current = [self, reload] { return self && self->m_reload == reload; };
        const auto failed = [self, current](const QString& message) {
            if (!current())
                return;
            // Nothing of the partial walk applies.
            self->m_reload.reset();
            self->setError(message);
        };
        listOrdered(*found)
            .then(qApp,
                [self, current, reload](const Column& ordered) {
                    if (!current())
                        return;
                    // The children serve twice: as the place to look for the next choice and as a
                    // new column.
                    reload->current = ordered;
                    reload->newDescendants.push_back(ordered);
                    self->walk(reload);
                })
            .onFailed(qApp, [failed](const std::exception& error) { failed(messageOf(error)); })
            .onFailed(qApp, [failed] { failed(unknownFailure); });
        // The answer carries on from here; falling through would finish with half a path.
        return;
    }
    finish(reload);
}

void ColumnsLayout::finish(const std::shared_ptr<Reload>& reload)
{
    if (m_reload != reload)
        return;
    m_reload.reset();
    // A selection made while this reload listed would be undone by the path
    // it copied before: walk again from the path as it is now.
    if (m_selects != reload->selectsAtStart) {
        // The listings just made are discarded, as they follow the old path.
        reloadColumns();
        return;
    }
    m_descendants = std::move(reload->newDescendants);
    m_choices = std::move(reload->newChoices);

    ItemList columnItems;
    // The folder's place in the path is also the index of its children: with choices A and B and
    // directory A, the items are descendant 0. A directory not on the path leaves the list empty,
    // which stands for the pane's own column.
    if (reload->directory) {
        const auto at = std::find(m_choices.begin(), m_choices.end(), *reload->directory);
        const size_t index = size_t(at - m_choices.begin());
        if (at != m_choices.end() && index < m_descendants.size())
            columnItems = *m_descendants[index];
    }
    m_pane->setColumnItems(std::move(columnItems));

    // Collects the selected URLs that some column still holds, so that items gone from the
    // listings drop out of the selection.
    QSet<QUrl> kept;
    const QSet<QUrl>& selection = m_pane->selection();
    if (!selection.isEmpty()) {
        QSet<QString> names;
        for (const QUrl& url : selection)
            names.insert(nameOf(url));
        const auto keep = [&](const ItemList& items) {
            for (const ListedItem& item : items) {
                // Once all selected items are found, the rest of a long column need not be read.
                if (kept.size() == selection.size())
                    return;
                if (!names.contains(item.name()))
                    continue;
                const QUrl url = item.url();
                if (selection.contains(url))
                    kept.insert(url);
            }
        };
        if (const Column visible = m_pane->visibleItems())
            keep(*visible);
        for (const Column& items : m_descendants)
            keep(*items);
    }
    // The pane is told only when something dropped out.
    if (kept != selection)
        m_pane->setSelection(kept);
    if (m_pane->isVirtual())
        m_pane->synchronizeVirtualSelection();
    emit changed();
}

void ColumnsLayout::reset()
{
    // Answers of a running reload no longer match the handle and are dropped. Clearing the choices
    // does the same for a column being opened, whose entry is gone.
    m_reload.reset();
    m_descendants.clear();
    m_choices.clear();
    m_error.reset();
    m_pane->setColumnItems({});
    m_pane->setColumnDirectory(std::nullopt);
    emit changed();
}

} // namespace tarnwick::model
