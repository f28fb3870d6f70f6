// tarnwick-remote-worker: the server sessions of one account, for the
// program (remote/remoteworker.h has the wire). The account arrives on the
// control channel (standard input and output); each session is a socket of
// its own, served by a thread of its own. Files arrive as open descriptors:
// nothing of the user's is opened here by name.
//
// Ends when the program ends (parent-death signal, or the end of the
// control channel), and by itself when a library call does not return
// after its session was cut: the program then starts another worker.

#include "platform/fd.h"
#include "platform/sandboxedhelper.h"
#include "remote/remoteprovider.h"
#include "remote/remoteworker.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::remote;
namespace HelperWire = platform::HelperWire;
namespace WorkerWire = remote::detail::WorkerWire;

namespace {

// How long a library call may go on after its session was cut.
constexpr auto abortGrace = std::chrono::seconds(10);

class Served {
public:
    Served(const RemoteProvider& provider, platform::FileDescriptor socket)
        : m_provider(provider)
        , m_socket(std::move(socket))
    {
    }

    void run()
    {
        std::thread watcher([this] { watch(); });
        for (;;) {
            platform::FileDescriptor fd;
            const auto message = HelperWire::read(m_socket.get(), {}, nullptr, &fd);
            if (!message)
                break;
            {
                const std::lock_guard lock(m_mutex);
                m_busy = true;
            }
            const bool answered = answer(*message, std::move(fd));
            {
                const std::lock_guard lock(m_mutex);
                m_busy = false;
            }
            m_idle.notify_all();
            if (!answered)
                break;
        }
        m_ended = true;
        ::shutdown(m_socket.get(), SHUT_RDWR);
        watcher.join();
        m_session.reset();
    }

private:
    // The program shuts the socket to cancel: the call in progress is cut.
    void watch()
    {
        while (!m_ended) {
            pollfd waiting{m_socket.get(), POLLRDHUP, 0};
            if (::poll(&waiting, 1, 200) > 0 && (waiting.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                break;
        }
        std::unique_lock lock(m_mutex);
        m_cancel.cancel();
        if (m_session)
            m_session->abort();
        if (!m_idle.wait_for(lock, abortGrace, [this] { return !m_busy; }))
            ::_exit(3);
    }

    bool reply(char kind, const QByteArray& bytes) { return HelperWire::write(m_socket.get(), {kind, bytes}); }

    template <typename... Results>
    bool done(const Results&... results)
    {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        WorkerWire::writer(stream) << (m_session && m_session->usable());
        ((stream << results), ...);
        return reply(WorkerWire::done, bytes);
    }

    RemoteSession& session()
    {
        if (!m_session)
            throw platform::CommandFailure(QStringLiteral("The connection was closed."));
        return *m_session;
    }

    bool answer(const platform::HelperMessage& message, platform::FileDescriptor fd)
    {
        QDataStream in(message.bytes);
        WorkerWire::writer(in);
        qint32 stall = 30;
        in >> stall;
        remote::detail::stallSeconds = stall;
        QString path;
        QString other;
        try {
            switch (message.kind) {
            case WorkerWire::open: {
                auto opened = m_provider.connection().kind == RemoteProtocol::sftp
                    ? remote::detail::openSftpSession(m_provider, m_cancel)
                    : remote::detail::openFtpSession(m_provider, m_cancel);
                opened->setCancel(m_cancel);
                const std::lock_guard lock(m_mutex);
                m_session = std::move(opened);
                return done();
            }
            case WorkerWire::list: {
                in >> path;
                const std::vector<RemoteItem> items = session().list(path);
                // In batches that stay far below the largest message, however
                // long the names and link targets a server sends.
                for (std::size_t at = 0; at < items.size();) {
                    QByteArray body;
                    QDataStream stream(&body, QIODevice::WriteOnly);
                    WorkerWire::writer(stream);
                    quint32 count = 0;
                    for (;
                         at < items.size() && count < WorkerWire::itemsPerBatch && body.size() < WorkerWire::batchBytes;
                         ++at, ++count)
                        WorkerWire::writeItem(stream, items[at]);
                    QByteArray bytes;
                    QDataStream head(&bytes, QIODevice::WriteOnly);
                    WorkerWire::writer(head) << count;
                    if (!reply(WorkerWire::items, bytes + body))
                        return false;
                }
                return done();
            }
            case WorkerWire::makeFolder:
                in >> path;
                session().makeFolder(path);
                return done();
            case WorkerWire::rename:
                in >> path >> other;
                session().rename(path, other);
                return done();
            case WorkerWire::setPermissions: {
                quint16 mode = 0;
                in >> path >> mode;
                session().setPermissions(path, mode);
                return done();
            }
            case WorkerWire::removeFile:
                in >> path;
                session().removeFile(path);
                return done();
            case WorkerWire::removeFolder:
                in >> path;
                session().removeFolder(path);
                return done();
            case WorkerWire::makeLink:
                in >> path >> other;
                session().makeLink(path, other);
                return done();
            case WorkerWire::download: {
                qint64 limit = 0;
                in >> path >> limit;
                if (!fd)
                    return false;
                session().download(path, fd.get(), limit);
                return done();
            }
            case WorkerWire::upload:
                in >> path;
                if (!fd)
                    return false;
                session().upload(fd.get(), path);
                return done();
            case WorkerWire::offeredKey: {
                qint64 port = 0;
                in >> path >> port;
                const SSHHostService::OfferedKey key = SSHHostService::offeredKey(path, port, m_cancel);
                return done(key.type, key.base64);
            }
            case WorkerWire::keepAlive: {
                const bool alive = session().keepAlive();
                return done(alive);
            }
            default:
                return false;
            }
        } catch (...) {
            return reply(WorkerWire::failed,
                WorkerWire::encodeFailure(std::current_exception(), m_session && m_session->usable()));
        }
    }

    const RemoteProvider& m_provider;
    platform::FileDescriptor m_socket;
    platform::CancelToken m_cancel;
    std::unique_ptr<RemoteSession> m_session;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_busy = false;
    std::atomic<bool> m_ended{false};
};

} // namespace

int main(int argc, char** argv)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Started by a program that has ended already.
    if (QByteArray::number(::getppid()) != HelperWire::option(argc, argv, "--parent"))
        return 1;
    // The password is in memory: no core file, no other process reads it.
    ::prctl(PR_SET_DUMPABLE, 0);
    ::signal(SIGPIPE, SIG_IGN);
    const auto account = HelperWire::read(STDIN_FILENO);
    if (!account || account->kind != WorkerWire::account)
        return 1;
    // Never destroyed: the process ends with _exit while sessions run.
    const auto* provider = new RemoteProvider(WorkerWire::decodeAccount(account->bytes));
    static std::mutex control;
    if (!HelperWire::write(STDOUT_FILENO, {WorkerWire::ready, {}}))
        return 1;
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(remote::detail::workerHeartbeat);
            const std::lock_guard lock(control);
            if (!HelperWire::write(STDOUT_FILENO, {WorkerWire::heartbeat, {}}))
                ::_exit(0);
        }
    }).detach();
    for (;;) {
        platform::FileDescriptor socket;
        const auto message = HelperWire::read(STDIN_FILENO, {}, nullptr, &socket);
        if (!message)
            ::_exit(0);
        if (message->kind != WorkerWire::session || !socket)
            continue;
        std::thread([provider, fd = socket.release()] {
            Served(*provider, platform::FileDescriptor(fd)).run();
        }).detach();
    }
}
