/*
 * Moves a pane between local folders, libraries, archives and server folders, and keeps the
 * history that Back and Forward walk. The history itself holds plain locations; two maps keyed by
 * its index say which entries are really a library or a virtual place. A virtual place first lies
 * over the current entry and gets one of its own only when it is left, so keepVirtualEntry has to
 * run before the location and the sessions are cleared. Changes of folder end in didNavigate,
 * which resets the pane's state and lists again, while changes in the sessions or settings lead to
 * invalidateVisible, which orders the rows anew.
 */
#include "model/pane/paneviewmodel.h"

#include "model/pane/panework_p.h"
#include "model/remote/networkbrowser.h"
#include "platform/paths.h"

#include <QDir>

namespace tarnwick::model {

using shared::FolderLibrary;
using shared::VirtualLocation;

namespace {

// Dot and dot-dot resolved, as a file URL keeps its bytes.
QUrl standardized(const QUrl& url)
{
    if (!url.isLocalFile())
        return url.adjusted(QUrl::NormalizePathSegments);
    // cleanPath works on the text alone and does not follow links: "/a/link/../b" becomes "/a/b"
    // wherever the link points.
    QString path = QDir::cleanPath(platform::Paths::localPath(url));
    return platform::Paths::fileUrl(path);
}

QUrl parentUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
    // Trimmed before the parent is taken, so that "/a/b/" leads to "/a" and not back to "/a/b".
    return platform::Paths::fileUrl(
        platform::Paths::parentOf(platform::Paths::trimmed(platform::Paths::localPath(url))));
}

QString urlPath(const QUrl& url)
{
    return url.isLocalFile() ? platform::Paths::localPath(url) : url.path();
}

QString lastComponentOf(const QUrl& url)
{
    return platform::Paths::displayText(platform::Paths::lastComponent(platform::Paths::trimmed(urlPath(url))));
}

// Brings prefixes, member paths and typed folders to one form for comparing: "/docs/" gives
// "docs", and "/" gives an empty text.
QString trimmedSlashes(QString text)
{
    while (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

PaneViewModel::PaneViewModel(std::optional<QUrl> location, PaneEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_archiveSession(std::make_unique<ArchiveBrowserSession>())
    , m_networkSession(std::make_unique<NetworkBrowserSession>())
    , m_history(std::move(location))
    , m_work(std::make_unique<Work>())
{
    if (!m_env.backend)
        m_env.backend = storageBackend();
    if (!m_env.timers)
        m_env.timers = qtTimers();
    // Standard services fill only the gaps; whatever the caller supplied stays in use.
    if (!m_env.settings || !m_env.connections) {
        const PaneEnvironment standard = PaneEnvironment::standard();
        if (!m_env.settings)
            m_env.settings = standard.settings;
        if (!m_env.connections)
            m_env.connections = standard.connections;
    }
    m_layout = m_env.settings->defaultLayout();
    // Readers such as selectedItems dereference this pointer without a check, so it holds an empty
    // list before anything can ask for rows.
    m_visible = std::make_shared<const ItemList>();

    connect(m_archiveSession.get(), &ArchiveBrowserSession::changed, this, [this] {
        // A server pane's refresh asks both sessions to list again.
        if (archiveUrl())
            invalidateVisible();
        emit changed();
    });
    connect(m_networkSession.get(), &NetworkBrowserSession::changed, this, [this] {
        // Most changes are the busy flag, the message or the selection: the
        // rows are ordered again only for another folder or other entries.
        const NetworkBrowserSession& session = *m_networkSession;
        Work& work = *m_work;
        if (isVirtual() && !archiveUrl()
            && (session.path() != work.networkPath || session.items() != work.networkItems)) {
            // Remembered before the rows are ordered: the next signal is compared with these
            // copies and orders nothing if the path and entries are still the same.
            work.networkPath = session.path();
            work.networkItems = session.items();
            invalidateVisible();
        }
        emit changed();
    });
    connect(m_env.settings.get(), &PaneSettings::changed, this, [this] {
        invalidateVisible();
        emit changed();
    });

    // Runs once the history and the settings are in place, because the saved presentation is
    // looked up by the current location. A saved layout replaces the default set above.
    restorePresentation();
    refresh(false);
}

PaneViewModel::~PaneViewModel()
{
    // Workers still running find their tokens cancelled and their pane gone.
    m_work->load.cancel();
    m_work->sizes.cancel();
    m_work->children.cancel();
    if (m_work->refreshTimer)
        m_work->refreshTimer->cancel();
    if (m_work->cloudTimer)
        m_work->cloudTimer->cancel();
}

// Empty for a server as well as for an ordinary folder, so isVirtual() together with no archive
// URL is how the pane recognises a server location.
std::optional<QUrl> PaneViewModel::archiveUrl() const
{
    if (m_virtualLocation)
        if (const auto* archive = m_virtualLocation->asArchive())
            return archive->file;
    return std::nullopt;
}

void PaneViewModel::navigate(const std::optional<QUrl>& location)
{
    // Has to come first: it reads the prefix or path from the sessions, which the next lines
    // close.
    const bool leftVirtual = keepVirtualEntry();
    setVirtualLocation(std::nullopt);
    m_archiveSession->shutdown();
    m_networkSession->cancelTask();
    setLibrary(std::nullopt);
    const std::optional<QUrl> target = location ? std::optional<QUrl>(standardized(*location)) : std::nullopt;
    if (leftVirtual)
        m_history.push(target);
    else
        m_history.visit(target);
    const int index = m_history.index();
    // Keys from the new index on describe places this one replaces. If a library was stored at 3
    // and the new folder lands on 3, a key left there would make showHistoryEntry open the library
    // instead; keys up to 2 stay valid.
    std::erase_if(m_libraryHistory, [index](const auto& entry) { return entry.first >= index; });
    std::erase_if(m_virtualHistory, [index](const auto& entry) { return entry.first >= index; });
    emit historyChanged();
    didNavigate();
}

// m_virtualLocation still says where the place was opened, while the session knows where the user
// has gone since. Joining the two gives an archive opened at its top and browsed to "docs/" the
// inner path "docs/".
std::optional<VirtualLocation> PaneViewModel::shownVirtualLocation() const
{
    if (!m_virtualLocation)
        return std::nullopt;
    if (const auto* archive = m_virtualLocation->asArchive())
        return VirtualLocation::archive(archive->file, m_archiveSession->prefix());
    return VirtualLocation::network(m_virtualLocation->asNetwork()->connection, m_networkSession->path());
}

// False for a place just opened over a folder, since openVirtual adds nothing to the history. Back
// and Forward rely on this to tell whether they may step out of the place.
bool PaneViewModel::atVirtualEntry() const
{
    return m_virtualLocation && m_virtualHistory.contains(m_history.index());
}

// Records the virtual place about to be left and tells whether there was one. On the first leaving
// it pushes an entry of its own: with a folder at index 0 and an archive opened over it, the
// archive is kept at 1 and the next folder lands on 2, so Back passes through both. Later leavings
// only overwrite that entry with the place last reached.
bool PaneViewModel::keepVirtualEntry()
{
    const auto shown = shownVirtualLocation();
    if (!shown)
        return false;
    if (!atVirtualEntry()) {
        // The folder underneath is repeated as the entry's plain location; what marks the entry as
        // virtual is the map alone.
        m_history.push(m_history.current());
        const int index = m_history.index();
        std::erase_if(m_libraryHistory, [index](const auto& entry) { return entry.first >= index; });
        std::erase_if(m_virtualHistory, [index](const auto& entry) { return entry.first >= index; });
    }
    m_virtualHistory.insert_or_assign(m_history.index(), *shown);
    return true;
}

void PaneViewModel::showHistoryEntry()
{
    const auto entry = m_virtualHistory.find(m_history.index());
    if (entry != m_virtualHistory.end()) {
        // Copied, because openVirtual emits signals while it still uses its argument, and a
        // handler that changed the map would leave a reference dangling.
        const VirtualLocation location = entry->second;
        openVirtual(location);
        emit historyChanged();
        // The location may have changed since it was left.
        refresh(false);
        return;
    }
    if (m_virtualLocation) {
        setVirtualLocation(std::nullopt);
        m_archiveSession->shutdown();
        m_networkSession->cancelTask();
    }
    const auto found = m_libraryHistory.find(m_history.index());
    setLibrary(found != m_libraryHistory.end() ? std::optional<FolderLibrary>(found->second) : std::nullopt);
    emit historyChanged();
    // Only this path passes true, which lets didNavigate show remembered rows; a fresh visit
    // starts empty.
    didNavigate(true);
}

// Common end of a move to a folder or library, called once the history index and the library are
// settled. It also clears the selection to make after loading, so a caller that wants one sets it
// afterwards.
void PaneViewModel::didNavigate(bool stepped)
{
    m_work->children.cancel();
    // A cancelled token stays cancelled, so work started for the new folder needs a fresh one.
    m_work->children = platform::CancelToken();
    m_selectionAfterLoad.reset();
    setRecursiveSearch(false);
    setQuery(QString());
    setSelection({});
    // The folder left keeps its rows for a while; the one stepped back to
    // shows its own at once, and the listing that follows replaces them.
    constexpr std::size_t remembered = 8;
    if (m_listedFolder) {
        // The older copy goes before the new one is appended. That keeps a folder in the list once
        // and the list ordered from oldest to newest, so with eight remembered, leaving a ninth
        // drops the one at the front.
        std::erase_if(m_recentListings, [&](const auto& entry) { return entry.first == *m_listedFolder; });
        m_recentListings.emplace_back(*m_listedFolder, *m_items);
        if (m_recentListings.size() > remembered)
            m_recentListings.erase(m_recentListings.begin());
        m_listedFolder.reset();
    }
    const std::optional<QUrl> current = m_history.current();
    // A library is left out because its history entry holds its first folder, whose remembered
    // rows would be only a part of the library's.
    const auto known = std::find_if(m_recentListings.begin(), m_recentListings.end(),
        [&](const auto& entry) { return current && !m_library && entry.first == *current; });
    setItems(stepped && known != m_recentListings.end() ? known->second : ItemList{});
    setColumnItems({});
    setColumnDirectory(std::nullopt);
    restorePresentation();
    if (onNavigate)
        onNavigate(m_history.current());
    refresh(false);
}

void PaneViewModel::back()
{
    // A location opened over a folder steps inside its own history; once it
    // is an entry of the pane's (it was left), Back steps out of it at the
    // start of its own.
    if (archiveUrl() && (m_archiveSession->historyIndex() > 0 || !atVirtualEntry())) {
        stepArchive(-1);
        return;
    }
    if (isVirtual() && !archiveUrl() && (m_networkSession->historyIndex() > 0 || !atVirtualEntry())) {
        // The pane does not step a server itself but asks the handler; without one the request has
        // no effect.
        if (virtualAction)
            virtualAction(QStringLiteral("back"));
        return;
    }
    if (m_history.index() < 1)
        return;
    // A virtual place that gets this far already has its entry, so this only updates the entry and
    // pushes nothing, which leaves the index as it was for the step back.
    keepVirtualEntry();
    m_history.back();
    showHistoryEntry();
}

void PaneViewModel::forward()
{
    // The place takes the step while its own history goes on, or as long as it has no entry in the
    // pane's. With three inner steps, index 1 still has one ahead and index 2 has none.
    if (archiveUrl()
        && (m_archiveSession->historyIndex() + 1 < int(m_archiveSession->history().size()) || !atVirtualEntry())) {
        stepArchive(1);
        return;
    }
    if (isVirtual() && !archiveUrl()
        && (m_networkSession->historyIndex() + 1 < int(m_networkSession->history().size()) || !atVirtualEntry())) {
        if (virtualAction)
            virtualAction(QStringLiteral("forward"));
        return;
    }
    if (!m_history.canGoForward())
        return;
    keepVirtualEntry();
    m_history.forward();
    showHistoryEntry();
}

bool PaneViewModel::canGoBack() const
{
    // Mirrors the test in back(): the pane's history counts only for an ordinary location or a
    // virtual place with its own entry. Otherwise the session's history alone decides.
    const bool outOfVirtual = !isVirtual() || atVirtualEntry();
    if (outOfVirtual && m_history.index() > 0)
        return true;
    if (archiveUrl())
        return m_archiveSession->historyIndex() > 0;
    if (isVirtual())
        return m_networkSession->historyIndex() > 0;
    return false;
}

bool PaneViewModel::canGoForward() const
{
    const bool outOfVirtual = !isVirtual() || atVirtualEntry();
    if (outOfVirtual && m_history.canGoForward())
        return true;
    if (archiveUrl())
        return m_archiveSession->historyIndex() + 1 < int(m_archiveSession->history().size());
    if (isVirtual())
        return m_networkSession->historyIndex() + 1 < int(m_networkSession->history().size());
    return false;
}

void PaneViewModel::up()
{
    if (const std::optional<QUrl> archive = archiveUrl()) {
        // Above the top of an archive lies the folder holding its file, and there the archive
        // itself is selected.
        if (m_archiveSession->prefix().isEmpty()) {
            navigate(parentUrl(*archive));
            // Set after navigate, since didNavigate clears an earlier value.
            m_selectionAfterLoad = *archive;
            return;
        }
        // The prefix "docs/a/" splits into "docs" and "a"; without the last piece the target is
        // "/docs", and from "docs/" it is "/", the top.
        QStringList pieces = m_archiveSession->prefix().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        pieces.removeLast();
        navigateVirtualPath(QLatin1Char('/') + pieces.join(QLatin1Char('/')));
        return;
    }
    if (isVirtual()) {
        if (virtualAction)
            virtualAction(QStringLiteral("up"));
        return;
    }
    const std::optional<QUrl> current = m_history.current();
    if (!current)
        return;
    // The root has no parent, so going up from it leads to the pane without a location, which
    // title() calls Home.
    if (urlPath(*current) == QLatin1String("/")) {
        navigate(std::nullopt);
        return;
    }
    navigate(parentUrl(*current));
    if (m_env.settings->selectPreviousFolder())
        m_selectionAfterLoad = current;
}

void PaneViewModel::openLibrary(const FolderLibrary& library)
{
    // The first folder serves as the library's location in the history, so an empty library cannot
    // be opened.
    if (library.folders.empty())
        return;
    const bool leftVirtual = keepVirtualEntry();
    if (leftVirtual) {
        setVirtualLocation(std::nullopt);
        m_archiveSession->shutdown();
        m_networkSession->cancelTask();
    }
    setLibrary(library);
    if (leftVirtual)
        m_history.push(library.folders.front());
    else
        m_history.visit(library.folders.front());
    const int index = m_history.index();
    // Unlike in navigate, the key at the index itself may stay, as it is overwritten two lines
    // below. The virtual map must lose it, because showHistoryEntry looks there first.
    std::erase_if(m_libraryHistory, [index](const auto& entry) { return entry.first > index; });
    std::erase_if(m_virtualHistory, [index](const auto& entry) { return entry.first >= index; });
    m_libraryHistory.insert_or_assign(index, library);
    emit historyChanged();
    didNavigate();
}

// Shows an archive or server place over the current history entry without adding one. The location
// is set before the prefix or path, because the handlers of the sessions' signals ask archiveUrl()
// which kind of place is shown.
void PaneViewModel::openVirtual(const VirtualLocation& location)
{
    cancelWork(false);
    stopWatchers();
    m_work->children.cancel();
    m_work->children = platform::CancelToken();
    setVirtualLocation(location);
    setItems({});
    setSelection({});
    setLibrary(std::nullopt);
    setLoading(false);
    if (const auto* archive = location.asArchive()) {
        m_archiveSession->setPrefix(archive->inner);
        return;
    }
    const auto* network = location.asNetwork();
    m_networkSession->setPath(network->path);
    if (!network->connection)
        return;
    for (const RemoteConnection& saved : m_env.connections->connections()) {
        if (saved.id != *network->connection)
            continue;
        RemoteConnection connection = saved;
        // Changed on the copy only: the session starts at the wanted path while the saved
        // connection keeps its own.
        connection.initialPath = network->path;
        m_networkSession->setConnection(connection);
        // The keyring may ask the user first; its answer fills the form
        // unless another account, or a typed password, came meanwhile.
        storedPassword(*m_env.connections, connection.id).then(this, [this, id = connection.id](const QString& password) {
            if (m_networkSession->connection().id != id || !m_networkSession->password().isEmpty())
                return;
            m_networkSession->setPassword(password);
            // An empty answer leaves remembering off, so the form does not offer to keep a
            // password that is not there.
            m_networkSession->setRemember(!password.isEmpty());
        });
        return;
    }
}

// Accepts absolute paths only. A refused path returns false before the prefix, query or selection
// is touched, so the pane stays where it was.
bool PaneViewModel::navigateVirtualPath(const QString& path)
{
    if (!isVirtual() || !path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return false;
    QStringList folder;
    for (const QString& piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("."))
            continue;
        // Resolved piece by piece: "/a/./b/../c" becomes "a/c", and ".." at the top stays at the
        // top.
        if (piece == QLatin1String("..")) {
            if (!folder.isEmpty())
                folder.removeLast();
            continue;
        }
        folder.append(piece);
    }
    const QString folderPath = folder.join(QLatin1Char('/'));
    if (!archiveUrl()) {
        if (!virtualAction)
            return false;
        // True from here on means that the request was handed over, not that the server has opened
        // the folder.
        virtualAction(QStringLiteral("navigate:/") + folderPath);
    } else {
        QString prefix;
        if (!folderPath.isEmpty()) {
            // The closing slash keeps "docs" from matching "docs-old/x". A folder counts as
            // present if anything lies below it, even when the archive has no member for the
            // folder itself, or if it is listed as an empty directory.
            const QString inside = folderPath + QLatin1Char('/');
            const auto& entries = m_archiveSession->entries();
            const bool found = std::any_of(entries.begin(), entries.end(), [&](const ArchiveMember& member) {
                return member.path.startsWith(inside)
                    || (member.directory && trimmedSlashes(member.path) == folderPath);
            });
            if (!found)
                return false;
            prefix = inside;
        }
        m_archiveSession->setPrefix(prefix);
        m_archiveSession->setSelected({});
        m_archiveSession->setSearch(QString());
    }
    setQuery(QString());
    setSelection({});
    setColumnItems({});
    setColumnDirectory(std::nullopt);
    return true;
}

void PaneViewModel::stepArchive(int delta)
{
    const int target = m_archiveSession->historyIndex() + delta;
    // Checked before anything is reset, so a step past either end leaves the query and selection
    // alone.
    if (target < 0 || target >= int(m_archiveSession->history().size()))
        return;
    m_archiveSession->step(delta);
    setQuery(QString());
    setSelection({});
    setColumnItems({});
    setColumnDirectory(std::nullopt);
    // Presentations are saved per archive folder, with the prefix as part of the key, so this has
    // to follow the step.
    restorePresentation();
}

QString PaneViewModel::title() const
{
    // Tested before isVirtual(), which is true for archives too and would give them a host name.
    if (const std::optional<QUrl> archive = archiveUrl())
        return lastComponentOf(*archive);
    if (isVirtual()) {
        const QString& host = m_networkSession->connection().host;
        return host.isEmpty() ? QStringLiteral("Network") : host;
    }
    // Comes before the current location, which for a library is just its first folder.
    if (m_library)
        return m_library->name;
    const std::optional<QUrl>& current = m_history.current();
    if (!current)
        return QStringLiteral("Home");
    if (urlPath(*current) == QLatin1String("/"))
        return QStringLiteral("Macintosh HD");
    return lastComponentOf(*current);
}

QString PaneViewModel::navigationPath() const
{
    // The prefix "docs/a/" reads "/docs/a" and the top reads "/", a form navigateVirtualPath takes
    // back.
    if (archiveUrl())
        return QLatin1Char('/') + trimmedSlashes(m_archiveSession->prefix());
    return m_networkSession->path();
}

// The local folder that operations act in. A virtual place has none, and in the columns layout the
// chosen column wins over the pane's own folder.
std::optional<QUrl> PaneViewModel::operationDirectory() const
{
    if (isVirtual())
        return std::nullopt;
    if (m_columnDirectory)
        return m_columnDirectory;
    return m_history.current();
}

void PaneViewModel::shutdown()
{
    if (m_work->sizesRunning)
        m_work->sizes.cancel();
    // Dropped before the sessions close, so that signals sent while closing can no longer reach
    // the handlers.
    virtualPaste = nullptr;
    virtualAction = nullptr;
    m_archiveSession->shutdown();
    m_networkSession->cancelTask();
    cancelWork(true);
    stopWatchers();
    m_work->children.cancel();
}

void PaneViewModel::setColumnItems(ItemList items)
{
    m_columnItems = std::move(items);
    // selectedItems() caches its answer from the visible rows and these items. The cache goes
    // before the signal, so that a listener asking at once gets the new answer.
    m_selectedItems.reset();
    emit columnItemsChanged();
}

void PaneViewModel::setColumnDirectory(const std::optional<QUrl>& directory)
{
    m_columnDirectory = directory;
    emit columnDirectoryChanged();
}

void PaneViewModel::setFocusedItemUrl(const std::optional<QUrl>& url)
{
    m_focusedItemUrl = url;
}

void PaneViewModel::setSelection(const QSet<QUrl>& selection)
{
    m_selection = selection;
    // Also dropped before the signal, or listeners would be given the items of the former
    // selection.
    m_selectedItems.reset();
    emit selectionChanged();
}

void PaneViewModel::setLibrary(const std::optional<FolderLibrary>& library)
{
    m_library = library;
    emit libraryChanged();
}

void PaneViewModel::setVirtualLocation(const std::optional<VirtualLocation>& location)
{
    m_virtualLocation = location;
    emit virtualLocationChanged();
    // The location decides whether rows come from a session or from m_items, so they are made
    // again after it is set, also when it is cleared.
    invalidateVisible();
}

} // namespace tarnwick::model
