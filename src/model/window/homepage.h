#pragma once
// What the Home page of one pane shows and does: which cards are on (by the
// preferences), whether each is expanded (one stored flag per card, shared
// by every pane and window), the quick-access favorites, the drives with
// their capacity, the network volumes, the saved tags, the recent files and
// folders, and the actions of their tiles, rows and menus.
//
// Folders that do not exist (a favorite of a folder the system never made,
// a recent folder since deleted) are left out, not shown to fail.
//
// Thread: main thread. The lists are read when asked for (a stat per entry,
// a statvfs per drive: a few dozen at most); the recent files are read when
// loadRecentFiles() is called, as the card comes on screen.

#include "shared/favorite.h"
#include "shared/namedtag.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::model {

class MainPageViewModel;
class PaneViewModel;
class SettingsService;

class HomePage : public QObject {
    Q_OBJECT
public:
    static constexpr int quickAccessLimit = 9;
    static constexpr int recentFolderLimit = 6;
    static constexpr int recentFileLimit = 10;

    struct Drive {
        QUrl url;
        bool startup = false;
        // Absent when the volume does not tell, or tells no positive total.
        std::optional<std::int64_t> total;
        std::optional<std::int64_t> available;
    };

    HomePage(MainPageViewModel& window, PaneViewModel& pane, SettingsService& settings, QObject* parent = nullptr);

    // The cards in page order, by their English titles, those switched off
    // left out.
    QStringList cards() const;
    // Stored per title under "homeWidgetExpanded.<title>"; true when never
    // stored.
    bool expanded(const QString& title) const;
    void toggleExpanded(const QString& title);

    std::vector<shared::Favorite> quickAccess() const;
    std::vector<Drive> drives() const;
    std::vector<QUrl> networkVolumes() const;
    const std::vector<shared::NamedTag>& tags() const;
    QStringList recentFolders() const;
    const std::vector<QUrl>& recentFiles() const { return m_recentFiles; }

    // Reads the recent documents again (those that still exist).
    void loadRecentFiles();
    void clearRecentFiles();
    void clearRecentFolders();

    void navigate(const QUrl& url);
    // Opens a recent file the way a double click would; nothing when it is
    // gone.
    void openRecentFile(const QUrl& url);
    void copyPath(const QUrl& url);

    // Whether a mount of this file-system type reaches another machine.
    static bool isNetworkFileSystem(const QByteArray& type);

signals:
    void changed();

private:
    MainPageViewModel& m_window;
    QPointer<PaneViewModel> m_pane;
    SettingsService& m_settings;
    std::vector<QUrl> m_recentFiles;
};

} // namespace tarnwick::model
