/*
 * Fills a scrolling column with the places a window can open and keeps it in step with the
 * settings, the mounted volumes and the active pane. rebuild() remakes the column on each change
 * of those lists, but takes folder rows back from m_rows by key. refreshSelection() then marks
 * what the active pane shows, and watchPane() moves its triggers to another pane when the active
 * one changes. Clicks and menu actions go to the window model or write the settings, whose change
 * signals lead back to rebuild(). Context menus are made on demand by the functions m_menus holds
 * for each row.
 */
#include "views/look/divider.h"
#include "views/frame/sidebarview.h"

#include "model/window/mainpageviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "shared/nativelocalization.h"
#include "views/look/explorerfont.h"
#include "views/frame/foldertree.h"
#include "views/frame/sidebarbutton.h"
#include "views/look/tonelabel.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFrame>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QFile>
#include <QFileInfo>
#include <QVBoxLayout>

namespace tarnwick::views {

namespace Paths = platform::Paths;
using shared::NativeLocalization;

namespace {

QString text(const QString& english) { return NativeLocalization::text(english); }

QUrl homeUrl() { return Paths::fileUrl(QDir::homePath()); }

} // namespace

namespace {

// Undoes the octal escapes of the mount table and of udev's link names
// ("\040", "\x20").
QByteArray unescaped(const QByteArray& field)
{
    QByteArray plain;
    for (qsizetype index = 0; index < field.size(); ++index) {
        // The hexadecimal form is tested first, since both forms start with a backslash. "\x20"
        // takes the two digits "20", which is 32, a space; adding 3 here and 1 in the loop skips
        // all four characters.
        if (field[index] == '\\' && index + 3 < field.size() && field[index + 1] == 'x') {
            plain += char(field.mid(index + 2, 2).toInt(nullptr, 16));
            index += 3;
        } else if (field[index] == '\\' && index + 3 < field.size()) {
            // Three octal digits: "\040" is 4 * 8 = 32, a space. A backslash with fewer than three
            // characters after it is no full escape and is copied as it stands.
            plain += char(field.mid(index + 1, 3).toInt(nullptr, 8));
            index += 3;
        } else {
            plain += field[index];
        }
    }
    return plain;
}

// The file-system label of the device mounted at a path, read from the
// mount table and udev's label links only: nothing here touches the volume
// itself, so a hung server cannot stall the sidebar.
QString labelOf(const QString& mountPoint)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    // An empty result means "no label" and lets volumeName() fall back to another name.
    if (!table.open(QIODevice::ReadOnly))
        return {};
    // The table holds raw bytes, so the path is compared in its encoded form, after the field's
    // escapes are undone.
    const QByteArray wanted = Paths::encode(mountPoint);
    QByteArray device;
    // The loop does not stop at a match: when several mounts share a mount point, the last line
    // counts.
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the lone "-" varies, so the device is counted from
        // there. In "25 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw" the mount point is field 4, the
        // dash field 7 and the device field 9. The bounds checks drop short lines, such as the
        // empty one after the last line break.
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() > 4 && dash > 0 && dash + 2 < fields.size() && unescaped(fields[4]) == wanted)
            device = unescaped(fields[dash + 2]);
    }
    // Network shares and memory file systems name a source that is no device node, and an
    // unmatched path leaves this empty; neither can have a label link.
    if (!device.startsWith("/dev/"))
        return {};
    const QDir labels(QStringLiteral("/dev/disk/by-label"));
    // The links lead to block devices, which Qt lists only with QDir::System. Each link is
    // resolved to its target, such as /dev/sda1, and compared with the mounted device; the link's
    // own name is the label, in escaped form.
    for (const QFileInfo& link : labels.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (Paths::encode(link.canonicalFilePath()) == device)
            return Paths::decode(unescaped(Paths::encode(link.fileName())));
    return {};
}

} // namespace

// The title of a drive row: the label if there is one, else a fixed name for the root, else the
// last part of the mount point, so "/media/disk" gives "disk".
QString volumeName(const QUrl& volume)
{
    const QString path = Paths::localPath(volume);
    const QString label = labelOf(path);
    if (!label.isEmpty())
        return label;
    if (path == u"/")
        return text(QStringLiteral("Macintosh HD"));
    return Paths::lastComponent(path);
}

SidebarView::SidebarView(model::MainPageViewModel& window, model::SettingsService& settings,
    std::function<void(const QUrl&)> openWindow, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_settings(settings)
    , m_openWindow(std::move(openWindow))
    , m_context(std::make_shared<FolderTreeContext>())
{
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(sidebarWidth);
    // A replaceable source of cloud folders. rebuild() calls it each time, so a function put here
    // later shows its folders from the next rebuild on; an empty one counts as no folders.
    cloudFolders = [] { return shared::CloudProviderFolder::detected(homeUrl()); };
    // The folder rows share this one context, and its functions read the window and settings at
    // the time of the call, so rows that outlive a rebuild follow a change of the active pane.
    m_context->navigate = [this](const QUrl& folder) { m_window.activePane().navigate(folder); };
    m_context->current = [this] { return shownFolder(); };
    m_context->showHidden = [this] { return m_settings.showHidden(); };
    m_context->showDotfiles = [this] { return m_settings.showDotfiles(); };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    // A thin bar over the column's right padding, not a full-width control.
    // Styled alone: a style sheet on the area would freeze the rows' colours
    // at the palette of that moment, light rows in a dark window.
    scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 2px 0 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 0.45); border-radius: 3px; min-height: 28px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    auto* entries = new QWidget(scroll);
    entries->setAutoFillBackground(false);
    // The layout is installed on the scrolled widget, so m_column->parentWidget() later gives the
    // parent for new rows.
    m_column = new QVBoxLayout(entries);
    m_column->setContentsMargins(8, 4, 8, 4);
    m_column->setSpacing(3);
    scroll->setWidget(entries);
    outer->addWidget(scroll, 1);

    // The divider and the Settings button sit outside the scroll area: they stay in view however
    // long the column is, and rebuild() does not touch them.
    auto* dividerRow = new QHBoxLayout;
    dividerRow->setContentsMargins(12, 0, 12, 0);
    dividerRow->addWidget(views::divider(this));
    outer->addLayout(dividerRow);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(9, 9, 9, 9);
    m_settingsButton = new SidebarButton(QStringLiteral("Settings"), QStringLiteral("gearshape"), false, this);
    connect(m_settingsButton, &QAbstractButton::clicked, this, [this] { m_window.setShowSettings(true); });
    footer->addWidget(m_settingsButton);
    outer->addLayout(footer);

    for (auto signal : {&model::SettingsService::favoritesChanged, &model::SettingsService::librariesChanged,
             &model::SettingsService::savedSearchesChanged, &model::SettingsService::cloudFoldersChanged})
        connect(&settings, signal, this, &SidebarView::rebuild);
    connect(&window, &model::MainPageViewModel::volumesChanged, this, &SidebarView::rebuild);
    connect(&window, &model::MainPageViewModel::activePaneChanged, this, &SidebarView::watchPane);
    // rebuild() has to come first: it makes the Home and Trash buttons that watchPane() reaches
    // through refreshSelection().
    rebuild();
    watchPane();
}

SidebarView::~SidebarView() = default;

// Returns the row kept under a key if its title is unchanged, else makes a new one and puts it in
// the map. The key contains the path or URL, so a reused row still stands for the same folder. The
// caller places the row in the column.
FolderTreeRow* SidebarView::folderRow(const QString& key, const QString& title, const QUrl& url, const QString& symbol)
{
    auto found = m_rows.find(key);
    if (found != m_rows.end() && found->second && found->second->button()->title() == title)
        return found->second;
    // A renamed place gets a fresh row. The old one may be handling the event that led here, so
    // its deletion is deferred.
    if (found != m_rows.end() && found->second)
        found->second->deleteLater();
    auto* row = new FolderTreeRow(m_context, title, url, symbol, 0, m_column->parentWidget());
    m_rows[key] = row;
    return row;
}

// Remakes the whole column from the current settings, volumes and cloud folders. The order of the
// blocks below is the order on screen.
void SidebarView::rebuild()
{
    // Take everything out; folder rows that stay are put back with their
    // expansion, the rest goes once the running event is done with it.
    std::vector<QWidget*> removed;
    // takeAt() hands over the layout item, which must be deleted here; its widget remains a child
    // of the scrolled widget and is dealt with at the end. The stretch has no widget.
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* widget = item->widget())
            removed.push_back(widget);
        delete item;
    }
    // These hold plain pointers to the widgets just taken out, so they are emptied before any of
    // those is deleted.
    m_menus.clear();
    m_libraryButtons.clear();
    m_searchButtons.clear();
    QWidget* entries = m_column->parentWidget();
    const auto heading = [&](const QString& title) {
        auto* label = new ToneLabel(text(title), ToneLabel::Tone::secondary, entries);
        label->setObjectName(QStringLiteral("sectionHeading"));
        label->setFont(ExplorerFont::font(11, QFont::Medium));
        label->setContentsMargins(12, 22, 0, 7);
        m_column->addWidget(label);
    };
    std::vector<QWidget*> kept;
    // Puts a new or reused folder row into the column and notes it as kept, which spares it from
    // the clean-up below. An empty menu function leaves the row without a context menu.
    const auto addRow = [&](FolderTreeRow* row, std::function<QMenu*()> menu) {
        m_column->addWidget(row);
        row->show();
        kept.push_back(row);
        if (menu)
            m_menus[row] = std::move(menu);
    };

    // Home navigates to no folder at all, not to the home directory; refreshSelection() relies on
    // this to mark it.
    m_home = new SidebarButton(QStringLiteral("Home"), QStringLiteral("house"), false, entries);
    connect(m_home, &QAbstractButton::clicked, this, [this] { m_window.activePane().navigate(std::nullopt); });
    m_column->addWidget(m_home);

    heading(QStringLiteral("Pinned"));
    m_favoriteKeys.clear();
    const auto standard = m_settings.standardFavorites();
    for (const shared::Favorite& favorite : m_settings.favorites()) {
        const QString key = QStringLiteral("pin:") + favorite.path;
        // A path pinned twice gets one row. A second pass would fetch the same row by its key and
        // add it to the column again.
        if (std::find(m_favoriteKeys.begin(), m_favoriteKeys.end(), key) != m_favoriteKeys.end())
            continue;
        // The standard folders are pinned by default; one this home does not
        // have is left out (a folder the user pinned stays, gone or not).
        const bool isStandard = std::any_of(
            standard.begin(), standard.end(), [&](const auto& each) { return each.path == favorite.path; });
        if (isStandard && !QFileInfo(favorite.path).isDir())
            continue;
        m_favoriteKeys.push_back(key);
        const QString path = favorite.path;
        addRow(folderRow(key, favorite.name, Paths::fileUrl(path), favorite.symbol),
            [this, path] { return favoriteMenu(path); });
    }

    // The button opens the trash tool instead of navigating the pane.
    m_trash = new SidebarButton(QStringLiteral("Trash"), QStringLiteral("trash"), false, entries);
    connect(m_trash, &QAbstractButton::clicked, this, [this] { m_window.present(model::ToolKind::trash); });
    m_column->addWidget(m_trash);

    if (!m_settings.libraries().empty()) {
        heading(QStringLiteral("Libraries"));
        for (const shared::FolderLibrary& library : m_settings.libraries()) {
            auto* button = new SidebarButton(library.name, QStringLiteral("books.vertical"), false, entries);
            // Only the id is captured: the click looks the library up again, so it opens its
            // present contents, and does nothing if the library is gone.
            const QUuid id = library.id();
            connect(button, &QAbstractButton::clicked, this, [this, id] {
                for (const auto& each : m_settings.libraries())
                    if (each.id() == id)
                        return m_window.activePane().openLibrary(each);
            });
            m_column->addWidget(button);
            // Same order as libraries(); refreshSelection() pairs the two by index.
            m_libraryButtons.push_back(button);
            m_menus[button] = [this, id] { return libraryMenu(id); };
        }
    }

    if (!m_settings.savedSearches().empty()) {
        heading(QStringLiteral("Saved searches"));
        for (const storage::SavedSearch& search : m_settings.savedSearches()) {
            auto* button = new SidebarButton(search.name, QStringLiteral("magnifyingglass"), false, entries);
            // The button holds its own copy of the saved search, so a click does not depend on the
            // settings' list.
            connect(button, &QAbstractButton::clicked, this, [this, search] {
                model::ToolRequest request;
                request.id = QUuid::createUuid();
                request.kind = model::ToolKind::search;
                // A search without roots starts in the home folder; with several, the first is the
                // directory, while the request carries the complete search.
                request.directory = search.roots.empty() ? homeUrl() : search.roots.front();
                request.savedSearch = search;
                m_window.setTool(request);
            });
            m_column->addWidget(button);
            m_searchButtons.push_back(button);
            const QUuid id = search.id;
            m_menus[button] = [this, id] { return searchMenu(id); };
        }
    }

    heading(QStringLiteral("Drives"));
    m_driveKeys.clear();
    for (const QUrl& volume : m_window.volumes()) {
        // The prefixes "pin:", "drive:" and "cloud:" keep the rows of one folder apart when it
        // appears in several sections, each with its own expansion.
        const QString key = QStringLiteral("drive:") + volume.toString();
        m_driveKeys.push_back(key);
        const bool root = Paths::localPath(volume) == u"/";
        addRow(folderRow(key, volumeName(volume), volume,
                   root ? QStringLiteral("internaldrive") : QStringLiteral("externaldrive")),
            [this, volume] { return driveMenu(volume); });
    }

    m_cloudKeys.clear();
    const auto cloud = cloudFolders ? cloudFolders() : std::vector<shared::CloudProviderFolder>();
    // Without cloud folders the heading and the account button are left out too.
    if (!cloud.empty()) {
        heading(QStringLiteral("Cloud storage"));
        auto* manage = new QPushButton(text(QStringLiteral("Manage cloud accounts…")), entries);
        manage->setObjectName(QStringLiteral("manageCloud"));
        manage->setFlat(true);
        manage->setFont(ExplorerFont::font(11));
        manage->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 14px; border: none; }"));
        connect(manage, &QPushButton::clicked, this, [this] { m_window.present(model::ToolKind::providers); });
        m_column->addWidget(manage);
        for (const auto& folder : cloud) {
            const QString path = Paths::localPath(folder.url);
            const QString key = QStringLiteral("cloud:") + path;
            m_cloudKeys.push_back(key);
            addRow(folderRow(key, folder.name, Paths::fileUrl(path), QStringLiteral("icloud")), {});
        }
    }
    // Takes up the spare height so that the rows stay together at the top; it has to be the last
    // item.
    m_column->addStretch(1);

    // Deferred deletion leaves the old widgets alive for a while as children of the column's
    // widget. Hiding them at once keeps them from showing among the new rows.
    for (QWidget* widget : removed) {
        if (std::find(kept.begin(), kept.end(), widget) != kept.end())
            continue;
        widget->hide();
        widget->deleteLater();
    }
    // Rows that left the column must leave the map too. Otherwise another rebuild before the
    // deferred deletion could fetch such a row again and lose it from the column moments later.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!it->second || std::find(kept.begin(), kept.end(), it->second.data()) == kept.end())
            it = m_rows.erase(it);
        else
            ++it;
    }
    // The Home, Trash and library buttons are new and start unselected.
    refreshSelection();
}

// Ties the selection marks to the active pane. Runs at the start and at each change of the active
// pane.
void SidebarView::watchPane()
{
    if (m_window.tabs().empty())
        return;
    // The previous pane may live on in the other half of the tab or in another tab. Without this
    // its changes would still cause refreshes, and returning to it would add a second set of
    // connections.
    for (const auto& connection : m_paneConnections)
        disconnect(connection);
    m_paneConnections.clear();
    model::PaneViewModel& pane = m_window.activePane();
    for (auto signal : {&model::PaneViewModel::historyChanged, &model::PaneViewModel::libraryChanged,
             &model::PaneViewModel::virtualLocationChanged})
        m_paneConnections.push_back(connect(&pane, signal, this, &SidebarView::refreshSelection));
    refreshSelection();
}

std::optional<QUrl> SidebarView::shownFolder() const
{
    // An archive or server pane keeps the location it was opened from in
    // its history, but shows none of the places listed here.
    const model::PaneViewModel& pane = m_window.activePane();
    return pane.isVirtual() ? std::nullopt : pane.history().current();
}

// Sets the marks from the active pane's state without remaking rows. With no tabs there is no
// active pane to ask, so the marks stay as they are.
void SidebarView::refreshSelection()
{
    if (m_window.tabs().empty())
        return;
    const model::PaneViewModel& pane = m_window.activePane();
    const auto current = shownFolder();
    // shownFolder() is empty in two cases: at Home, and in an archive or server pane. The second
    // test keeps Home unmarked in the latter.
    m_home->setSelected(!current && !pane.isVirtual());
    // Goes by the folder's name alone, so a folder called ".Trash" marks the button wherever it
    // lies.
    m_trash->setSelected(current && Paths::lastComponent(Paths::localPath(*current)) == u".Trash");
    const auto& libraries = m_settings.libraries();
    // Relies on the button order set by rebuild(). The two bounds keep the index inside both lists
    // should their lengths differ.
    for (std::size_t index = 0; index < m_libraryButtons.size() && index < libraries.size(); ++index)
        m_libraryButtons[index]->setSelected(pane.library() && pane.library()->id() == libraries[index].id());
    for (const auto& [key, row] : m_rows)
        if (row)
            row->refreshSelection();
}

// The map has its own order, so the key list supplies the order on screen. at() requires each
// listed key to be in m_rows, which rebuild() ensures by filling both together.
std::vector<FolderTreeRow*> SidebarView::favoriteRows() const
{
    std::vector<FolderTreeRow*> rows;
    for (const QString& key : m_favoriteKeys)
        rows.push_back(m_rows.at(key));
    return rows;
}

std::vector<FolderTreeRow*> SidebarView::driveRows() const
{
    std::vector<FolderTreeRow*> rows;
    for (const QString& key : m_driveKeys)
        rows.push_back(m_rows.at(key));
    return rows;
}

std::vector<FolderTreeRow*> SidebarView::cloudRows() const
{
    std::vector<FolderTreeRow*> rows;
    for (const QString& key : m_cloudKeys)
        rows.push_back(m_rows.at(key));
    return rows;
}

// The localized section titles from top to bottom, picked out by the object name that rebuild()
// gives its headings. The cast depends on that name being used for labels only.
QStringList SidebarView::headings() const
{
    QStringList titles;
    for (int index = 0; index < m_column->count(); ++index)
        if (QWidget* widget = m_column->itemAt(index)->widget(); widget && widget->objectName() == u"sectionHeading")
            titles << static_cast<QLabel*>(widget)->text();
    return titles;
}

// Makes the context menu for the widget under the pointer, climbing from there to the nearest
// ancestor registered in m_menus, since a click usually lands on a child of the row. Headings,
// Home, Trash and empty space give null. The caller owns the menu.
QMenu* SidebarView::menuFor(QWidget* row)
{
    for (QWidget* widget = row; widget && widget != this; widget = widget->parentWidget()) {
        const auto found = m_menus.find(widget);
        if (found != m_menus.end())
            return found->second();
    }
    return nullptr;
}

void SidebarView::contextMenuEvent(QContextMenuEvent* event)
{
    // A new menu for each request, deleted when exec() has returned. Deleting it also takes it off
    // the sidebar's list of children, so it is not deleted a second time.
    std::unique_ptr<QMenu> menu(menuFor(childAt(event->pos())));
    if (menu)
        menu->exec(event->globalPos());
}

// The actions capture the path or URL by value, as the row and the settings entry may change while
// the menu is open.
QMenu* SidebarView::favoriteMenu(const QString& path)
{
    auto* menu = new QMenu(this);
    const QUrl url = Paths::fileUrl(path);
    menu->addAction(text(QStringLiteral("Open in new window")), this, [this, url] {
        // Without a function for opening windows the entry is shown but does nothing.
        if (m_openWindow)
            m_openWindow(url);
    });
    menu->addAction(text(QStringLiteral("Copy")), this, [this, url] { m_window.copyReferences({url}); });
    menu->addAction(text(QStringLiteral("Open in Terminal")), this, [this, url] { m_window.terminal(url); });
    menu->addAction(text(QStringLiteral("Open in new tab")), this, [this, url] { m_window.newTab(url); });
    menu->addAction(text(QStringLiteral("Open in other pane")), this, [this, url] { m_window.openOtherPane(url); });
    menu->addSeparator();
    menu->addAction(text(QStringLiteral("Unpin")), this, [this, path] {
        // Edits a copy and hands it back whole. Every pin with this path goes, including
        // duplicates that rebuild() did not show; otherwise one of those would appear in its
        // place.
        auto favorites = m_settings.favorites();
        std::erase_if(favorites, [&](const shared::Favorite& favorite) { return favorite.path == path; });
        m_settings.setFavorites(std::move(favorites));
    });
    return menu;
}

QMenu* SidebarView::driveMenu(const QUrl& volume)
{
    auto* menu = new QMenu(this);
    menu->addAction(text(QStringLiteral("Open in new tab")), this, [this, volume] { m_window.newTab(volume); });
    menu->addAction(text(QStringLiteral("Format drive in Disk Utility…")), this,
        [this] { m_window.openApplication(QStringLiteral("com.apple.DiskUtility")); });
    menu->addAction(text(QStringLiteral("Storage settings…")), this, [this] { m_window.openStorageSettings(); });
    // The request names the volume both as the item and as the directory, and is given a new id of
    // its own.
    menu->addAction(text(QStringLiteral("Properties…")), this, [this, volume] {
        model::ToolRequest request;
        request.id = QUuid::createUuid();
        request.kind = model::ToolKind::properties;
        request.urls = {volume};
        request.directory = volume;
        m_window.setTool(request);
    });
    // The root volume holds the running system, so it gets no Eject entry.
    if (Paths::localPath(volume) != u"/")
        menu->addAction(text(QStringLiteral("Eject")), this, [this, volume] { m_window.eject(volume); });
    return menu;
}

QMenu* SidebarView::libraryMenu(const QUuid& id)
{
    auto* menu = new QMenu(this);
    // Looks the library up when an action runs and returns a copy, so opening tabs or panes does
    // not iterate over the settings' own list. The actions take copies of this function, because
    // they run after libraryMenu() has returned; an unknown id makes them do nothing.
    const auto library = [this, id]() -> std::optional<shared::FolderLibrary> {
        for (const auto& each : m_settings.libraries())
            if (each.id() == id)
                return each;
        return std::nullopt;
    };
    menu->addAction(text(QStringLiteral("Open all folders in tabs")), this, [this, library] {
        if (const auto found = library())
            for (const QUrl& folder : found->folders)
                m_window.newTab(folder);
    });
    menu->addAction(text(QStringLiteral("Library properties…")), this, [this, library] {
        if (const auto found = library()) {
            // The library is opened in the active pane before the properties tool is presented, so
            // the pane already shows it by then.
            m_window.activePane().openLibrary(*found);
            m_window.present(model::ToolKind::properties);
        }
    });
    menu->addAction(text(QStringLiteral("Remove library")), this, [this, id] {
        auto libraries = m_settings.libraries();
        // Matches by id, so another library with the same name stays.
        std::erase_if(libraries, [&](const shared::FolderLibrary& each) { return each.id() == id; });
        m_settings.setLibraries(std::move(libraries));
    });
    return menu;
}

// The saved search is removed by its id from a copy of the list; savedSearchesChanged then leads
// to the rebuild that drops its button.
QMenu* SidebarView::searchMenu(const QUuid& id)
{
    auto* menu = new QMenu(this);
    menu->addAction(text(QStringLiteral("Remove saved search")), this, [this, id] {
        auto searches = m_settings.savedSearches();
        std::erase_if(searches, [&](const storage::SavedSearch& each) { return each.id == id; });
        m_settings.setSavedSearches(std::move(searches));
    });
    return menu;
}

} // namespace tarnwick::views
