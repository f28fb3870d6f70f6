// Listing, search, watching and folder sizes of a pane.

#include "model/pane/paneviewmodel.h"

#include "model/pane/panework_p.h"
#include "platform/error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tarnwick::model {

using shared::ListedItem;

namespace {

// Counted from the last change seen: changes at 0, 200 and 400 ms lead to one re-list at 750 ms.
constexpr std::chrono::milliseconds watchDebounce{350};
// Time from the end of one listing to the next while the folder shows cloud items; finishListing
// starts it anew each time.
constexpr std::chrono::milliseconds cloudInterval{4000};
// A big folder reaches the views in batches this far apart.
constexpr qint64 batchIntervalMs = 100;

QThreadPool& modelPool()
{
    // Never destroyed: workers may outlive static destruction.
    static QThreadPool* const pool = [] {
        // Registered once, by the first use of the pool, and only if the application object exists
        // by then. The application's destructor then waits for the workers, which post their
        // results through that object.
        if (QCoreApplication::instance())
            qAddPostRoutine([] { PaneViewModel::waitForWorkers(); });
        return new QThreadPool;
    }();
    return *pool;
}

// Runs fn on the main thread later; fn checks that its pane still lives.
template <typename F>
void onMainThread(F fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// Call with a caught exception, never a null pointer. The handlers are tried in order, so a
// platform::Error gives its localized text before the general what() is considered.
QString messageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const platform::Error& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("The operation couldn’t be completed.");
    }
}

// An already finished future holding the error, so that callers of children() handle a refusal
// just as they handle a failed listing. finish() is needed: a promise destroyed without it cancels
// its future.
QFuture<PaneViewModel::ItemList> failedListing(const QString& message)
{
    QPromise<PaneViewModel::ItemList> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(platform::Error(message)));
    promise.finish();
    return promise.future();
}

} // namespace

// Lists one folder for expansion in place, without touching the pane's own items. Local folders
// are read on a worker, archive folders are answered at once from the entries already in memory,
// and server folders go to the virtualChildren callback. Failures arrive through the future.
QFuture<PaneViewModel::ItemList> PaneViewModel::children(const ListedItem& folder)
{
    const QUrl url = folder.url();
    if (url.isLocalFile()) {
        const bool hidden = m_env.settings->showHidden() || m_env.settings->showDotfiles();
        // A token of its own: cancelWork() does not cancel it, so a re-list of the pane leaves a
        // running expansion alone. The worker gets copies of all it needs and never reaches into
        // the pane.
        const platform::CancelToken token = m_work->children;
        const std::shared_ptr<PaneBackend> backend = m_env.backend;
        QThreadPool* pool = m_env.pool ? m_env.pool : &modelPool();
        // Through a promise, so that the listing's error reaches the caller
        // as the type it was thrown as.
        return QtConcurrent::run(pool, [url, hidden, token, backend](QPromise<ItemList>& promise) {
            try {
                ItemList all;
                backend->listLocations({url}, std::nullopt, hidden, token, [&all](ItemList&& batch) {
                    std::move(batch.begin(), batch.end(), std::back_inserter(all));
                });
                // A cancel that came too late for the listing to notice still ends as an error,
                // not as a list that may be incomplete.
                token.check();
                promise.addResult(std::move(all));
            } catch (...) {
                promise.setException(std::current_exception());
            }
        });
    }
    const QString gone = QStringLiteral("The item is no longer available.");
    // Virtual URLs carry the pane's id as their host, so an item from another pane or an earlier
    // kind of location is refused here.
    if (!isVirtual() || url.host() != m_id.toString(QUuid::WithoutBraces))
        return failedListing(gone);
    if (archiveUrl()) {
        QString inner = url.path();
        while (inner.startsWith(QLatin1Char('/')))
            inner.remove(0, 1);
        // The slash keeps siblings apart: "docs/" matches "docs/a.txt" but not "docs2/a.txt".
        const QString prefix = inner + QLatin1Char('/');
        const auto& entries = m_archiveSession->entries();
        // Archives may lack entries for their folders. A member "a/b.txt" is enough to make "a"
        // known; an empty folder needs its own directory entry. The archive's root, an empty inner
        // path, is refused.
        const bool known = !inner.isEmpty() && std::any_of(entries.begin(), entries.end(), [&](const ArchiveMember& member) {
            return member.path.startsWith(prefix) || (member.directory && member.path == inner);
        });
        if (!known)
            return failedListing(gone);
        return QtFuture::makeReadyFuture(archiveMembersBelow(prefix, QString()));
    }
    if (virtualChildren)
        return virtualChildren(folder);
    return failedListing(QStringLiteral("Connect to the server first."));
}

// Passes the pane's selection to the session behind it, which knows entries by path or name and
// not by URL. An archive session takes whole inner paths; URLs with another host are left out in
// both cases.
void PaneViewModel::synchronizeVirtualSelection()
{
    const QString host = m_id.toString(QUuid::WithoutBraces);
    const auto innerPath = [](const QUrl& url) {
        QString path = url.path();
        while (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        return path;
    };
    if (archiveUrl()) {
        QSet<QString> paths;
        for (const QUrl& url : std::as_const(m_selection))
            if (url.host() == host)
                paths.insert(innerPath(url));
        m_archiveSession->setSelected(paths);
        return;
    }
    if (!isVirtual())
        return;
    // The session names entries of its current folder only.
    QString folder = innerPath(virtualUrl(m_networkSession->path()));
    if (!folder.isEmpty())
        folder += QLatin1Char('/');
    QSet<QString> names;
    // With the folder "srv/data/", the path "srv/data/a.txt" gives "a.txt", while
    // "srv/data/x/b.txt" is skipped for its further slash. At the root the prefix is empty and
    // only top-level names pass.
    for (const QUrl& url : std::as_const(m_selection)) {
        const QString path = innerPath(url);
        if (url.host() == host && path.startsWith(folder) && !path.mid(folder.size()).contains(QLatin1Char('/')))
            names.insert(path.mid(folder.size()));
    }
    m_networkSession->setSelected(names);
}

void PaneViewModel::setQuery(const QString& query)
{
    const bool changed = m_query != query;
    m_query = query;
    emit queryChanged();
    if (archiveUrl())
        m_archiveSession->setSearch(query);
    // Typing ends a recursive search of a local folder: refresh(false) lists the folder itself
    // again and the text becomes a filter. Otherwise the items stay and only what is visible is
    // worked out anew, if the text differs.
    if (m_recursiveSearch)
        refresh(false);
    else if (changed)
        invalidateVisible();
}

void PaneViewModel::refresh(bool search)
{
    relist(search, false);
}

// Returns without waiting for workers. What they still deliver is dropped on the main thread by
// isCurrent() or by the checks in measureNextSize(). With includeRefresh false, a re-list already
// scheduled by a watcher stays due.
void PaneViewModel::cancelWork(bool includeRefresh)
{
    m_work->sizes.cancel();
    m_work->sizesRunning = false;
    if (m_work->cloudTimer)
        m_work->cloudTimer->cancel();
    if (includeRefresh && m_work->refreshTimer)
        m_work->refreshTimer->cancel();
    m_work->load.cancel();
    m_work->loadRunning = false;
    m_work->pending.clear();
}

void PaneViewModel::stopWatchers()
{
    for (const auto& watcher : m_work->watchers)
        watcher->stop();
    m_work->watchers.clear();
}

// A dormant pane starts no local listing. One that is running is cut off and repeated on waking; a
// finished one keeps its items and watchers, and a change reported meanwhile only sets
// m_relistWhenAwake, so many changes cost one re-list.
void PaneViewModel::setDormant(bool dormant)
{
    if (m_dormant == dormant)
        return;
    m_dormant = dormant;
    if (dormant) {
        if (m_work->loadRunning) {
            cancelWork(true);
            stopWatchers();
            m_relistWhenAwake = true;
        }
    } else if (std::exchange(m_relistWhenAwake, false)) {
        // The flag still tells what kind of listing was cut off, so an interrupted recursive
        // search starts again as a search.
        refresh(m_recursiveSearch);
    }
}

// Starts a listing: clears the old work, takes a new generation, then reads the folders on a
// worker that reports back through applyBatch() and then finishListing(), or failListing().
// keepSizes carries measured folder sizes over, for re-lists of the same place. Virtual locations
// only get new reload tokens.
void PaneViewModel::relist(bool search, bool keepSizes)
{
    if (isVirtual()) {
        m_archiveSession->setReloadToken(QUuid::createUuid());
        m_networkSession->setReloadToken(QUuid::createUuid());
        return;
    }
    if (m_dormant) {
        m_relistWhenAwake = true;
        return;
    }
    cancelWork(true);
    stopWatchers();
    // From here on, anything still queued by an earlier listing carries an outdated generation and
    // is ignored.
    m_generation = QUuid::createUuid();
    m_listedFolder.reset();
    setError(std::nullopt);
    setSkipped(0);
    setRecursiveSearch(search);
    // Search results do not belong among the folder's items, so those go at once. A plain re-list
    // keeps the old items on view until the new ones are complete.
    if (search) {
        setItems({});
        setSelection({});
    }
    const std::optional<QUrl> current = m_history.current();
    if (!current) {
        setItems({});
        setLoading(false);
        return;
    }
    setLoading(true);

    const bool hidden = m_env.settings->showHidden() || m_env.settings->showDotfiles();
    const QString text = m_query;
    const std::vector<QUrl> folders = m_library ? m_library->folders : std::vector<QUrl>{*current};
    const bool natural = search && m_env.settings->naturalLanguageSearch();
    // Sizes survive only a re-list of the same folders. A search leaves sizedFolders empty, so the
    // ordinary listing after it differs from it and measures afresh.
    if (!keepSizes || folders != m_work->sizedFolders || search) {
        m_work->knownSizes.clear();
        m_work->sizedFolders = search ? std::vector<QUrl>{} : folders;
    }

    // A cancelled token stays cancelled, so each listing needs a new one; the worker's copy
    // follows a cancel() on this one.
    m_work->load = platform::CancelToken();
    m_work->loadRunning = true;
    // An empty pane fills batch by batch. One that shows items gathers the batches in pending and
    // swaps them in at the end, so that a re-list does not make rows vanish and return.
    m_work->publishBatches = m_items->empty();
    m_work->pending.clear();

    const platform::CancelToken token = m_work->load;
    const QUuid generation = m_generation;
    const QPointer<PaneViewModel> pane(this);
    const std::shared_ptr<PaneBackend> backend = m_env.backend;
    QThreadPool* pool = m_env.pool ? m_env.pool : &modelPool();

    // Captures values only. The pane may be gone before the worker ends, so it is reached through
    // the QPointer, and that is tested on the main thread alone.
    pool->start([=] {
        QElapsedTimer sincePost;
        bool posted = false;
        ItemList collected;
        const auto post = [&](ItemList&& batch) {
            onMainThread([pane, generation, batch = std::move(batch)]() mutable {
                if (pane)
                    pane->applyBatch(generation, std::move(batch));
            });
        };
        const auto sink = [&](ItemList&& batch) {
            if (collected.empty())
                collected = std::move(batch);
            else
                std::move(batch.begin(), batch.end(), std::back_inserter(collected));
            // The first batch goes out at once, later ones at least 100 ms apart. With batches at
            // 0, 40, 90 and 120 ms, the first is posted alone and the other three together at 120
            // ms.
            if (!posted || sincePost.elapsed() >= batchIntervalMs) {
                post(std::move(collected));
                collected = {};
                posted = true;
                sincePost.start();
            }
        };
        try {
            std::int64_t skipped = 0;
            bool done = false;
            if (natural) {
                storage::SearchOptions options;
                options.name = text;
                options.hidden = hidden;
                if (const std::optional<storage::SearchOptions> translated = backend->translate(text, options)) {
                    // translate() takes no token, so a cancel during it is noticed here, before
                    // the search starts.
                    token.check();
                    storage::DirectoryListing listing = backend->search(folders, *translated, token);
                    skipped = listing.skipped;
                    sink(std::move(listing.items));
                    done = true;
                }
            }
            if (!done)
                skipped = backend->listLocations(
                    folders, search ? std::optional<QString>(text) : std::nullopt, hidden, token, sink);
            // The rest held back by the interval must be posted before finishListing: queued calls
            // run in the order posted, and batches arriving after it would be refused.
            if (!collected.empty())
                post(std::move(collected));
            onMainThread([pane, generation, skipped, search] {
                if (pane)
                    pane->finishListing(generation, skipped, search);
            });
        } catch (...) {
            // A cancelled listing can end here too, but its message is never shown, since
            // isCurrent() fails once the token is cancelled.
            const QString message = messageOf(std::current_exception());
            onMainThread([pane, generation, message] {
                if (pane)
                    pane->failListing(generation, message);
            });
        }
    });
}

// Keeps the items shown so far. finishListing() will not run for this listing, so no watchers,
// cloud timer or size measuring follow until the next one.
void PaneViewModel::stopLoading()
{
    m_work->load.cancel();
    m_work->loadRunning = false;
    m_work->pending.clear();
    setLoading(false);
}

// The generation rules out an older listing, loadRunning one that has already finished or failed,
// and the token one that was stopped. Every result of a listing passes this test before it changes
// the pane.
bool PaneViewModel::isCurrent(const QUuid& generation) const
{
    return generation == m_generation && m_work->loadRunning && !m_work->load.isCancelled();
}

void PaneViewModel::applyBatch(const QUuid& generation, ItemList batch)
{
    if (!isCurrent(generation) || batch.empty())
        return;
    // Puts sizes measured before the re-list back on the new records, so that they do not
    // disappear until measured again.
    if (!m_work->knownSizes.isEmpty())
        for (ListedItem& item : batch) {
            if (!item.isBrowsable())
                continue;
            const auto known = m_work->knownSizes.constFind(item.url());
            if (known != m_work->knownSizes.constEnd()) {
                item.setSize(*known);
                item.setDirectorySizeCalculated(true);
            }
        }
    if (!m_work->publishBatches) {
        std::move(batch.begin(), batch.end(), std::back_inserter(m_work->pending));
        return;
    }
    ItemList& items = mutableItems();
    m_work->indexOf.clear();
    // Views are told of the new rows alone: 500 items and a batch of 200 give itemsAppended(500,
    // 200). itemsEpoch is not raised, as the earlier rows keep their place and content.
    const int first = int(items.size());
    std::move(batch.begin(), batch.end(), std::back_inserter(items));
    emit itemsAppended(first, int(items.size()) - first);
    invalidateVisible();
}

// Completes a listing. The items must be in place first, because the selection, the size queue and
// the cloud check are all taken from them.
void PaneViewModel::finishListing(const QUuid& generation, std::int64_t skipped, bool search)
{
    if (!isCurrent(generation))
        return;
    m_work->loadRunning = false;
    if (!m_work->publishBatches)
        setItems(std::move(m_work->pending));
    m_work->pending = {};
    setSkipped(skipped);
    setLoading(false);

    m_work->indexOf.clear();
    const ItemList& items = *m_items;

    // Selected items that have vanished are dropped. Those found in m_columnItems stay, though the
    // listing itself does not contain them.
    QSet<QUrl> kept;
    for (const QUrl& url : std::as_const(m_selection)) {
        if (indexOfItem(url)
            || std::any_of(
                m_columnItems.begin(), m_columnItems.end(), [&](const ListedItem& item) { return item.url() == url; }))
            kept.insert(url);
    }
    setSelection(kept);
    // A selection asked for in advance replaces the kept one if its item was listed. The request
    // lasts for one listing, found or not.
    if (m_selectionAfterLoad && indexOfItem(*m_selectionAfterLoad)) {
        setSelection({*m_selectionAfterLoad});
        setFocusedItemUrl(m_selectionAfterLoad);
    }
    m_selectionAfterLoad.reset();

    if (m_env.settings->calculateFolderSizes()) {
        m_work->sizeQueue.clear();
        // After a re-list that kept its sizes only folders without one are queued, so a change in
        // a big folder does not measure every subfolder again.
        for (const ListedItem& item : items)
            if (item.isBrowsable() && (m_work->knownSizes.isEmpty() || !m_work->knownSizes.contains(item.url())))
                m_work->sizeQueue.push_back(item.url());
        m_work->sizeNext = 0;
        m_work->sizes = platform::CancelToken();
        m_work->sizesRunning = true;
        measureNextSize(generation);
    }

    // Search results are a snapshot: they are not watched, not polled for cloud changes and not
    // recorded as the listed folder.
    if (search)
        return;
    if (!m_library)
        m_listedFolder = m_history.current();
    const bool cloud
        = std::any_of(items.begin(), items.end(), [](const ListedItem& item) { return item.cloud().isCloud(); });
    // Listing again is how changed cloud states reach the pane. The handle is kept in m_work
    // because dropping it would cancel the timer.
    if (cloud) {
        const QPointer<PaneViewModel> pane(this);
        m_work->cloudTimer = m_env.timers->start(cloudInterval, [pane] {
            if (pane)
                pane->relist(false, true);
        });
    }
    const std::vector<QUrl> folders = m_library ? m_library->folders : std::vector<QUrl>{*m_history.current()};
    for (const QUrl& folder : folders) {
        auto watcher = std::make_unique<storage::DirectoryWatcher>();
        const QPointer<PaneViewModel> pane(this);
        watcher->watch(folder, [pane] {
            if (pane)
                pane->scheduleRefresh();
        });
        m_work->watchers.push_back(std::move(watcher));
    }
}

// Leaves the pane empty with the message. As relist() stopped the watchers, nothing starts another
// attempt by itself.
void PaneViewModel::failListing(const QUuid& generation, const QString& message)
{
    if (!isCurrent(generation))
        return;
    m_work->loadRunning = false;
    m_work->pending = {};
    setItems({});
    setLoading(false);
    setError(message);
}

// Measures one folder at a time: each result, back on the main thread, starts the next, so a pane
// never fills the pool with size work. The chain ends when the queue is used up, or on a cancel or
// a new generation.
void PaneViewModel::measureNextSize(const QUuid& generation)
{
    Work& work = *m_work;
    if (!work.sizesRunning || work.sizes.isCancelled() || generation != m_generation)
        return;
    if (work.sizeNext >= work.sizeQueue.size()) {
        work.sizesRunning = false;
        return;
    }
    const QUrl folder = work.sizeQueue[work.sizeNext++];
    const platform::CancelToken token = work.sizes;
    const QPointer<PaneViewModel> pane(this);
    const std::shared_ptr<PaneBackend> backend = m_env.backend;
    QThreadPool* pool = m_env.pool ? m_env.pool : &modelPool();
    pool->start([=] {
        std::optional<std::int64_t> total;
        try {
            // A folder that cannot be measured leaves total empty; it is shown without a size and
            // the chain goes on.
            total = backend->directorySize(folder, token);
        } catch (...) {
        }
        onMainThread([pane, generation, token, folder, total] {
            if (!pane || token.isCancelled() || generation != pane->m_generation)
                return;
            if (total)
                pane->applyFolderSize(folder, *total);
            pane->measureNextSize(generation);
        });
    });
}

void PaneViewModel::applyFolderSize(const QUrl& folder, std::int64_t total)
{
    // Remembered even if the item is no longer listed, for the batches of a later re-list.
    m_work->knownSizes.insert(folder, total);
    const std::optional<int> found = indexOfItem(folder);
    if (!found)
        return;
    ++m_work->itemsEpoch;
    // mutableItems() may swap in a copy of the list, but positions stay the same, so the index
    // found before still holds.
    ListedItem& item = mutableItems()[size_t(*found)];
    item.setSize(total);
    item.setDirectorySizeCalculated(true);
    emit itemChanged(*found);
    invalidateVisible();
}

// The index is right only as long as the rows keep their places. Code that adds, removes or
// replaces items must clear indexOf, as setItems() and applyBatch() do; changing a record's size
// need not.
std::optional<int> PaneViewModel::indexOfItem(const QUrl& url) const
{
    // Made on first use: URLs are built on demand, and most listings are
    // never searched by one.
    QHash<QUrl, int>& index = m_work->indexOf;
    const ItemList& items = *m_items;
    if (index.isEmpty() && !items.empty()) {
        index.reserve(qsizetype(items.size()));
        for (int i = 0; i < int(items.size()); ++i)
            index.insert(items[size_t(i)].url(), i);
    }
    const auto found = index.constFind(url);
    if (found == index.constEnd())
        return std::nullopt;
    return *found;
}

void PaneViewModel::scheduleRefresh()
{
    if (m_work->refreshTimer)
        m_work->refreshTimer->cancel();
    const QPointer<PaneViewModel> pane(this);
    m_work->refreshTimer = m_env.timers->start(watchDebounce, [pane] {
        if (pane)
            pane->relist(false, true);
    });
}

// Copy on write: anyone else holding the shared list keeps it unchanged while the pane edits its
// own copy. Call this before each edit and do not keep the reference, since setItems() replaces
// the list.
PaneViewModel::ItemList& PaneViewModel::mutableItems()
{
    if (m_items.use_count() > 1)
        m_items = std::make_shared<ItemList>(*m_items);
    return *m_items;
}

void PaneViewModel::setItems(ItemList items)
{
    m_items = std::make_shared<ItemList>(std::move(items));
    // Epoch and index are brought up to date before the signal, so receivers that look items up at
    // once get the new rows.
    ++m_work->itemsEpoch;
    m_work->indexOf.clear();
    emit itemsReset();
    invalidateVisible();
}

// Emits even if the value is the same, as do the setters below; receivers must cope with repeated
// signals.
void PaneViewModel::setLoading(bool loading)
{
    m_loading = loading;
    emit loadingChanged();
}

void PaneViewModel::setError(const std::optional<QString>& error)
{
    m_error = error;
    emit errorChanged();
}

void PaneViewModel::setSkipped(std::int64_t skipped)
{
    m_skipped = skipped;
    emit skippedChanged();
}

void PaneViewModel::setRecursiveSearch(bool recursive)
{
    m_recursiveSearch = recursive;
    emit recursiveSearchChanged();
}

bool PaneViewModel::waitForWorkers(int timeoutMs)
{
    // Stored first so that both waits run even if this one times out. Each has the full timeout:
    // 5000 can take up to 10 seconds. A pool given through PaneEnvironment is not waited for.
    const bool listed = modelPool().waitForDone(timeoutMs);
    return detail::waitForOrdering(timeoutMs) && listed;
}

} // namespace tarnwick::model
