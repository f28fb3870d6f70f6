/*
 * Runs one window: its tabs and panes, its operation queue, its flags and the session stored for
 * the next start. The constructor restores the tabs, chooses the selected one and then binds the
 * panes, whose signals from then on reach the view as changed() and, where the stored session is
 * concerned, start the save timer. Edits of the tab list change the list and the selection first,
 * emit the signals next, and bind and save last. Jobs pass to the queue; perform() and queueJob()
 * attach the pane active at the time of the call.
 */
#include "model/window/mainpageviewmodel.h"

#include "archive/workfolder.h"

#include "model/transfer/clipboardstaging.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "model/trash/trashregistry.h"
#include "model/queue/undojournal.h"
#include "model/window/volumes.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/sandbox.h"
#include "platform/serialexecutor.h"
#include "platform/userdefaults.h"
#include "storage/storageservice.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent>

#include <atomic>

namespace tarnwick::model {

namespace {

using shared::TabSnapshot;

const QString sessionTabsKey = QStringLiteral("sessionTabs");
const QString sessionTabsV2Key = QStringLiteral("sessionTabsV2");
const QString detailsPaneKey = QStringLiteral("detailsPaneVisible");
const QString sessionSelectedTabKey = QStringLiteral("sessionSelectedTab");

std::optional<QUrl> locationOfPath(const QString& path)
{
    // An empty path stands for a tab that shows no folder, which is how saveSession() writes one.
    if (path.isEmpty())
        return std::nullopt;
    return platform::Paths::fileUrl(path);
}

// The stored tab paths, or nothing when the value is not a list of texts.
std::optional<QStringList> storedPaths(const platform::UserDefaults& defaults)
{
    const auto list = defaults.array(sessionTabsKey);
    if (!list)
        return std::nullopt;
    QStringList paths;
    for (const auto& value : *list) {
        // One value of another type rejects the whole list: a shortened one would pass for a
        // complete session and be saved over the stored one.
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
        paths << value.toString();
    }
    return paths;
}

} // namespace

WindowEnvironment WindowEnvironment::standard(WindowServices services)
{
    // Settings, journal, trash, storage and defaults are addresses of objects shared by the
    // process, so windows made this way see the same ones. The window does not own them, and they
    // must outlive it.
    WindowEnvironment environment;
    environment.settings = &SettingsService::shared();
    environment.journal = &UndoJournal::shared();
    environment.trash = &TrashRegistry::shared();
    environment.storage = &storage::StorageService::shared();
    environment.defaults = &platform::UserDefaults::standard();
    environment.services = std::move(services);
    environment.makePane
        = [](const std::optional<QUrl>& location) { return std::make_shared<PaneViewModel>(location); };
    environment.mountedVolumes = &Volumes::mounted;
    environment.volumeMonitor = VolumeMonitor::system();
    return environment;
}

MainPageViewModel::MainPageViewModel(
    std::optional<QUrl> initialLocation, WindowEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    // The queue is built from m_env, so that must be filled by now. Journal and storage are
    // dereferenced here, as settings and defaults are later, without a check; the trash, the
    // pasteboard, the pool, the volume monitor and the volume function may be absent.
    m_queue = std::make_unique<OperationQueue>(
        static_cast<OperationQueueHost&>(*this), *m_env.journal, *m_env.storage, m_env.services.dialogs);
    connect(m_queue.get(), &OperationQueue::changed, this, [this] {
        emit operationsChanged();
        emit changed();
    });
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(m_env.saveDelay);
    connect(&m_saveTimer, &QTimer::timeout, this, &MainPageViewModel::saveSession);
    // A message reports one moment ("3 item(s) completed"); it does not
    // stay for the rest of the session.
    m_statusTimer.setSingleShot(true);
    m_statusTimer.setInterval(m_env.statusDuration);
    // Clearing goes through the same setter, which stops the timer and tells the view.
    connect(&m_statusTimer, &QTimer::timeout, this, [this] { setStatusMessage(QString()); });

    // Staging folders a week old go, at every new window and hourly while
    // it is open, with the work folders of a process that was killed; off
    // the main thread, since a killed edit may have left a whole archive's
    // contents to remove.
    const auto sweep = [pasteboard = m_env.services.pasteboard, pool = m_env.pool] {
        // The pasteboard is read here, before the job starts, and the job gets its own list of
        // URLs. Neither lambda captures the window, so a sweep still running when the window
        // closes refers to nothing of it.
        auto held = pasteboard ? pasteboard->fileUrls() : std::vector<QUrl>();
        (void)QtConcurrent::run(pool ? pool : platform::workPool(), [held = std::move(held)] {
            ClipboardStaging::cleanExpired(held);
            archive::WorkFolder::sweepAbandoned();
        });
    };
    sweep();
    m_stagingSweep.setInterval(std::chrono::hours(1));
    connect(&m_stagingSweep, &QTimer::timeout, this, sweep);
    m_stagingSweep.start();

    m_showInfo = m_env.defaults->boolean(detailsPaneKey).value_or(true);
    // At least one tab exists after this, and the index returned lies within the list, so the
    // lookups below need no check.
    const std::size_t selected = restoreSession(std::move(initialLocation));
    m_selectedTab = m_tabs[selected].id;
    m_activePaneID = m_tabs[selected].primary->id();
    // Restored tabs behind the selected one list their folders when shown.
    for (std::size_t index = 0; index < m_tabs.size(); ++index)
        for (const auto& pane : {m_tabs[index].primary, m_tabs[index].secondary})
            if (pane && index != selected)
                pane->setDormant(true);
    // Connected before any outside receiver can be, and slots run in the order of connection, so
    // the panes of the newly selected tab are awake before the view reacts to the signal.
    connect(this, &MainPageViewModel::selectedTabChanged, this, [this] {
        for (const auto& pane : {currentTab().primary, currentTab().secondary})
            if (pane)
                pane->setDormant(false);
    });
    // Binding also saves the session, which writes the index of the selected tab, so the selection
    // must be set before. For a damaged session this first save writes no tabs and only notes the
    // state to compare with.
    bindPanes();
    refreshVolumes();
    announceMissingSandbox();
    if (m_env.volumeMonitor)
        connect(m_env.volumeMonitor.get(), &VolumeMonitor::changed, this, &MainPageViewModel::refreshVolumes);
}

MainPageViewModel::~MainPageViewModel()
{
    // A queued job may keep a pane alive past the window. Its signals and its callback are cut
    // here, before the members are destroyed, so that nothing reaches a window half taken down.
    for (const auto& connection : m_bindings)
        disconnect(connection);
    for (const auto& tab : m_tabs) {
        for (const auto& pane : {tab.primary, tab.secondary})
            if (pane)
                pane->onNavigate = nullptr;
    }
}

std::shared_ptr<PaneViewModel> MainPageViewModel::makePane(const std::optional<QUrl>& location) const
{
    return m_env.makePane(location);
}

std::shared_ptr<PaneViewModel> MainPageViewModel::restoredPane(const shared::PaneSnapshot& snapshot) const
{
    auto pane = makePane(snapshot.location());
    pane->restore(snapshot);
    return pane;
}

ExplorerTab MainPageViewModel::tabFrom(const TabSnapshot& snapshot) const
{
    ExplorerTab tab;
    tab.primary = restoredPane(snapshot.primary());
    if (snapshot.secondary())
        tab.secondary = restoredPane(*snapshot.secondary());
    tab.verticalSplit = snapshot.appliedVerticalSplit();
    return tab;
}

TabSnapshot MainPageViewModel::snapshotOf(const ExplorerTab& tab) const
{
    return TabSnapshot(tab.primary->snapshot(), tab.secondary ? std::optional(tab.secondary->snapshot()) : std::nullopt,
        tab.verticalSplit);
}

std::size_t MainPageViewModel::restoreSession(std::optional<QUrl> initialLocation)
{
    const auto& preferences = m_env.settings->preferences();
    // The first source that applies decides: a given location, the stored session when restoring
    // is on, the startup pages, and otherwise one tab without a folder.
    const bool restore = !initialLocation && m_env.settings->restoreTabs();
    bool damaged = false;
    QStringList paths;
    if (initialLocation) {
        paths << platform::Paths::localPath(*initialLocation);
    } else if (restore) {
        const auto stored = storedPaths(*m_env.defaults);
        // Only a value that is present but unreadable counts as damage; a missing one is an
        // ordinary first start. That start gets a single empty path, so the startup pages are not
        // used while restoring is on.
        damaged = m_env.defaults->contains(sessionTabsKey) && !stored;
        paths = stored.value_or(QStringList{QString()});
    } else if (!preferences.startupPages.isEmpty()) {
        paths = preferences.startupPages;
    }
    if (paths.isEmpty())
        paths << QString();
    paths = paths.mid(0, tabLimit);

    // The stored snapshots, when readable, replace the plain paths.
    std::vector<TabSnapshot> snapshots;
    // Unreadable snapshots fall back to the plain paths read above and mark the session damaged. A
    // readable but empty list falls back as well, without counting as damage.
    if (restore && m_env.defaults->contains(sessionTabsV2Key)) {
        try {
            const auto data = m_env.defaults->data(sessionTabsV2Key);
            if (!data)
                throw platform::DecodingError(QStringLiteral("not data"));
            snapshots = platform::decodeBytes<std::vector<TabSnapshot>>(*data);
        } catch (const std::exception&) {
            damaged = true;
        }
        if (snapshots.size() > std::size_t(tabLimit))
            snapshots.erase(snapshots.begin() + tabLimit, snapshots.end());
    }
    if (!snapshots.empty()) {
        for (const auto& snapshot : snapshots)
            m_tabs.push_back(tabFrom(snapshot));
    } else {
        for (const auto& path : paths) {
            ExplorerTab tab;
            // A given location is passed on as it stands; the way through a path and back would
            // turn it into a file URL.
            tab.primary = makePane(initialLocation && paths.size() == 1 ? initialLocation : locationOfPath(path));
            m_tabs.push_back(std::move(tab));
        }
    }
    // A stored session that could not be read stays as it is until the
    // window differs from what was restored.
    m_holdStoredSession = damaged;
    // The tab that was selected when the session was last saved.
    const qint64 selected = restore && !damaged ? m_env.defaults->integer(sessionSelectedTabKey).value_or(0) : 0;
    return selected > 0 && selected < qint64(m_tabs.size()) ? std::size_t(selected) : 0;
}

void MainPageViewModel::shutDown(ExplorerTab& tab)
{
    for (const auto& pane : {tab.primary, tab.secondary}) {
        if (!pane)
            continue;
        // The callback goes first, so that nothing shutdown() sets off can save the session or
        // remember a folder while the tab is being closed.
        pane->onNavigate = nullptr;
        pane->shutdown();
    }
}

void MainPageViewModel::bindPanes()
{
    // The old connections are dropped before new ones are made; otherwise a pane bound twice would
    // deliver each signal twice. This also releases panes that have left the list since the last
    // call.
    for (const auto& connection : m_bindings)
        disconnect(connection);
    m_bindings.clear();
    m_bindings.push_back(connect(m_env.journal, &UndoJournal::changed, this, &MainPageViewModel::changed));
    for (const auto& tab : m_tabs)
        bindTab(tab);
    saveSession();
}

void MainPageViewModel::bindTab(const ExplorerTab& tab)
{
    // The callback below is stored in the pane, which can outlive the window, hence the guard. The
    // connections need none: Qt drops them with their receiver.
    QPointer self(this);
    for (const auto& pane : {tab.primary, tab.secondary}) {
        if (!pane)
            continue;
        auto* p = pane.get();
        auto republish = [this] { emit changed(); };
        auto republishAndSave = [this] {
            emit changed();
            scheduleSave();
        };
        // These signals only redraw the window. Those in the next list also schedule a save, so a
        // signal for something the snapshot stores belongs there.
        for (auto signal : {&PaneViewModel::changed, &PaneViewModel::visibleItemsChanged,
                 &PaneViewModel::selectionChanged, &PaneViewModel::loadingChanged, &PaneViewModel::errorChanged,
                 &PaneViewModel::itemsReset, &PaneViewModel::queryChanged, &PaneViewModel::columnItemsChanged,
                 &PaneViewModel::recursiveSearchChanged})
            m_bindings.push_back(connect(p, signal, this, republish));
        for (auto signal : {&PaneViewModel::virtualLocationChanged, &PaneViewModel::historyChanged,
                 &PaneViewModel::libraryChanged, &PaneViewModel::layoutChanged, &PaneViewModel::sortChanged,
                 &PaneViewModel::ascendingChanged, &PaneViewModel::groupChanged,
                 &PaneViewModel::groupAscendingChanged, &PaneViewModel::groupDateUnitChanged})
            m_bindings.push_back(connect(p, signal, this, republishAndSave));
        m_bindings.push_back(
            connect(&p->archiveSession(), &ArchiveBrowserSession::changed, this, [this] { scheduleSave(); }));
        m_bindings.push_back(connect(&p->networkSession(), &NetworkBrowserSession::changed, this, republishAndSave));
        pane->onNavigate = [self](const std::optional<QUrl>& location) {
            if (!self)
                return;
            // Going to no folder leaves nothing to remember, but the session is still saved, and
            // at once instead of after the delay.
            if (location)
                self->m_env.settings->remember(*location);
            self->saveSession();
        };
    }
}

void MainPageViewModel::scheduleSave()
{
    // Starting a running timer starts it over, so a burst of changes is written once, saveDelay
    // after the last of them.
    m_saveTimer.start();
}

void MainPageViewModel::saveSelectedTab()
{
    const auto found = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const auto& tab) { return tab.id == m_selectedTab; });
    // When the selected id is not in the list, the stored position stays as it was.
    if (found != m_tabs.end())
        m_env.defaults->set(sessionSelectedTabKey, qint64(found - m_tabs.begin()));
}

void MainPageViewModel::saveSession()
{
    // This call writes whatever a pending timer would have written, so the timer has nothing left
    // to do.
    m_saveTimer.stop();
    saveSelectedTab();
    QVariantList paths;
    QByteArray pathText;
    std::vector<TabSnapshot> snapshots;
    for (const auto& tab : m_tabs) {
        const auto& current = tab.primary->history().current();
        paths << (current ? platform::Paths::localPath(*current) : QString());
        // A path can't contain a zero byte, so ending each with one keeps different lists apart:
        // "a", "bc" and "ab", "c" would otherwise both read "abc".
        pathText += platform::Paths::encode(paths.back().toString()) + '\0';
        snapshots.push_back(snapshotOf(tab));
    }
    std::optional<QByteArray> encoded;
    try {
        encoded = platform::encodeBytes(snapshots);
    } catch (const std::exception&) {
    }
    // Protects a stored session that could not be read. The first call, made while the window is
    // constructed, records the restored state and returns; later calls return as long as the state
    // is the same. The first difference, such as another folder in a tab, ends the hold for good,
    // and from then on the tabs are written normally.
    if (m_holdStoredSession) {
        const QByteArray now = encoded.value_or(QByteArray()) + '\0' + pathText;
        if (!m_restoredSession) {
            m_restoredSession = now;
            return;
        }
        if (now == *m_restoredSession)
            return;
        m_holdStoredSession = false;
    }
    m_env.defaults->set(sessionTabsKey, paths);
    // If encoding failed, the older snapshots must go: restoreSession() prefers them to the paths
    // and would bring back an outdated session.
    if (encoded)
        m_env.defaults->set(sessionTabsV2Key, *encoded);
    else
        m_env.defaults->remove(sessionTabsV2Key);
}

// ---- tabs ----

ExplorerTab* MainPageViewModel::findTab(const QUuid& id)
{
    auto found = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const auto& tab) { return tab.id == id; });
    // The pointer leads into m_tabs and is good only until a tab is added, removed or moved.
    return found == m_tabs.end() ? nullptr : &*found;
}

const ExplorerTab& MainPageViewModel::currentTab() const
{
    auto found = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const auto& tab) { return tab.id == m_selectedTab; });
    // An unknown selection falls back to the first tab, so the list must not be empty here.
    return found == m_tabs.end() ? m_tabs.front() : *found;
}

PaneViewModel& MainPageViewModel::activePane() const
{
    return *activePaneShared();
}

std::shared_ptr<PaneViewModel> MainPageViewModel::activePaneShared() const
{
    const auto& tab = currentTab();
    // Only the second pane is compared; any other id, even that of a pane already gone, gives the
    // primary, which every tab has.
    if (tab.secondary && tab.secondary->id() == m_activePaneID)
        return tab.secondary;
    return tab.primary;
}

void MainPageViewModel::setActivePaneID(const QUuid& id)
{
    if (m_activePaneID == id)
        return;
    m_activePaneID = id;
    emit activePaneChanged();
    emit changed();
}

void MainPageViewModel::newTab(const std::optional<QUrl>& location, std::optional<bool> activate)
{
    const auto& preferences = m_env.settings->preferences();
    ExplorerTab tab;
    tab.primary = makePane(location);
    if (preferences.newTabsDualPane) {
        tab.secondary = makePane(location);
        tab.verticalSplit = preferences.newTabsVerticalSplit;
    }
    m_tabs.push_back(tab);
    // The only tab is selected whatever the caller or the preference says: after the last tab was
    // closed, the selected id belongs to none.
    if (activate.value_or(preferences.switchToNewTab) || m_tabs.size() == 1) {
        m_selectedTab = tab.id;
        m_activePaneID = tab.primary->id();
        emit selectedTabChanged();
        emit activePaneChanged();
    }
    emit tabsChanged();
    emit changed();
    // Only the new panes are bound and the session, which lists every tab,
    // is written a moment later: a tab costs the same however many exist.
    bindTab(tab);
    scheduleSave();
}

void MainPageViewModel::newTab(const TabSnapshot& snapshot)
{
    // Unlike a tab opened by location, one made from a snapshot is selected without asking the
    // preference.
    ExplorerTab tab = tabFrom(snapshot);
    m_tabs.push_back(tab);
    m_selectedTab = tab.id;
    m_activePaneID = tab.primary->id();
    emit tabsChanged();
    emit selectedTabChanged();
    emit activePaneChanged();
    emit changed();
    bindTab(tab);
    scheduleSave();
}

void MainPageViewModel::reopenClosedTab()
{
    if (m_closedTabs.empty())
        return;
    // The tab closed last comes back first. It is rebuilt from its snapshot under a new id, so an
    // id kept from before the closing no longer finds it.
    auto snapshot = m_closedTabs.back();
    m_closedTabs.pop_back();
    newTab(snapshot);
}

void MainPageViewModel::closeTab(const QUuid& id)
{
    auto found = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const auto& tab) { return tab.id == id; });
    if (found == m_tabs.end())
        return;
    // Position, selection and snapshot are taken while the iterator is valid and the panes still
    // run; shutting down and erasing come after.
    const auto index = std::size_t(found - m_tabs.begin());
    const bool wasSelected = found->id == m_selectedTab;
    m_closedTabs.push_back(snapshotOf(*found));
    shutDown(*found);
    m_tabs.erase(found);
    // The neighbour is chosen after the removal, so the position saved for it fits the shorter
    // list. Of three tabs, closing the middle one selects the old third, now at 1; closing the
    // third selects min(2, 1) = 1, the new last.
    if (!m_tabs.empty() && wasSelected)
        selectTab(m_tabs[std::min(index, m_tabs.size() - 1)].id);
    emit tabsChanged();
    if (m_tabs.empty()) {
        // newTab() selects and binds the replacement, emits the signals and schedules the save, so
        // the rest is skipped.
        newTab();
        return;
    }
    emit changed();
    bindPanes();
}

bool MainPageViewModel::openInStartTab(const QUrl& folder)
{
    // Reuses the window's only tab if it was never used: not split, no folder shown, and no
    // history in either direction. A tab that went back to the start from a folder can still go
    // forward and is left alone. False means that nothing was done.
    if (m_tabs.size() != 1 || m_tabs.front().secondary)
        return false;
    PaneViewModel& pane = *m_tabs.front().primary;
    if (pane.history().current() || pane.history().canGoBack() || pane.history().canGoForward())
        return false;
    pane.navigate(folder);
    return true;
}

void MainPageViewModel::selectTab(const QUuid& id)
{
    m_selectedTab = id;
    // The primary pane becomes active even if the second one was when the tab was last shown. An
    // id that is not in the list makes currentTab() fall back to the first tab.
    m_activePaneID = currentTab().primary->id();
    // The selection alone is kept for the next start; the tabs are saved
    // as they change.
    saveSelectedTab();
    emit selectedTabChanged();
    emit activePaneChanged();
    emit changed();
}

void MainPageViewModel::moveTab(const QUuid& id, const QUuid& before)
{
    if (id == before)
        return;
    auto found = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const auto& tab) { return tab.id == id; });
    if (found == m_tabs.end())
        return;
    ExplorerTab moved = *found;
    m_tabs.erase(found);
    // The target is looked up after the removal, which makes earlier iterators invalid. Moving A
    // before C in A, B, C gives B, A, C; a target that is not found means the end of the list.
    auto target = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const auto& tab) { return tab.id == before; });
    m_tabs.insert(target, std::move(moved));
    emit tabsChanged();
    emit changed();
    saveSession();
}

void MainPageViewModel::nextTab(int step)
{
    auto found = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const auto& tab) { return tab.id == m_selectedTab; });
    if (found == m_tabs.end())
        return;
    const int count = int(m_tabs.size());
    const int index = int(found - m_tabs.begin());
    // The remainder keeps the sign of a negative number in C++, so count is added and the
    // remainder taken again. Step -1 from the first of 3 tabs: -1 % 3 = -1, plus 3 is 2, the last
    // tab.
    selectTab(m_tabs[std::size_t(((index + step) % count + count) % count)].id);
}

void MainPageViewModel::toggleSplit()
{
    ExplorerTab* tab = findTab(m_selectedTab);
    if (!tab)
        return;
    if (tab->secondary) {
        tab->secondary->onNavigate = nullptr;
        // Others may still hold this pane, so dropping the pointer alone might not end it; it is
        // shut down explicitly.
        tab->secondary->shutdown();
        tab->secondary.reset();
    } else {
        // The tab has no second pane here, so the active one is the primary, and the new pane
        // starts as a copy of its state.
        tab->secondary = restoredPane(activePane().snapshot());
    }
    m_activePaneID = tab->primary->id();
    emit tabsChanged();
    emit activePaneChanged();
    emit changed();
    bindPanes();
}

void MainPageViewModel::arrangePanes(bool vertical)
{
    // An unsplit tab is split first; one already split keeps both panes and only changes
    // direction.
    if (!currentTab().secondary)
        toggleSplit();
    if (ExplorerTab* tab = findTab(m_selectedTab))
        tab->verticalSplit = vertical;
    emit tabsChanged();
    emit changed();
    saveSession();
}

void MainPageViewModel::focusOtherPane()
{
    const auto& tab = currentTab();
    if (!tab.secondary)
        return;
    setActivePaneID(m_activePaneID == tab.secondary->id() ? tab.primary->id() : tab.secondary->id());
}

void MainPageViewModel::openOtherPane(const QUrl& url)
{
    if (!currentTab().secondary)
        toggleSplit();
    const auto& tab = currentTab();
    // Chosen after a possible split, which makes the primary active, so the target is then the new
    // second pane. The shared copy keeps the pane alive while it navigates.
    const auto target = activePaneShared() == tab.primary ? tab.secondary : tab.primary;
    target->navigate(url);
    setActivePaneID(target->id());
}

void MainPageViewModel::refreshAll()
{
    for (const auto& tab : m_tabs) {
        tab.primary->refresh(false);
        if (tab.secondary)
            tab.secondary->refresh(false);
    }
}

// ---- volumes and flags ----

void MainPageViewModel::refreshVolumes()
{
    std::vector<QUrl> volumes = m_env.mountedVolumes ? m_env.mountedVolumes() : std::vector<QUrl>{};
    // The root is put in front when the system's list lacks it, so the volumes are never empty,
    // even without a volume function.
    const bool hasRoot = std::any_of(
        volumes.begin(), volumes.end(), [](const QUrl& url) { return url.path() == QStringLiteral("/"); });
    if (!hasRoot)
        volumes.insert(volumes.begin(), platform::Paths::fileUrl(QStringLiteral("/")));
    m_volumes = std::move(volumes);
    emit volumesChanged();
    emit changed();
}

void MainPageViewModel::setShowInfo(bool show)
{
    m_showInfo = show;
    m_env.defaults->set(detailsPaneKey, show);
    emit flagsChanged();
    emit changed();
}

void MainPageViewModel::setShowSettings(bool show)
{
    m_showSettings = show;
    emit flagsChanged();
    emit changed();
}

void MainPageViewModel::setShowAccessSetup(bool show)
{
    m_showAccessSetup = show;
    emit flagsChanged();
    emit changed();
}

void MainPageViewModel::setTool(const std::optional<ToolRequest>& tool)
{
    m_tool = tool;
    emit toolChanged();
    emit changed();
}

void MainPageViewModel::dismissTool(const QUuid& request)
{
    // The id is compared so that a late dismissal of an earlier tool does not close the one that
    // has replaced it.
    if (m_tool && m_tool->id == request)
        setTool(std::nullopt);
}

void MainPageViewModel::requestAddressFocus()
{
    // A counter instead of a flag: asking twice gives two different values, so the view can tell
    // the second request from the first.
    ++m_focusAddress;
    emit flagsChanged();
}

void MainPageViewModel::requestSearchFocus()
{
    ++m_focusSearch;
    emit flagsChanged();
}

void MainPageViewModel::reloadIcons()
{
    ++m_iconRevision;
    emit flagsChanged();
    emit changed();
}

void MainPageViewModel::setCompactOverlay(bool compact, const std::optional<QRect>& frame)
{
    // A repeated request must stop here: entering twice would replace the normal frame with the
    // compact one.
    if (compact == m_compactOverlay)
        return;
    // The frame is taken on entering only. On leaving, the argument is ignored and the remembered
    // frame stays available.
    if (compact)
        m_normalWindowFrame = frame;
    m_compactOverlay = compact;
    emit flagsChanged();
    emit changed();
}

void MainPageViewModel::announceMissingSandbox()
{
    // Pictures and text of strangers' files are read only in the sandbox;
    // where it cannot start they are not read, and the first window says why.
    static std::atomic<bool> announced { false };
    // The answer goes through the application object and finds the window
    // by a guard: a continuation checks its context on the pool thread, and
    // a window closed meanwhile would be posted to after it was freed.
    QtConcurrent::run(platform::workPool(), [] { return platform::Sandbox::available() ? QString() : platform::Sandbox::unavailableReason(); })
        .then(qApp, [self = QPointer(this)](const QString& reason) {
            // The exchange comes last in the condition, so the single announcement is used up only
            // by a window that still exists and has a reason to show.
            if (self && !reason.isEmpty() && !announced.exchange(true))
                self->setStatusMessage(reason);
        });
}

void MainPageViewModel::setStatusMessage(const QString& message)
{
    m_statusMessage = message;
    // A new message restarts the full duration, so it is not cut short by the timer of the one
    // before.
    if (message.isEmpty())
        m_statusTimer.stop();
    else
        m_statusTimer.start();
    emit statusMessageChanged();
    emit changed();
}

void MainPageViewModel::alert(const QString& title, const QString& message)
{
    m_queue->alert(title, message);
}

// ---- queue ----

void MainPageViewModel::enqueue(PendingOperation job)
{
    m_queue->enqueue(std::move(job));
}

void MainPageViewModel::cancelJob(const QUuid& id)
{
    m_queue->cancelJob(id);
}

void MainPageViewModel::cancelQueued(const QUuid& id)
{
    m_queue->cancelQueued(id);
}

void MainPageViewModel::perform(
    storage::FileOperation operation, std::vector<QUrl> urls, std::optional<QUrl> destination)
{
    // The pane is settled at the request, so a change of focus while the job waits does not
    // redirect it; the shared pointer keeps it alive until then. queueJob() does the same.
    m_queue->perform(operation, std::move(urls), std::move(destination), activePaneShared());
}

void MainPageViewModel::queueJob(
    const QString& title, bool recordingUndo, PendingOperation::Action action, std::function<void()> onFailure)
{
    PendingOperation job;
    job.title = title;
    job.pane = activePaneShared();
    job.recordingUndo = recordingUndo;
    job.action = std::move(action);
    job.onFailure = std::move(onFailure);
    enqueue(std::move(job));
}

void MainPageViewModel::selectCompleted(PaneViewModel* pane, const std::vector<QUrl>& completed)
{
    if (!pane)
        return;
    const auto folder = pane->operationDirectory();
    if (!folder)
        return;
    const QString folderPath = platform::Paths::trimmed(platform::Paths::localPath(*folder));
    QSet<QUrl> selection;
    for (const auto& url : completed) {
        // Only direct children of the folder are selected: with /a/b shown, /a/b/c is, /a/b/c/d is
        // not. When none matches, the pane's selection becomes empty.
        if (platform::Paths::parentOf(platform::Paths::localPath(url)) == folderPath)
            selection.insert(url);
    }
    pane->setSelection(selection);
}

void MainPageViewModel::recordTrashed(const std::vector<storage::UndoStep>& steps)
{
    if (m_env.trash)
        m_env.trash->record(steps);
}

} // namespace tarnwick::model
