#pragma once
// One open connection to a server, through the protocol's library: SFTP
// over libssh, FTP and FTP over TLS over libcurl. A session is made once and
// reused by every listing, edit and transfer that leases it from the pool
// of its provider, so that no operation pays for a key exchange, a login or
// a TLS handshake of its own.
//
// Names go to the libraries as the paths' own bytes (platform::Paths form)
// and come back as the protocol's bytes, never read back from a program's
// printed text.
//
// A session serves one caller at a time (the pool hands it to one lease).
// Every call is bounded: a server that sends nothing for stallSeconds ends
// the call with stalledMessage, and a cancelled token ends it at once with
// platform::Cancelled. A session that met either, or lost its connection,
// is not handed out again.

#include "platform/cancel.h"
#include "remote/remoterecords.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick::remote {

class RemoteProvider;

class RemoteSession {
public:
    virtual ~RemoteSession() = default;

    // The entries of `folder` in the server's order, "." and ".." left out.
    // Refuses the whole listing (RemoteProvider::unsafeNameMessage) when
    // two entries carry one name.
    virtual std::vector<RemoteItem> list(const QString& folder) = 0;
    virtual void makeFolder(const QString& path) = 0;
    // Never over an existing item.
    virtual void rename(const QString& from, const QString& to) = 0;
    virtual void setPermissions(const QString& path, quint16 mode) = 0;
    virtual void removeFile(const QString& path) = 0;
    virtual void removeFolder(const QString& path) = 0;
    // SFTP only; FTP refuses with RemoteProvider::ftpLinkMessage.
    virtual void makeLink(const QString& target, const QString& path) = 0;
    // The file at `path` written to `fd` from its start. Fails at once,
    // with what was written left to the caller, when more than `limit`
    // bytes arrive.
    virtual void download(const QString& path, int fd, std::int64_t limit) = 0;
    // The local file `fd` from its start, written to `path` (made new or
    // truncated).
    virtual void upload(int fd, const QString& path) = 0;

    // The token the next calls check; set by the lease.
    void setCancel(platform::CancelToken cancel) { m_cancel = std::move(cancel); }
    // False once the connection is gone or a call was cut off.
    virtual bool usable() const = 0;
    // Cuts the connection from any thread: a call in progress fails at once.
    virtual void abort() = 0;
    // A keep-alive for a session that sits unused in the pool; false when
    // the connection is gone. Never runs during another call.
    virtual bool keepAlive() { return usable(); }

protected:
    platform::CancelToken m_cancel;
};

// The sessions of one account, shared by the copies of its provider.
// Leases hand out an idle session or open a new one; a lease that ends
// gives a usable session back. Closing ends every session at once, leased
// ones too: their calls fail, and no new session opens.
class SessionPool : public std::enable_shared_from_this<SessionPool> {
public:
    using Opener = std::function<std::unique_ptr<RemoteSession>(const platform::CancelToken&)>;
    explicit SessionPool(Opener open);
    ~SessionPool();
    SessionPool(const SessionPool&) = delete;
    SessionPool& operator=(const SessionPool&) = delete;

    class Lease {
    public:
        Lease(std::shared_ptr<SessionPool> pool, std::unique_ptr<RemoteSession> session);
        ~Lease();
        Lease(Lease&&) = default;
        Lease& operator=(Lease&&) = delete;
        RemoteSession* operator->() const { return m_session.get(); }
        RemoteSession& operator*() const { return *m_session; }

    private:
        std::shared_ptr<SessionPool> m_pool;
        std::unique_ptr<RemoteSession> m_session;
    };
    Lease lease(const platform::CancelToken& cancel);
    void close();

    // Idle sessions get a keep-alive this often, and are closed after
    // idleLimit unused.
    static constexpr std::chrono::seconds keepAliveInterval{15};
    static constexpr std::chrono::seconds idleLimit{300};

private:
    friend class Lease;
    void giveBack(std::unique_ptr<RemoteSession> session);
    void tend();

    struct Idle {
        std::unique_ptr<RemoteSession> session;
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point alive;
    };
    Opener m_open;
    std::mutex m_mutex;
    std::vector<Idle> m_idle;
    std::vector<RemoteSession*> m_leased;
    bool m_closed = false;
    struct Tender;
    std::unique_ptr<Tender> m_tender;
};

namespace detail {

// How long a call may wait for a server that sends nothing; tests shorten
// it.
extern std::atomic<int> stallSeconds;
extern const QString stalledMessage; // "The server stopped responding. The operation was stopped."

// Watches the calls of SFTP sessions: a call cancelled or waiting past
// stallSeconds has its socket shut, which ends the library's wait at once.
class CallWatch {
public:
    CallWatch();
    ~CallWatch();
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

    enum class Ending { none, cancelled, stalled, aborted };
    void watch(int fd, const platform::CancelToken& cancel);
    // Progress: the stall bound counts from now.
    void stamp();
    void unwatch();
    void abort();
    Ending ending() const { return m_ending.load(); }

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::atomic<Ending> m_ending{Ending::none};
};

// A connected TCP socket to host:port (blocking, close-on-exec), given up
// on after 20 seconds or when the token is cancelled.
int connectSocket(const QByteArray& host, unsigned port, const platform::CancelToken& cancel);

std::unique_ptr<RemoteSession> openSftpSession(const RemoteProvider& provider, const platform::CancelToken& cancel);
std::unique_ptr<RemoteSession> openFtpSession(const RemoteProvider& provider, const platform::CancelToken& cancel);

} // namespace detail

} // namespace tarnwick::remote
