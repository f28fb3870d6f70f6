// FTP and FTP over TLS through libcurl: one easy handle per session, so
// that its control connection (and its TLS session) serves every command
// and file the session is asked for. Each call resets the handle's options
// and sets them again; the connection stays.
//
// Every limit is kept as the bytes arrive: a listing stops past
// ProcessService::captureLimit, a download past the limit its caller gives,
// and a server that sends nothing for stallSeconds ends the call.

#include "remote/remotesession.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/processservice.h"
#include "remote/remotedetail.h"
#include "remote/remotelisting.h"
#include "remote/remoteprovider.h"
#include "shared/visiblename.h"

#include <QUuid>

#include <curl/curl.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::remote {

using platform::CancelToken;
using platform::CommandFailure;
namespace Paths = platform::Paths;

namespace {

constexpr long connectSeconds = 20;
constexpr int pollMilliseconds = 5;
constexpr long downloadBuffer = 256 * 1024;

// curl's global state, set up once before the first handle.
void initializeCurl()
{
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!done)
        throw CommandFailure(RemoteProvider::sshPrepareMessage);
}

struct List {
    curl_slist* head = nullptr;
    explicit List(const QList<QByteArray>& lines)
    {
        for (const QByteArray& line : lines)
            head = curl_slist_append(head, line.constData());
    }
    ~List() { curl_slist_free_all(head); }
    List(const List&) = delete;
    List& operator=(const List&) = delete;
};

class FtpSession final : public RemoteSession {
public:
    FtpSession(const RemoteProvider& provider, const CancelToken& cancel)
        : m_connection(provider.connection())
        , m_password(provider.password().toUtf8())
        , m_authority(provider.certificateAuthority())
        , m_mlsd(provider.mlsdState())
    {
        m_cancel = cancel;
        if (m_password.contains('\n') || m_password.contains('\r') || m_password.contains('\0'))
            throw CommandFailure(RemoteProvider::ftpPasswordMessage);
        initializeCurl();
        m_curl = curl_easy_init();
        m_multi = curl_multi_init();
        if (!m_curl || !m_multi)
            throw CommandFailure(RemoteProvider::sshPrepareMessage);
    }
    ~FtpSession() override
    {
        // The QUIT at the end waits for its answer: briefly, since a pane
        // that goes may close on the window's thread. The connection is the
        // multi handle's, which closes it with the timeouts of the handle
        // added last.
        if (m_curl && m_multi) {
            curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, 2L);
            curl_multi_add_handle(m_multi, m_curl);
            curl_multi_remove_handle(m_multi, m_curl);
        }
        if (m_curl)
            curl_easy_cleanup(m_curl);
        if (m_multi)
            curl_multi_cleanup(m_multi);
    }

    // Connects and logs in, so that a refused connection shows when the
    // session is made.
    void login()
    {
        const QString root = RemoteProvider::ftpURL(m_connection, QStringLiteral("/"), true);
        Transfer transfer(*this, root);
        curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
        transfer.perform(root);
    }

    std::vector<RemoteItem> list(const QString& folder) override
    {
        using RemoteListing::Form;
        const QString url = RemoteProvider::ftpURL(m_connection, folder, true);
        const auto mlsd = m_mlsd->load();
        if (mlsd != RemoteProvider::Mlsd::absent) {
            try {
                // A server without MLST has no MLSD either: asked on the
                // control connection, MLST is refused in one answer, where
                // a refused MLSD costs a data connection.
                if (mlsd == RemoteProvider::Mlsd::unknown && !commandAccepted(url, "MLST")) {
                    m_mlsd->store(RemoteProvider::Mlsd::absent);
                } else {
                    std::vector<RemoteItem> items
                        = RemoteListing::checkedListing(Paths::decode(listing(url, "MLSD")), Form::mlsd);
                    m_mlsd->store(RemoteProvider::Mlsd::present);
                    return items;
                }
            } catch (const platform::Cancelled&) {
                throw;
            } catch (const std::exception&) {
                // No MLSD, a refused login or a listing we can't read: LIST
                // decides, and its error is the one the user sees.
                if (!usable())
                    throw;
            }
        }
        // -a: names that begin with a dot are entries like any other.
        return RemoteListing::checkedListing(Paths::decode(listing(url, "LIST -a")), Form::list);
    }

    void makeFolder(const QString& path) override { quote(path, {"MKD " + Paths::encode(path)}); }

    void rename(const QString& from, const QString& to) override
    {
        quote(from, {"RNFR " + Paths::encode(from), "RNTO " + Paths::encode(to)});
    }

    void setPermissions(const QString& path, quint16 mode) override
    {
        quote(path, {"SITE CHMOD " + QByteArray::number(mode, 8) + ' ' + Paths::encode(path)});
    }

    void removeFile(const QString& path) override { quote(path, {"DELE " + Paths::encode(path)}); }
    void removeFolder(const QString& path) override { quote(path, {"RMD " + Paths::encode(path)}); }

    void makeLink(const QString&, const QString&) override
    {
        throw CommandFailure(RemoteProvider::ftpLinkMessage);
    }

    void download(const QString& remote, int fd, std::int64_t limit) override
    {
        if (!detail::needsPlainName(remote)) {
            fetch(remote, fd, limit);
            return;
        }
        // curl takes no control character in a URL path: the file is
        // fetched under a hidden plain name it takes for the transfer.
        const QString folder = detail::remoteParent(remote).isEmpty() ? QStringLiteral("/") : detail::remoteParent(remote);
        if (detail::needsPlainName(folder))
            throw CommandFailure(RemoteProvider::unsafeNameMessage);
        const QString plain = RemoteProvider::child(
            folder, QStringLiteral(".Tarnwick-fetch-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        rename(remote, plain);
        try {
            fetch(plain, fd, limit);
        } catch (...) {
            giveBack(plain, remote);
            throw;
        }
        giveBack(plain, remote);
    }

    void upload(int fd, const QString& remote) override
    {
        struct stat status {};
        if (::fstat(fd, &status) != 0)
            platform::SystemError::throwErrno(remote);
        Transfer transfer(*this, RemoteProvider::ftpURL(m_connection, remote, false));
        curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(status.st_size));
        m_input = fd;
        curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, &FtpSession::readInput);
        curl_easy_setopt(m_curl, CURLOPT_READDATA, this);
        transfer.perform(remote);
    }

    bool usable() const override { return !m_dead && !m_aborted.load(); }
    void abort() override { m_aborted = true; }

private:
    // One perform of the handle, its options set afresh.
    class Transfer {
    public:
        Transfer(FtpSession& session, const QString& url)
            : m_session(session)
        {
            if (!m_session.usable())
                throw CommandFailure(detail::stalledMessage);
            CURL* curl = m_session.m_curl;
            curl_easy_reset(curl);
            m_url = url.toUtf8();
            curl_easy_setopt(curl, CURLOPT_URL, m_url.constData());
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            const RemoteConnection& account = m_session.m_connection;
            m_user = account.username.isEmpty() ? QByteArray("anonymous") : account.username.toUtf8();
            curl_easy_setopt(curl, CURLOPT_USERNAME, m_user.constData());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, account.username.isEmpty() ? "" : m_session.m_password.constData());
            if (account.kind == RemoteProtocol::ftps) {
                curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
                if (m_session.m_authority) {
                    m_authority = Paths::encode(*m_session.m_authority);
                    curl_easy_setopt(curl, CURLOPT_CAINFO, m_authority.constData());
                }
            }
            const long stall = detail::stallSeconds.load();
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectSeconds);
            curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, stall);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall);
            curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &FtpSession::progress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_session);
            m_session.m_error[0] = 0;
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_session.m_error);
            m_session.m_overflow = false;
            m_session.m_written = 0;
            m_session.m_writeError = nullptr;
        }

        // `about` names what a failure concerns.
        CURLcode perform(const QString& about, bool throwing = true)
        {
            const CURLcode code = m_session.run();
            if (code == CURLE_OK || !throwing)
                return code;
            m_session.fail(code, about);
        }

    private:
        FtpSession& m_session;
        QByteArray m_url;
        QByteArray m_user;
        QByteArray m_authority;
    };

    // One transfer through the session's multi handle, which keeps the
    // connection between transfers. libcurl 7.88 sometimes ends a round
    // with an FTP answer already read and nothing to wait for, and its own
    // loop then sleeps a second (one file in fifteen over FTPS here): ours
    // looks again after a few milliseconds.
    CURLcode run()
    {
        if (curl_multi_add_handle(m_multi, m_curl) != CURLM_OK)
            return CURLE_FAILED_INIT;
        int running = 0;
        CURLMcode status = curl_multi_perform(m_multi, &running);
        while (status == CURLM_OK && running > 0) {
            status = curl_multi_poll(m_multi, nullptr, 0, pollMilliseconds, nullptr);
            if (status == CURLM_OK)
                status = curl_multi_perform(m_multi, &running);
        }
        CURLcode code = status == CURLM_OK ? CURLE_OK : CURLE_OUT_OF_MEMORY;
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(m_multi, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == m_curl)
                code = message->data.result;
        curl_multi_remove_handle(m_multi, m_curl);
        return code;
    }

    [[noreturn]] void fail(CURLcode code, const QString& about)
    {
        if (m_aborted || m_cancel.isCancelled())
            throw platform::Cancelled();
        if (m_writeError)
            std::rethrow_exception(m_writeError);
        if (m_overflow)
            throw CommandFailure(m_overflowMessage);
        if (code == CURLE_OPERATION_TIMEDOUT) {
            m_dead = true;
            throw CommandFailure(detail::stalledMessage);
        }
        const QString text = m_error[0] ? QString::fromUtf8(m_error) : QString::fromUtf8(curl_easy_strerror(code));
        Q_UNUSED(about);
        throw CommandFailure(shared::visibleText(text));
    }

    static int progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        const auto* session = static_cast<FtpSession*>(data);
        return session->m_aborted.load() || session->m_cancel.isCancelled() ? 1 : 0;
    }

    static size_t readInput(char* buffer, size_t size, size_t count, void* data)
    {
        auto* session = static_cast<FtpSession*>(data);
        for (;;) {
            const ssize_t got = ::read(session->m_input, buffer, size * count);
            if (got >= 0)
                return size_t(got);
            if (errno != EINTR)
                return CURL_READFUNC_ABORT;
        }
    }

    static size_t appendListing(char* data, size_t size, size_t count, void* target)
    {
        auto* session = static_cast<FtpSession*>(target);
        const size_t bytes = size * count;
        if (session->m_listing.size() + qsizetype(bytes) > platform::ProcessService::captureLimit) {
            session->m_overflow = true;
            session->m_overflowMessage = platform::ProcessService::overflowMessage;
            return 0;
        }
        session->m_listing.append(data, qsizetype(bytes));
        return bytes;
    }

    static size_t writeFile(char* data, size_t size, size_t count, void* target)
    {
        auto* session = static_cast<FtpSession*>(target);
        const size_t bytes = size * count;
        if (session->m_written + std::int64_t(bytes) > session->m_limit) {
            session->m_overflow = true;
            return 0;
        }
        try {
            platform::writeAll(session->m_output, data, bytes, session->m_outputName);
        } catch (...) {
            session->m_writeError = std::current_exception();
            return 0;
        }
        session->m_written += std::int64_t(bytes);
        return bytes;
    }

    QByteArray listing(const QString& url, const char* request)
    {
        Transfer transfer(*this, url);
        curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, request);
        m_listing.clear();
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &FtpSession::appendListing);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
        transfer.perform(url);
        return std::exchange(m_listing, {});
    }

    void fetch(const QString& remote, int fd, std::int64_t limit)
    {
        Transfer transfer(*this, RemoteProvider::ftpURL(m_connection, remote, false));
        // No SIZE before each RETR: the sizes are checked against the
        // listing as the bytes arrive.
        curl_easy_setopt(m_curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        // Large pieces, as the curl program reads them: libcurl's own 16 KiB
        // cost a large file a fifth more time.
        curl_easy_setopt(m_curl, CURLOPT_BUFFERSIZE, downloadBuffer);
        m_output = fd;
        m_outputName = remote;
        m_limit = limit;
        m_overflowMessage = RemoteProvider::changedDuringDownloadMessage(Paths::lastComponent(remote));
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &FtpSession::writeFile);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
        transfer.perform(remote);
    }

    // Raw commands on the control connection, the URL the folder of `path`
    // (absolute like the commands' paths), no transfer.
    void quote(const QString& path, const QList<QByteArray>& commands)
    {
        for (const QByteArray& command : commands)
            if (command.contains('\r') || command.contains('\n') || command.contains('\0'))
                throw CommandFailure(RemoteProvider::pathMessage);
        const QString folder = detail::remoteParent(path).isEmpty() ? QStringLiteral("/") : detail::remoteParent(path);
        Transfer transfer(*this, RemoteProvider::ftpURL(m_connection, folder, true));
        const List list(commands);
        curl_easy_setopt(m_curl, CURLOPT_QUOTE, list.head);
        curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
        transfer.perform(path);
    }

    // A refused command marked "*" leaves the connection open, where a
    // failed one would close it. Of the answers heard on the way only a
    // refusal of that command starts with 5.
    bool commandAccepted(const QString& url, const QByteArray& command)
    {
        Transfer transfer(*this, url);
        const List list({'*' + command});
        curl_easy_setopt(m_curl, CURLOPT_QUOTE, list.head);
        curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
        bool refused = false;
        curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &FtpSession::noteRefusal);
        curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, &refused);
        transfer.perform(url);
        return !refused;
    }

    static size_t noteRefusal(char* data, size_t size, size_t count, void* target)
    {
        if (size * count > 0 && data[0] == '5')
            *static_cast<bool*>(target) = true;
        return size * count;
    }

    // The name back after a fetch under a plain one; a failure leaves the
    // file under the plain name, which the message names.
    void giveBack(const QString& plain, const QString& remote)
    {
        const CancelToken cancel = std::exchange(m_cancel, {});
        const bool aborted = m_aborted.exchange(false);
        try {
            rename(plain, remote);
        } catch (...) {
            m_cancel = cancel;
            m_aborted = aborted;
            throw;
        }
        m_cancel = cancel;
        m_aborted = aborted;
    }

    RemoteConnection m_connection;
    QByteArray m_password;
    std::optional<QString> m_authority;
    std::shared_ptr<std::atomic<RemoteProvider::Mlsd>> m_mlsd;
    CURL* m_curl = nullptr;
    CURLM* m_multi = nullptr;
    char m_error[CURL_ERROR_SIZE] = {};
    std::atomic<bool> m_aborted = false;
    bool m_dead = false;
    // What the callbacks of the current transfer use.
    int m_input = -1;
    int m_output = -1;
    QString m_outputName;
    std::int64_t m_limit = 0;
    std::int64_t m_written = 0;
    bool m_overflow = false;
    QString m_overflowMessage;
    std::exception_ptr m_writeError;
    QByteArray m_listing;
};

} // namespace

std::unique_ptr<RemoteSession> detail::openFtpSession(const RemoteProvider& provider, const CancelToken& cancel)
{
    provider.validate();
    auto session = std::make_unique<FtpSession>(provider, cancel);
    session->login();
    return session;
}

} // namespace tarnwick::remote
