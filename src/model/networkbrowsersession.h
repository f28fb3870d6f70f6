#pragma once
// The browsing state of a server folder shown in one pane: the connection in
// use, the remote folder, its back and forward list, the items listed and the
// running request. The pane owns one for its whole life; the server browser
// view reads and drives it while on screen.
//
// Main thread only. Every change emits changed() after it took effect.

#include "platform/cancel.h"
#include "remote/remoterecords.h"
#include "storage/storagerecords.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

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
};

class NetworkBrowserSession : public QObject {
    Q_OBJECT
public:
    explicit NetworkBrowserSession(QObject* parent = nullptr);

    const RemoteConnection& connection() const { return m_connection; }
    void setConnection(const RemoteConnection& connection);

    const QString& password() const { return m_password; }
    void setPassword(const QString& password);

    // Keep the password among the stored ones.
    bool remember() const { return m_remember; }
    void setRemember(bool remember);

    // How uploads into this pane settle a name that is taken; each pane's
    // session keeps its own choice.
    storage::ConflictPolicy conflict() const { return m_conflict; }
    void setConflict(storage::ConflictPolicy policy);

    // The current remote folder, starting with "/".
    const QString& path() const { return m_path; }
    void setPath(const QString& path);

    const QStringList& history() const { return m_history; }
    int historyIndex() const { return m_historyIndex; }
    void setHistory(const QStringList& history, int index);

    // The entries of `path`.
    const std::vector<RemoteItem>& items() const { return m_items; }
    void setItems(std::vector<RemoteItem> items);

    // Names of the selected entries.
    const QSet<QString>& selected() const { return m_selected; }
    void setSelected(const QSet<QString>& selected);

    // The running request; cancelling its token stops it.
    const std::optional<platform::CancelToken>& task() const { return m_task; }
    void setTask(std::optional<platform::CancelToken> task);
    // Cancels the running request, if any.
    void cancelTask();

    // A new value asks the server browser to list the folder again.
    const QUuid& reloadToken() const { return m_reloadToken; }
    void setReloadToken(const QUuid& token);

    // A server session is open: items can be changed, not only read.
    bool connected() const { return m_connected; }
    void setConnected(bool connected);
    // A listing or transfer of this session runs.
    bool busy() const { return m_busy; }
    void setBusy(bool busy);

signals:
    void changed();

private:
    RemoteConnection m_connection;
    QString m_password;
    bool m_remember = false;
    storage::ConflictPolicy m_conflict = storage::ConflictPolicy::keepBoth;
    QString m_path = QStringLiteral("/");
    QStringList m_history;
    int m_historyIndex = -1;
    std::vector<RemoteItem> m_items;
    QSet<QString> m_selected;
    std::optional<platform::CancelToken> m_task;
    QUuid m_reloadToken = QUuid::createUuid();
    bool m_connected = false;
    bool m_busy = false;
};

} // namespace tarnwick::model
