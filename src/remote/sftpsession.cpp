// SFTP through libssh: one SSH connection and one SFTP channel per session.
//
// The socket is ours: we resolve and connect it (bounded, cancellable) and
// hand it to libssh, so that the call watch can shut it when a call is
// cancelled or the server stops answering, which ends libssh's blocking wait
// at once; libssh's own waits for an SFTP packet have no bound.
//
// Host keys are checked with libssh's known-hosts functions against our
// file, the user's files and the system's, read and never written. The
// user's ssh configuration is read as far as libssh reads it.

#include "remote/remotesession.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "remote/remoteprovider.h"
#include "remote/sshhostservice.h"
#include "shared/storageerror.h"
#include "shared/visiblename.h"

#include <QHash>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::remote {

using platform::CancelToken;
using platform::CommandFailure;
namespace Paths = platform::Paths;

namespace {

constexpr int connectSeconds = 20;
// Downloads keep 1 MiB asked for, within libssh's channel window of some
// 1.2 MB, in reads of 32 KiB: libssh copies larger answers more often.
constexpr std::uint32_t readChunk = 32 * 1024;
constexpr std::size_t readWindow = 32;
// Uploads likewise.
constexpr std::size_t writeChunk = 32 * 1024;
constexpr std::size_t writeWindow = 32;
const QString malformedMessage = QStringLiteral("SSH connection failed: the server sent a malformed answer.");

QString libraryText(const char* text)
{
    return shared::visibleText(QString::fromUtf8(text ? text : ""));
}

} // namespace

int detail::connectSocket(const QByteArray& host, unsigned port, const CancelToken& cancel)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (const int status = ::getaddrinfo(host.constData(), service.constData(), &hints, &found); status != 0)
        throw CommandFailure(
            QStringLiteral("Could not resolve ‘%1’: %2")
                .arg(shared::visibleText(QString::fromUtf8(host)), QString::fromUtf8(gai_strerror(status))));
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    int lastError = ECONNREFUSED;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(connectSeconds);
    for (addrinfo* address = found; address; address = address->ai_next) {
        platform::FileDescriptor fd(
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol));
        if (!fd)
            continue;
        if (::connect(fd.get(), address->ai_addr, address->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                lastError = errno;
                continue;
            }
            int ready = 0;
            while (ready == 0) {
                cancel.check();
                if (std::chrono::steady_clock::now() > deadline) {
                    lastError = ETIMEDOUT;
                    break;
                }
                pollfd wait{fd.get(), POLLOUT, 0};
                ready = ::poll(&wait, 1, 100);
                if (ready < 0 && errno == EINTR)
                    ready = 0;
            }
            if (ready <= 0)
                continue;
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                lastError = error;
                continue;
            }
        }
        // libssh reads and writes blocking. Each SFTP request waits for its
        // answer: small packets go at once, not when the last is acknowledged.
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        const int on = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd.release();
    }
    throw CommandFailure(QStringLiteral("Could not connect to ‘%1’ port %2: %3")
                             .arg(shared::visibleText(QString::fromUtf8(host)))
                             .arg(port)
                             .arg(QString::fromLocal8Bit(::strerror(lastError))));
}

namespace {

QString sftpErrorText(int code)
{
    switch (code) {
    case SSH_FX_EOF:
        return QStringLiteral("End of file");
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH:
        return QStringLiteral("No such file or directory");
    case SSH_FX_PERMISSION_DENIED:
        return QStringLiteral("Permission denied");
    case SSH_FX_BAD_MESSAGE:
        return QStringLiteral("Bad message");
    case SSH_FX_NO_CONNECTION:
    case SSH_FX_CONNECTION_LOST:
        return QStringLiteral("Connection lost");
    case SSH_FX_OP_UNSUPPORTED:
        return QStringLiteral("Operation unsupported");
    case SSH_FX_FILE_ALREADY_EXISTS:
        return QStringLiteral("File already exists");
    case SSH_FX_WRITE_PROTECT:
        return QStringLiteral("Write protected");
    default:
        return QStringLiteral("Failure");
    }
}

class SftpSession final : public RemoteSession {
public:
    SftpSession() = default;

    // Connects, checks the host key and logs in; a failure leaves the
    // session for its destructor to close.
    void open(const RemoteProvider& provider, const CancelToken& cancel)
    {
        m_cancel = cancel;
        const QString& password = provider.password();
        if (password.contains(QLatin1Char('\n')) || password.contains(QLatin1Char('\r')) || password.contains(QChar(0)))
            throw CommandFailure(RemoteProvider::sshPasswordMessage);
        m_ssh = ssh_new();
        if (!m_ssh)
            throw CommandFailure(RemoteProvider::sshPrepareMessage);
        const RemoteConnection& account = provider.connection();
        const QByteArray host = account.host.toUtf8();
        const QByteArray user = account.username.toUtf8();
        ssh_options_set(m_ssh, SSH_OPTIONS_HOST, host.constData());
        if (!user.isEmpty())
            ssh_options_set(m_ssh, SSH_OPTIONS_USER, user.constData());
        // The user's configuration, or the one given in its place; what the
        // account names wins over it.
        const QByteArray config
            = provider.sshConfigOverride() ? Paths::encode(*provider.sshConfigOverride()) : QByteArray();
        if (ssh_options_parse_config(m_ssh, config.isEmpty() ? nullptr : config.constData()) != SSH_OK)
            throw CommandFailure(libraryText(ssh_get_error(m_ssh)));
        bool processConfig = false;
        ssh_options_set(m_ssh, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
        // The library prints nothing of its own: its failures are messages.
        int quiet = SSH_LOG_NOLOG;
        ssh_options_set(m_ssh, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
        const unsigned port = unsigned(account.port);
        ssh_options_set(m_ssh, SSH_OPTIONS_PORT, &port);
        if (!user.isEmpty())
            ssh_options_set(m_ssh, SSH_OPTIONS_USER, user.constData());
        long timeout = connectSeconds;
        ssh_options_set(m_ssh, SSH_OPTIONS_TIMEOUT, &timeout);
        // The files whose keys choose the key type asked for: ours and the
        // user's (or the one given in their place).
        m_knownFiles = SSHHostService::checkedFiles(provider.knownHostsOverride());
        setKnownFiles(m_knownFiles.value(0), m_knownFiles.value(1));

        char* resolved = nullptr;
        QByteArray target = host;
        if (ssh_options_get(m_ssh, SSH_OPTIONS_HOST, &resolved) == SSH_OK && resolved) {
            target = resolved;
            ssh_string_free_char(resolved);
        }
        m_name = account.host;
        m_port = account.port;
        m_fd = detail::connectSocket(target, port, cancel);
        socket_t socket = m_fd;
        ssh_options_set(m_ssh, SSH_OPTIONS_FD, &socket);
        {
            const Call call(*this);
            m_connected = true;
            if (ssh_connect(m_ssh) != SSH_OK)
                call.fail(QStringLiteral("SSH connection failed: ") + libraryText(ssh_get_error(m_ssh)));
            checkHostKey(call);
            authenticate(call, provider.password());
            m_sftp = sftp_new(m_ssh);
            if (!m_sftp || sftp_init(m_sftp) != SSH_OK)
                call.fail(QStringLiteral("The server offers no SFTP: ") + libraryText(ssh_get_error(m_ssh)));
        }
    }

    ~SftpSession() override
    {
        if (m_sftp)
            sftp_free(m_sftp);
        if (m_ssh) {
            // A connection cut off short sends nothing more.
            if (m_watch.ending() == detail::CallWatch::Ending::none && ssh_is_connected(m_ssh))
                ssh_disconnect(m_ssh);
            ssh_free(m_ssh);
        }
        // libssh closes the socket it was given only once it connected.
        if (m_fd >= 0 && ::fcntl(m_fd, F_GETFD) != -1 && !m_connected)
            ::close(m_fd);
    }

    std::vector<RemoteItem> list(const QString& folder) override
    {
        const Call call(*this);
        const QByteArray path = Paths::encode(folder);
        sftp_dir dir = sftp_opendir(m_sftp, path.constData());
        if (!dir)
            call.failSftp(folder);
        std::vector<RemoteItem> items;
        std::vector<QByteArray> links;
        QSet<QByteArray> seen;
        bool unsafe = false;
        while (sftp_attributes attributes = sftp_readdir(m_sftp, dir)) {
            call.progress();
            const QByteArray name(attributes->name ? attributes->name : "");
            if (name != "." && name != "..") {
                if (name.isEmpty() || name.contains('/') || seen.contains(name)) {
                    unsafe = true;
                } else {
                    seen.insert(name);
                    items.push_back(itemOf(attributes, name));
                    if (items.back().isLink())
                        links.push_back(name);
                }
            }
            sftp_attributes_free(attributes);
        }
        const bool complete = sftp_dir_eof(dir);
        sftp_closedir(dir);
        if (!complete)
            call.failSftp(folder);
        if (unsafe)
            throw CommandFailure(RemoteProvider::unsafeNameMessage);
        // Link targets, for the links a download may keep.
        if (!links.empty()) {
            QHash<QByteArray, QString> targets;
            for (const QByteArray& name : links) {
                QByteArray linkPath = path.endsWith('/') ? path + name : path + '/' + name;
                if (char* target = sftp_readlink(m_sftp, linkPath.constData())) {
                    targets.insert(name, Paths::decode(target));
                    ssh_string_free_char(target);
                } else if (!usableAfter(call)) {
                    call.failSftp(folder);
                }
                call.progress();
            }
            for (RemoteItem& item : items)
                if (item.isLink())
                    item.linkTarget = targets.value(Paths::encode(item.name));
        }
        return items;
    }

    void makeFolder(const QString& path) override
    {
        const Call call(*this);
        if (sftp_mkdir(m_sftp, Paths::encode(path).constData(), 0777) != SSH_OK)
            call.failSftp(path);
    }

    void rename(const QString& from, const QString& to) override
    {
        const Call call(*this);
        // Protocol version 3's rename never replaces: the server refuses a
        // taken name.
        if (sftp_rename(m_sftp, Paths::encode(from).constData(), Paths::encode(to).constData()) != SSH_OK)
            call.failSftp(from);
    }

    void setPermissions(const QString& path, quint16 mode) override
    {
        const Call call(*this);
        if (sftp_chmod(m_sftp, Paths::encode(path).constData(), mode) != SSH_OK)
            call.failSftp(path);
    }

    void removeFile(const QString& path) override
    {
        const Call call(*this);
        if (sftp_unlink(m_sftp, Paths::encode(path).constData()) != SSH_OK)
            call.failSftp(path);
    }

    void removeFolder(const QString& path) override
    {
        const Call call(*this);
        if (sftp_rmdir(m_sftp, Paths::encode(path).constData()) != SSH_OK)
            call.failSftp(path);
    }

    void makeLink(const QString& target, const QString& path) override
    {
        const Call call(*this);
        if (sftp_symlink(m_sftp, Paths::encode(target).constData(), Paths::encode(path).constData()) != SSH_OK)
            call.failSftp(path);
    }

    void download(const QString& remote, int fd, std::int64_t limit) override
    {
        const Call call(*this);
        sftp_file file = sftp_open(m_sftp, Paths::encode(remote).constData(), O_RDONLY, 0);
        if (!file)
            call.failSftp(remote);
        const std::unique_ptr<sftp_file_struct, decltype(&sftp_close)> owned(file, sftp_close);
        // Our own read requests on libssh's channel, each answer read
        // straight into the buffer it is written from: libssh's reads in
        // flight copy every answer three times over.
        struct Read {
            std::int64_t offset;
            std::uint32_t length;
        };
        std::map<std::uint32_t, Read> inFlight;
        const EndOnFailure<std::map<std::uint32_t, Read>> endOnFailure{*this, inFlight};
        const QByteArray handle = handleOf(file);
        // length, type, id, handle, offset, length asked
        QByteArray request(4 + 1 + 4 + 4 + handle.size() + 8 + 4, Qt::Uninitialized);
        char* at = request.data();
        qToBigEndian(std::uint32_t(request.size() - 4), at);
        at[4] = char(SSH_FXP_READ);
        qToBigEndian(std::uint32_t(handle.size()), at + 9);
        std::memcpy(at + 13, handle.constData(), std::size_t(handle.size()));
        QByteArray buffer(int(readChunk), Qt::Uninitialized);
        std::int64_t next = 0;
        // Where the file ends, once an answer said so; what came, and how
        // far it reached. A read of a file answers with less than asked, or
        // with nothing, only at its end: whatever the order of the answers,
        // all that came must cover exactly the file up to its end.
        std::int64_t end = std::numeric_limits<std::int64_t>::max();
        std::int64_t received = 0;
        std::int64_t reached = 0;
        const auto changed = [&] {
            return CommandFailure(RemoteProvider::changedDuringDownloadMessage(Paths::lastComponent(remote)));
        };
        for (;;) {
            while (end == std::numeric_limits<std::int64_t>::max() && next <= limit && inFlight.size() < readWindow) {
                const std::uint32_t id = ++m_sftp->id_counter;
                qToBigEndian(id, at + 5);
                qToBigEndian(std::uint64_t(next), at + request.size() - 12);
                qToBigEndian(readChunk, at + request.size() - 4);
                send(call, request);
                inFlight.emplace(id, Read{next, readChunk});
                next += std::int64_t(readChunk);
            }
            if (inFlight.empty())
                break;
            const Answer answer = takeAnswer(call, inFlight);
            const Read read = inFlight.at(answer.id);
            inFlight.erase(answer.id);
            call.progress();
            if (answer.type == SSH_FXP_STATUS) {
                if (answer.value != SSH_FX_EOF)
                    throw CommandFailure(
                        shared::visibleText(remote) + QStringLiteral(": ") + sftpErrorText(int(answer.value)));
                end = std::min(end, read.offset);
                continue;
            }
            // The data itself, no longer than asked.
            const std::uint32_t got = answer.value;
            if (got > read.length)
                call.fail(malformedMessage);
            readExactly(call, buffer.data(), got);
            received += got;
            reached = std::max(reached, read.offset + std::int64_t(got));
            if (got < read.length)
                end = std::min(end, read.offset + std::int64_t(got));
            if (reached > limit || reached > end)
                throw changed();
            platform::writeAll(fd, buffer.constData(), std::size_t(got), remote, read.offset);
        }
        if (received != end || reached != end)
            throw changed();
    }

    void upload(int fd, const QString& remote) override
    {
        struct stat status { };
        if (::fstat(fd, &status) != 0)
            platform::SystemError::throwErrno(remote);
        const Call call(*this);
        sftp_file file
            = sftp_open(m_sftp, Paths::encode(remote).constData(), O_WRONLY | O_CREAT | O_TRUNC, status.st_mode & 0777);
        if (!file)
            call.failSftp(remote);
        const std::unique_ptr<sftp_file_struct, decltype(&sftp_close)> owned(file, sftp_close);
        // libssh 0.10 writes one chunk and waits for its answer: our own
        // write requests go on its channel, with answers taken as they
        // come, while nothing of libssh's is asked.
        std::set<std::uint32_t> inFlight;
        const EndOnFailure<std::set<std::uint32_t>> endOnFailure{*this, inFlight};
        const QByteArray handle = handleOf(file);
        // length, type, id, handle, offset, data length, data
        const qsizetype header = 4 + 1 + 4 + 4 + handle.size() + 8 + 4;
        QByteArray packet(header + qsizetype(writeChunk), Qt::Uninitialized);
        char* at = packet.data();
        at[4] = char(SSH_FXP_WRITE);
        qToBigEndian(std::uint32_t(handle.size()), at + 9);
        std::memcpy(at + 13, handle.constData(), std::size_t(handle.size()));
        std::uint64_t offset = 0;
        bool ended = false;
        for (;;) {
            while (!ended && inFlight.size() < writeWindow) {
                const ssize_t got = ::read(fd, at + header, writeChunk);
                if (got < 0) {
                    if (errno == EINTR)
                        continue;
                    platform::SystemError::throwErrno(remote);
                }
                if (got == 0) {
                    ended = true;
                    break;
                }
                const std::uint32_t id = ++m_sftp->id_counter;
                qToBigEndian(std::uint32_t(header - 4 + got), at);
                qToBigEndian(id, at + 5);
                qToBigEndian(offset, at + header - 12);
                qToBigEndian(std::uint32_t(got), at + header - 4);
                send(call, QByteArrayView(at, header + got));
                inFlight.emplace(id);
                offset += std::uint64_t(got);
                call.progress();
            }
            if (inFlight.empty())
                return;
            const Answer answer = takeAnswer(call, inFlight);
            inFlight.erase(answer.id);
            call.progress();
            if (answer.type != SSH_FXP_STATUS)
                call.fail(malformedMessage);
            if (answer.value != SSH_FX_OK)
                throw CommandFailure(
                    shared::visibleText(remote) + QStringLiteral(": ") + sftpErrorText(int(answer.value)));
        }
    }

    bool usable() const override
    {
        return !m_dead && m_watch.ending() == detail::CallWatch::Ending::none && ssh_is_connected(m_ssh);
    }

    void abort() override { m_watch.abort(); }

    bool keepAlive() override
    {
        if (!usable())
            return false;
        const Call call(*this);
        return ssh_send_ignore(m_ssh, "") == SSH_OK && usable();
    }

private:
    // One library call: watched for cancel and stalls; a failure names what
    // ended it.
    class Call {
    public:
        explicit Call(SftpSession& session)
            : m_session(session)
        {
            if (m_session.m_watch.ending() != detail::CallWatch::Ending::none || m_session.m_dead)
                throw CommandFailure(QStringLiteral("SSH connection failed: the connection was closed."));
            m_session.m_watch.watch(m_session.m_fd, m_session.m_cancel);
        }
        ~Call() { m_session.m_watch.unwatch(); }
        void progress() const { m_session.m_watch.stamp(); }

        [[noreturn]] void fail(const QString& message) const
        {
            m_session.m_dead = true;
            throwEnding();
            throw CommandFailure(message);
        }
        // An SFTP status about `path`; a lost connection ends the session.
        [[noreturn]] void failSftp(const QString& path) const
        {
            throwEnding();
            const int code = sftp_get_error(m_session.m_sftp);
            if (!ssh_is_connected(m_session.m_ssh) || code == SSH_FX_OK) {
                m_session.m_dead = true;
                throw CommandFailure(
                    QStringLiteral("SSH connection failed: ") + libraryText(ssh_get_error(m_session.m_ssh)));
            }
            throw CommandFailure(shared::visibleText(path) + QStringLiteral(": ") + sftpErrorText(code));
        }
        void throwEnding() const
        {
            switch (m_session.m_watch.ending()) {
            case detail::CallWatch::Ending::none:
                return;
            case detail::CallWatch::Ending::stalled:
                m_session.m_dead = true;
                throw CommandFailure(detail::stalledMessage);
            case detail::CallWatch::Ending::cancelled:
            case detail::CallWatch::Ending::aborted:
                m_session.m_dead = true;
                throw platform::Cancelled();
            }
        }

    private:
        SftpSession& m_session;
    };

    // A session left with answers it never took keeps them queued for
    // good, and every later call walks that queue: a transfer that fails
    // with requests in flight ends its session.
    template <typename Queue>
    struct EndOnFailure {
        SftpSession& session;
        const Queue& inFlight;
        ~EndOnFailure()
        {
            if (!inFlight.empty())
                session.m_dead = true;
        }
    };

    static QByteArray handleOf(sftp_file file)
    {
        return QByteArray(
            static_cast<const char*>(ssh_string_data(file->handle)), qsizetype(ssh_string_len(file->handle)));
    }

    void send(const Call& call, QByteArrayView packet)
    {
        if (ssh_channel_write(m_sftp->channel, packet.data(), std::uint32_t(packet.size())) != int(packet.size()))
            call.fail(QStringLiteral("SSH connection failed: ") + libraryText(ssh_get_error(m_ssh)));
    }

    void readExactly(const Call& call, char* into, std::uint32_t count)
    {
        for (std::uint32_t done = 0; done < count;) {
            const int got = ssh_channel_read(m_sftp->channel, into + done, count - done, 0);
            if (got <= 0)
                call.fail(QStringLiteral("SSH connection failed: ") + libraryText(ssh_get_error(m_ssh)));
            done += std::uint32_t(got);
        }
    }

    // The start of the next answer to one of our requests in flight: a
    // status, whose code is its value and which is read whole, or data,
    // whose length is its value and which the caller reads.
    struct Answer {
        std::uint8_t type;
        std::uint32_t id;
        std::uint32_t value;
    };
    template <typename InFlight>
    Answer takeAnswer(const Call& call, const InFlight& inFlight)
    {
        char head[13];
        readExactly(call, head, 13);
        const std::uint32_t length = qFromBigEndian<std::uint32_t>(head);
        const Answer answer{
            std::uint8_t(head[4]), qFromBigEndian<std::uint32_t>(head + 5), qFromBigEndian<std::uint32_t>(head + 9)};
        if (!inFlight.contains(answer.id))
            call.fail(malformedMessage);
        if (answer.type == SSH_FXP_DATA) {
            if (std::uint64_t(length) != 9 + std::uint64_t(answer.value))
                call.fail(malformedMessage);
            return answer;
        }
        // A message and a language tag no longer than a status needs.
        if (answer.type != SSH_FXP_STATUS || length < 9 || length > 64 * 1024)
            call.fail(malformedMessage);
        QByteArray rest(qsizetype(length - 9), Qt::Uninitialized);
        readExactly(call, rest.data(), length - 9);
        return answer;
    }

    bool usableAfter(const Call& call)
    {
        call.throwEnding();
        return ssh_is_connected(m_ssh);
    }

    void setKnownFiles(const QString& user, const QString& global)
    {
        const QByteArray userFile = user.isEmpty() ? QByteArray("/dev/null") : Paths::encode(user);
        const QByteArray globalFile = global.isEmpty() ? QByteArray("/dev/null") : Paths::encode(global);
        ssh_options_set(m_ssh, SSH_OPTIONS_KNOWNHOSTS, userFile.constData());
        ssh_options_set(m_ssh, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, globalFile.constData());
    }

    // Each file on its own: the first that knows the host decides.
    void checkHostKey(const Call& call)
    {
        const QString name = SSHHostService::knownHostsName(m_name, m_port);
        for (const QString& file : m_knownFiles) {
            setKnownFiles(file, {});
            switch (ssh_session_is_known_server(m_ssh)) {
            case SSH_KNOWN_HOSTS_OK:
                return;
            case SSH_KNOWN_HOSTS_CHANGED:
            case SSH_KNOWN_HOSTS_OTHER:
                call.fail(RemoteProvider::changedHostKeyMessage(name));
            case SSH_KNOWN_HOSTS_ERROR:
                call.fail(QStringLiteral("SSH connection failed: ") + libraryText(ssh_get_error(m_ssh)));
            default:
                break;
            }
        }
        call.fail(RemoteProvider::unknownHostKeyMessage(name));
    }

    void authenticate(const Call& call, const QString& password)
    {
        const QByteArray secret = password.toUtf8();
        int result = ssh_userauth_none(m_ssh, nullptr);
        if (result == SSH_AUTH_SUCCESS)
            return;
        if (result == SSH_AUTH_ERROR)
            call.fail(QStringLiteral("SSH connection failed: ") + libraryText(ssh_get_error(m_ssh)));
        const int methods = ssh_userauth_list(m_ssh, nullptr);
        // The agent and the keys, an encrypted key opened with the
        // account's password as its passphrase.
        if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
            result = ssh_userauth_publickey_auto(m_ssh, nullptr, secret.isEmpty() ? nullptr : secret.constData());
            if (result == SSH_AUTH_SUCCESS)
                return;
        }
        if (!secret.isEmpty() && (methods & SSH_AUTH_METHOD_PASSWORD)) {
            result = ssh_userauth_password(m_ssh, nullptr, secret.constData());
            if (result == SSH_AUTH_SUCCESS)
                return;
        }
        if (!secret.isEmpty() && (methods & SSH_AUTH_METHOD_INTERACTIVE)) {
            result = ssh_userauth_kbdint(m_ssh, nullptr, nullptr);
            // Each prompt that hides its answer is asked for the password;
            // a second round of them means it was refused.
            for (int rounds = 0; result == SSH_AUTH_INFO && rounds < 2; ++rounds) {
                const int prompts = ssh_userauth_kbdint_getnprompts(m_ssh);
                for (int i = 0; i < prompts; ++i) {
                    char echo = 0;
                    ssh_userauth_kbdint_getprompt(m_ssh, std::uint32_t(i), &echo);
                    ssh_userauth_kbdint_setanswer(m_ssh, std::uint32_t(i), echo ? "" : secret.constData());
                }
                result = ssh_userauth_kbdint(m_ssh, nullptr, nullptr);
            }
            if (result == SSH_AUTH_SUCCESS)
                return;
        }
        call.throwEnding();
        call.fail(RemoteProvider::sshLoginRefusedMessage);
    }

    RemoteItem itemOf(sftp_attributes attributes, const QByteArray& name) const
    {
        RemoteItem item;
        item.name = Paths::decode(name);
        const std::uint32_t mode = attributes->permissions;
        const bool link = attributes->type == SSH_FILEXFER_TYPE_SYMLINK || S_ISLNK(mode);
        item.directory = !link && (attributes->type == SSH_FILEXFER_TYPE_DIRECTORY || S_ISDIR(mode));
        if (link)
            item.linkTarget = QString();
        item.size = std::int64_t(attributes->size);
        if (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
            item.permissions = QString::number(mode & 0777, 8);
        // The names the server gives an entry's owner and group, else their
        // numbers.
        if (attributes->owner && *attributes->owner)
            item.owner = Paths::decode(attributes->owner);
        else if (attributes->flags & SSH_FILEXFER_ATTR_UIDGID)
            item.owner = QString::number(attributes->uid);
        if (attributes->group && *attributes->group)
            item.group = Paths::decode(attributes->group);
        else if (attributes->flags & SSH_FILEXFER_ATTR_UIDGID)
            item.group = QString::number(attributes->gid);
        if (attributes->flags & SSH_FILEXFER_ATTR_ACMODTIME)
            item.modified = QDateTime::fromSecsSinceEpoch(qint64(attributes->mtime), Qt::UTC);
        return item;
    }

    ssh_session m_ssh = nullptr;
    sftp_session m_sftp = nullptr;
    int m_fd = -1;
    bool m_connected = false;
    bool m_dead = false;
    QString m_name;
    std::int64_t m_port = 22;
    QStringList m_knownFiles;
    detail::CallWatch m_watch;
};

} // namespace

std::unique_ptr<RemoteSession> detail::openSftpSession(const RemoteProvider& provider, const CancelToken& cancel)
{
    provider.validate();
    auto session = std::make_unique<SftpSession>();
    session->open(provider, cancel);
    return session;
}

} // namespace tarnwick::remote
