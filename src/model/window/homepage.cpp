/*
 * Answers what a Home page shows by reading the settings, the window's volume list and the file
 * system at each call; only the recent files are kept in a member. Changes to stored values are
 * written to the settings or the defaults, and the signals connected in the constructor turn them
 * into changed(); changes to the recent files emit it directly. Opening and navigating go to the
 * window model and to the pane the page was made for.
 */
#include "model/window/homepage.h"

#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/paths.h"
#include "platform/recentdocuments.h"
#include "platform/userdefaults.h"
#include "shared/listeditem.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <sys/stat.h>

namespace tarnwick::model {

namespace {

const QString expansionPrefix = QStringLiteral("homeWidgetExpanded.");

bool isFolder(const QString& path)
{
    // stat follows links, so a link to a folder counts as one; a dangling link or a path that
    // can't be reached does not.
    struct stat status;
    return ::stat(platform::Paths::encode(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool exists(const QString& path)
{
    // lstat asks about the entry itself, so a link whose target is gone still counts as existing.
    struct stat status;
    return ::lstat(platform::Paths::encode(path).constData(), &status) == 0;
}

} // namespace

HomePage::HomePage(MainPageViewModel& window, PaneViewModel& pane, SettingsService& settings, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_pane(&pane)
    , m_settings(settings)
{
    // The braced list takes one pointer type, so a signal added here must have the same signature
    // as the others.
    for (auto signal : {&SettingsService::preferencesChanged, &SettingsService::favoritesChanged,
             &SettingsService::recentFoldersChanged, &SettingsService::namedTagsChanged,
             &SettingsService::accentHexChanged})
        connect(&m_settings, signal, this, &HomePage::changed);
    connect(&m_window, &MainPageViewModel::volumesChanged, this, &HomePage::changed);
    // The defaults report every key; only the expansion flags concern this page. A flag toggled
    // from another pane arrives here too.
    connect(&m_settings.defaults(), &platform::UserDefaults::changed, this, [this](const QString& key) {
        if (key.startsWith(expansionPrefix))
            emit changed();
    });
}

QStringList HomePage::cards() const
{
    const auto& preferences = m_settings.preferences();
    // The title is also the tail of the stored key ("homeWidgetExpanded.Drives"), so a changed
    // title loses its saved state.
    const std::pair<bool, const char*> all[] = {{preferences.showQuickAccess, "Quick access"},
        {preferences.showDrives, "Drives"}, {preferences.showNetwork, "Network"}, {preferences.showTags, "Tags"},
        {preferences.showRecentFiles, "Recent files"}, {preferences.showRecentFolders, "Recent folders"}};
    QStringList shown;
    for (const auto& [on, title] : all) {
        if (on)
            shown.append(QString::fromUtf8(title));
    }
    return shown;
}

bool HomePage::expanded(const QString& title) const
{
    return m_settings.defaults().boolean(expansionPrefix + title).value_or(true);
}

void HomePage::toggleExpanded(const QString& title)
{
    // A flag never stored reads as true, so the first toggle stores false.
    m_settings.defaults().set(expansionPrefix + title, !expanded(title));
}

std::vector<shared::Favorite> HomePage::quickAccess() const
{
    std::vector<shared::Favorite> shown;
    for (const auto& favorite : m_settings.favorites()) {
        // The limit counts favorites shown, not favorites looked at: of 12 with 2 missing folders,
        // 9 of the remaining 10 appear, and none is checked after the ninth.
        if (int(shown.size()) == quickAccessLimit)
            break;
        if (isFolder(favorite.path))
            shown.push_back(favorite);
    }
    return shown;
}

std::vector<HomePage::Drive> HomePage::drives() const
{
    std::vector<Drive> shown;
    for (const QUrl& volume : m_window.volumes()) {
        Drive drive;
        drive.url = volume;
        drive.startup = volume.path() == u"/";
        const QStorageInfo storage(platform::Paths::localPath(volume));
        // The total decides for both values, so a drive that has a total can be drawn as a share
        // without dividing by zero.
        if (storage.isValid() && storage.bytesTotal() > 0) {
            drive.total = storage.bytesTotal();
            drive.available = storage.bytesAvailable();
        }
        shown.push_back(drive);
    }
    return shown;
}

bool HomePage::isNetworkFileSystem(const QByteArray& type)
{
    // Whole names are compared, case included: "nfs" does not cover "nfs4", so each variant needs
    // its own entry.
    static const QByteArrayList network = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph",
        "glusterfs", "davfs", "fuse.sshfs", "sshfs", "fuse.davfs2", "fuse.rclone", "fuse.s3fs", "fuse.smbnetfs",
        "fuse.curlftpfs", "fuse.glusterfs", "fuse.cephfs"};
    return network.contains(type);
}

std::vector<QUrl> HomePage::networkVolumes() const
{
    std::vector<QUrl> shown;
    for (const QUrl& volume : m_window.volumes()) {
        const QStorageInfo storage(platform::Paths::localPath(volume));
        if (storage.isValid() && isNetworkFileSystem(storage.fileSystemType()))
            shown.push_back(volume);
    }
    return shown;
}

const std::vector<shared::NamedTag>& HomePage::tags() const
{
    return m_settings.namedTags();
}

QStringList HomePage::recentFolders() const
{
    QStringList shown;
    for (const QString& path : m_settings.recentFolders()) {
        // As in quickAccess(), folders left out do not use up the limit.
        if (shown.size() == recentFolderLimit)
            break;
        if (isFolder(path))
            shown.append(path);
    }
    return shown;
}

void HomePage::loadRecentFiles()
{
    std::vector<QUrl> found;
    for (const QUrl& url : platform::RecentDocuments::list()) {
        if (url.isLocalFile() && exists(platform::Paths::localPath(url)))
            found.push_back(url);
    }
    // An unchanged list emits nothing, so a view that reloads on changed() comes to rest. The
    // order counts as part of the list.
    if (found == m_recentFiles)
        return;
    m_recentFiles = std::move(found);
    emit changed();
}

void HomePage::clearRecentFiles()
{
    // The source is cleared before changed() goes out, so that a reload in answer to it does not
    // read the old entries.
    platform::RecentDocuments::clear();
    m_recentFiles.clear();
    emit changed();
}

void HomePage::clearRecentFolders()
{
    m_settings.setRecentFolders({});
}

void HomePage::navigate(const QUrl& url)
{
    // The guarded pointer is null once the pane is destroyed; a late click then does nothing.
    if (m_pane)
        m_pane->navigate(url);
}

void HomePage::openRecentFile(const QUrl& url)
{
    try {
        const auto item = shared::ListedItem::fromUrl(url);
        // The window takes a shared pointer while this page holds only a guarded one, so the
        // owning tab is searched for it. When no tab holds the pane, the item is opened without
        // naming one.
        for (const auto& tab : m_window.tabs()) {
            for (const auto& pane : {tab.primary, tab.secondary}) {
                if (pane && pane.get() == m_pane.data()) {
                    m_window.open(item, pane);
                    return;
                }
            }
        }
        m_window.open(item);
    } catch (const std::exception&) {
        // Gone since the card was drawn: nothing to open.
    }
}

void HomePage::copyPath(const QUrl& url)
{
    if (const auto& pasteboard = m_window.services().pasteboard)
        pasteboard->writeText(platform::Paths::localPath(url));
}

} // namespace tarnwick::model
