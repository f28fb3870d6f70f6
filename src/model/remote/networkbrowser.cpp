/*
 * Drives a pane that shows a folder on a remote server: connecting, listing, history, and the
 * transfers and changes made there. The state lives in the pane's NetworkBrowserSession;
 * coroutines keep the pane alive and write their results into its session, and sessionChanged()
 * brings the pane into line with it. Listings run directly under the session's cancel token, while
 * uploads, downloads and changes go through execute() into the window's queue, and paste() hands
 * its report back to the caller. The session's busy flag keeps these from overlapping, so whoever
 * sets it has to clear it on each way out. Commands arrive by the hooks that attach() puts on the
 * pane, and they need the provider that connectNow() stores after its first listing.
 */
#include "model/remote/networkbrowser.h"

#include "model/transfer/clipboardstaging.h"
#include "model/window/diagnosticsstore.h"
#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/window/taskfuture.h"
#include "platform/paths.h"
#include "remote/connectionstore.h"
#include "remote/remoteprovider.h"
#include "remote/remoteundoregistry.h"
#include "remote/sshhostservice.h"
#include "shared/nativelocalization.h"
#include "shared/storageerror.h"
#include "storage/remoteundo.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QtConcurrent>

namespace tarnwick::model {

namespace Paths = platform::Paths;
using platform::CancelToken;
using remote::RemoteProvider;
using storage::OperationReport;
using storage::RemoteUndoStep;

namespace {

// Shared with the archive browser: one browser of either kind owns the
// pane's hooks.
constexpr char hookOwner[] = "tarnwickVirtualHooks";

QString described(const std::exception& error)
{
    return platform::describe(error);
}

// The saved accounts of the user's defaults and keyring.
class StoredConnections final : public LaterConnectionDirectory {
public:
    std::vector<RemoteConnection> connections() const override
    {
        return remote::ConnectionStore::shared().connections();
    }
    // Blocks until the keyring has answered, which may include a question to the user. choose()
    // goes through storedPassword() instead, which picks passwordLater() for this class.
    QString password(const QUuid& id) const override { return passwordLater(id).result(); }
    QFuture<QString> passwordLater(const QUuid& id) const override
    {
        for (const RemoteConnection& saved : connections())
            if (saved.id == id)
                return remote::ConnectionStore::shared().password(saved);
        // An id that isn't saved gives an empty password at once rather than a failure, and
        // choose() reads an empty password as nothing remembered.
        return QtFuture::makeReadyFuture(QString());
    }
    void save(const RemoteConnection& connection, const std::optional<QString>& password) override
    {
        // Blocks like password() does. connectNow() reaches saveLater() through storeConnection()
        // and so doesn't wait here.
        saveLater(connection, password).waitForFinished();
    }
    QFuture<void> saveLater(const RemoteConnection& connection, const std::optional<QString>& password) override
    {
        return remote::ConnectionStore::shared().save(connection, password);
    }
    void remove(const RemoteConnection& connection) override { remote::ConnectionStore::shared().remove(connection); }
};

// The host keys of the program's own known-hosts file.
class KnownHostKeys final : public HostKeyReview {
public:
    QFuture<bool> isKnown(
        const QString& host, int port, std::optional<QString> knownHostsOverride, CancelToken cancel) override
    {
        return remote::SSHHostService::isKnownAsync(host, port, std::move(knownHostsOverride), std::move(cancel));
    }
    QFuture<HostKeyProposal> inspect(const QString& host, int port, CancelToken cancel) override
    {
        return remote::SSHHostService::inspectAsync(host, port, std::move(cancel));
    }
    QFuture<void> trust(const HostKeyProposal& proposal, const QString& file) override
    {
        // The proposal and the file name are captured by value because the references may be gone
        // by the time the detached work runs.
        return platform::runDetached([proposal, file] { remote::SSHHostService::trust(proposal, file); });
    }
};

// Before the first connection to a host that no known-hosts file of the
// provider names: the server's keys go to the user, and are trusted into
// the file the provider reads only when the user says so. False when the
// user declined, or with the message set, when that failed.
QCoro::Task<bool> settleHostKey(QPointer<MainPageViewModel> window, std::shared_ptr<HostKeyReview> keys,
    std::shared_ptr<RemoteProvider> provider, NetworkBrowserSession& s, CancelToken cancel)
{
    // A reference into the provider, which stays valid across the awaits because the coroutine
    // holds its own share of the provider.
    const RemoteConnection& account = provider->connection();
    try {
        // An account the provider refuses is told by the listing.
        provider->validate();
    } catch (const std::exception&) {
        co_return true;
    }
    try {
        const int port = int(account.port);
        // A host already known ends the matter here: no keys are fetched and the user sees no
        // question.
        if (co_await keys->isKnown(account.host, port, provider->knownHostsOverride(), cancel))
            co_return true;
        const HostKeyProposal proposal = co_await keys->inspect(account.host, port, cancel);
        if (!co_await hostKeyDecision(window)(proposal))
            co_return false;
        // With an override the keys go into that file, otherwise into the program's own. It has to
        // be the file isKnown() was asked about, or the next connection would ask the user again.
        co_await keys->trust(
            proposal, provider->knownHostsOverride().value_or(remote::SSHHostService::knownHosts()));
        co_return true;
    } catch (const std::exception& error) {
        // A cancelled check ends without a message, since the user asked for the stop; the false
        // still keeps the caller from connecting.
        if (!cancel.isCancelled())
            s.setMessage(described(error));
        co_return false;
    }
}

// Shows a folder's entries. Those of another folder go first: no list may
// show the new entries under the old folder's paths.
void showListing(NetworkBrowserSession& s, const QString& path, std::vector<RemoteItem> items)
{
    if (s.path() != path) {
        s.setItems({});
        s.setPath(path);
    }
    // For the folder already shown, the entries are replaced in one step, without the empty list
    // in between that a change of folder needs.
    s.setItems(std::move(items));
}

// After a listing of the folder shown: the selected entries that are gone
// leave the selection (the column browser keeps its own).
void keepShownSelection(PaneViewModel& pane)
{
    // While a column directory is open the selection may lie in a folder other than the one
    // listed, so its entries can't be judged by this listing.
    if (pane.columnDirectory() || pane.selection().isEmpty())
        return;
    const NetworkBrowserSession& s = pane.networkSession();
    QSet<QString> names;
    for (const RemoteItem& item : s.items())
        names.insert(item.name);
    // The entries' addresses are made as the folder's is.
    const QString folder = Paths::urlPath(pane.virtualUrl(s.path()));
    QSet<QUrl> kept;
    // An entry stays only if it lies directly in the listed folder and its name is still there.
    // With a and b selected in /srv and only a listed now, b leaves; an entry of /srv/sub leaves
    // too, even if /srv lists the same name.
    for (const QUrl& url : pane.selection()) {
        const QString path = Paths::urlPath(url);
        if (Paths::parentOf(path) == folder && names.contains(Paths::lastComponent(path)))
            kept.insert(url);
    }
    // Setting only a changed selection keeps a refresh that removed nothing from disturbing
    // whoever listens to the selection.
    if (kept != pane.selection())
        pane.setSelection(kept);
}

// Joins without doubling the slash: "/srv" and "/srv/" both give "/srv/a" for the name a, and the
// root "/" gives "/a".
QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

// The one environment for the whole program, built on the first call. A browser takes its
// environment by value, so replacing a member here later doesn't reach browsers that exist
// already, though the objects behind the shared pointers stay common to them.
RemoteEnvironment& RemoteEnvironment::shared()
{
    static RemoteEnvironment environment{
        std::make_shared<StoredConnections>(),
        std::make_shared<KnownHostKeys>(),
        [](const RemoteConnection& connection, const QString& password) {
            return std::make_shared<remote::RemoteProvider>(connection, password);
        },
        {},
    };
    return environment;
}

namespace {

// The private folder that holds the copy a session previews, owned by that
// session: it goes when another preview takes its place, when the preview is
// cleared and with the session, that is with its pane.
class PreviewCopy final : public QObject {
public:
    // Being a child of the session ties the folder's life to it; the object name is how
    // showPreview() finds the copy again.
    PreviewCopy(std::shared_ptr<ClipboardStaging::Filling> folder, QObject* session)
        : QObject(session)
        , m_folder(std::move(folder))
    {
        setObjectName(QString::fromLatin1(name));
    }
    static constexpr const char* name = "previewCopy";

private:
    // Never read: holding this share is what keeps the folder on disk.
    std::shared_ptr<ClipboardStaging::Filling> m_folder;
};

// Makes the given copy the session's preview and drops the one before it. With no copy and no
// folder it only clears, as "disconnect" does.
void showPreview(
    NetworkBrowserSession& session, const std::optional<QUrl>& copy, std::shared_ptr<ClipboardStaging::Filling> folder)
{
    // Collected before the new PreviewCopy is made. Afterwards the search by name would find the
    // new one too, and it would be deleted with the old.
    const auto earlier
        = session.findChildren<QObject*>(QString::fromLatin1(PreviewCopy::name), Qt::FindDirectChildrenOnly);
    if (folder)
        new PreviewCopy(std::move(folder), &session);
    session.setPreview(copy);
    // The view shows the new copy by now.
    qDeleteAll(earlier);
}

} // namespace

// The id returned stands for the provider in the undo steps of a report, so a step can be stored
// without holding the provider itself.
QUuid registerRemoteUndo(const std::shared_ptr<remote::RemoteProvider>& provider)
{
    return remote::RemoteUndoRegistry::shared().registerProvider(*provider);
}

// Remembers the session's present path, selection and reload token before it listens, so that
// sessionChanged() acts on later changes only. The timer is set up here but doesn't run until
// attach().
NetworkBrowser::NetworkBrowser(
    MainPageViewModel& window, std::shared_ptr<PaneViewModel> pane, RemoteEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_window(&window)
    , m_pane(std::move(pane))
    , m_env(std::move(environment))
{
    NetworkBrowserSession& s = session();
    m_lastPath = s.path();
    m_lastSelected = s.selected();
    m_lastReload = s.reloadToken();
    m_refresh.setInterval(m_env.refreshInterval);
    connect(&m_refresh, &QTimer::timeout, this, &NetworkBrowser::refreshNow);
    connect(&s, &NetworkBrowserSession::changed, this, &NetworkBrowser::sessionChanged);
    connect(m_pane.get(), &PaneViewModel::selectionChanged, this, [this] {
        // The same pane type also shows archives and local folders; their selections must not be
        // carried over into the network session.
        if (m_pane->isVirtual() && !m_pane->archiveUrl())
            m_pane->synchronizeVirtualSelection();
    });
}

NetworkBrowser::~NetworkBrowser()
{
    detach();
}

NetworkBrowserSession& NetworkBrowser::session() const
{
    return m_pane->networkSession();
}

void NetworkBrowser::attach()
{
    m_attached = true;
    // A newer browser of the pane (its view was rebuilt) owns the hooks from
    // now on; an older one going away leaves them alone.
    m_pane->setProperty(hookOwner, QVariant::fromValue<QObject*>(this));
    // The hooks are stored in the pane, which can outlive this browser, so they hold a weak
    // pointer and test it on each call.
    QPointer<NetworkBrowser> self = this;
    m_pane->virtualAction = [self](const QString& word) {
        if (self)
            self->handleCommand(word);
    };
    m_pane->virtualPaste = [self](const std::vector<QUrl>& urls, const std::optional<QUrl>& destination,
                               const PasteCheck& check) {
        // The caller expects a future, so a browser that is gone answers with a failed one instead
        // of throwing, with the same message paste() gives when there is no provider.
        if (!self)
            return QtFuture::makeExceptionalFuture<OperationReport>(
                std::make_exception_ptr(platform::CommandFailure(QStringLiteral("Connect to the server first."))));
        return self->paste(urls, destination, check);
    };
    m_refresh.start();
}

// May be called more than once: the view can detach before the destructor does, and the second
// call finds m_attached cleared. Clearing it also tells a refresh still under way to drop its
// result.
void NetworkBrowser::detach()
{
    if (!m_attached)
        return;
    m_attached = false;
    m_refresh.stop();
    if (m_pane->property(hookOwner).value<QObject*>() == this) {
        m_pane->setProperty(hookOwner, QVariant());
        m_pane->virtualAction = nullptr;
        m_pane->virtualPaste = nullptr;
    }
}

// ---- connect form ----------------------------------------------------------

std::vector<RemoteConnection> NetworkBrowser::savedConnections() const
{
    return m_env.connections ? m_env.connections->connections() : std::vector<RemoteConnection>{};
}

// Fills the connect form from an account without connecting. The password field is emptied first,
// both so that the former account's password doesn't stay behind and because the later answer only
// fills an empty field.
void NetworkBrowser::choose(const RemoteConnection& connection)
{
    NetworkBrowserSession& s = session();
    s.setConnection(connection);
    s.setPassword(QString());
    s.setRemember(false);
    s.setPath(connection.initialPath);
    if (!m_env.connections)
        return;
    // The keyring may ask the user first. Its answer fills the form unless
    // another account was chosen, or a password typed, meanwhile.
    storedPassword(*m_env.connections, connection.id).then(this, [this, id = connection.id](const QString& password) {
        NetworkBrowserSession& s = session();
        // If account A's answer comes after B was chosen, the ids differ and A's password is
        // dropped instead of being shown, and sent, for B.
        if (s.connection().id != id || !s.password().isEmpty())
            return;
        s.setPassword(password);
        s.setRemember(!password.isEmpty());
    });
}

bool NetworkBrowser::canForget() const
{
    // Compared by id alone, so an account whose host or port was edited in the form still counts
    // as saved.
    const QUuid id = session().connection().id;
    const auto saved = savedConnections();
    return std::any_of(saved.begin(), saved.end(), [&](const RemoteConnection& c) { return c.id == id; });
}

void NetworkBrowser::forgetSaved()
{
    if (!m_env.connections)
        return;
    m_env.connections->remove(session().connection());
    // The saved accounts are read from the directory, not from the session, so the views that show
    // them have to be told by hand.
    emit session().changed();
}

bool NetworkBrowser::canConnect() const
{
    return !session().busy() && !session().connection().host.isEmpty();
}

// Picking the protocol already set changes nothing: an SFTP account on port 2222 keeps it.
// Switching to another protocol and back gives 22, because each real change puts in the default
// port.
void NetworkBrowser::setProtocol(RemoteProtocol kind)
{
    RemoteConnection connection = session().connection();
    if (connection.kind == kind)
        return;
    // Only the picker resets the port: a saved account keeps its own.
    connection.kind = kind;
    connection.port = kind == RemoteProtocol::sftp ? 22 : 21;
    session().setConnection(connection);
}

// Entry point of the connect form. It goes straight to connectNow() unless the password would
// travel unencrypted; then the user has to agree first.
void NetworkBrowser::connectToServer()
{
    if (!canConnect())
        return;
    NetworkBrowserSession& s = session();
    if (!RemoteProvider::sendsPasswordInClear(s.connection(), s.password())) {
        connectNow();
        return;
    }
    // Nothing goes out before the user has seen that the password would
    // cross the network readable; without a way to ask, it doesn't go.
    if (!m_window || !m_window->services().dialogs) {
        s.setMessage(RemoteProvider::plainPasswordWarning);
        return;
    }
    using shared::NativeLocalization;
    Question question;
    question.message = NativeLocalization::text(QStringLiteral("Send your password unencrypted?"));
    question.informative = NativeLocalization::text(RemoteProvider::plainPasswordWarning);
    question.buttons = {NativeLocalization::text(QStringLiteral("Cancel")),
        NativeLocalization::text(QStringLiteral("Connect Anyway"))};
    // Button 0 is both the default and the cancel button, so neither Return nor Escape sends the
    // password. Only an explicit choice of button 1 does.
    question.defaultButton = 0;
    question.cancelButton = 0;
    m_window->services().dialogs->ask(question, [browser = QPointer<NetworkBrowser>(this)](int chosen) {
        // canConnect() is asked again because the question may stay open for a while, and the
        // session can become busy or lose its host meanwhile.
        if (browser && chosen == 1 && browser->canConnect())
            browser->connectNow();
    });
}

void NetworkBrowser::connectNow()
{
    NetworkBrowserSession& s = session();
    RemoteConnection connection = s.connection();
    // The path is made absolute and written back, "srv" becoming "/srv" and an empty path "/". The
    // listing, the history and the saved account all use this one value.
    if (!connection.initialPath.startsWith(QLatin1Char('/'))) {
        connection.initialPath.prepend(QLatin1Char('/'));
        s.setConnection(connection);
    }
    auto provider = m_env.makeProvider(connection, s.password());
    s.setBusy(true);
    s.setMessage(QString());
    CancelToken cancel;
    s.setTask(cancel);
    // The lambda captures nothing and takes all it needs as parameters. Those are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension. The browser itself isn't among them, so it may go while the connection is being
    // made.
    [](QPointer<MainPageViewModel> window, std::shared_ptr<PaneViewModel> pane,
        std::shared_ptr<RemoteProvider> provider, RemoteConnection connection,
        std::shared_ptr<ConnectionDirectory> store, std::shared_ptr<HostKeyReview> keys,
        CancelToken cancel) -> QCoro::Task<> {
        NetworkBrowserSession& s = pane->networkSession();
        // Only SFTP has host keys to settle. A false has already left its message, if there is
        // one, so only the busy flag remains to be cleared.
        if (connection.kind == RemoteProtocol::sftp && keys
            && !co_await settleHostKey(window, keys, provider, s, cancel)) {
            s.setBusy(false);
            co_return;
        }
        std::vector<RemoteItem> items;
        try {
            items = co_await provider->list(connection.initialPath, cancel);
        } catch (const std::exception& error) {
            s.setMessage(described(error));
            s.setBusy(false);
            co_return;
        }
        showListing(s, connection.initialPath, std::move(items));
        registerRemoteUndo(provider);
        // Set only after a listing succeeded, so a failed attempt doesn't put an unusable provider
        // in the session. From here on handleCommand() and the refresh timer act on it.
        s.setProvider(provider);
        s.setHistory({connection.initialPath}, 0);
        if (!store) {
            s.setBusy(false);
            co_return;
        }
        // Connected: the keyring's answer (it may ask the user first) only
        // tells whether the password was kept.
        QFuture<void> saved
            = storeConnection(*store, connection, s.remember() ? std::optional(s.password()) : std::nullopt);
        s.setBusy(false);
        try {
            co_await saved;
        } catch (const std::exception& error) {
            s.setMessage(described(error));
        }
    }(m_window, m_pane, provider, connection, m_env.connections, m_env.hostKeys, cancel);
}

// Shows a host's keys to the user without connecting. There is no provider here to name another
// file, so accepted keys go into the program's own known-hosts file.
void NetworkBrowser::reviewHost()
{
    NetworkBrowserSession& s = session();
    if (s.busy() || s.connection().host.isEmpty())
        return;
    if (!m_env.hostKeys) {
        s.setMessage(QStringLiteral("Host-key review is not available."));
        return;
    }
    const QString host = s.connection().host;
    const int port = int(s.connection().port);
    s.setBusy(true);
    CancelToken cancel;
    s.setTask(cancel);
    [](QPointer<MainPageViewModel> window, std::shared_ptr<PaneViewModel> pane, std::shared_ptr<HostKeyReview> keys,
        QString host, int port, CancelToken cancel) -> QCoro::Task<> {
        NetworkBrowserSession& s = pane->networkSession();
        std::optional<HostKeyProposal> proposal;
        try {
            proposal = co_await keys->inspect(host, port, cancel);
        } catch (const std::exception& error) {
            if (!cancel.isCancelled())
                s.setMessage(described(error));
        }
        // The inspection may have succeeded just as the user cancelled, so the token is tested
        // even when there is a proposal. A window that closed meanwhile leaves nobody to ask.
        if (!proposal || cancel.isCancelled() || !window || !window->services().dialogs) {
            s.setBusy(false);
            co_return;
        }
        if (co_await hostKeyDecision(window)(*proposal)) {
            try {
                co_await keys->trust(*proposal, remote::SSHHostService::knownHosts());
                s.setMessage(QStringLiteral("Verified host keys saved for Vostrel."));
            } catch (const std::exception& error) {
                if (!cancel.isCancelled())
                    s.setMessage(described(error));
            }
        }
        s.setBusy(false);
    }(m_window, m_pane, m_env.hostKeys, host, port, cancel);
}

// Lets callers treat both kinds of directory alike. One that can answer later is asked that way; a
// plain one is asked on the spot, which blocks if it is slow, and its answer is wrapped in a
// finished future.
QFuture<QString> storedPassword(const ConnectionDirectory& directory, const QUuid& connection)
{
    if (const auto* later = dynamic_cast<const LaterConnectionDirectory*>(&directory))
        return later->passwordLater(connection);
    return QtFuture::makeReadyFuture(directory.password(connection));
}

QFuture<void> storeConnection(
    ConnectionDirectory& directory, const RemoteConnection& connection, const std::optional<QString>& password)
{
    if (auto* later = dynamic_cast<LaterConnectionDirectory*>(&directory))
        return later->saveLater(connection, password);
    try {
        directory.save(connection, password);
    } catch (...) {
        // A plain directory throws where a later one returns a failed future. Turning the
        // exception into the latter lets connectNow() catch both at its await; its call of this
        // function stands outside the try block.
        return QtFuture::makeExceptionalFuture(std::current_exception());
    }
    return QtFuture::makeReadyFuture();
}

// Builds the function that puts a host's fingerprints before the user and answers with a future.
// With no window or no dialogs the answer is a finished false, so a key nobody has seen isn't
// trusted.
remote::SSHHostService::HostKeyDecision hostKeyDecision(QPointer<MainPageViewModel> window)
{
    return [window](const HostKeyProposal& proposal) {
        // QPromise can be moved but not copied, so the dialog's callback shares it. It has to be
        // started before a result is added.
        auto answer = std::make_shared<QPromise<bool>>();
        answer->start();
        QFuture<bool> future = answer->future();
        if (!window || !window->services().dialogs) {
            answer->addResult(false);
            answer->finish();
            return future;
        }
        using shared::NativeLocalization;
        Question question;
        question.message = NativeLocalization::text(QStringLiteral("Trust this SSH server?"));
        question.informative = NativeLocalization::text(
                                   QStringLiteral("Compare these SHA-256 fingerprints with your server administrator "
                                                  "before trusting %1:%2.\n\n")
                                       .arg(proposal.host)
                                       .arg(proposal.port))
            + proposal.fingerprints;
        question.buttons = {NativeLocalization::text(QStringLiteral("Cancel")),
            NativeLocalization::text(QStringLiteral("Trust verified fingerprints"))};
        // As with the unencrypted password, the default and the cancel button are both button 0,
        // so trust takes a deliberate choice of button 1.
        question.defaultButton = 0;
        question.cancelButton = 0;
        window->services().dialogs->ask(question, [answer](int chosen) {
            answer->addResult(chosen == 1);
            answer->finish();
        });
        return future;
    };
}

// Checks the typed share address and hands it to the environment's opener. An environment without
// an opener leaves a valid address without effect.
void NetworkBrowser::mountShare()
{
    NetworkBrowserSession& s = session();
    QUrl url(s.share(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    static const QStringList accepted{
        QStringLiteral("smb"), QStringLiteral("afp"), QStringLiteral("http"), QStringLiteral("https")};
    if (!url.isValid() || !accepted.contains(scheme) || s.share().left(scheme.size()) != scheme) {
        s.setMessage(QStringLiteral("Enter an SMB, AFP, or WebDAV address."));
        return;
    }
    if (scheme == u"http" || scheme == u"https") {
        url.setScheme(scheme == u"http" ? QStringLiteral("dav") : QStringLiteral("davs"));
        if (!url.isValid())
            return;
    }
    if (m_env.openShare)
        m_env.openShare(url);
}

// Queued work runs under a token from the queue, not the session's own, so it has to be cancelled
// by its job id through the window. Connecting, listing and host-key review have no job and are
// stopped by the session's token.
void NetworkBrowser::cancel()
{
    NetworkBrowserSession& s = session();
    if (const std::optional<QUuid> job = s.jobID()) {
        if (m_window)
            m_window->cancelJob(*job);
        return;
    }
    s.cancelTask();
}

// ---- listing and commands ----------------------------------------------------

void NetworkBrowser::load(const QString& requested, std::optional<int> historyIndex)
{
    NetworkBrowserSession& s = session();
    if (!s.provider() || s.busy())
        return;
    const QString path = requested.startsWith(QLatin1Char('/')) ? requested : QLatin1Char('/') + requested;
    s.setBusy(true);
    s.setMessage(QString());
    CancelToken cancel;
    s.setTask(cancel);
    [](std::shared_ptr<PaneViewModel> pane, std::shared_ptr<RemoteProvider> provider, QString path,
        std::optional<int> historyIndex, CancelToken cancel) -> QCoro::Task<> {
        NetworkBrowserSession& s = pane->networkSession();
        try {
            auto items = co_await provider->list(path, cancel);
            // Read before showListing(), which moves the session to the new path; afterwards the
            // two would match and a change of folder would pass for a refresh.
            const bool sameFolder = s.path() == path;
            showListing(s, path, std::move(items));
            if (sameFolder) {
                // A refresh: what is still there stays selected.
                keepShownSelection(*pane);
            } else {
                // The filter and the selection belong to the folder left behind, and names
                // selected there mean nothing in the new one.
                pane->setQuery(QString());
                s.setSelected({});
                pane->setSelection({});
            }
            // Recorded only once the listing is there, so a back or forward that fails doesn't
            // move the position in the history.
            s.recordNavigation(path, historyIndex);
        } catch (const std::exception& error) {
            s.setMessage(described(error));
        }
        s.setBusy(false);
    }(m_pane, s.provider(), path, historyIndex, cancel);
}

// Moves through the history by loading the entry with its index, so that load() can pass the
// position on. With three entries and index 2, -1 loads entry 1, while +1 gives 3 and does
// nothing.
void NetworkBrowser::step(int offset)
{
    const NetworkBrowserSession& s = session();
    const int index = s.historyIndex() + offset;
    if (index < 0 || index >= s.history().size())
        return;
    load(s.history().at(index), index);
}

// Carries out a command word sent to the pane. Without a provider every word is ignored. Words
// that start remote work return at once; the work itself goes on in load() or the queue.
void NetworkBrowser::handleCommand(const QString& word)
{
    NetworkBrowserSession& s = session();
    if (!s.provider())
        return;
    if (word.startsWith(QLatin1String("navigate:")))
        return load(word.mid(9));
    if (word == u"upload")
        return upload();
    if (word == u"download")
        return download();
    if (word == u"disconnect") {
        // The running task is told to stop before the session is emptied. Entries, selection,
        // preview and the column browser's state all came from this server, so each is cleared.
        s.cancelTask();
        s.setProvider(nullptr);
        s.setItems({});
        s.setSelected({});
        showPreview(s, std::nullopt, nullptr);
        m_pane->setSelection({});
        m_pane->setColumnItems({});
        m_pane->setColumnDirectory(std::nullopt);
        s.setMessage(QString());
        return;
    }
    if (word == u"back")
        return step(-1);
    if (word == u"forward")
        return step(1);
    if (word == u"up") {
        QString parent = Paths::parentOf(s.path());
        // The parent of a top folder may come back empty or as "."; both mean the root.
        return load(parent.isEmpty() || parent == u"." ? QStringLiteral("/") : parent);
    }
    if (word == u"open" || word == u"quickLook")
        return openSelected();
    if (word == u"new")
        return newFolder();
    if (word == u"newFile")
        return newFile();
    if (word == u"rename")
        return rename();
    if (word == u"trash")
        return remove();
    if (word == u"refresh")
        return load(s.path());
    // The words below do nothing without a window, "clear" and "invert" included. Those above that
    // need one test for it themselves.
    if (!m_window)
        return;
    if (word == u"undo")
        return m_window->undo();
    if (word == u"redo")
        return m_window->redo();
    if (word == u"selectAll")
        return m_window->selectAll();
    if (word == u"clear") {
        s.setSelected({});
        m_pane->setSelection({});
        return;
    }
    if (word == u"invert") {
        // With a column open the inversion covers that column's entries, otherwise the visible
        // ones, so entries hidden by the filter don't become selected.
        const auto candidates = m_pane->columnItems().empty() ? *m_pane->visibleItems() : m_pane->columnItems();
        QSet<QUrl> inverted;
        for (const auto& item : candidates)
            if (!m_pane->selection().contains(item.url()))
                inverted.insert(item.url());
        m_pane->setSelection(inverted);
        m_pane->synchronizeVirtualSelection();
        return;
    }
    if (word == u"copy" || word == u"cut")
        return m_window->copy(word == u"cut");
    if (word == u"paste")
        return m_window->paste(false);
    m_window->alert(QStringLiteral("Action unavailable"),
        QStringLiteral("Use Copy and Paste or Download to transfer remote items."));
}

// Turns the pane's selected items into the form the provider's calls take. Name, kind and size are
// filled in; the other fields keep their defaults.
std::vector<RemoteItem> NetworkBrowser::selection() const
{
    std::vector<RemoteItem> result;
    for (const auto& item : m_pane->selectedItems()) {
        RemoteItem entry;
        entry.name = item.name();
        entry.directory = item.isDirectory();
        entry.size = item.size();
        result.push_back(entry);
    }
    return result;
}

// No URL means the folder the session shows. A URL with an empty path means the server's root.
QString NetworkBrowser::folderOf(const std::optional<QUrl>& url) const
{
    if (!url)
        return session().path();
    const QString path = Paths::urlPath(*url);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

// New items and transfers go to the open column's folder if there is one, otherwise to the folder
// shown.
QString NetworkBrowser::targetFolder() const
{
    return folderOf(m_pane->columnDirectory());
}

// Compares the session with the values last seen, because the signal doesn't say what changed.
// Each value is remembered before it is acted on, so a further signal raised by the handling finds
// nothing new and can't run the same branch again.
void NetworkBrowser::sessionChanged()
{
    NetworkBrowserSession& s = session();
    if (s.path() != m_lastPath) {
        m_lastPath = s.path();
        s.setAddress(s.path());
        m_pane->setColumnItems({});
        m_pane->setColumnDirectory(std::nullopt);
        m_pane->restorePresentation();
    }
    if (s.selected() != m_lastSelected) {
        m_lastSelected = s.selected();
        // Needs the path branch to have run first: that one closes the column directory, which
        // targetFolder() would otherwise still name as the base of the new selection.
        const QString base = targetFolder();
        QSet<QUrl> urls;
        for (const QString& name : s.selected()) {
            QString child = name;
            try {
                child = RemoteProvider::child(base, name);
            } catch (const std::exception&) {
            }
            urls.insert(m_pane->virtualUrl(child));
        }
        // The pane's selectionChanged signal leads back to the session, so an equal selection is
        // left alone to keep the two from setting each other in turn.
        if (urls != m_pane->selection())
            m_pane->setSelection(urls);
    }
    if (s.reloadToken() != m_lastReload) {
        m_lastReload = s.reloadToken();
        if (s.provider())
            load(s.path());
    }
}

// The timer's quiet refresh. Unlike load() it sets neither the busy flag nor a cancel token, so
// the user can act while it runs, and its result is dropped if something has happened meanwhile.
void NetworkBrowser::refreshNow()
{
    NetworkBrowserSession& s = session();
    if (!s.provider() || s.busy() || !m_window || m_window->operationTitle())
        return;
    [](QPointer<NetworkBrowser> self, QPointer<MainPageViewModel> window, std::shared_ptr<PaneViewModel> pane,
        std::shared_ptr<RemoteProvider> provider, QString path) -> QCoro::Task<> {
        NetworkBrowserSession& s = pane->networkSession();
        try {
            auto items = co_await provider->list(path);
            if (!self || !self->m_attached)
                co_return;
            // All of this was true when the listing began but may have changed since. Entries of
            // /srv must not appear after the user has moved to /home, and a listing taken during
            // an operation could already be out of date.
            if (s.path() != path || s.busy() || !window || window->operationTitle())
                co_return;
            s.setItems(std::move(items));
            keepShownSelection(*pane);
        } catch (const std::exception& error) {
            // A browser detached meanwhile stays silent, so its failure doesn't overwrite a
            // message of the one that replaced it.
            if (self && self->m_attached)
                s.setMessage(described(error));
        }
    }(this, m_window, m_pane, s.provider(), s.path());
}

// ---- jobs ------------------------------------------------------------------

namespace {

// Progress of item `index` of `count` in the window's queue, from any
// thread: each item an equal share, its bytes within it.
RemoteProvider::TransferProgress transferProgress(
    QPointer<MainPageViewModel> window, std::optional<QUuid> job, size_t index, size_t count, QString name)
{
    return [window, job, index, count, name](std::int64_t done, std::int64_t total) {
        if (!job)
            return;
        constexpr std::int64_t share = 1000;
        // For item 2 of 4 with 500 of 2000 bytes done, this is 250, reported as 2250 of 4000. An
        // unknown total counts as nothing done, and the clamp keeps an item from running over into
        // the next one's share.
        const std::int64_t within = total > 0 ? share * std::clamp<std::int64_t>(done, 0, total) / total : 0;
        // The report is passed to the application's thread, where the window lives, and the window
        // is tested there, since it may have closed by then. The values are copied because this
        // call can return first.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [=] {
            if (window)
                window->queue().reportProgress(
                    *job, std::int64_t(index) * share + within, std::int64_t(count) * share, name);
        });
    };
}

} // namespace

// Common path of the queued remote work: marks the session busy, wraps the work in a job and
// enqueues it. A request made while the session is busy is dropped, not queued. The job holds the
// pane and the provider, not this browser, so it can finish after the view was rebuilt.
void NetworkBrowser::execute(Work work)
{
    NetworkBrowserSession& s = session();
    if (!s.provider() || s.busy() || !m_window)
        return;
    s.setBusy(true);
    s.setMessage(QString());
    PendingOperation job;
    job.title = QStringLiteral("Remote operation on ") + s.connection().host;
    job.pane = m_window->activePaneShared();
    job.recordingUndo = true;
    std::weak_ptr<PaneViewModel> held = m_pane;
    // A job cancelled while it waits never runs its action, so the flag and the id are cleared
    // here. Otherwise the session would stay busy and load() would refuse from then on. The weak
    // pointer keeps the waiting callback from holding the pane.
    job.onCancel = [held] {
        if (auto pane = held.lock()) {
            pane->networkSession().setBusy(false);
            pane->networkSession().setJobID(std::nullopt);
            pane->networkSession().setMessage(QStringLiteral("Cancelled before starting."));
        }
    };
    job.action = [pane = m_pane, provider = s.provider(), work = std::move(work)](const CancelToken& cancel) {
              // The work is a parameter so that it lives in this coroutine's frame: it is itself a
              // coroutine with captures, and those last only as long as the function object does.
              return futureOf([](std::shared_ptr<PaneViewModel> pane, std::shared_ptr<RemoteProvider> provider,
                                  Work work, CancelToken cancel) -> QCoro::Task<OperationReport> {
                  NetworkBrowserSession& s = pane->networkSession();
                  OperationReport report;
                  // No listing here: the window refreshes every pane when
                  // the queue ends the job, which lists this folder.
                  try {
                      report.completed = co_await work(provider, cancel);
                      s.setMessage(QStringLiteral("Operation completed."));
                  } catch (const std::exception& error) {
                      s.setMessage(described(error));
                      report.errors << described(error);
                  }
                  // Taken after a failure as well. If the third of five items fails, the steps of
                  // the first two are in the session already and can still be undone, although the
                  // report then lists nothing as completed.
                  auto steps = s.takeUndo();
                  if (!steps.empty())
                      report.undo.push_back(storage::UndoStep::remote(registerRemoteUndo(provider), std::move(steps)));
                  // Cleared before the job ends, because the refresh that follows goes through
                  // calls that refuse a busy session.
                  s.setBusy(false);
                  s.setJobID(std::nullopt);
                  co_return report;
              }(pane, provider, work, cancel));
          };
    // Set before the job is handed over: enqueuing moves it away, and the action reads the id and
    // clears it at its end.
    s.setJobID(job.id);
    m_window->enqueue(std::move(job));
}

void NetworkBrowser::uploadFiles(const std::vector<QUrl>& urls)
{
    if (urls.empty())
        return;
    // Folder and conflict policy are fixed now, so moving to another folder while the job waits
    // doesn't redirect the upload.
    const QString folder = targetFolder();
    const storage::ConflictPolicy policy = session().conflict();
    execute([urls, folder, policy, window = m_window, pane = m_pane](
                std::shared_ptr<RemoteProvider> provider, CancelToken cancel) -> QCoro::Task<std::vector<QUrl>> {
        // Read when the work begins, because execute() sets the id only after this function object
        // has been built.
        const auto job = pane->networkSession().jobID();
        std::vector<QUrl> done;
        for (size_t index = 0; index < urls.size(); ++index) {
            const QString local = Paths::localPath(urls[index]);
            // The tools tell nothing while they send: whole items count.
            transferProgress(window, job, index, urls.size(), Paths::lastComponent(local))(0, 1);
            // The inner function may refer to locals since they live in the coroutine's frame,
            // which stays until the await is over. The same holds for the other start() calls
            // below.
            auto report = co_await provider->start(
                [&](const RemoteProvider& p) { return p.uploadWithConflicts(local, folder, policy, false, cancel); });
            if (!report.undo.empty())
                pane->networkSession().pushUndo(std::move(report.undo));
            // A skipped file isn't reported as done. The destination is used where there is one,
            // because resolving a conflict may have given the file another name.
            if (!report.skipped)
                done.push_back(report.destination ? pane->virtualUrl(*report.destination) : urls[index]);
        }
        co_return done;
    });
}

bool NetworkBrowser::drop(const std::vector<QUrl>& urls)
{
    const NetworkBrowserSession& s = session();
    if (!s.provider() || s.busy() || urls.empty())
        return false;
    uploadFiles(urls);
    return true;
}

// Uploads pasted files for a job the window already runs, which is why it returns a report instead
// of calling execute(), and why its undo steps go into that report and not through the session.
QFuture<OperationReport> NetworkBrowser::paste(
    const std::vector<QUrl>& urls, const std::optional<QUrl>& destination, const PasteCheck& check)
{
    NetworkBrowserSession& s = session();
    if (!s.provider())
        return QtFuture::makeExceptionalFuture<OperationReport>(
            std::make_exception_ptr(platform::CommandFailure(QStringLiteral("Connect to the server first."))));
    const QString folder = destination ? folderOf(destination) : targetFolder();
    // The pane lives as long as the paste that runs for it.
    return futureOf([]([[maybe_unused]] std::shared_ptr<PaneViewModel> pane, std::shared_ptr<RemoteProvider> provider,
                        std::vector<QUrl> urls, QString folder, PasteCheck check) -> QCoro::Task<OperationReport> {
        OperationReport report;
        // One registration serves all the files, so each one's undo step carries the same id.
        const QUuid token = registerRemoteUndo(provider);
        for (std::size_t i = 0; i < urls.size(); ++i) {
            const QUrl& url = urls[i];
            try {
                const QString local = Paths::localPath(url);
                std::optional<shared::TransferFingerprint::Taken> known;
                // The known fingerprints are matched to the files by position. The list may be
                // shorter than the files, and an empty digest stands for none; in both cases the
                // upload gets no fingerprint to start from.
                if (i < check.known.size() && !check.known[i].digest.isEmpty())
                    known = check.known[i];
                // Received files never replace anything, whatever the
                // pane's own upload policy: a pasted cut would otherwise
                // put its own source into recovery.
                auto result = co_await provider->start([&](const RemoteProvider& p) {
                    return p.uploadWithConflicts(
                        local, folder, storage::ConflictPolicy::keepBoth, check.verify, {}, known);
                });
                if (result.skipped)
                    continue;
                // The source URL is reported, not the remote one, and only after the upload
                // returned unskipped. A file that failed or was skipped is thus never named as
                // completed.
                report.completed.push_back(url);
                report.undo.push_back(storage::UndoStep::remote(token, std::move(result.undo)));
            } catch (const std::exception& error) {
                report.errors << described(error);
                // Stops at the first failure. Of files a, b and c with b failing, the report holds
                // a with its undo step and one error, and c isn't tried.
                break;
            }
        }
        // The window refreshes every pane when the queue ends the job, which
        // lists this folder.
        co_return report;
    }(m_pane, s.provider(), urls, folder, check));
}

// Opens a single selected entry: a folder is loaded, a file is downloaded into a private folder
// and shown as the preview. No selection, or more than one entry, does nothing.
void NetworkBrowser::openSelected()
{
    const auto chosen = selection();
    if (chosen.size() != 1)
        return;
    const RemoteItem item = chosen.front();
    const auto listed = m_pane->selectedItems();
    NetworkBrowserSession& s = session();
    if (item.directory) {
        QString folder;
        try {
            folder = RemoteProvider::child(s.path(), item.name);
        } catch (const std::exception&) {
            return;
        }
        if (!listed.empty())
            folder = Paths::urlPath(listed.front().url());
        return load(folder);
    }
    const QString source = listed.empty() ? s.path() : Paths::parentOf(Paths::urlPath(listed.front().url()));
    auto pane = m_pane;
    execute([pane, item, source](
                std::shared_ptr<RemoteProvider> provider, CancelToken cancel) -> QCoro::Task<std::vector<QUrl>> {
        // A private folder of ours with a fresh name: it goes with the
        // preview, with a failed download, or at the next start should the
        // program die meanwhile.
        auto folder = std::make_shared<ClipboardStaging::Filling>();
        const QString staging = folder->path();
        const auto copy = co_await provider->start(
            [&](const RemoteProvider& p) { return p.download(item, source, staging, cancel); });
        const QUrl url = Paths::fileUrl(copy.path);
        // The session takes over the folder only now that the copy is complete. If the download
        // throws, this coroutine holds the last share and the former preview stays.
        showPreview(pane->networkSession(), url, std::move(folder));
        co_return std::vector<QUrl>{url};
    });
}

void NetworkBrowser::upload()
{
    if (!m_window || !m_window->services().dialogs)
        return;
    QPointer<NetworkBrowser> self = this;
    m_window->services().dialogs->chooseItems(
        shared::NativeLocalization::text(QStringLiteral("Upload")), [self](std::optional<std::vector<QUrl>> chosen) {
            if (self && chosen)
                self->uploadFiles(*chosen);
        });
}

void NetworkBrowser::download()
{
    if (!m_window || !m_window->services().dialogs)
        return;
    QPointer<NetworkBrowser> self = this;
    m_window->services().dialogs->choose(shared::NativeLocalization::text(QStringLiteral("Download here")), true,
        Paths::fileUrl(QDir::homePath()), [self](std::optional<QUrl> chosen) {
            if (self && chosen)
                self->downloadInto(Paths::localPath(*chosen));
        });
}

// Items and source folder are copied before queuing, so a later change of selection doesn't alter
// what is downloaded. If one item fails, the rest aren't tried and the files already fetched stay
// on disk.
void NetworkBrowser::downloadInto(const QString& local)
{
    const auto items = selection();
    const QString folder = targetFolder();
    execute([items, folder, local, window = m_window, pane = m_pane](
                std::shared_ptr<RemoteProvider> provider, CancelToken cancel) -> QCoro::Task<std::vector<QUrl>> {
        const auto job = pane->networkSession().jobID();
        std::vector<QUrl> done;
        for (size_t index = 0; index < items.size(); ++index) {
            const RemoteItem& item = items[index];
            const auto progress = transferProgress(window, job, index, items.size(), item.name);
            const auto copy = co_await provider->start(
                [&](const RemoteProvider& p) { return p.download(item, folder, local, cancel, 0, progress); });
            done.push_back(Paths::fileUrl(copy.path));
        }
        co_return done;
    });
}

void NetworkBrowser::newFolder()
{
    if (!m_window || !m_window->services().dialogs)
        return;
    QPointer<NetworkBrowser> self = this;
    using shared::NativeLocalization;
    m_window->services().dialogs->promptName(NativeLocalization::text(QStringLiteral("New remote folder")),
        NativeLocalization::text(QStringLiteral("New folder")), NativeLocalization::text(QStringLiteral("Create")),
        [self](std::optional<QString> name) {
            if (!self || !name)
                return;
            const QString folder = self->targetFolder();
            auto pane = self->m_pane;
            self->execute([pane, folder, name = *name](
                              std::shared_ptr<RemoteProvider> provider,
                              CancelToken cancel) -> QCoro::Task<std::vector<QUrl>> {
                const QString path = RemoteProvider::child(folder, name);
                // Undo moves the folder, with whatever went into it since,
                // into the recovery folder rather than removing it.
                const QString recovery = co_await provider->start([&](const RemoteProvider& p) {
                    // The recovery place is settled before the folder is made. If that fails, no
                    // folder is left on the server without a way to undo it.
                    const QString reserved = p.recoveryPath(folder, name, cancel);
                    p.mkdir(name, folder, cancel);
                    return reserved;
                });
                pane->networkSession().pushUndo({{path, recovery}});
                co_return std::vector<QUrl>{pane->virtualUrl(path)};
            });
        });
}

void NetworkBrowser::newFile()
{
    if (!m_window || !m_window->services().dialogs)
        return;
    QPointer<NetworkBrowser> self = this;
    using shared::NativeLocalization;
    m_window->services().dialogs->promptName(NativeLocalization::text(QStringLiteral("New remote file")),
        QStringLiteral("Untitled.txt"), NativeLocalization::text(QStringLiteral("Create")),
        [self](std::optional<QString> name) {
            if (!self || !name)
                return;
            try {
                // Called only for its check: a name that can't be a single path component throws
                // here and is dropped before a job is queued.
                RemoteProvider::child(QStringLiteral("/"), *name);
            } catch (const std::exception&) {
                return;
            }
            const QString folder = self->targetFolder();
            auto pane = self->m_pane;
            self->execute([pane, folder, name = *name](
                              std::shared_ptr<RemoteProvider> provider,
                              CancelToken cancel) -> QCoro::Task<std::vector<QUrl>> {
                // An empty local file is made and sent like any upload. That way an existing
                // remote file of the same name is kept, and the new one gets a free name.
                const QString staging = Paths::localPath(ClipboardStaging::create());
                const QString file = joined(staging, name);
                // Removes the local folder on each way out, be it success, a failed open or a
                // failed upload, since the destructor runs when the coroutine's frame unwinds.
                struct Cleanup {
                    QString folder;
                    ~Cleanup() { QDir(folder).removeRecursively(); }
                } cleanup{staging};
                QFile empty(file);
                if (!empty.open(QIODevice::WriteOnly))
                    throw platform::CommandFailure(empty.errorString());
                empty.close();
                auto report = co_await provider->start([&](const RemoteProvider& p) {
                    return p.uploadWithConflicts(file, folder, storage::ConflictPolicy::keepBoth, false, cancel);
                });
                pane->networkSession().pushUndo(std::move(report.undo));
                co_return std::vector<QUrl>{
                    pane->virtualUrl(report.destination.value_or(RemoteProvider::child(folder, name)))};
            });
        });
}

// Renames the first selected entry. The name is edited in place, then a change of extension may
// have to be confirmed, and only then is the job queued. Entry and folder are taken at the start,
// so what happens during those steps doesn't change what is renamed.
void NetworkBrowser::rename()
{
    const auto chosen = selection();
    const auto listed = m_pane->selectedItems();
    if (chosen.empty() || listed.empty() || !m_window || !m_window->beginInlineRename)
        return;
    const RemoteItem item = chosen.front();
    const QString folder = targetFolder();
    QPointer<NetworkBrowser> self = this;
    QPointer<MainPageViewModel> window = m_window;
    m_window->beginInlineRename(*m_pane, listed.front(), item.name, [self, window, item, folder](QString name) {
        if (!self || !window)
            return;
        window->confirmExtensionChange(item.name, name, item.directory, [self, item, folder, name](bool go) {
            // Either step may outlast the browser, so it is tested again after each of them.
            if (!self || !go)
                return;
            auto pane = self->m_pane;
            self->execute([pane, item, folder, name](
                              std::shared_ptr<RemoteProvider> provider,
                              CancelToken cancel) -> QCoro::Task<std::vector<QUrl>> {
                auto report = co_await provider->start(
                    [&](const RemoteProvider& p) { return p.renameWithUndo(item, name, folder, cancel); });
                pane->networkSession().pushUndo(std::move(report.undo));
                co_return std::vector<QUrl>{pane->virtualUrl(RemoteProvider::child(folder, name))};
            });
        });
    });
}

// Moves the selected entries into the server's recovery folder after a question whose default
// button is Cancel. Nothing is erased here; each move leaves an undo step.
void NetworkBrowser::remove()
{
    if (!m_window || !m_window->services().dialogs)
        return;
    using shared::NativeLocalization;
    Question question;
    question.message
        = NativeLocalization::plural(QStringLiteral("NativeMoveRemoteToRecoveryCount"), qint64(selection().size()));
    question.informative = NativeLocalization::text(
        QStringLiteral("Items move into .Tarnwick-Recovery on this server, including folder contents. Use Undo "
                       "remote to restore them during this session."));
    question.buttons = {NativeLocalization::text(QStringLiteral("Cancel")),
        NativeLocalization::text(QStringLiteral("Move to recovery"))};
    question.defaultButton = 0;
    question.cancelButton = 0;
    QPointer<NetworkBrowser> self = this;
    m_window->services().dialogs->ask(question, [self](int answer) {
        if (!self || answer != 1)
            return;
        const auto items = self->selection();
        const QString folder = self->targetFolder();
        auto pane = self->m_pane;
        self->execute(
            [pane, items, folder](
                std::shared_ptr<RemoteProvider> provider, CancelToken cancel) -> QCoro::Task<std::vector<QUrl>> {
                std::vector<QUrl> done;
                for (const RemoteItem& item : items) {
                    auto report = co_await provider->start(
                        [&](const RemoteProvider& p) { return p.trash(item, folder, cancel); });
                    // Pushed after each item and not once at the end, so that execute() still
                    // finds the steps of the items already moved when a later one throws.
                    pane->networkSession().pushUndo(std::move(report.undo));
                    // The URLs name the places the items were taken from, not where they lie in
                    // the recovery folder.
                    done.push_back(pane->virtualUrl(RemoteProvider::child(folder, item.name)));
                }
                co_return done;
            });
    });
}

} // namespace tarnwick::model
