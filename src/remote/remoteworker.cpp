/*
 * Runs server connections in helper processes and presents them as ordinary RemoteSession objects.
 * workerOpener gives a pool an opener backed by one WorkerHost, which starts a Worker when needed;
 * a control socket carries the account, the ready message, new session sockets and heartbeats.
 * Each WorkerSession has its own socket, on which call() writes one request and reads item batches
 * until a done or failed answer. A monitor thread per worker kills and reaps the process when its
 * heartbeats stop, which breaks the session sockets and so ends waiting calls.
 */
#include "remote/remoteworker.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/processservice.h"
#include "remote/remoteprovider.h"

#include <QDateTime>

#include <algorithm>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::remote::detail {

using platform::CancelToken;
using platform::CommandFailure;
using platform::FileDescriptor;
using platform::HelperMessage;
namespace HelperWire = platform::HelperWire;
using Clock = std::chrono::steady_clock;

const QString workerLostMessage
    = QStringLiteral("The connection's helper process ended unexpectedly. The operation was stopped.");
const QString workerHungMessage
    = QStringLiteral("The connection's helper process stopped responding and was ended. The operation was stopped.");
const QString workerMissingMessage
    = QStringLiteral("The helper program for server connections is missing or can be changed by other users.");
// Read by the monitors on each quiet round, so a change also applies to workers already running.
std::atomic<int> workerSilenceMilliseconds = 5000;
void (*onWorkerRequest)(const HelperMessage& request) = nullptr;

// ---- Wire ---------------------------------------------------------------------

namespace WorkerWire {

namespace {

// A presence flag, then the value if there is one, so an absent owner and an empty one stay
// different: the first is a single 0 byte.
template <typename T>
void writeOptional(QDataStream& stream, const std::optional<T>& value)
{
    stream << value.has_value();
    if (value)
        stream << *value;
}

template <typename T>
std::optional<T> readOptional(QDataStream& stream)
{
    bool present = false;
    stream >> present;
    if (!present)
        return std::nullopt;
    T value{};
    stream >> value;
    return value;
}

// Sent as one qint8 after the usable flag; throwFailure picks the exception type by it, so both
// sides need the same letters.
enum Failure : char {
    command = 'c',
    cancelled = 'x',
    system = 's',
    other = 'o'
};

} // namespace

// The version is fixed so that both processes encode values alike; returning the stream lets
// request() write straight after it.
QDataStream& writer(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_6_0);
    return stream;
}

// Field order is the format: decodeAccount reads the same fields in the same order with no tags
// between them, so a new field must be added to both. The port goes as qint64 to fix its width.
QByteArray encodeAccount(const RemoteProvider& provider)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    writer(stream);
    const RemoteConnection& account = provider.connection();
    stream << account.id << account.name << rawValue(account.kind) << account.host << qint64(account.port)
           << account.username << account.initialPath << provider.password();
    writeOptional(stream, provider.knownHostsOverride());
    writeOptional(stream, provider.sshConfigOverride());
    writeOptional(stream, provider.certificateAuthority());
    return bytes;
}

RemoteProvider decodeAccount(const QByteArray& bytes)
{
    QDataStream stream(bytes);
    writer(stream);
    RemoteConnection account;
    QString kind;
    qint64 port = 0;
    QString password;
    stream >> account.id >> account.name >> kind >> account.host >> port >> account.username >> account.initialPath
        >> password;
    account.kind = remoteProtocolFromRawValue(kind).value_or(RemoteProtocol::ftps);
    account.port = port;
    auto knownHosts = readOptional<QString>(stream);
    auto sshConfig = readOptional<QString>(stream);
    auto authority = readOptional<QString>(stream);
    return RemoteProvider(
        std::move(account), std::move(password), std::move(knownHosts), std::move(sshConfig), std::move(authority));
}

void writeItem(QDataStream& stream, const RemoteItem& item)
{
    stream << item.name << item.directory << qint64(item.size);
    writeOptional(stream, item.linkTarget);
    writeOptional(stream, item.permissions);
    writeOptional(stream, item.owner);
    writeOptional(stream, item.group);
    writeOptional(stream, item.modified);
}

RemoteItem readItem(QDataStream& stream)
{
    RemoteItem item;
    qint64 size = 0;
    stream >> item.name >> item.directory >> size;
    item.size = size;
    item.linkTarget = readOptional<QString>(stream);
    item.permissions = readOptional<QString>(stream);
    item.owner = readOptional<QString>(stream);
    item.group = readOptional<QString>(stream);
    item.modified = readOptional<QDateTime>(stream);
    return item;
}

// The usable flag comes first, as in a done answer, so call() can read the session's state before
// it looks at the outcome. Handlers match in order, so the specific types must stay ahead of
// platform::Error and std::exception.
QByteArray encodeFailure(std::exception_ptr error, bool usable)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    writer(stream);
    stream << usable;
    try {
        std::rethrow_exception(error);
    } catch (const platform::Cancelled&) {
        stream << qint8(cancelled);
    } catch (const platform::SystemError& failure) {
        stream << qint8(system) << failure.localizedDescription() << qint32(failure.code()) << failure.path();
    } catch (const CommandFailure& failure) {
        stream << qint8(command) << failure.message();
    } catch (const platform::Error& failure) {
        stream << qint8(other) << failure.localizedDescription();
    } catch (const std::exception& failure) {
        stream << qint8(other) << QString::fromUtf8(failure.what());
    } catch (...) {
        stream << qint8(other) << workerLostMessage;
    }
    return bytes;
}

// Expects the usable flag to have been read already. A system failure keeps its code and path,
// which follow the message; command and other failures both come back as CommandFailure with only
// their text.
void throwFailure(QDataStream& stream)
{
    qint8 kind = 0;
    QString message;
    stream >> kind;
    if (kind == cancelled)
        throw platform::Cancelled();
    stream >> message;
    if (kind == system) {
        qint32 code = 0;
        QString path;
        stream >> code >> path;
        throw platform::SystemError(code, path, message);
    }
    throw CommandFailure(message);
}

} // namespace WorkerWire

// ---- The program's side -----------------------------------------------------------

namespace {

// Taken last: end() locks it while holding m_ending, so code that holds it must not call into a
// Worker.
std::mutex runningMutex;
std::vector<pid_t> running;

// One worker process, watched by a thread of its own that takes its
// heartbeats, ends it when they stop, and reaps it.
class Worker {
public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Its sessions are gone with the pool: ended at once, the monitor
    // reaps it.
    ~Worker()
    {
        // abandon() kills without reaping; the closed channel wakes the monitor, whose end() reaps
        // before join returns. With no monitor, as after a failed start, end() runs here and
        // returns at once if there is no process.
        abandon();
        if (m_monitor.joinable())
            m_monitor.join();
        else
            end();
    }

    // Starts the process and hands it the account; false when it could not.
    bool start(const RemoteProvider& provider)
    {
        const QString program = platform::Modules::find(QStringLiteral("tarnwick-remote-worker"));
        if (program.isEmpty())
            throw CommandFailure(workerMissingMessage);
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        m_control = FileDescriptor(ends[0]);
        const FileDescriptor theirs(ends[1]);
        const pid_t pid = platform::spawnHelperProcess(
            {platform::Paths::encode(program), "--parent=" + QByteArray::number(::getpid())}, theirs.get());
        if (pid < 0)
            return false;
        m_pid = pid;
        {
            const std::lock_guard lock(runningMutex);
            running.push_back(pid);
        }
        // The account goes first, and sessions may follow only after the ready message, awaited
        // for up to 20 seconds. No monitor runs yet, so on failure end() must reap the process
        // here.
        if (!send({WorkerWire::account, WorkerWire::encodeAccount(provider)})) {
            end();
            return false;
        }
        const auto ready = HelperWire::read(m_control.get(), Clock::now() + std::chrono::seconds(20));
        if (!ready || ready->kind != WorkerWire::ready) {
            end();
            return false;
        }
        // Set before the thread starts: left at 0, the first quiet round could take the clock's
        // whole count for silence and kill the new worker.
        m_heard = Clock::now().time_since_epoch().count();
        m_monitor = std::thread([this] { watch(); });
        return true;
    }

    // Openers on several threads share the control socket, so m_sending keeps one message and its
    // descriptor from mixing with another. False means the worker is gone or the write failed.
    bool send(const HelperMessage& message, int descriptor = -1)
    {
        const std::lock_guard lock(m_sending);
        return !m_gone && HelperWire::write(m_control.get(), message, descriptor);
    }

    // Ends a worker that broke off a session: it is dying or out of step,
    // and no new session may go to it.
    void abandon()
    {
        // m_ending guards the pid: end() sets it to -1 after reaping, so a late abandon() cannot
        // signal an unrelated process that was given the same number.
        const std::lock_guard lock(m_ending);
        if (m_pid > 0) {
            m_gone = true;
            ::kill(m_pid, SIGKILL);
        }
    }

    bool gone() const { return m_gone; }
    bool hung() const { return m_hung; }

private:
    void watch()
    {
        for (;;) {
            pollfd waiting{m_control.get(), POLLIN, 0};
            // Returns at least every 100 ms so that silence is noticed. With the default of 5000,
            // a worker that falls quiet is ended about 5.0 to 5.1 seconds after its last message.
            const int ready = ::poll(&waiting, 1, 100);
            if (ready > 0) {
                // A heartbeat, or the end of the channel.
                const auto message = HelperWire::read(m_control.get(), Clock::now() + std::chrono::seconds(5));
                // A closed channel, or a message still incomplete after 5 seconds, ends the worker
                // without marking it hung.
                if (!message)
                    break;
                m_heard = Clock::now().time_since_epoch().count();
                continue;
            }
            const auto silent = Clock::now() - Clock::time_point(Clock::duration(m_heard.load()));
            if (silent > std::chrono::milliseconds(workerSilenceMilliseconds.load())) {
                // Set before end() kills the process, so a session whose socket then breaks finds
                // it and reports the hung message.
                m_hung = true;
                break;
            }
        }
        end();
    }

    // Kills and reaps the process; its sessions' sockets then end.
    void end()
    {
        const std::lock_guard lock(m_ending);
        if (m_pid <= 0)
            return;
        m_gone = true;
        ::kill(m_pid, SIGKILL);
        // Repeated when a signal interrupts the wait, as the process would otherwise stay a
        // zombie.
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
        const std::lock_guard listed(runningMutex);
        std::erase(running, m_pid);
        m_pid = -1;
    }

    FileDescriptor m_control;
    pid_t m_pid = -1;
    std::mutex m_sending;
    std::mutex m_ending;
    std::thread m_monitor;
    std::atomic<bool> m_gone{false};
    std::atomic<bool> m_hung{false};
    std::atomic<Clock::rep> m_heard{0};
};

// A session in the worker: each call is a request on the session's socket
// and its answer; a cancelled token or abort() shuts the socket, which ends
// the call here at once and the library's in the worker.
class WorkerSession final : public RemoteSession {
public:
    WorkerSession(std::shared_ptr<Worker> worker, FileDescriptor socket)
        : m_worker(std::move(worker))
        , m_socket(std::move(socket))
    {
    }

    void open(const CancelToken& cancel)
    {
        // Stored before the call, because call() checks m_cancel while it waits and end() uses it
        // to tell cancellation from a lost worker.
        m_cancel = cancel;
        call(request(WorkerWire::open));
    }

    std::vector<RemoteItem> list(const QString& folder) override
    {
        std::vector<RemoteItem> items;
        call(request(WorkerWire::list, folder), -1, &items);
        return items;
    }
    void makeFolder(const QString& path) override { call(request(WorkerWire::makeFolder, path)); }
    void rename(const QString& from, const QString& to) override { call(request(WorkerWire::rename, from, to)); }
    void setPermissions(const QString& path, quint16 mode) override
    {
        call(request(WorkerWire::setPermissions, path, mode));
    }
    void removeFile(const QString& path) override { call(request(WorkerWire::removeFile, path)); }
    void removeFolder(const QString& path) override { call(request(WorkerWire::removeFolder, path)); }
    void makeLink(const QString& target, const QString& path) override
    {
        call(request(WorkerWire::makeLink, target, path));
    }
    void download(const QString& path, int fd, std::int64_t limit) override
    {
        call(request(WorkerWire::download, path, qint64(limit)), fd);
    }
    void upload(int fd, const QString& path) override { call(request(WorkerWire::upload, path), fd); }

    SSHHostService::OfferedKey offeredKey(const QString& host, std::int64_t port, const CancelToken& cancel)
    {
        m_cancel = cancel;
        const QByteArray answer = call(request(WorkerWire::offeredKey, host, qint64(port)));
        QDataStream stream(answer);
        WorkerWire::writer(stream);
        SSHHostService::OfferedKey key;
        stream >> key.type >> key.base64;
        return key;
    }

    bool usable() const override { return !m_dead && !m_aborted && !m_worker->gone(); }

    void abort() override
    {
        // The flag goes first: a call woken by the shutdown then sees it and throws Cancelled, not
        // the lost worker message. shutdown leaves the descriptor open, so a thread still polling
        // it cannot meet a reused number.
        m_aborted = true;
        ::shutdown(m_socket.get(), SHUT_RDWR);
    }

    bool keepAlive() override
    {
        if (!usable())
            return false;
        try {
            QByteArray answer = call(request(WorkerWire::keepAlive));
            QDataStream stream(answer);
            bool alive = false;
            stream >> alive;
            return alive && usable();
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    template <typename... Arguments>
    static HelperMessage request(WorkerWire::Kind kind, const Arguments&... arguments)
    {
        HelperMessage message{kind, {}};
        QDataStream stream(&message.bytes, QIODevice::WriteOnly);
        // Each body starts with stallSeconds, read afresh so a changed value counts from the next
        // request, then the arguments in order: rename("a", "b") sends the seconds, "a", "b".
        WorkerWire::writer(stream) << qint32(stallSeconds.load());
        ((stream << arguments), ...);
        return message;
    }

    // Marks the session finished and throws. Cancellation leaves the worker running for its other
    // sessions; a lost answer abandons it, which ends them too. A socket that broke because of
    // abort() counts as cancelled even when lost is true.
    [[noreturn]] void end(bool lost)
    {
        m_dead = true;
        ::shutdown(m_socket.get(), SHUT_RDWR);
        if (!lost || m_aborted || m_cancel.isCancelled())
            throw platform::Cancelled();
        m_worker->abandon();
        throw CommandFailure(m_worker->hung() ? workerHungMessage : workerLostMessage);
    }

    // The 'K' answer's body after the session's state.
    QByteArray call(const HelperMessage& message, int fd = -1, std::vector<RemoteItem>* items = nullptr)
    {
        if (!usable())
            throw CommandFailure(m_worker->hung() ? workerHungMessage
                    : m_worker->gone()            ? workerLostMessage
                                                  : QStringLiteral("The connection was closed."));
        if (onWorkerRequest)
            onWorkerRequest(message);
        if (!HelperWire::write(m_socket.get(), message, fd))
            end(true);
        for (;;) {
            pollfd waiting{m_socket.get(), POLLIN, 0};
            const int ready = ::poll(&waiting, 1, 50);
            // Checked before reading and at least every 50 ms, so a cancelled call ends even if
            // the worker says nothing; an answer that arrived at the same moment is dropped.
            if (m_aborted || m_cancel.isCancelled())
                end(false);
            if (ready <= 0)
                continue;
            // A worker stopped halfway through an answer is ended by its
            // monitor, which ends this read too.
            const auto answer = HelperWire::read(m_socket.get());
            if (!answer)
                end(true);
            QDataStream stream(answer->bytes);
            WorkerWire::writer(stream);
            // A listing may come in several batches before done, so the loop goes on. The status
            // test stops at the end of the bytes, whatever the count says.
            if (answer->kind == WorkerWire::items && items) {
                quint32 count = 0;
                stream >> count;
                for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i)
                    items->push_back(WorkerWire::readItem(stream));
                continue;
            }
            bool usableAfter = false;
            stream >> usableAfter;
            m_dead = !usableAfter;
            // The flag takes one byte, which mid(1) drops: a keepAlive answer of 01 01 leaves 01
            // for the caller to decode.
            if (answer->kind == WorkerWire::done)
                return answer->bytes.mid(1);
            if (answer->kind == WorkerWire::failed)
                WorkerWire::throwFailure(stream);
            // Reached only by an unexpected kind, which includes items when no vector was given:
            // the two sides are out of step, so the worker is abandoned.
            end(true);
        }
    }

    std::shared_ptr<Worker> m_worker;
    FileDescriptor m_socket;
    std::atomic<bool> m_dead{false};
    std::atomic<bool> m_aborted{false};
};

// A new session's socket, its other end handed to the worker; null when
// the worker is gone.
std::unique_ptr<WorkerSession> sessionIn(const std::shared_ptr<Worker>& worker)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        platform::SystemError::throwErrno();
    FileDescriptor ours(ends[0]);
    const FileDescriptor theirs(ends[1]);
    if (!worker->send({WorkerWire::session, {}}, theirs.get()))
        return nullptr;
    return std::make_unique<WorkerSession>(worker, std::move(ours));
}

// The worker of one account: started on the first session and again after
// it ended; ended with the pool.
class WorkerHost {
public:
    explicit WorkerHost(RemoteProvider provider)
        : m_provider(std::move(provider))
    {
    }

    std::unique_ptr<RemoteSession> open(const CancelToken& cancel)
    {
        for (int attempt = 0;; ++attempt) {
            cancel.check();
            const std::shared_ptr<Worker> worker = current();
            auto session = sessionIn(worker);
            if (!session) {
                // Ended just now: once more with a new one.
                if (attempt == 0)
                    continue;
                throw CommandFailure(workerLostMessage);
            }
            // Only handing over the socket is retried; an error from this first request goes
            // straight to the caller.
            session->open(cancel);
            return session;
        }
    }

private:
    std::shared_ptr<Worker> current()
    {
        // Held while a worker starts, so parallel opens wait for it and share one process. A
        // replaced worker lives on until its last session drops it.
        const std::lock_guard lock(m_mutex);
        if (!m_worker || m_worker->gone()) {
            auto worker = std::make_shared<Worker>();
            if (!worker->start(m_provider))
                throw CommandFailure(workerLostMessage);
            m_worker = std::move(worker);
        }
        return m_worker;
    }

    RemoteProvider m_provider;
    std::mutex m_mutex;
    std::shared_ptr<Worker> m_worker;
};

} // namespace

SessionPool::Opener workerOpener(const RemoteProvider& provider)
{
    // Copies of the opener share this host and so its worker; the process ends once the host and
    // the last session are gone.
    auto host = std::make_shared<WorkerHost>(provider);
    return [host](const CancelToken& cancel) { return host->open(cancel); };
}

SSHHostService::OfferedKey offeredKeyInWorker(const QString& host, std::int64_t port, const CancelToken& cancel)
{
    RemoteConnection account;
    account.kind = RemoteProtocol::sftp;
    account.host = host;
    account.port = port;
    // A worker for this one question, given an empty password and kept by no host, so it ends when
    // the function returns. The key is asked for without an open request.
    const auto worker = std::make_shared<Worker>();
    if (!worker->start(RemoteProvider(account, {})))
        throw CommandFailure(workerLostMessage);
    const auto session = sessionIn(worker);
    if (!session)
        throw CommandFailure(workerLostMessage);
    return session->offeredKey(host, port, cancel);
}

std::vector<pid_t> runningWorkers()
{
    // Returns a copy, so a process listed in it may have ended by the time the caller looks.
    const std::lock_guard lock(runningMutex);
    return running;
}

} // namespace tarnwick::remote::detail
