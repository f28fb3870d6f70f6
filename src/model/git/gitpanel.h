#pragma once
// The state and actions of the Git panel for one folder: the snapshot of
// the repository that holds it, the selection in the changes table with the
// diff of one selected path, the text fields, and the actions. Reading (the
// snapshot, a diff) runs directly; everything that changes a repository
// (switching or creating a branch, Fetch, Pull, Push, Sync, staging,
// unstaging, committing, initialising, cloning) is one job of the window's
// operation queue, shown in its history and cancellable there.
//
// Main thread only. changed() follows every change of the published state.

#include "git/gitservice.h"

#include "platform/cancel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace tarnwick::model {

class MainPageViewModel;

class GitPanel : public QObject {
    Q_OBJECT
public:
    // Fixed texts, English source and localization keys.
    static const QString selectHint; // "Select a file to view its diff."
    static const QString hooksNote; // what the user's actions run of the repository's

    // The save panel of "Clone…": title, prompt, suggested name and start
    // folder; answers with the chosen path, or nothing when dismissed.
    using DestinationChooser = std::function<void(const QString& title, const QString& prompt,
        const QString& suggestedName, const QString& folder, std::function<void(std::optional<QString>)> answer)>;

    GitPanel(MainPageViewModel& window, QString folder, git::GitService service = {}, QObject* parent = nullptr);
    ~GitPanel() override;

    const QString& folder() const { return m_folder; }
    const std::optional<git::GitRepository>& repository() const { return m_repository; }
    // In the order the user selected them.
    const QStringList& selected() const { return m_selected; }
    // The selected paths the snapshot still lists among its changes: what
    // "Stage selected" and "Unstage" act on. A commit empties it while the
    // user's selection stays.
    QStringList actionable() const;
    const QString& commitMessage() const { return m_commitMessage; }
    const QString& branchName() const { return m_branchName; }
    const QString& cloneUrl() const { return m_cloneUrl; }
    const QString& detail() const { return m_detail; }
    const std::optional<QString>& error() const { return m_error; }
    bool busy() const { return m_busy; }
    bool stagedDiff() const { return m_stagedDiff; }
    // "Changes", "History" or "Remotes", whatever the interface language.
    const QString& tab() const { return m_tab; }
    const std::optional<QUuid>& jobId() const { return m_jobId; }

    // What the header shows: the repository's root, else the folder.
    QString headerPath() const;
    bool canCommit() const;

    // Changed by the user only.
    void setSelected(const QStringList& paths);
    void setStagedDiff(bool staged);
    void setCommitMessage(const QString& text);
    void setBranchName(const QString& text);
    void setCloneUrl(const QString& text);
    void setTab(const QString& tab);
    void setDestinationChooser(DestinationChooser chooser) { m_chooseDestination = std::move(chooser); }

    // Reads the repository of the folder again; nothing while busy.
    void reload();
    // The controls: each queues one job, nothing while busy.
    void switchBranch(const QString& name);
    void createBranch();
    // "Fetch", "Pull", "Push" or "Sync".
    void remote(const QString& action);
    void stageSelected();
    void unstageSelected();
    void stageAll();
    void commit();
    void initialize();
    // Asks for a destination, then queues the clone of cloneUrl() there.
    void clone();
    // The header's Cancel: this panel's job, else the reload.
    void cancel();
    // The panel goes away: the reload stops and the panes are read again.
    void close();

    // The name the clone's save panel suggests for an address.
    static QString suggestedCloneName(const QString& address);

signals:
    void changed();

private:
    // Work run for a queued job on a worker thread; returns the text the
    // diff area shows afterwards (an empty text leaves it as it is).
    using Work = std::function<QString(const git::GitService&, const platform::CancelToken&)>;
    // Makes the work when the job starts, on the main thread, from what the
    // panel holds then (null when the panel is gone).
    using Prepare = std::function<Work(const QPointer<GitPanel>&)>;
    // Queues the job: the work, then the repository read again (for a clone a
    // failed read fails nothing), then `succeeded` on the main thread when
    // the work succeeded.
    void execute(Prepare prepare, bool cloning = false, std::function<void()> succeeded = {});
    void loadDiff();
    // "Stage selected" or "Unstage" over actionable() as the job starts.
    void changeSelected(bool stage);
    QString root() const;

    MainPageViewModel& m_window;
    QString m_folder;
    git::GitService m_git;
    std::optional<git::GitRepository> m_repository;
    QStringList m_selected;
    QString m_commitMessage;
    QString m_branchName;
    QString m_cloneUrl;
    QString m_detail;
    std::optional<QString> m_error;
    bool m_busy = false;
    bool m_stagedDiff = false;
    QString m_tab = QStringLiteral("Changes");
    std::optional<QUuid> m_jobId;
    std::optional<platform::CancelToken> m_reloadToken;
    DestinationChooser m_chooseDestination;
};

} // namespace tarnwick::model
