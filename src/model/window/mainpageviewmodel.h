#pragma once
// The model of one browser window: its tabs of one or two panes, the
// selected tab and the active pane, closed tabs, mounted volumes, the flags
// the window shell shows (information pane, settings, tool sheet, focus
// requests, compact overlay), the window's operation queue, and the window
// commands: opening locations and items, new items, copy, cut and paste,
// selection, paths, rename, Trash, flatten, tools, Terminal, preview, undo
// and redo.
//
// The session (tabs and their panes) is saved to the user defaults at once
// when the set of panes changes or a pane navigates, and 400 ms after the
// last other change of a pane; a stored session is read once, when the model
// is built, and is never rewritten before something changed.
//
// Thread: main thread only. Every change is published as a signal after it
// took effect; changed() follows every change of the window, of its panes,
// of its queue and of the undo journal. No call blocks on the file system
// beyond reading one item's own attributes; questions and prompts go
// through WindowServices and continue when answered.
// Ownership: the window's root view owns the model. Tabs hold their panes
// by shared pointer; a queued job holds its pane until it ends.

#include "archive/archivemember.h"
#include "model/window/explorertab.h"
#include "model/queue/operationqueue.h"
#include "media/mediafields.h"
#include "model/window/toolrequest.h"
#include "model/window/windowservices.h"
#include "shared/exploreraction.h"
#include "shared/sessionsnapshot.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QRect>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::platform {
class Launcher;
struct LaunchCommand;
class UserDefaults;
}
namespace tarnwick::storage {
class StorageService;
}

namespace tarnwick::model {

class SettingsService;
class TransferCutReceipt;
class TrashRegistry;
class UndoJournal;
class VolumeMonitor;

// What a window model stands on; the program uses standard(), tests replace
// parts (a user defaults file of their own, scripted services, a volume
// list).
struct WindowEnvironment {
    SettingsService* settings = nullptr;
    UndoJournal* journal = nullptr;
    TrashRegistry* trash = nullptr;
    storage::StorageService* storage = nullptr;
    platform::UserDefaults* defaults = nullptr;
    WindowServices services;
    // Makes a pane at a location (none: the Home page).
    std::function<std::shared_ptr<PaneViewModel>(const std::optional<QUrl>&)> makePane;
    // The mounted volumes to show, hidden ones left out; none: "/" only.
    std::function<std::vector<QUrl>()> mountedVolumes;
    // Signals a change of the mounted volumes; may be null.
    std::shared_ptr<VolumeMonitor> volumeMonitor;
    // Unmounts and ejects a volume off the main thread; the future fails
    // with the user's message. Unset: "gio mount -e" through the launcher.
    std::function<QFuture<void>(const QUrl& volume)> ejectVolume;
    // Starts every other program (applications, the terminal, the volume
    // tool); tests record instead. Unset: the system's.
    std::shared_ptr<platform::Launcher> launcher;
    // Where the window's housekeeping (the sweep of old staging and work
    // folders) runs; none: the global pool.
    QThreadPool* pool = nullptr;
    // The quiet period before a pane's changes are saved.
    std::chrono::milliseconds saveDelay{400};
    // How long a status message stays before it goes.
    std::chrono::milliseconds statusDuration{8000};

    // The shared settings, journal, Trash registry, storage service and user
    // defaults, real panes, the mounted volumes and their watch.
    static WindowEnvironment standard(WindowServices services);
};

class MainPageViewModel : public QObject, private OperationQueueHost {
    Q_OBJECT
public:
    static constexpr int tabLimit = 20;

    explicit MainPageViewModel(
        std::optional<QUrl> initialLocation, WindowEnvironment environment, QObject* parent = nullptr);
    ~MainPageViewModel() override;

    // ---- tabs and panes ----
    const std::vector<ExplorerTab>& tabs() const { return m_tabs; }
    const QUuid& selectedTab() const { return m_selectedTab; }
    const QUuid& activePaneID() const { return m_activePaneID; }
    void setActivePaneID(const QUuid& id);
    // The selected tab, else the first.
    const ExplorerTab& currentTab() const;
    // The current tab's secondary pane when it is the active one, else its
    // primary pane.
    PaneViewModel& activePane() const;
    std::shared_ptr<PaneViewModel> activePaneShared() const;

    void newTab(const std::optional<QUrl>& location = std::nullopt, std::optional<bool> activate = std::nullopt);
    void newTab(const shared::TabSnapshot& snapshot);
    // Shows the folder in the only tab when that tab is the untouched start
    // page (one pane, no location, no history), so that a folder handed to
    // a new window does not open beside an empty Home tab. False otherwise.
    bool openInStartTab(const QUrl& folder);
    void closeTab(const QUuid& id);
    // Reopens the newest closed tab; nothing when none is left.
    void reopenClosedTab();
    const std::vector<shared::TabSnapshot>& closedTabs() const { return m_closedTabs; }
    void selectTab(const QUuid& id);
    void moveTab(const QUuid& id, const QUuid& before);
    void nextTab(int step);
    void toggleSplit();
    void arrangePanes(bool vertical);
    void focusOtherPane();
    void openOtherPane(const QUrl& url);
    void refreshAll() override;
    void saveSession();

    // ---- volumes ----
    const std::vector<QUrl>& volumes() const { return m_volumes; }
    void refreshVolumes();
    // Ejects a volume without waiting; a failure shows "Couldn’t eject
    // volume". The volumes are read again afterwards either way.
    void eject(const QUrl& volume);
    // Writes file URLs to the pasteboard as copied items.
    void copyReferences(const std::vector<QUrl>& urls);
    // Opens an application by its identifier; "Application unavailable"
    // when it is not installed.
    void openApplication(const QString& identifier, const std::vector<QUrl>& urls = {});
    // The desktop's storage page.
    void openStorageSettings();
    void openWallpaperSettings();
    // The selected pictures of the active pane (links skipped) turned a
    // quarter turn, as one queued, undoable operation; nothing without one.
    void rotateImages(bool clockwise);
    // The first selected item made the wallpaper when it is a picture; a
    // failure shows an alert.
    void setWallpaper();
    // The active pane's selected cloud files (folders left out) as one
    // queued "Requesting cloud download"; nothing without one.
    void downloadCloudSelection();
    // Queues one undoable update of the file's embedded fields.
    void saveMediaMetadata(const QUrl& url, const media::MediaFields& fields);

    // ---- window flags ----
    bool showInfo() const { return m_showInfo; }
    void setShowInfo(bool show);
    bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool show);
    bool showAccessSetup() const { return m_showAccessSetup; }
    void setShowAccessSetup(bool show);
    const std::optional<ToolRequest>& tool() const { return m_tool; }
    void setTool(const std::optional<ToolRequest>& tool);
    // Closes the tool sheet only while it still shows this request: work
    // that ends after the user moved on to another tool leaves that one open.
    void dismissTool(const QUuid& request);
    int focusAddress() const { return m_focusAddress; }
    void requestAddressFocus();
    int focusSearch() const { return m_focusSearch; }
    void requestSearchFocus();
    int iconRevision() const { return m_iconRevision; }
    void reloadIcons();
    bool compactOverlay() const { return m_compactOverlay; }
    void setCompactOverlay(bool compact, const std::optional<QRect>& frame = std::nullopt);
    const std::optional<QRect>& normalWindowFrame() const { return m_normalWindowFrame; }
    const QString& statusMessage() const { return m_statusMessage; }
    void setStatusMessage(const QString& message) override;

    // ---- operation queue ----
    OperationQueue& queue() { return *m_queue; }
    const OperationQueue& queue() const { return *m_queue; }
    const std::optional<QString>& operationTitle() const { return m_queue->operationTitle(); }
    double operationProgress() const { return m_queue->operationProgress(); }
    int queuedCount() const { return m_queue->queuedCount(); }
    void enqueue(PendingOperation job);
    void cancelJob(const QUuid& id);
    void cancelQueued(const QUuid& id);
    void perform(storage::FileOperation operation, std::vector<QUrl> urls, std::optional<QUrl> destination);
    UndoJournal& journal() const { return *m_env.journal; }
    storage::StorageService& storage() const { return *m_env.storage; }
    // May be null (tests without Trash records).
    TrashRegistry* trashRegistry() const { return m_env.trash; }
    SettingsService* settings() const { return m_env.settings; }
    const WindowServices& services() const { return m_env.services; }

    // A modal warning with one "OK"; title and message are English.
    void alert(const QString& title, const QString& message);

    // ---- opening ----
    void openPath(const QString& text, const std::shared_ptr<PaneViewModel>& pane);
    // An item known only by its URL (the preview window's Open button): its
    // record is read off the main thread, then it goes through open().
    void openUrl(const QUrl& url);
    // Every way of opening an item ends here: this decides what may run.
    void open(const shared::ListedItem& item, std::shared_ptr<PaneViewModel> pane = nullptr);
    void chooseFolder();
    void reveal();

    // ---- edit commands ----
    void undo();
    void redo();
    void create(bool directory);
    void createFromTemplate();
    // Local items go on the pasteboard as themselves (a cut marked so, for
    // any file manager to move them); archive items are staged first
    // ("Preparing copy", "Preparing move").
    void copy(bool cut);
    void paste(bool forceMove = false, const std::optional<QUrl>& destination = std::nullopt);
    // Files arriving in a pane (a paste into an archive, a paste of staged
    // copies, a drop): one queued "Copying files" or "Moving files" that
    // never asks about names (the arriving item gets a numbered name). With
    // a receipt, or when local files are to be moved into an archive, the
    // files are copied and checked against their fingerprints, and only then
    // are the sources removed; the whole transfer undoes as one step.
    void receiveFiles(std::vector<QUrl> files, std::shared_ptr<PaneViewModel> pane, std::optional<QUrl> destination,
        std::shared_ptr<TransferCutReceipt> cut, bool moveSources);
    bool canPaste() const;
    // A drop with the link action: one queued "Making aliases" per local
    // item, each a link in `folder`.
    void makeLinks(const std::vector<QUrl>& items, std::shared_ptr<PaneViewModel> pane, const QUrl& folder);
    void duplicate();

    // ---- selection, paths, rename, Trash, flatten ----
    void selectAll();
    void invertSelection();
    void copyPath(bool quoted, bool current);
    // The inline editor of the file views, starting with `text`; it calls
    // `commit` with the new name. Set by the views; without it a single
    // rename does nothing.
    std::function<void(PaneViewModel& pane, const shared::ListedItem& item, const QString& text,
        std::function<void(QString)> commit)>
        beginInlineRename;
    void rename();
    // Why `name` cannot be typed as an item's new name (the rule for typed
    // names, and one path component), or nothing when it can.
    static std::optional<QString> newNameProblem(const QString& name);
    // Answers through `answer` whether a rename may change the extension.
    void confirmExtensionChange(
        const QString& from, const QString& to, bool directory, std::function<void(bool)> answer);
    void trash();
    void flatten();

    // ---- file commands of the selection ----
    // A new folder, named by the user, holding the selected items.
    void createFolderWithSelection();
    // An alias of the first selected item in the pane's folder.
    void makeAlias();
    // An alias of an item chosen in a panel.
    void createAliasFromDialog();
    // Aliases of the files on the pasteboard.
    void pasteAliases();
    // Asks, then removes the selection for good (no Trash, no undo).
    void deletePermanently();
    // Lets the user pick one of the applications that open the items (none:
    // the selection) and starts it with them.
    void openWith(const std::optional<std::vector<QUrl>>& urls = std::nullopt);
    void pinSelection(bool remove);
    void removeSelectionTags();
    void quickCompress(archive::ArchiveFormat format);
    void extractSelection(archive::ExtractionPlacement placement, bool chooseDestination);

    // ---- opening in other applications ----
    // The selection in the default text editor.
    void openInEditor();
    // Selected fonts (true) or certificates (false) in the default
    // application of their type.
    void installSelection(bool font);
    // The selection, else the pane's folder, or with `repository` the top
    // folder of the enclosing git repository, in the chosen editor.
    void openInIDE(bool repository);
    void chooseIDE();
    void playSelection();
    void openPortNotes();

    // ---- presentation ----
    void toggleFocusedSelection();
    void changeLayoutSize(int step, bool cycle);
    // One image selected: it becomes the window's background; else a panel
    // chooses one.
    void chooseAppBackground();

    // Whether a command of the File actions menu or the key dispatch can act
    // on the active pane now (its identifier, as the dispatch names it).
    bool canRun(const QString& command) const;

    // ---- tools, Terminal, preview, opening the selection ----
    void present(ToolKind kind);
    void terminal(const std::optional<QUrl>& folder = std::nullopt);
    void quickLook();
    void openSelection();
    // Shows the operation log in the desktop's file viewer, first writing
    // a line when there is no log yet.
    void revealLog();
    // The active pane's selected items onto the process's file shelf; items
    // that can't go there are named in an alert.
    void addSelectionToShelf();
    // Closes the tool, then copies or moves the chosen shelf entries (in
    // shelf order) into the folder through the queue; entries that are gone
    // or no longer the item that was put on the shelf are left out and
    // named in an alert.
    void transferFromShelf(const QSet<QUrl>& chosen, bool move, const QUrl& destination);

    // ---- command dispatch ----
    // Whether the action applies to the pane (none: the active pane) and
    // its selection now. No side effects; cheap enough for every redraw of
    // a command bar or menu.
    bool canExecute(shared::ExplorerAction action, const PaneViewModel* pane = nullptr) const;
    // Runs the action on the active pane; a disabled action does nothing,
    // silently.
    void execute(shared::ExplorerAction action);
    // Runs a command identifier of the shortcut catalog (keyboard, palette):
    // in an archive or server pane the commands it handles go to its
    // command hook; unknown identifiers do nothing. Exact, case-sensitive.
    void executeShortcut(const QString& id);
    // Whether executeShortcut has something to run for the identifier (in
    // a local pane); false for commands this program does not have yet.
    bool handles(const QString& id) const;

    // What the window itself must do for a command: the window shell
    // listens to windowRequested().
    enum class WindowRequest {
        keepOnTop,
        fullScreen,
        help
    };
    Q_ENUM(WindowRequest)

signals:
    void windowRequested(tarnwick::model::MainPageViewModel::WindowRequest request);
    void changed();
    void tabsChanged();
    void selectedTabChanged();
    void activePaneChanged();
    void volumesChanged();
    void toolChanged();
    void statusMessageChanged();
    void operationsChanged();
    void flagsChanged();

private:
    void openChecked(const QUrl& target, const std::shared_ptr<PaneViewModel>& pane);
    struct Binding;

    std::shared_ptr<PaneViewModel> makePane(const std::optional<QUrl>& location) const;
    std::shared_ptr<PaneViewModel> restoredPane(const shared::PaneSnapshot& snapshot) const;
    ExplorerTab tabFrom(const shared::TabSnapshot& snapshot) const;
    shared::TabSnapshot snapshotOf(const ExplorerTab& tab) const;
    // Only which tab is selected, for the next start.
    void saveSelectedTab();
    // Builds the tabs; returns the index of the tab to select.
    std::size_t restoreSession(std::optional<QUrl> initialLocation);
    void bindPanes();
    // The status bar says once per run why strangers' files are not read.
    void announceMissingSandbox();
    void bindTab(const ExplorerTab& tab);
    void scheduleSave();
    void shutDown(ExplorerTab& tab);
    ExplorerTab* findTab(const QUuid& id);
    bool running() const { return m_queue->isRunning(); }
    bool handOverToTextField(TextEditing::Action action);
    void queueJob(const QString& title, bool recordingUndo, PendingOperation::Action action,
        std::function<void()> onFailure = {});
    void renameInPlace(const std::shared_ptr<PaneViewModel>& pane, const shared::ListedItem& item, const QString& text);
    void queueUndo(bool redo);
    platform::Launcher& launcher() const;
    // The panel of chooseIDE(); `then` runs once a choice was stored.
    void chooseIDE(std::function<void()> then);
    // Starts the application with the files; a failure shows "Couldn’t open
    // files".
    void launch(const platform::LaunchCommand& command);
    // Starts the editor chosen by the idePath setting, once the user
    // confirmed a path that arrived by a settings import.
    void launchEditor(const QString& editor, const platform::LaunchCommand& command);
    // The selected items' URLs of the active pane, in order.
    std::vector<QUrl> selectedUrls() const;
    // Queues local copies of the active pane's archive items for `then`.
    void prepareVirtualSelection(std::function<void(std::vector<QUrl>)> then);
    // Asks for an alias's name, then queues its creation.
    void askAliasName(const QUrl& source, const QUrl& folder, const QString& proposed);
    // The extensions of fonts (true) or certificates (false), lower-case.
    static const QStringList& installableExtensions(bool font);

    // OperationQueueHost
    void selectCompleted(PaneViewModel* pane, const std::vector<QUrl>& completed) override;
    void recordTrashed(const std::vector<storage::UndoStep>& steps) override;

    WindowEnvironment m_env;
    std::unique_ptr<OperationQueue> m_queue;
    std::vector<ExplorerTab> m_tabs;
    QUuid m_selectedTab;
    QUuid m_activePaneID;
    std::vector<shared::TabSnapshot> m_closedTabs;
    std::vector<QUrl> m_volumes;
    bool m_showInfo = true;
    bool m_showSettings = false;
    bool m_showAccessSetup = false;
    std::optional<ToolRequest> m_tool;
    int m_focusAddress = 0;
    int m_focusSearch = 0;
    int m_iconRevision = 0;
    bool m_compactOverlay = false;
    std::optional<QRect> m_normalWindowFrame;
    QString m_statusMessage;
    std::map<QUuid, QUuid> m_pathRequests;
    // Sweeps expired clipboard staging folders while the window is open.
    QTimer m_stagingSweep;
    std::vector<QMetaObject::Connection> m_bindings;
    QTimer m_saveTimer;
    QTimer m_statusTimer;
    // A stored session that could not be read is kept until the window
    // differs from what was restored (m_restoredSession).
    bool m_holdStoredSession = false;
    std::optional<QByteArray> m_restoredSession;
};

} // namespace tarnwick::model
