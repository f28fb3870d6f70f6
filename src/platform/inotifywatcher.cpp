#include "platform/paths.h"
#include "platform/inotifywatcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::platform {

namespace detail {

namespace {

// Entries added, removed or renamed; the folder's own attributes; the folder
// itself deleted or moved. IN_MODIFY and IN_CLOSE_WRITE stay out on purpose:
// writing into an existing child is not a change of the folder.
constexpr std::uint32_t watchMask
    = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t entryOrSelfEvents
    = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// Depth of dispatch() on this thread, so that a hub released by a callback
// never deletes the notifier that is emitting right now.
thread_local int dispatchDepth = 0;

} // namespace

class InotifyHub : public std::enable_shared_from_this<InotifyHub> {
public:
    InotifyHub() = default;
    ~InotifyHub();
    InotifyHub(const InotifyHub&) = delete;
    InotifyHub& operator=(const InotifyHub&) = delete;

    static std::shared_ptr<InotifyHub> shared();

    // A listener id, or 0 with errorCode set.
    std::uint64_t add(const QString& path, std::function<void()> changed, int& errorCode);
    void remove(std::uint64_t id);
    bool isActive(std::uint64_t id) const;

private:
    struct Listener {
        int wd = -1; // -1 once the kernel dropped the watch
        std::shared_ptr<const std::function<void()>> changed;
    };

    bool open(int& errorCode);
    void dispatch();
    void collect(const char* buffer, ssize_t length, std::set<std::uint64_t>& due, std::set<int>& dropped);

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::uint64_t m_nextId = 1;
    std::map<std::uint64_t, Listener> m_listeners;
    std::map<int, std::set<std::uint64_t>> m_watches;
};

std::shared_ptr<InotifyHub> InotifyHub::shared()
{
    static std::weak_ptr<InotifyHub> current;
    if (auto hub = current.lock())
        return hub;
    auto hub = std::make_shared<InotifyHub>();
    current = hub;
    return hub;
}

InotifyHub::~InotifyHub()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        QObject::disconnect(m_notifier, nullptr, nullptr, nullptr);
        if (dispatchDepth > 0 && QCoreApplication::instance())
            m_notifier->deleteLater();
        else
            delete m_notifier;
    }
    // Closing an inotify descriptor waits out the kernel's grace period, up
    // to tens of milliseconds; a folder change must not stall on it.
    if (m_fd >= 0)
        std::thread([fd = m_fd] { ::close(fd); }).detach();
}

bool InotifyHub::open(int& errorCode)
{
    if (m_fd >= 0)
        return true;
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        errorCode = errno;
        return false;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { dispatch(); });
    return true;
}

std::uint64_t InotifyHub::add(const QString& path, std::function<void()> changed, int& errorCode)
{
    const QByteArray encoded = Paths::encode(path);
    // A NUL would end the path early and watch another folder.
    if (encoded.contains('\0')) {
        errorCode = ENOENT;
        return 0;
    }
    if (!open(errorCode))
        return 0;
    const int wd = inotify_add_watch(m_fd, encoded.constData(), watchMask);
    if (wd < 0) {
        errorCode = errno;
        return 0;
    }
    const std::uint64_t id = m_nextId++;
    m_listeners.emplace(id, Listener{wd, std::make_shared<const std::function<void()>>(std::move(changed))});
    m_watches[wd].insert(id);
    return id;
}

void InotifyHub::remove(std::uint64_t id)
{
    auto it = m_listeners.find(id);
    if (it == m_listeners.end())
        return;
    const int wd = it->second.wd;
    m_listeners.erase(it);
    if (wd < 0)
        return;
    auto watch = m_watches.find(wd);
    if (watch == m_watches.end())
        return;
    watch->second.erase(id);
    if (watch->second.empty()) {
        inotify_rm_watch(m_fd, wd);
        m_watches.erase(watch);
    }
}

bool InotifyHub::isActive(std::uint64_t id) const
{
    auto it = m_listeners.find(id);
    return it != m_listeners.end() && it->second.wd >= 0;
}

void InotifyHub::collect(const char* buffer, ssize_t length, std::set<std::uint64_t>& due, std::set<int>& dropped)
{
    for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += ssize_t(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
            // Events were lost: every folder may have changed.
            for (const auto& [id, listener] : m_listeners)
                due.insert(id);
            continue;
        }
        const bool selfAttributes = (event->mask & IN_ATTRIB) && event->len == 0;
        const bool relevant = (event->mask & entryOrSelfEvents) || selfAttributes || (event->mask & IN_IGNORED);
        auto watch = m_watches.find(event->wd);
        if (!relevant || watch == m_watches.end())
            continue;
        due.insert(watch->second.begin(), watch->second.end());
        if (event->mask & IN_IGNORED)
            dropped.insert(event->wd);
    }
}

void InotifyHub::dispatch()
{
    // Declared first so that it ends last: the hub may be released with
    // keepAlive, and must then know that its notifier is still emitting.
    struct DepthGuard {
        DepthGuard() { ++dispatchDepth; }
        ~DepthGuard() { --dispatchDepth; }
    } guard;
    const auto keepAlive = shared_from_this();
    std::set<std::uint64_t> due;
    std::set<int> dropped;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0) {
            if (length < 0 && errno == EINTR)
                continue;
            break;
        }
        collect(buffer, length, due, dropped);
    }
    // The kernel already forgot these watches; their owners turn idle.
    for (int wd : dropped) {
        auto watch = m_watches.find(wd);
        if (watch == m_watches.end())
            continue;
        for (std::uint64_t id : watch->second)
            m_listeners[id].wd = -1;
        m_watches.erase(watch);
    }
    for (std::uint64_t id : due) {
        // An earlier callback may have stopped this listener.
        auto it = m_listeners.find(id);
        if (it == m_listeners.end())
            continue;
        const auto changed = it->second.changed;
        if (*changed)
            (*changed)();
    }
}

} // namespace detail

InotifyWatch::InotifyWatch(std::shared_ptr<detail::InotifyHub> hub, std::uint64_t id)
    : m_hub(std::move(hub))
    , m_id(id)
{
}

InotifyWatch::~InotifyWatch()
{
    reset();
}

InotifyWatch::InotifyWatch(InotifyWatch&& other) noexcept
    : m_hub(std::move(other.m_hub))
    , m_id(std::exchange(other.m_id, 0))
{
}

InotifyWatch& InotifyWatch::operator=(InotifyWatch&& other) noexcept
{
    if (this != &other) {
        reset();
        m_hub = std::move(other.m_hub);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

InotifyWatch InotifyWatch::watch(const QString& path, std::function<void()> changed, int* errorCode)
{
    auto hub = detail::InotifyHub::shared();
    int error = 0;
    const std::uint64_t id = hub->add(path, std::move(changed), error);
    if (errorCode)
        *errorCode = error;
    if (id == 0)
        return {};
    return InotifyWatch(std::move(hub), id);
}

bool InotifyWatch::isActive() const
{
    return m_hub && m_hub->isActive(m_id);
}

void InotifyWatch::reset()
{
    if (m_hub) {
        m_hub->remove(m_id);
        m_hub.reset();
    }
    m_id = 0;
}

} // namespace tarnwick::platform
