#include "app/windowbrowsermodel.h"

#include "model/mainpageviewmodel.h"
#include "model/settingsservice.h"

#include <QHash>

#include <functional>

namespace tarnwick::app {

namespace {

using Window = model::MainPageViewModel;
using Command = std::function<void(Window&, model::SettingsService&)>;
using Placement = archive::ExtractionPlacement;

void showLayout(Window& window, shared::LayoutMode layout)
{
    window.activePane().setLayout(layout);
}

const QHash<QString, Command>& commands()
{
    static const QHash<QString, Command> table {
        {QStringLiteral("newTab"), [](Window& w, auto&) { w.newTab(); }},
        {QStringLiteral("chooseFolder"), [](Window& w, auto&) { w.chooseFolder(); }},
        {QStringLiteral("closeTab"), [](Window& w, auto&) { w.closeTab(w.selectedTab()); }},
        {QStringLiteral("reopenTab"), [](Window& w, auto&) { w.reopenClosedTab(); }},
        {QStringLiteral("nextTab"), [](Window& w, auto&) { w.nextTab(1); }},
        {QStringLiteral("previousTab"), [](Window& w, auto&) { w.nextTab(-1); }},
        {QStringLiteral("new"), [](Window& w, auto&) { w.create(true); }},
        {QStringLiteral("newFile"), [](Window& w, auto&) { w.create(false); }},
        {QStringLiteral("template"), [](Window& w, auto&) { w.createFromTemplate(); }},
        {QStringLiteral("undo"), [](Window& w, auto&) { w.undo(); }},
        {QStringLiteral("redo"), [](Window& w, auto&) { w.redo(); }},
        {QStringLiteral("cut"), [](Window& w, auto&) { w.copy(true); }},
        {QStringLiteral("copy"), [](Window& w, auto&) { w.copy(false); }},
        {QStringLiteral("paste"), [](Window& w, auto&) { w.paste(); }},
        {QStringLiteral("moveHere"), [](Window& w, auto&) { w.paste(true); }},
        {QStringLiteral("selectAll"), [](Window& w, auto&) { w.selectAll(); }},
        {QStringLiteral("invert"), [](Window& w, auto&) { w.invertSelection(); }},
        {QStringLiteral("clear"), [](Window& w, auto&) { w.activePane().setSelection({}); }},
        {QStringLiteral("copyPath"), [](Window& w, auto&) { w.copyPath(false, false); }},
        {QStringLiteral("duplicate"), [](Window& w, auto&) { w.duplicate(); }},
        {QStringLiteral("rename"), [](Window& w, auto&) { w.rename(); }},
        {QStringLiteral("trash"), [](Window& w, auto&) { w.trash(); }},
        {QStringLiteral("settings"), [](Window& w, auto&) { w.setShowSettings(true); }},
        {QStringLiteral("properties"), [](Window& w, auto&) { w.present(model::ToolKind::properties); }},
        {QStringLiteral("search"), [](Window& w, auto&) { w.present(model::ToolKind::search); }},
        {QStringLiteral("network"), [](Window& w, auto&) { w.present(model::ToolKind::network); }},
        {QStringLiteral("operations"), [](Window& w, auto&) { w.present(model::ToolKind::operations); }},
        {QStringLiteral("back"), [](Window& w, auto&) { w.activePane().back(); }},
        {QStringLiteral("forward"), [](Window& w, auto&) { w.activePane().forward(); }},
        {QStringLiteral("up"), [](Window& w, auto&) { w.activePane().up(); }},
        {QStringLiteral("home"), [](Window& w, auto&) { w.activePane().navigate(std::nullopt); }},
        {QStringLiteral("address"), [](Window& w, auto&) { w.requestAddressFocus(); }},
        {QStringLiteral("filter"), [](Window& w, auto&) { w.requestSearchFocus(); }},
        {QStringLiteral("refresh"), [](Window& w, auto&) { w.activePane().refresh(); }},
        {QStringLiteral("detailsLayout"), [](Window& w, auto&) { showLayout(w, shared::LayoutMode::details); }},
        {QStringLiteral("iconsLayout"), [](Window& w, auto&) { showLayout(w, shared::LayoutMode::icons); }},
        {QStringLiteral("columnsLayout"), [](Window& w, auto&) { showLayout(w, shared::LayoutMode::columns); }},
        {QStringLiteral("galleryLayout"), [](Window& w, auto&) { showLayout(w, shared::LayoutMode::gallery); }},
        {QStringLiteral("split"), [](Window& w, auto&) { w.toggleSplit(); }},
        {QStringLiteral("verticalSplit"), [](Window& w, auto&) { w.arrangePanes(true); }},
        {QStringLiteral("horizontalSplit"), [](Window& w, auto&) { w.arrangePanes(false); }},
        {QStringLiteral("focusPane"), [](Window& w, auto&) { w.focusOtherPane(); }},
        {QStringLiteral("info"), [](Window& w, auto&) { w.setShowInfo(!w.showInfo()); }},
        {QStringLiteral("hidden"),
            [](Window&, model::SettingsService& s) { s.setShowsHiddenFiles(!s.showsHiddenFiles()); }},
        {QStringLiteral("quickLook"), [](Window& w, auto&) { w.quickLook(); }},
        {QStringLiteral("open"), [](Window& w, auto&) { w.openSelection(); }},
        {QStringLiteral("flatten"), [](Window& w, auto&) { w.flatten(); }},
        {QStringLiteral("toggleSelect"), [](Window& w, auto&) { w.toggleFocusedSelection(); }},
        {QStringLiteral("compressZip"), [](Window& w, auto&) { w.quickCompress(archive::ArchiveFormat::zip); }},
        {QStringLiteral("compress7z"), [](Window& w, auto&) { w.quickCompress(archive::ArchiveFormat::sevenZip); }},
        {QStringLiteral("extractHere"), [](Window& w, auto&) { w.extractSelection(Placement::here, false); }},
        {QStringLiteral("extractSmart"), [](Window& w, auto&) { w.extractSelection(Placement::smart, false); }},
        {QStringLiteral("extractChild"), [](Window& w, auto&) { w.extractSelection(Placement::childFolder, false); }},
        {QStringLiteral("extractTo"), [](Window& w, auto&) { w.extractSelection(Placement::here, true); }},
        {QStringLiteral("textEdit"), [](Window& w, auto&) { w.openInEditor(); }},
        {QStringLiteral("openIDE"), [](Window& w, auto&) { w.openInIDE(false); }},
        {QStringLiteral("repoIDE"), [](Window& w, auto&) { w.openInIDE(true); }},
        {QStringLiteral("chooseIDE"), [](Window& w, auto&) { w.chooseIDE(); }},
        {QStringLiteral("playAll"), [](Window& w, auto&) { w.playSelection(); }},
        {QStringLiteral("installFont"), [](Window& w, auto&) { w.installSelection(true); }},
        {QStringLiteral("installCertificate"), [](Window& w, auto&) { w.installSelection(false); }},
        {QStringLiteral("aliasDialog"), [](Window& w, auto&) { w.createAliasFromDialog(); }},
        {QStringLiteral("pasteAliases"), [](Window& w, auto&) { w.pasteAliases(); }},
        {QStringLiteral("permanentDelete"), [](Window& w, auto&) { w.deletePermanently(); }},
        {QStringLiteral("removeTags"), [](Window& w, auto&) { w.removeSelectionTags(); }},
        {QStringLiteral("pinFolders"), [](Window& w, auto&) { w.pinSelection(false); }},
        {QStringLiteral("unpinFolders"), [](Window& w, auto&) { w.pinSelection(true); }},
        {QStringLiteral("increaseSize"), [](Window& w, auto&) { w.changeLayoutSize(1, false); }},
        {QStringLiteral("decreaseSize"), [](Window& w, auto&) { w.changeLayoutSize(-1, false); }},
        {QStringLiteral("nextLayout"), [](Window& w, auto&) { w.changeLayoutSize(1, true); }},
        {QStringLiteral("previousLayout"), [](Window& w, auto&) { w.changeLayoutSize(-1, true); }},
        {QStringLiteral("enterCompact"), [](Window& w, auto&) { w.setCompactOverlay(true); }},
        {QStringLiteral("exitCompact"), [](Window& w, auto&) { w.setCompactOverlay(false); }},
        {QStringLiteral("compactOverlay"), [](Window& w, auto&) { w.setCompactOverlay(!w.compactOverlay()); }},
        {QStringLiteral("appBackground"), [](Window& w, auto&) { w.chooseAppBackground(); }},
        {QStringLiteral("wallpaperSettings"), [](Window& w, auto&) { w.openWallpaperSettings(); }},
        {QStringLiteral("storageSettings"), [](Window& w, auto&) { w.openStorageSettings(); }},
        {QStringLiteral("diskUtility"), [](Window& w, auto&) { w.openApplication(QStringLiteral("com.apple.DiskUtility")); }},
        {QStringLiteral("releaseNotes"), [](Window& w, auto&) { w.openPortNotes(); }},
        {QStringLiteral("openWith"), [](Window& w, auto&) { w.openWith(); }},
        {QStringLiteral("alias"), [](Window& w, auto&) { w.makeAlias(); }},
    };
    return table;
}

} // namespace

WindowBrowserModel::WindowBrowserModel(model::MainPageViewModel& window, model::SettingsService& settings, QObject* parent)
    : BrowserModel(parent)
    , m_window(window)
    , m_settings(settings)
{
}

void WindowBrowserModel::newTab(const QUrl& folder, bool activate)
{
    m_window.newTab(folder, activate);
}

bool WindowBrowserModel::openInStartTab(const QUrl& folder)
{
    return m_window.openInStartTab(folder);
}

bool WindowBrowserModel::showsSheet() const
{
    return m_window.showSettings() || m_window.tool().has_value();
}

void WindowBrowserModel::executeShortcut(const QString& command)
{
    const auto found = commands().constFind(command);
    if (found != commands().constEnd())
        (*found)(m_window, m_settings);
}

QUrl WindowBrowserModel::currentFolder() const
{
    return m_window.activePane().history().current().value_or(QUrl());
}

} // namespace tarnwick::app
