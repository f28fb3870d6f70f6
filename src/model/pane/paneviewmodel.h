#pragma once
// The model of one file-list pane: where it is (a local folder, the Home
// page, a library of several folders, or a folder inside an archive or on a
// server), its own back and forward history, and what the views draw: the
// listed items, the visible (filtered, ordered) items, the selection, the
// search text, the layout, sort and grouping, the loading state and the last
// listing error. It owns the work that feeds these: listing and search tasks,
// folder watchers with their debounce, the cloud re-list, the folder-size
// measurement, and one archive and one server browser session.
//
// Thread: main thread only. Every change is published as a signal after it
// took effect. Listing, search and sizes run on a worker pool through the
// environment's backend; results come back to the main thread and are
// applied only while their request is the newest and the pane lives.
// Ownership: held by shared pointer (a tab and a queued job may both hold
// it); its owner calls shutdown() before letting it go.
// Cost: the visible items of a large listing are filtered and ordered off the
// main thread; visibleItems() returns the newest finished result.

#include "model/archive/archivebrowsersession.h"
#include "model/pane/itemorder.h"
#include "model/remote/networkbrowsersession.h"
#include "model/pane/paneenvironment.h"
#include "model/properties/virtualfilereference.h"
#include "shared/exploreraction.h"
#include "shared/folderpresentation.h"
#include "shared/listeditem.h"
#include "shared/navigationhistory.h"
#include "shared/sessionsnapshot.h"
#include "shared/sorting.h"
#include "shared/transferfingerprint.h"
#include "shared/virtuallocation.h"
#include "storage/storagerecords.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::model {

// What a transfer into a virtual location checks: nothing, or every arrived
// item against its source (`verify`). `known` is empty or holds, for each
// file by its place, a fingerprint already taken of it (an empty digest
// where none was).
struct PasteCheck {
    bool verify = false;
    std::vector<shared::TransferFingerprint::Taken> known;
};

class PaneViewModel : public QObject {
    Q_OBJECT
public:
    using ItemList = std::vector<shared::ListedItem>;

    // A new pane at location (none: the Home page), listing at once.
    explicit PaneViewModel(std::optional<QUrl> location, PaneEnvironment environment = PaneEnvironment::standard(),
        QObject* parent = nullptr);
    ~PaneViewModel() override;

    // Waits (up to timeoutMs) until no pane work runs on a worker thread.
    // Workers outlive the panes that started them; the process calls this
    // before its statics go, so that no late job touches a destroyed one.
    static bool waitForWorkers(int timeoutMs = 5000);

    const QUuid& id() const { return m_id; }

    // ---- where the pane is ----
    const std::optional<shared::VirtualLocation>& virtualLocation() const { return m_virtualLocation; }
    ArchiveBrowserSession& archiveSession() const { return *m_archiveSession; }
    NetworkBrowserSession& networkSession() const { return *m_networkSession; }
    const shared::NavigationHistory& history() const { return m_history; }
    const std::optional<shared::FolderLibrary>& library() const { return m_library; }
    bool isVirtual() const { return m_virtualLocation.has_value(); }
    // The archive file in archive mode, else none.
    std::optional<QUrl> archiveUrl() const;

    // Leaves any virtual location or library, records the location (dot and
    // dot-dot resolved) and lists it.
    void navigate(const std::optional<QUrl>& location);
    void back();
    void forward();
    void up();
    bool canGoBack() const;
    bool canGoForward() const;
    // Shows a library as a history entry; nothing for a library without
    // folders.
    void openLibrary(const shared::FolderLibrary& library);

    // Shows an archive or server location. Its own history holds the steps
    // inside it; leaving it for a folder makes it an entry of the pane's
    // history, which Back and Forward step out of at its own history's ends.
    void openVirtual(const shared::VirtualLocation& location);
    // Moves to an absolute path inside the virtual location; false (and no
    // change) when the pane is not virtual, the path is not absolute or has a
    // NUL, no archive member lies there, or a server pane has no command hook.
    bool navigateVirtualPath(const QString& path);

    QString title() const;
    // The English label of a command-bar action in this pane (Trash reads
    // as what it does in an archive or on a server); a localization key.
    QString actionTitle(shared::ExplorerAction action) const;
    // The address text of a virtual location.
    QString navigationPath() const;
    // The folder file operations started here target; none when virtual.
    std::optional<QUrl> operationDirectory() const;

    // Stops all work: tasks, watchers, sessions' requests. Safe twice.
    void shutdown();

    // Called after every navigation inside the pane's own history with the
    // new current location. Set by the window model.
    std::function<void(const std::optional<QUrl>&)> onNavigate;
    // Hooks of the view that shows the virtual location.
    std::function<void(const QString& command)> virtualAction;
    // Brings files into the virtual location (destination: a folder inside
    // it); the future fails with the error of the transfer.
    std::function<QFuture<storage::OperationReport>(
        const std::vector<QUrl>& urls, const std::optional<QUrl>& destination, const PasteCheck& check)>
        virtualPaste;
    // Lists a folder item of the server location (its direct entries).
    std::function<QFuture<std::vector<shared::ListedItem>>(const shared::ListedItem& folder)> virtualChildren;

    // ---- listing ----
    // Items of the newest applied listing, in the listing's order. A large
    // folder arrives in batches (itemsAppended).
    const ItemList& items() const { return *m_items; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    std::int64_t skipped() const { return m_skipped; }
    bool recursiveSearch() const { return m_recursiveSearch; }
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    // Lists the location again, or with search searches the query below it.
    void refresh(bool search = false);
    // A pane of a tab that is not shown lists nothing until it is woken:
    // a big restored session then lists the tab in view first, not every
    // tab before it.
    void setDormant(bool dormant);
    bool isDormant() const { return m_dormant; }
    // Stops the running listing or search; what it finds later is dropped.
    void stopLoading();

    // The direct children of a folder item of this pane, unordered and with
    // hidden entries when the pane shows them. A local folder is listed on
    // the pane's worker pool, an archive folder read from the session's
    // members, a server folder through virtualChildren. Fails with the
    // user's message: "Connect to the server first." for a server pane
    // without a listing, and for an item no listing of the pane knows.
    // Cancelled (failing) when the pane moves or shuts down.
    QFuture<ItemList> children(const shared::ListedItem& folder);
    // Copies the selection into the archive session (entry paths) or the
    // server session (entry names); nothing for a local pane.
    void synchronizeVirtualSelection();

    // Set by the columns layout.
    const ItemList& columnItems() const { return m_columnItems; }
    void setColumnItems(ItemList items);
    const std::optional<QUrl>& columnDirectory() const { return m_columnDirectory; }
    void setColumnDirectory(const std::optional<QUrl>& directory);
    // Set by the file views; set by a listing that selects the folder left.
    const std::optional<QUrl>& focusedItemUrl() const { return m_focusedItemUrl; }
    void setFocusedItemUrl(const std::optional<QUrl>& url);

    // ---- ordering, selection, presentation ----
    // The items kept by the hidden-item rule (all with includeHidden), in the
    // pane's order. Runs on the calling thread: for small lists.
    ItemList orderedItems(const ItemList& items, bool includeHidden) const;
    // The rules orderedItems applies now, for ordering on another thread
    // (orderItems).
    OrderRules orderRules(bool includeHidden) const;
    // What the file views show, in order. Recomputed after every change of
    // its inputs; large lists off the main thread (visibleItemsChanged).
    std::shared_ptr<const ItemList> visibleItems() const { return m_visible; }
    // Whether a newer visible list is still being ordered off the main
    // thread (visibleItemsChanged follows).
    bool ordering() const;
    // The items of a virtual location, unfiltered and unordered.
    ItemList virtualItems() const;
    // URL of a path inside the virtual location.
    QUrl virtualUrl(const QString& path) const;
    // What a transfer of the item refers to: a local file with its identity
    // now, the archive member (made from the item when the listing does not
    // hold it), or the server entry while connected. None for an entry whose
    // name the server's path rules refuse.
    std::optional<VirtualFileReference> reference(const shared::ListedItem& item) const;
    // A local copy of an archive member, written into a new staging folder
    // off the main thread (for a preview); none for any other item.
    std::optional<QFuture<QUrl>> stagedCopy(const shared::ListedItem& item) const;

    const QSet<QUrl>& selection() const { return m_selection; }
    void setSelection(const QSet<QUrl>& selection);
    // The selected visible items, then the selected column items.
    ItemList selectedItems() const;

    shared::LayoutMode layout() const { return m_layout; }
    void setLayout(shared::LayoutMode layout);
    shared::SortField sort() const { return m_sort; }
    void setSort(shared::SortField sort);
    bool ascending() const { return m_ascending; }
    void setAscending(bool ascending);
    shared::GroupField group() const { return m_group; }
    void setGroup(shared::GroupField group);
    bool groupAscending() const { return m_groupAscending; }
    void setGroupAscending(bool ascending);
    shared::GroupDateUnit groupDateUnit() const { return m_groupDateUnit; }
    void setGroupDateUnit(shared::GroupDateUnit unit);
    // Never adaptive.
    shared::LayoutMode effectiveLayout() const;

    // Key of the pane's presentation; none on the Home page.
    std::optional<QUrl> presentationLocation() const;
    // Applies the presentation stored for the current location.
    void restorePresentation();
    shared::PaneSnapshot snapshot() const;
    // Applies a snapshot to a pane made at its location.
    void restore(const shared::PaneSnapshot& snapshot);

signals:
    // Something the views show changed without a field of its own (a
    // session changed, the day changed, the application became active).
    void changed();
    void virtualLocationChanged();
    void historyChanged();
    void libraryChanged();
    // items() was replaced.
    void itemsReset();
    // count items were appended at first.
    void itemsAppended(int first, int count);
    // The item at index was replaced (its folder size became known).
    void itemChanged(int index);
    void visibleItemsChanged();
    void columnItemsChanged();
    void columnDirectoryChanged();
    void selectionChanged();
    void queryChanged();
    void layoutChanged();
    void sortChanged();
    void ascendingChanged();
    void groupChanged();
    void groupAscendingChanged();
    void groupDateUnitChanged();
    void loadingChanged();
    void errorChanged();
    void skippedChanged();
    void recursiveSearchChanged();

private:
    std::optional<VirtualFileReference> remoteReference(const shared::ListedItem& item) const;
    struct Work;

    // `stepped`: by Back or Forward, to a folder whose rows may still be
    // known from when it was shown.
    void didNavigate(bool stepped = false);
    void stepArchive(int delta);
    void scheduleRefresh();
    void relist(bool search, bool keepSizes);
    bool isCurrent(const QUuid& generation) const;
    void applyBatch(const QUuid& generation, ItemList batch);
    void finishListing(const QUuid& generation, std::int64_t skipped, bool search);
    void failListing(const QUuid& generation, const QString& message);
    void measureNextSize(const QUuid& generation);
    void applyFolderSize(const QUrl& folder, std::int64_t total);
    void cancelWork(bool includeRefresh);
    void stopWatchers();
    void savePresentation();
    void applyPresentation(const shared::FolderPresentation& presentation);
    void setItems(ItemList items);
    void setLoading(bool loading);
    void setError(const std::optional<QString>& error);
    void setSkipped(std::int64_t skipped);
    void setRecursiveSearch(bool recursive);
    void setLibrary(const std::optional<shared::FolderLibrary>& library);
    void setVirtualLocation(const std::optional<shared::VirtualLocation>& location);
    // The archive or server location on screen, with the folder shown now.
    std::optional<shared::VirtualLocation> shownVirtualLocation() const;
    // The virtual location on screen is the current history entry.
    bool atVirtualEntry() const;
    // Makes the virtual location on screen an entry of the history (or
    // updates its entry) before the pane leaves it; false when not virtual.
    bool keepVirtualEntry();
    // Shows the current history entry after Back or Forward.
    void showHistoryEntry();
    void invalidateVisible();
    void startVisibleJob();
    ItemList& mutableItems();
    // The position of the item with this URL in items().
    std::optional<int> indexOfItem(const QUrl& url) const;
    OrderRules visibleRules() const;
    // The archive's items directly inside the folder `prefix` ("" for the
    // root, else ending in "/") whose names contain search.
    ItemList archiveMembersBelow(const QString& prefix, const QString& search) const;

    PaneEnvironment m_env;
    QUuid m_id = QUuid::createUuid();
    std::optional<shared::VirtualLocation> m_virtualLocation;
    std::unique_ptr<ArchiveBrowserSession> m_archiveSession;
    std::unique_ptr<NetworkBrowserSession> m_networkSession;
    shared::NavigationHistory m_history;
    // Shared with the worker that orders them; copied before a change while
    // shared.
    std::shared_ptr<ItemList> m_items = std::make_shared<ItemList>();
    std::optional<shared::FolderLibrary> m_library;
    ItemList m_columnItems;
    std::optional<QUrl> m_columnDirectory;
    std::optional<QUrl> m_focusedItemUrl;
    QSet<QUrl> m_selection;
    QString m_query;
    shared::LayoutMode m_layout = shared::LayoutMode::details;
    bool m_groupAscending = true;
    shared::GroupDateUnit m_groupDateUnit = shared::GroupDateUnit::relative;
    shared::GroupField m_group = shared::GroupField::none;
    shared::SortField m_sort = shared::SortField::name;
    bool m_ascending = true;
    bool m_loading = false;
    std::optional<QString> m_error;
    std::int64_t m_skipped = 0;
    bool m_recursiveSearch = false;
    std::map<int, shared::FolderLibrary> m_libraryHistory;
    // History entries that are archive or server locations; the entry's URL
    // is the folder they were opened over.
    std::map<int, shared::VirtualLocation> m_virtualHistory;
    std::optional<QUrl> m_selectionAfterLoad;
    bool m_dormant = false;
    bool m_relistWhenAwake = false;
    QUuid m_generation = QUuid::createUuid();
    // The folder whose whole listing m_items holds, and the rows of folders
    // shown lately: a step back shows them at once while they are listed
    // anew.
    std::optional<QUrl> m_listedFolder;
    std::vector<std::pair<QUrl, ItemList>> m_recentListings;
    bool m_restoringPresentation = false;
    std::shared_ptr<const ItemList> m_visible;
    mutable std::optional<ItemList> m_selectedItems;
    std::unique_ptr<Work> m_work;
};

} // namespace tarnwick::model
