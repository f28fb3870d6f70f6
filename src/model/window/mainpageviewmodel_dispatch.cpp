// The window's two command dispatchers: command-bar actions with their
// enablement (canExecute, execute) and command identifiers of the keyboard
// and the palette (executeShortcut).

#include "model/window/mainpageviewmodel.h"

#include "model/window/diagnosticsstore.h"
#include "model/tools/informationwindows.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "model/queue/undojournal.h"
#include "platform/paths.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace tarnwick::model {

namespace {

using shared::ExplorerAction;
using shared::ListedItem;

// Returns the text after the last dot in lower case, or an empty string when the name has no dot.
// "Photo.JPG" gives "jpg", "backup.tar.gz" gives just "gz", and a name that ends in a dot gives an
// empty suffix.
QString lowerSuffix(const QUrl& url)
{
    const QString name = url.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// Judges by the suffix alone and never opens the file. Rotation, wallpaper and media metadata take
// their enablement from this answer.
bool isImage(const QUrl& url)
{
    // Entries have to be lower case: the comparison is case-sensitive and lowerSuffix() has
    // already lowered the name. The list is built on the first call and kept.
    static const QStringList images = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
        QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("heic"), QStringLiteral("heif")};
    return images.contains(lowerSuffix(url));
}

// Which archive kinds can be rebuilt after an edit; the others are read-only.
bool archiveEditable(const QUrl& archive)
{
    const QString name = archive.fileName().toLower();
    // Compound endings are tested on the whole name because lowerSuffix() sees only the last part.
    // "backup.tar.gz" would arrive there as "gz", which is not in the list below, so a plain
    // "notes.gz" stays read-only while the tar archive is editable.
    if (name.endsWith(u".tar.gz") || name.endsWith(u".tgz") || name.endsWith(u".tar.bz2"))
        return true;
    const QString suffix = lowerSuffix(archive);
    return suffix == u"zip" || suffix == u"7z" || suffix == u"tar";
}

// Actions whose operation this program does not have yet stay disabled
// rather than doing nothing when chosen.
bool offered(ExplorerAction action)
{
    // Both canExecute() and handles() ask this, so an action listed here is disabled in local and
    // virtual panes alike and its identifier is not claimed through the action route. To bring an
    // action into service, take its case out here; the rules in the two functions below then
    // decide.
    switch (action) {
    case ExplorerAction::share:
        return false;
    default:
        return true;
    }
}

// Enablement for a pane that shows ordinary folders. An action without a case here is enabled, the
// reverse of canExecuteVirtual(), so a new action that needs a selection or an idle window must be
// given a case of its own.
bool canExecuteLocal(ExplorerAction action, const PaneViewModel& pane, const MainPageViewModel& window)
{
    // An operation title is present while the window has an operation under way. Most file actions
    // wait for it to go; those that do not test idle stay enabled meanwhile.
    const bool idle = !window.operationTitle();
    const auto items = pane.selectedItems();
    const std::size_t count = items.size();
    // With filesOnly set, folders do not count. A selection holding nothing but a cloud folder
    // therefore enables the cloud panel but not the download, and an empty selection enables
    // neither.
    const auto anyInCloud = [&](bool filesOnly) {
        return std::any_of(items.begin(), items.end(), [&](const ListedItem& item) {
            return item.cloud().provider && !(filesOnly && item.isDirectory());
        });
    };
    switch (action) {
    // These work on one item or many. Share is listed with them, yet offered() turns it down in
    // canExecute() before this switch is reached.
    case ExplorerAction::cut:
    case ExplorerAction::copy:
    case ExplorerAction::trash:
    case ExplorerAction::duplicate:
    case ExplorerAction::quickLook:
    case ExplorerAction::share:
    case ExplorerAction::openWith:
    case ExplorerAction::compress:
    case ExplorerAction::bulkRename:
    case ExplorerAction::tags:
    case ExplorerAction::permissions:
        return count > 0 && idle;
    // These take exactly one item; renaming several goes through bulkRename in the group above.
    case ExplorerAction::rename:
    case ExplorerAction::alias:
    case ExplorerAction::attributes:
        return count == 1 && idle;
    case ExplorerAction::hashes:
        // The count is tested first so that front() is never called on an empty list. The same
        // order protects the wallpaper and media cases.
        return count == 1 && !items.front().isDirectory() && idle;
    case ExplorerAction::rotateLeft:
    case ExplorerAction::rotateRight:
        // The count test is needed because all_of is true for an empty range. One item that is not
        // an image disables rotation for the whole selection.
        return count > 0 && idle
            && std::all_of(items.begin(), items.end(), [](const ListedItem& item) { return isImage(item.url()); });
    case ExplorerAction::wallpaper:
        // Looks at the selection only: a running operation does not disable the wallpaper action.
        return count == 1 && isImage(items.front().url());
    case ExplorerAction::mediaMetadata: {
        static const QStringList media
            = {QStringLiteral("m4a"), QStringLiteral("m4v"), QStringLiteral("mp4"), QStringLiteral("mov")};
        return count == 1 && idle && (isImage(items.front().url()) || media.contains(lowerSuffix(items.front().url())));
    }
    case ExplorerAction::new_:
        // Needs a folder to create in but no selection.
        return pane.operationDirectory() && idle;
    case ExplorerAction::paste:
        // Depends on the target folder and the pasteboard, not on idle, so it can be enabled while
        // an operation is under way.
        return pane.operationDirectory() && window.canPaste();
    case ExplorerAction::undo:
        // Enabled only while the journal's list has an entry; queueUndo() takes the newest one
        // from the same list.
        return !window.journal().undo().empty() && idle;
    case ExplorerAction::redo:
        return !window.journal().redo().empty() && idle;
    case ExplorerAction::download:
        return anyInCloud(true) && idle;
    case ExplorerAction::cloud:
        return anyInCloud(false);
    // Covers properties, search, refresh, sort and others, which are enabled even with nothing
    // selected.
    default:
        return true;
    }
}

// Enablement for a pane inside an archive or on a network connection. Reading actions need a
// selection, changing actions need a writable place as well, and an action without a case is
// disabled.
bool canExecuteVirtual(ExplorerAction action, const PaneViewModel& pane, const MainPageViewModel& window)
{
    // The archive URL decides which session is asked for both answers below. A virtual pane
    // without one is treated as a network pane, whose write access follows from being connected.
    const auto archive = pane.archiveUrl();
    const bool writable = archive ? archiveEditable(*archive) : pane.networkSession().connected();
    const bool busy = archive ? pane.archiveSession().loading() : pane.networkSession().busy();
    const bool free = !window.operationTitle() && !busy;
    // While the session is busy or an operation runs, the selection is not read at all and counts
    // as zero. Cases that test the count are then false on that ground alone; those that need no
    // selection, such as new_ and paste, rely on free itself.
    const std::size_t count = free ? pane.selectedItems().size() : 0;
    switch (action) {
    // These only read the items, so they also work in an archive that cannot be rebuilt.
    case ExplorerAction::copy:
    case ExplorerAction::properties:
    case ExplorerAction::quickLook:
    case ExplorerAction::share:
    case ExplorerAction::openWith:
    case ExplorerAction::hashes:
        return free && count > 0;
    // Cut belongs with the changing actions because it takes the items away from their source. In
    // an archive of a read-only kind it is disabled while copy stays enabled.
    case ExplorerAction::cut:
    case ExplorerAction::trash:
    case ExplorerAction::permissions:
        return writable && free && count > 0;
    case ExplorerAction::rename:
        return writable && free && count == 1;
    case ExplorerAction::new_:
        return writable && free;
    case ExplorerAction::paste:
        return writable && free && window.canPaste();
    case ExplorerAction::undo:
        return free && !window.journal().undo().empty();
    case ExplorerAction::redo:
        return free && !window.journal().redo().empty();
    // These concern the window or the view rather than the selected items, so they stay enabled
    // while the session is loading or busy.
    case ExplorerAction::search:
    case ExplorerAction::palette:
    case ExplorerAction::shelf:
    case ExplorerAction::git:
    case ExplorerAction::network:
    case ExplorerAction::sort:
    case ExplorerAction::layout:
    case ExplorerAction::split:
    case ExplorerAction::info:
    case ExplorerAction::refresh:
    case ExplorerAction::hidden:
    case ExplorerAction::separator:
        return true;
    // Whatever is not listed needs a local folder as far as this pane is concerned: duplicate,
    // compress, tags, alias, rotation, wallpaper and terminal end here. A new action stays
    // disabled in virtual panes until it gets a case above.
    default:
        return false;
    }
}

using Command = void (*)(MainPageViewModel&);

// Applies to the pane that is active when the command runs, not to both halves of a split.
void showLayout(MainPageViewModel& window, shared::LayoutMode layout)
{
    window.activePane().setLayout(layout);
}

// Flips a boolean setting through its getter and setter, and does nothing without a settings
// service. The two member pointers must belong to the same setting, or one value would be written
// from the other.
void toggle(SettingsService* settings, bool (SettingsService::*get)() const, void (SettingsService::*set)(bool))
{
    if (settings)
        (settings->*set)(!(settings->*get)());
}

// The identifiers run by name, before the action fallback.
const QHash<QString, Command>& namedCommands()
{
    using W = MainPageViewModel;
    using Placement = archive::ExtractionPlacement;
    // Built once on first use. The lambdas capture nothing, which is what lets them convert to the
    // plain function pointer Command. A name listed here wins over an action of the same
    // identifier, and its entry runs without canExecute(), so the method it calls has to check its
    // own preconditions, as create() and deletePermanently() do with running(). Identifiers match
    // case-sensitively.
    static const QHash<QString, Command> table {
        {QStringLiteral("toggleSelect"), [](W& w) { w.toggleFocusedSelection(); }},
        {QStringLiteral("compressZip"), [](W& w) { w.quickCompress(archive::ArchiveFormat::zip); }},
        {QStringLiteral("compress7z"), [](W& w) { w.quickCompress(archive::ArchiveFormat::sevenZip); }},
        {QStringLiteral("extractHere"), [](W& w) { w.extractSelection(Placement::here, false); }},
        {QStringLiteral("extractSmart"), [](W& w) { w.extractSelection(Placement::smart, false); }},
        {QStringLiteral("extractChild"), [](W& w) { w.extractSelection(Placement::childFolder, false); }},
        {QStringLiteral("extractTo"), [](W& w) { w.extractSelection(Placement::here, true); }},
        {QStringLiteral("textEdit"), [](W& w) { w.openInEditor(); }},
        {QStringLiteral("openIDE"), [](W& w) { w.openInIDE(false); }},
        {QStringLiteral("repoIDE"), [](W& w) { w.openInIDE(true); }},
        {QStringLiteral("chooseIDE"), [](W& w) { w.chooseIDE(); }},
        {QStringLiteral("playAll"), [](W& w) { w.playSelection(); }},
        {QStringLiteral("installFont"), [](W& w) { w.installSelection(true); }},
        {QStringLiteral("installCertificate"), [](W& w) { w.installSelection(false); }},
        {QStringLiteral("aliasDialog"), [](W& w) { w.createAliasFromDialog(); }},
        {QStringLiteral("pasteAliases"), [](W& w) { w.pasteAliases(); }},
        {QStringLiteral("permanentDelete"), [](W& w) { w.deletePermanently(); }},
        {QStringLiteral("removeTags"), [](W& w) { w.removeSelectionTags(); }},
        {QStringLiteral("pinFolders"), [](W& w) { w.pinSelection(false); }},
        {QStringLiteral("unpinFolders"), [](W& w) { w.pinSelection(true); }},
        {QStringLiteral("adaptiveLayout"), [](W& w) { showLayout(w, shared::LayoutMode::adaptive); }},
        {QStringLiteral("increaseSize"), [](W& w) { w.changeLayoutSize(1, false); }},
        {QStringLiteral("decreaseSize"), [](W& w) { w.changeLayoutSize(-1, false); }},
        {QStringLiteral("nextLayout"), [](W& w) { w.changeLayoutSize(1, true); }},
        {QStringLiteral("previousLayout"), [](W& w) { w.changeLayoutSize(-1, true); }},
        {QStringLiteral("dotfiles"),
            [](W& w) { toggle(w.settings(), &SettingsService::showDotfiles, &SettingsService::setShowDotfiles); }},
        {QStringLiteral("filterHeader"),
            [](W& w) { toggle(w.settings(), &SettingsService::filterVisible, &SettingsService::setFilterVisible); }},
        {QStringLiteral("enterCompact"), [](W& w) { w.setCompactOverlay(true); }},
        {QStringLiteral("exitCompact"), [](W& w) { w.setCompactOverlay(false); }},
        {QStringLiteral("compactOverlay"), [](W& w) { w.setCompactOverlay(!w.compactOverlay()); }},
        {QStringLiteral("appBackground"), [](W& w) { w.chooseAppBackground(); }},
        {QStringLiteral("wallpaperSettings"), [](W& w) { w.openWallpaperSettings(); }},
        {QStringLiteral("diskUtility"), [](W& w) { w.openApplication(QStringLiteral("com.apple.DiskUtility")); }},
        {QStringLiteral("storageSettings"), [](W& w) { w.openStorageSettings(); }},
        {QStringLiteral("logFolder"), [](W& w) { w.revealLog(); }},
        {QStringLiteral("diagnostics"), [](W& w) { w.present(ToolKind::diagnostics); }},
        {QStringLiteral("slideshow"), [](W& w) { w.present(ToolKind::slideshow); }},
        {QStringLiteral("browseTags"), [](W& w) { w.present(ToolKind::tagBrowser); }},
        {QStringLiteral("shelfAdd"), [](W& w) { w.addSelectionToShelf(); }},
        {QStringLiteral("classicProperties"), [](W& w) { InformationWindows::show(w); }},
        {QStringLiteral("releaseNotes"), [](W& w) { w.openPortNotes(); }},
        {QStringLiteral("help"), [](W& w) { emit w.windowRequested(W::WindowRequest::help); }},
        {QStringLiteral("newTab"), [](W& w) { w.newTab(); }},
        {QStringLiteral("chooseFolder"), [](W& w) { w.chooseFolder(); }},
        {QStringLiteral("closeTab"), [](W& w) { w.closeTab(w.selectedTab()); }},
        {QStringLiteral("reopenTab"), [](W& w) { w.reopenClosedTab(); }},
        {QStringLiteral("nextTab"), [](W& w) { w.nextTab(1); }},
        {QStringLiteral("previousTab"), [](W& w) { w.nextTab(-1); }},
        {QStringLiteral("newFile"), [](W& w) { w.create(false); }},
        {QStringLiteral("template"), [](W& w) { w.createFromTemplate(); }},
        {QStringLiteral("moveHere"), [](W& w) { w.paste(true); }},
        {QStringLiteral("selectAll"), [](W& w) { w.selectAll(); }},
        {QStringLiteral("invert"), [](W& w) { w.invertSelection(); }},
        {QStringLiteral("clear"), [](W& w) { w.activePane().setSelection({}); }},
        {QStringLiteral("copyPath"), [](W& w) { w.copyPath(false, false); }},
        {QStringLiteral("settings"), [](W& w) { w.setShowSettings(true); }},
        {QStringLiteral("back"), [](W& w) { w.activePane().back(); }},
        {QStringLiteral("forward"), [](W& w) { w.activePane().forward(); }},
        {QStringLiteral("up"), [](W& w) { w.activePane().up(); }},
        {QStringLiteral("home"), [](W& w) { w.activePane().navigate(std::nullopt); }},
        {QStringLiteral("address"), [](W& w) { w.requestAddressFocus(); }},
        {QStringLiteral("filter"), [](W& w) { w.requestSearchFocus(); }},
        {QStringLiteral("detailsLayout"), [](W& w) { showLayout(w, shared::LayoutMode::details); }},
        {QStringLiteral("iconsLayout"), [](W& w) { showLayout(w, shared::LayoutMode::icons); }},
        {QStringLiteral("columnsLayout"), [](W& w) { showLayout(w, shared::LayoutMode::columns); }},
        {QStringLiteral("galleryLayout"), [](W& w) { showLayout(w, shared::LayoutMode::gallery); }},
        {QStringLiteral("verticalSplit"), [](W& w) { w.arrangePanes(true); }},
        {QStringLiteral("horizontalSplit"), [](W& w) { w.arrangePanes(false); }},
        {QStringLiteral("focusPane"), [](W& w) { w.focusOtherPane(); }},
        {QStringLiteral("onTop"), [](W& w) { emit w.windowRequested(W::WindowRequest::keepOnTop); }},
        {QStringLiteral("fullScreen"), [](W& w) { emit w.windowRequested(W::WindowRequest::fullScreen); }},
        {QStringLiteral("open"), [](W& w) { w.openSelection(); }},
        {QStringLiteral("toolbar"), [](W& w) { w.present(ToolKind::toolbar); }},
        {QStringLiteral("shortcuts"), [](W& w) { w.present(ToolKind::shortcuts); }},
        {QStringLiteral("settingsFile"), [](W& w) { w.present(ToolKind::settingsFile); }},
        {QStringLiteral("operations"), [](W& w) { w.present(ToolKind::operations); }},
        {QStringLiteral("archive"), [](W& w) { w.present(ToolKind::archive); }},
        {QStringLiteral("flatten"), [](W& w) { w.flatten(); }},
    };
    return table;
}

} // namespace

// Trash is the one action whose wording depends on the pane: an archive removes the entry, a
// network pane moves it to a recovery folder. A local pane keeps the shared title.
QString PaneViewModel::actionTitle(ExplorerAction action) const
{
    if (isVirtual() && action == ExplorerAction::trash)
        return archiveUrl() ? QStringLiteral("Remove from archive") : QStringLiteral("Move to recovery folder…");
    return shared::title(action);
}

// A null pane stands for the active one. A caller can ask about another pane this way, but
// execute() passes none and so checks only the active pane.
bool MainPageViewModel::canExecute(ExplorerAction action, const PaneViewModel* pane) const
{
    const PaneViewModel& target = pane ? *pane : activePane();
    // Asked before the pane is looked at, so an action that is not offered is refused whatever is
    // selected.
    if (!offered(action))
        return false;
    return target.isVirtual() ? canExecuteVirtual(action, target, *this) : canExecuteLocal(action, target, *this);
}

// Runs a command-bar action on the active pane. Actions either start an operation directly or open
// a tool through present(), where the user goes on.
void MainPageViewModel::execute(ExplorerAction action)
{
    // Checked again at the moment of running, because the selection or a running operation may
    // have changed since a button was drawn. executeShortcut() also relies on this for its
    // fallback, as it makes no check of its own.
    if (!canExecute(action))
        return;
    switch (action) {
    // True asks for a folder; the text file variant is reached through the identifier "newFile",
    // which passes false.
    case ExplorerAction::new_: create(true); break;
    // Cut is a copy with the flag set; both share one method.
    case ExplorerAction::cut: copy(true); break;
    case ExplorerAction::copy: copy(false); break;
    // False leaves it to a normal paste; the identifier "moveHere" calls the same method with
    // true.
    case ExplorerAction::paste: paste(false, std::nullopt); break;
    case ExplorerAction::rename: rename(); break;
    case ExplorerAction::trash: trash(); break;
    case ExplorerAction::duplicate: duplicate(); break;
    case ExplorerAction::properties: present(ToolKind::properties); break;
    case ExplorerAction::quickLook: quickLook(); break;
    case ExplorerAction::openWith: openWith(); break;
    case ExplorerAction::alias: makeAlias(); break;
    // Only opens the tool for several names at once, whereas rename above calls rename() directly.
    case ExplorerAction::bulkRename: present(ToolKind::rename); break;
    case ExplorerAction::compress: present(ToolKind::compress); break;
    case ExplorerAction::tags: present(ToolKind::tags); break;
    case ExplorerAction::hashes: present(ToolKind::hashes); break;
    case ExplorerAction::attributes: present(ToolKind::attributes); break;
    case ExplorerAction::permissions: present(ToolKind::permissions); break;
    case ExplorerAction::search: present(ToolKind::search); break;
    case ExplorerAction::shelf: present(ToolKind::shelf); break;
    case ExplorerAction::palette: present(ToolKind::palette); break;
    case ExplorerAction::network: present(ToolKind::network); break;
    case ExplorerAction::git: present(ToolKind::git); break;
    case ExplorerAction::rotateLeft: rotateImages(false); break;
    case ExplorerAction::rotateRight: rotateImages(true); break;
    case ExplorerAction::wallpaper: setWallpaper(); break;
    case ExplorerAction::mediaMetadata: present(ToolKind::mediaMetadata); break;
    case ExplorerAction::split: toggleSplit(); break;
    case ExplorerAction::info: setShowInfo(!showInfo()); break;
    case ExplorerAction::refresh: activePane().refresh(false); break;
    case ExplorerAction::terminal: terminal(std::nullopt); break;
    case ExplorerAction::hidden:
        // Hidden files and dot files show and hide together.
        if (m_env.settings)
            m_env.settings->setShowsHiddenFiles(!m_env.settings->showsHiddenFiles());
        break;
    case ExplorerAction::undo: undo(); break;
    case ExplorerAction::redo: redo(); break;
    case ExplorerAction::download: downloadCloudSelection(); break;
    case ExplorerAction::cloud: present(ToolKind::cloud); break;
    default:
        // sort and layout are menus of their own; separator does nothing.
        break;
    }
}

// Tries three routes in a fixed order: the virtual pane's own handler, the named table, then the
// action of that identifier. The virtual pane comes first because the table's entries for names
// such as "open" or "up" would otherwise take the command before it.
void MainPageViewModel::executeShortcut(const QString& id)
{
    // Only these identifiers are handed to a virtual pane. Others, "newTab" for instance, take the
    // normal route even there. Redirected ones skip canExecute(), so the enablement rules above
    // are not applied to them here.
    static const QStringList redirected = {QStringLiteral("new"), QStringLiteral("newFile"), QStringLiteral("open"),
        QStringLiteral("quickLook"), QStringLiteral("rename"), QStringLiteral("trash"), QStringLiteral("selectAll"),
        QStringLiteral("invert"), QStringLiteral("clear"), QStringLiteral("back"), QStringLiteral("forward"),
        QStringLiteral("up"), QStringLiteral("refresh"), QStringLiteral("undo"), QStringLiteral("redo")};
    auto& pane = activePane();
    if (pane.isVirtual() && redirected.contains(id)) {
        // Returns even when no handler is set, so that a redirected identifier never falls through
        // to the table or the action route while the pane is virtual.
        if (pane.virtualAction)
            pane.virtualAction(id);
        return;
    }
    const auto found = namedCommands().constFind(id);
    if (found != namedCommands().constEnd()) {
        (*found)(*this);
        return;
    }
    // An identifier that matches no action is dropped silently. A match goes through execute() and
    // so through the enablement check.
    if (const auto action = shared::explorerAction(id))
        execute(*action);
}

// Tells whether the identifier is known at all, not whether it can run now: neither selection nor
// running operations are looked at. It asks the same two sources as executeShortcut(), so an
// identifier added to the table is recognised here without further work.
bool MainPageViewModel::handles(const QString& id) const
{
    if (namedCommands().contains(id))
        return true;
    const auto action = shared::explorerAction(id);
    // The empty optional is tested first, so offered() is called only with a real action.
    return action && offered(*action);
}

// Shows the diagnostics log in the desktop's file viewer, creating the log first if there is none.
void MainPageViewModel::revealLog()
{
    const QString path = DiagnosticsStore::logPath();
    // There must be a file to point at. With none yet, one line is appended and flushed at once,
    // so that the entry is written out before the reveal below.
    if (!QFileInfo::exists(path)) {
        DiagnosticsStore::append(QStringLiteral("Diagnostics opened"));
        DiagnosticsStore::flush();
    }
    // Without a desktop service nothing is shown, though the log may have been created by then.
    if (m_env.services.desktop)
        m_env.services.desktop->reveal({platform::Paths::fileUrl(path)});
}

} // namespace tarnwick::model
