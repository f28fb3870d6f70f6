#pragma once
// The command handler and the work of a server shown in a pane: it connects
// the session with the account of the connect form, reviews an SSH host's
// keys, lists remote folders into the session with their history, runs the
// server command words, and queues every change of the server ("Remote
// operation on <host>") on the window's operation queue, undoable through
// the remote undo registry. It installs the pane's command and paste hooks.
//
// The view (views/networkbrowserview.h) creates one while it shows the
// server; the state lives in the session, so a new browser can take over at
// any time. Requests and jobs hold the pane (and so the session) until they
// end, not the browser.
//
// Main thread. Remote calls run in the provider's pool and are awaited.

#include "model/remote/networkbrowsersession.h"
#include "platform/cancel.h"
#include "remote/sshhostservice.h"
#include "storage/storagerecords.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::model {

class MainPageViewModel;
class PaneViewModel;
struct PasteCheck;

using HostKeyProposal = remote::SSHHostProposal;

// Saved connections whose keyring answers later, since it may ask the user
// first (the program's own). The browser and the pane await these; the
// blocking calls of ConnectionDirectory stay for other callers.
class LaterConnectionDirectory : public ConnectionDirectory {
public:
    virtual QFuture<QString> passwordLater(const QUuid& connection) const = 0;
    // The list changes at once; the future fails with the user's message
    // when the password cannot be stored.
    virtual QFuture<void> saveLater(const RemoteConnection& connection, const std::optional<QString>& password) = 0;
};

// The stored password, and the save of an account, as futures: from a
// directory whose keyring answers later as they come, from another at once.
QFuture<QString> storedPassword(const ConnectionDirectory& directory, const QUuid& connection);
QFuture<void> storeConnection(
    ConnectionDirectory& directory, const RemoteConnection& connection, const std::optional<QString>& password);

// Fetching and trusting SSH host keys.
class HostKeyReview {
public:
    virtual ~HostKeyReview() = default;
    // Whether a known-hosts file that a provider with this override reads
    // names a key for the host.
    virtual QFuture<bool> isKnown(
        const QString& host, int port, std::optional<QString> knownHostsOverride, platform::CancelToken cancel)
        = 0;
    virtual QFuture<HostKeyProposal> inspect(const QString& host, int port, platform::CancelToken cancel) = 0;
    // Adds the keys to the known-hosts file `file`.
    virtual QFuture<void> trust(const HostKeyProposal& proposal, const QString& file) = 0;
};

// The window's question about a host key no known-hosts file names: the
// server's SHA-256 fingerprints, Cancel the default; true once the user
// trusts them. Without a way to ask, the answer is no.
remote::SSHHostService::HostKeyDecision hostKeyDecision(QPointer<MainPageViewModel> window);

// What a server browser needs from outside the window, as seams.
struct RemoteEnvironment {
    using ProviderFactory
        = std::function<std::shared_ptr<remote::RemoteProvider>(const RemoteConnection&, const QString& password)>;

    std::shared_ptr<ConnectionDirectory> connections;
    // None: the review answers that it is unavailable here.
    std::shared_ptr<HostKeyReview> hostKeys;
    // The provider's own known-hosts file, SSH configuration and
    // certificate authority unless a test says otherwise.
    ProviderFactory makeProvider;
    // Hands a share address to the desktop to mount; false when none takes it.
    std::function<bool(const QUrl&)> openShare;
    // Between two listings of the folder shown.
    std::chrono::milliseconds refreshInterval{15000};

    // The program's; tests replace members before a browser is made.
    static RemoteEnvironment& shared();
};

// The undo token of a live provider: its moves are reversed through the
// remote undo registry under that token while the provider lives.
QUuid registerRemoteUndo(const std::shared_ptr<remote::RemoteProvider>& provider);

class NetworkBrowser : public QObject {
    Q_OBJECT
public:
    // The asynchronous work of one remote job; it answers the items it made,
    // changed or fetched, which the window's status line counts.
    using Work = std::function<QCoro::Task<std::vector<QUrl>>(
        std::shared_ptr<remote::RemoteProvider>, platform::CancelToken)>;

    NetworkBrowser(MainPageViewModel& window, std::shared_ptr<PaneViewModel> pane,
        RemoteEnvironment environment = RemoteEnvironment::shared(), QObject* parent = nullptr);
    // Detaches.
    ~NetworkBrowser() override;

    NetworkBrowserSession& session() const;
    PaneViewModel& pane() const { return *m_pane; }
    const RemoteEnvironment& environment() const { return m_env; }

    // Installs and removes the pane's command and paste hooks, and starts
    // and stops the periodic listing.
    void attach();
    void detach();

    // ---- connect form ----
    std::vector<RemoteConnection> savedConnections() const;
    // Fills the form with a saved account and its stored password.
    void choose(const RemoteConnection& connection);
    bool canForget() const;
    void forgetSaved();
    bool canConnect() const;
    // Over plain FTP with a password, only once the user has agreed to send
    // it unencrypted.
    void connectToServer();
    void reviewHost();
    // Opens an smb:, afp:, http(s): (as dav(s):) share address.
    void mountShare();
    // The working bar's "Cancel": the queued job, else the running request.
    void cancel();
    // Changes the protocol and with it the port (22 for SFTP, else 21).
    void setProtocol(RemoteProtocol kind);

    // ---- listing and commands ----
    void load(const QString& path, std::optional<int> historyIndex = std::nullopt);
    void step(int offset);
    // One of the server command words; dropped while not connected.
    void handleCommand(const QString& word);
    // The pane's selected items as entries of the target folder.
    std::vector<RemoteItem> selection() const;
    // Where uploads and new items go: the column browser's folder, else the
    // current folder.
    QString targetFolder() const;

    // ---- jobs ----
    // Queues the work; nothing while not connected or busy.
    void execute(Work work);
    // Queues an upload of local files into the target folder.
    void uploadFiles(const std::vector<QUrl>& urls);
    // Files dropped on the pane; false (nothing queued) unless connected
    // and idle.
    bool drop(const std::vector<QUrl>& urls);
    // The pane's paste hook.
    QFuture<storage::OperationReport> paste(
        const std::vector<QUrl>& urls, const std::optional<QUrl>& destination, const PasteCheck& check);

    void openSelected();
    void upload();
    // Asks for a local folder, then downloadInto() it.
    void download();
    // Queues a download of the selection into the local folder.
    void downloadInto(const QString& local);
    void newFolder();
    void newFile();
    void rename();
    void remove();

private:
    // Connects with the form's account, asking nothing.
    void connectNow();
    void sessionChanged();
    void refreshNow();
    QString folderOf(const std::optional<QUrl>& url) const;

    QPointer<MainPageViewModel> m_window;
    std::shared_ptr<PaneViewModel> m_pane;
    RemoteEnvironment m_env;
    QTimer m_refresh;
    QString m_lastPath;
    QSet<QString> m_lastSelected;
    QUuid m_lastReload;
    bool m_attached = false;
};

} // namespace tarnwick::model
