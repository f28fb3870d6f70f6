#pragma once
// The command handler and the work of an archive shown in a pane: it lists
// the archive into the pane's session, installs the pane's command and
// paste hooks, runs the archive command words, previews one member from a
// private extraction, and queues every change of the archive ("Updating
// archive") on the window's operation queue, undoable like any other.
//
// The view (views/archivebrowserview.h) creates one while it shows the
// archive and draws the session; the state lives in the session, so a new
// browser can take over at any time. A browser for another archive than
// the one the session was listed for starts the session over.
//
// Main thread. Archive work runs in the browser's ArchiveService; queued
// jobs keep that service, their pane and the session alive until they end.

#include "archive/archiveedit.h"
#include "model/window/toolrequest.h"
#include "storage/storagerecords.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::archive {
class ArchiveService;
}

namespace tarnwick::model {

class ArchiveBrowserSession;
class MainPageViewModel;
class PaneViewModel;

class ArchiveBrowser : public QObject {
    Q_OBJECT
public:
    // The largest member a preview extracts.
    static constexpr std::int64_t previewLimit = std::int64_t(512) << 20;

    // `request.urls` names the archive; `request.directory` is handed to the
    // Extract dialog.
    ArchiveBrowser(MainPageViewModel& window, std::shared_ptr<PaneViewModel> pane, ToolRequest request,
        QObject* parent = nullptr);
    // Detaches.
    ~ArchiveBrowser() override;

    const ToolRequest& request() const { return m_request; }
    std::optional<QUrl> archiveUrl() const;
    ArchiveBrowserSession& session() const;

    // Installs the pane's hooks and lists the archive when the session holds
    // nothing for it yet.
    void attach();
    // Removes the hooks while the pane still shows this archive.
    void detach();

    // Lists the archive into the session; dropped while a listing or a
    // preview runs.
    void load();
    // One of the 21 archive command words; any other shows "Action
    // unavailable".
    void handleCommand(const QString& word);
    // Queues "Updating archive" for the change.
    void edit(archive::ArchiveEdit change);
    // Files dropped onto the pane: added to the current folder. False (and
    // nothing queued) for no files or while the window's queue is busy.
    bool drop(const std::vector<QUrl>& urls);
    // The pane's paste hook: adds the files at `destination` (a virtual URL
    // of a folder of this pane), else the column browser's folder, else the
    // current folder; runs inside the caller's queued job.
    QFuture<storage::OperationReport> paste(
        const std::vector<QUrl>& urls, const std::optional<QUrl>& destination, bool verify);

    void openSelected();
    void extract(const QSet<QString>& selection);
    void addEntries();
    void createEntry(bool directory);
    void renameEntry();
    void removeEntries();

    // The members shown: matches of the search, else one folder level.
    std::vector<archive::ArchiveMember> visible() const;

private:
    QString prefixOf(const std::optional<QUrl>& destination) const;
    void sessionChanged();
    void paneSelectionChanged();
    void startPreview(const archive::ArchiveMember& member);
    void listAfterEdit(const QUrl& archive, const QString& password);

    QPointer<MainPageViewModel> m_window;
    std::shared_ptr<PaneViewModel> m_pane;
    ToolRequest m_request;
    std::shared_ptr<archive::ArchiveService> m_archive;
    QString m_lastPrefix;
    QSet<QString> m_lastSelected;
    QUuid m_lastReload;
    bool m_attached = false;
};

// A member path as a pane's virtual URL names it: no leading or trailing "/".
QString memberKey(const QString& path);

} // namespace tarnwick::model
