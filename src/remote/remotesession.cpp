/*
 * Bounds how long a server call may block and lends out open connections for reuse. A single
 * background thread visits each registered call state, shutting the socket of a call that was
 * cancelled or has gone quiet, so the blocked caller wakes and can read why from ending(). The
 * pool moves a session from idle to leased and back, while its own thread pings or drops the idle
 * ones. Pool lists and the closed flag are guarded by the pool's mutex, which is released around
 * opening and pinging.
 */
#include "remote/remotesession.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include <sys/socket.h>

namespace tarnwick::remote {

using platform::CancelToken;
using Clock = std::chrono::steady_clock;

namespace detail {

std::atomic<int> stallSeconds = 30;
const QString stalledMessage = QStringLiteral("The server stopped responding. The operation was stopped.");

struct CallWatch::State {
    std::mutex mutex;
    int fd = -1;
    CancelToken cancel;
    Clock::time_point stamp;
    // Points into the owning CallWatch, which may die before this state does. Its destructor sets
    // fd to -1 under the mutex, and end() tests fd first, so the pointer is not followed
    // afterwards.
    std::atomic<Ending>* ending = nullptr;

    // Under the mutex.
    void end(Ending why)
    {
        // The first reason wins and is never reset. Shutdown wakes the blocked call but leaves the
        // descriptor open, so its owner must unwatch before closing it, or a reused number could
        // be shut.
        if (fd >= 0 && ending->load() == Ending::none) {
            ending->store(why);
            ::shutdown(fd, SHUT_RDWR);
        }
    }
};

namespace {

// One thread for every watched call of the program: it wakes a few times a
// second, and only while some call is watched.
class Watcher {
public:
    static Watcher& shared()
    {
        // Never deleted, because destroying a still joinable std::thread at exit would terminate
        // the program.
        static Watcher* watcher = new Watcher;
        return *watcher;
    }

    void add(const std::shared_ptr<CallWatch::State>& state)
    {
        std::lock_guard lock(m_mutex);
        m_states.push_back(state);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_wake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_states.empty(); });
            // A new registration may end this pause early, which only brings the next check
            // forward.
            m_wake.wait_for(lock, std::chrono::milliseconds(50));
            const auto now = Clock::now();
            const auto limit = std::chrono::seconds(stallSeconds.load());
            std::erase_if(m_states, [&](const std::weak_ptr<CallWatch::State>& weak) {
                const auto state = weak.lock();
                if (!state)
                    return true;
                // Lock order is the watcher's mutex, then the state's; no CallWatch method takes
                // them the other way round.
                std::lock_guard stateLock(state->mutex);
                if (state->fd < 0)
                    return false;
                if (state->cancel.isCancelled())
                    state->end(CallWatch::Ending::cancelled);
                else if (now - state->stamp > limit)
                    state->end(CallWatch::Ending::stalled);
                return false;
            });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::weak_ptr<CallWatch::State>> m_states;
    std::thread m_thread;
};

} // namespace

CallWatch::CallWatch()
    : m_state(std::make_shared<State>())
{
    m_state->ending = &m_ending;
    Watcher::shared().add(m_state);
}

CallWatch::~CallWatch()
{
    std::lock_guard lock(m_state->mutex);
    m_state->fd = -1;
}

void CallWatch::watch(int fd, const CancelToken& cancel)
{
    std::lock_guard lock(m_state->mutex);
    m_state->cancel = cancel;
    m_state->stamp = Clock::now();
    m_state->fd = fd;
    // A token cancelled beforehand ends the call here rather than at the next tick.
    if (cancel.isCancelled())
        m_state->end(Ending::cancelled);
}

void CallWatch::stamp()
{
    std::lock_guard lock(m_state->mutex);
    m_state->stamp = Clock::now();
}

void CallWatch::unwatch()
{
    std::lock_guard lock(m_state->mutex);
    m_state->fd = -1;
}

void CallWatch::abort()
{
    std::lock_guard lock(m_state->mutex);
    // Between calls there is no socket to shut, so only the reason is recorded, and an earlier one
    // is kept.
    if (m_state->fd >= 0)
        m_state->end(Ending::aborted);
    else if (m_ending.load() == Ending::none)
        m_ending.store(Ending::aborted);
}

} // namespace detail

// ---- The pool ---------------------------------------------------------------

// Keeps the idle sessions alive and closes those unused too long.
struct SessionPool::Tender {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

SessionPool::SessionPool(Opener open)
    : m_open(std::move(open))
    , m_tender(std::make_unique<Tender>())
{
    // Started last, once the members tend() uses exist; the destructor joins it before they go.
    m_tender->thread = std::thread([this] {
        std::unique_lock lock(m_tender->mutex);
        while (!m_tender->stop) {
            m_tender->wake.wait_for(lock, std::chrono::seconds(1));
            if (m_tender->stop)
                break;
            // Unlocked so that the destructor can set stop during a slow keep-alive; the loop
            // condition then sees it even though the notify was missed.
            lock.unlock();
            tend();
            lock.lock();
        }
    });
}

SessionPool::~SessionPool()
{
    {
        std::lock_guard lock(m_tender->mutex);
        m_tender->stop = true;
    }
    m_tender->wake.notify_one();
    m_tender->thread.join();
}

void SessionPool::tend()
{
    // Due sessions leave the idle list first, so none can be leased while being pinged without the
    // lock.
    std::vector<Idle> due;
    const auto now = Clock::now();
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_idle.begin(); it != m_idle.end();) {
            if (now - it->alive >= keepAliveInterval || now - it->since >= idleLimit) {
                due.push_back(std::move(*it));
                it = m_idle.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::vector<Idle> kept;
    for (Idle& idle : due) {
        if (now - idle.since >= idleLimit || !idle.session->keepAlive())
            continue;
        // Only `alive` moves on; `since` stays, so a session returned at 0 s is pinged about every
        // 15 s yet still dropped at 300 s.
        idle.alive = now;
        kept.push_back(std::move(idle));
    }
    std::lock_guard lock(m_mutex);
    for (Idle& idle : kept)
        if (!m_closed)
            m_idle.push_back(std::move(idle));
}

SessionPool::Lease SessionPool::lease(const CancelToken& cancel)
{
    cancel.check();
    {
        std::unique_lock lock(m_mutex);
        if (m_closed)
            throw platform::Cancelled();
        while (!m_idle.empty()) {
            Idle idle = std::move(m_idle.back());
            m_idle.pop_back();
            if (!idle.session->usable())
                continue;
            idle.session->setCancel(cancel);
            m_leased.push_back(idle.session.get());
            return Lease(shared_from_this(), std::move(idle.session));
        }
    }
    // Opened without the lock, so close() may run meanwhile and not find this session in m_leased;
    // hence the second m_closed check.
    std::unique_ptr<RemoteSession> session = m_open(cancel);
    session->setCancel(cancel);
    std::lock_guard lock(m_mutex);
    if (m_closed)
        throw platform::Cancelled();
    m_leased.push_back(session.get());
    return Lease(shared_from_this(), std::move(session));
}

void SessionPool::giveBack(std::unique_ptr<RemoteSession> session)
{
    std::unique_lock lock(m_mutex);
    // Unlisted before it can be destroyed, so close() never aborts a dangling pointer.
    std::erase(m_leased, session.get());
    if (m_closed || !session->usable()) {
        lock.unlock();
        session.reset();
        return;
    }
    session->setCancel({});
    const auto now = Clock::now();
    m_idle.push_back({std::move(session), now, now});
}

void SessionPool::close()
{
    std::vector<Idle> idle;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        // Idle sessions are destroyed after the lock is released; leased ones are only aborted, as
        // their leases still own them.
        idle = std::move(m_idle);
        for (RemoteSession* session : m_leased)
            session->abort();
    }
}

SessionPool::Lease::Lease(std::shared_ptr<SessionPool> pool, std::unique_ptr<RemoteSession> session)
    : m_pool(std::move(pool))
    , m_session(std::move(session))
{
}

SessionPool::Lease::~Lease()
{
    // A moved-from lease holds null pointers and returns nothing.
    if (m_pool && m_session)
        m_pool->giveBack(std::move(m_session));
}

} // namespace tarnwick::remote
