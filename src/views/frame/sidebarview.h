#pragma once
// The column at the left of a window: Home, the pinned folders, the Trash,
// the libraries, the saved searches, the drives and the cloud-provider
// folders, then the Settings button at the foot. A click acts on the
// window's active pane or opens a tool; pinned folders, libraries, saved
// searches and drives have context menus (a subfolder row shows the menu of
// the pinned folder or drive it lies in).
//
// Thread: main thread. It derives its rows from the window model and the
// settings on every change; folder rows keep their expansion while their
// folder stays in the list. Folder trees list on worker threads, so the
// sidebar never waits on the file system.

#include "shared/cloudproviderfolder.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QMenu;
class QVBoxLayout;

namespace tarnwick::model {
class MainPageViewModel;
class SettingsService;
}

namespace tarnwick::views {

class FolderTreeRow;
class SidebarButton;
struct FolderTreeContext;

// The name of a volume: its label, else "Macintosh HD" (localized) for "/"
// and the last path component otherwise.
QString volumeName(const QUrl& volume);

class SidebarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 224;

    // openWindow opens a new window showing a folder.
    SidebarView(model::MainPageViewModel& window, model::SettingsService& settings,
        std::function<void(const QUrl&)> openWindow, QWidget* parent = nullptr);
    ~SidebarView() override;

    // The cloud-provider folders; CloudProviderFolder::detected for the
    // home folder unless replaced (tests).
    std::function<std::vector<shared::CloudProviderFolder>()> cloudFolders;
    // Builds the rows again from the models.
    void rebuild();

    SidebarButton* homeButton() const { return m_home; }
    SidebarButton* trashButton() const { return m_trash; }
    SidebarButton* settingsButton() const { return m_settingsButton; }
    std::vector<FolderTreeRow*> favoriteRows() const;
    std::vector<FolderTreeRow*> driveRows() const;
    std::vector<FolderTreeRow*> cloudRows() const;
    std::vector<SidebarButton*> libraryButtons() const { return m_libraryButtons; }
    std::vector<SidebarButton*> searchButtons() const { return m_searchButtons; }
    // The section headings shown, in order.
    QStringList headings() const;

    // The context menu a row offers (none for rows without one); the caller
    // owns it. A subfolder row gives the menu of its top-level row.
    QMenu* menuFor(QWidget* row);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The folder the active pane shows; none on the Home page and in an
    // archive or server pane.
    std::optional<QUrl> shownFolder() const;
    void refreshSelection();
    void watchPane();
    QMenu* favoriteMenu(const QString& path);
    QMenu* driveMenu(const QUrl& volume);
    QMenu* libraryMenu(const QUuid& id);
    QMenu* searchMenu(const QUuid& id);
    FolderTreeRow* folderRow(const QString& key, const QString& title, const QUrl& url, const QString& symbol);

    model::MainPageViewModel& m_window;
    model::SettingsService& m_settings;
    std::function<void(const QUrl&)> m_openWindow;
    std::shared_ptr<FolderTreeContext> m_context;
    QVBoxLayout* m_column;
    SidebarButton* m_home = nullptr;
    SidebarButton* m_trash = nullptr;
    SidebarButton* m_settingsButton = nullptr;
    // Folder rows by identity ("pin:", "drive:", "cloud:" and the path).
    std::map<QString, QPointer<FolderTreeRow>> m_rows;
    std::vector<QString> m_favoriteKeys, m_driveKeys, m_cloudKeys;
    std::vector<SidebarButton*> m_libraryButtons;
    std::vector<SidebarButton*> m_searchButtons;
    // What a row's menu acts on.
    std::map<QWidget*, std::function<QMenu*()>> m_menus;
    std::vector<QMetaObject::Connection> m_paneConnections;
};

} // namespace tarnwick::views
