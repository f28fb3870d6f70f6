#pragma once
// The browsing state of a server folder shown in one pane: the account the
// connect form edits, the connected provider, the remote folder with its back
// and forward list, the items listed, the selection by name, the busy flag
// and the message for the user, the running request, the queued job with the
// undo steps it collects, the upload conflict policy and the preview. The
// pane owns one for its whole life; the server browser reads and drives it.
//
// Main thread only. Every change emits changed() after it took effect; the
// session itself has no behaviour beyond recording navigation.

#include "platform/cancel.h"
#include "remote/remoterecords.h"
#include "storage/remoteundo.h"
#include "storage/storagerecords.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::remote {
class RemoteProvider;
}

namespace tarnwick::model {

using remote::RemoteConnection;
using remote::RemoteItem;
using remote::RemoteProtocol;

// The saved connections and their stored passwords. Main thread.
class ConnectionDirectory {
public:
    virtual ~ConnectionDirectory() = default;
    // In their stored order.
    virtual std::vector<RemoteConnection> connections() const = 0;
    // The stored password; empty when none is stored.
    virtual QString password(const QUuid& connection) const = 0;
    // Adds the account, or replaces the one with its identifier and moves it
    // last; without a password any stored one is removed. Throws with the
    // user's message when it cannot be stored.
    virtual void save(const RemoteConnection& connection, const std::optional<QString>& password) = 0;
    // Drops the account with this identifier and its password.
    virtual void remove(const RemoteConnection& connection) = 0;
};

class NetworkBrowserSession : public QObject {
    Q_OBJECT
public:
    using UndoGroup = std::vector<storage::RemoteUndoStep>;

    explicit NetworkBrowserSession(QObject* parent = nullptr);
    ~NetworkBrowserSession() override;

    // The account of the connect form.
    const RemoteConnection& connection() const { return m_connection; }
    void setConnection(const RemoteConnection& connection);

    // Never shown and never logged.
    const QString& password() const { return m_password; }
    void setPassword(const QString& password);

    // Keep the password with the saved connection after a connect.
    bool remember() const { return m_remember; }
    void setRemember(bool remember);

    // Present exactly while the pane is connected.
    const std::shared_ptr<remote::RemoteProvider>& provider() const { return m_provider; }
    void setProvider(std::shared_ptr<remote::RemoteProvider> provider);
    bool connected() const { return bool(m_provider); }

    // The current remote folder, starting with "/"; address follows it.
    const QString& path() const { return m_path; }
    void setPath(const QString& path);
    const QString& address() const { return m_address; }
    void setAddress(const QString& address);

    // Visited folders, oldest first; the index is -1 while it is empty.
    const QStringList& history() const { return m_history; }
    int historyIndex() const { return m_historyIndex; }
    void setHistory(const QStringList& history, int index);
    // Records that `path` is shown now. With an index (a move within the
    // history) only the index changes; without, a folder other than the
    // current entry drops the forward entries and is appended.
    void recordNavigation(const QString& path, std::optional<int> historyIndex = std::nullopt);

    // The entries of `path`, in the provider's order.
    const std::vector<RemoteItem>& items() const { return m_items; }
    void setItems(std::vector<RemoteItem> items);

    // Names of the selected entries.
    const QSet<QString>& selected() const { return m_selected; }
    void setSelected(const QSet<QString>& selected);

    // A connect, host review, listing or job of this session runs.
    bool busy() const { return m_busy; }
    void setBusy(bool busy);

    // The last status or error text (English; localized where shown).
    const QString& message() const { return m_message; }
    void setMessage(const QString& message);

    // The latest connect, review or listing; cancelling its token stops it.
    const std::optional<platform::CancelToken>& task() const { return m_task; }
    void setTask(std::optional<platform::CancelToken> task);
    // Cancels the running request, if any.
    void cancelTask();

    // The address of a share to mount.
    const QString& share() const { return m_share; }
    void setShare(const QString& share);

    // The job this session queued, while it waits or runs.
    const std::optional<QUuid>& jobID() const { return m_jobID; }
    void setJobID(const std::optional<QUuid>& id);

    // Undo steps of the running job, one group per change, newest last.
    const std::vector<UndoGroup>& undoStack() const { return m_undoStack; }
    const std::vector<UndoGroup>& redoStack() const { return m_redoStack; }
    // Appends a group and empties the redo list.
    void pushUndo(UndoGroup group);
    // Empties both lists and returns the steps, oldest group first.
    UndoGroup takeUndo();

    // How uploads into this pane settle a name that is taken.
    storage::ConflictPolicy conflict() const { return m_conflict; }
    void setConflict(storage::ConflictPolicy policy);

    // A local copy of the remote file shown in the preview strip.
    const std::optional<QUrl>& preview() const { return m_preview; }
    void setPreview(const std::optional<QUrl>& preview);

    // A new value asks the server browser to list the folder again.
    const QUuid& reloadToken() const { return m_reloadToken; }
    void setReloadToken(const QUuid& token);

signals:
    void changed();

private:
    RemoteConnection m_connection;
    QString m_password;
    bool m_remember = false;
    std::shared_ptr<remote::RemoteProvider> m_provider;
    QString m_path = QStringLiteral("/");
    QString m_address = QStringLiteral("/");
    QStringList m_history;
    int m_historyIndex = -1;
    std::vector<RemoteItem> m_items;
    QSet<QString> m_selected;
    bool m_busy = false;
    QString m_message;
    std::optional<platform::CancelToken> m_task;
    QString m_share = QStringLiteral("smb://");
    std::optional<QUuid> m_jobID;
    std::vector<UndoGroup> m_undoStack;
    std::vector<UndoGroup> m_redoStack;
    storage::ConflictPolicy m_conflict = storage::ConflictPolicy::keepBoth;
    std::optional<QUrl> m_preview;
    QUuid m_reloadToken = QUuid::createUuid();
};

} // namespace tarnwick::model
