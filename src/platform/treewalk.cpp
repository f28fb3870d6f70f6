#include "platform/treewalk.h"

#include "platform/fd.h"
#include "platform/paths.h"

#include <QFile>

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick::platform::TreeWalk {

namespace {

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

SystemError errorAt(int code, const QByteArray& path)
{
    return SystemError(code, Paths::decode(path));
}

// O_NOFOLLOW makes a link in place of the folder fail (ELOOP) instead of
// being entered.
FileDescriptor openFolderAt(int parentFd, const char* name)
{
    return FileDescriptor(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Reads the next entry; nullptr at the end. A read error throws.
dirent* nextEntry(DIR* stream, const QByteArray& folderPath)
{
    errno = 0;
    dirent* entry = ::readdir(stream);
    if (!entry && errno != 0)
        throw errorAt(errno, folderPath);
    return entry;
}

struct Walker {
    const std::function<Action(const Entry&)>& visit;
    const CancelToken& cancel;
    const ErrorHandler& onError;
    bool stopped = false;

    void report(const SystemError& error)
    {
        if (!onError || !onError(error))
            throw error;
    }

    void folder(FileDescriptor fd, QByteArray& path, int depth)
    {
        DirectoryStream stream = DirectoryStream::fromDescriptor(fd);
        if (!stream) {
            report(errorAt(errno, path));
            return;
        }
        const qsizetype base = path.size();
        while (!stopped) {
            dirent* item = nullptr;
            try {
                item = nextEntry(stream.get(), path);
            } catch (const SystemError& error) {
                report(error);
                return;
            }
            if (!item)
                return;
            if (isDotOrDotDot(item->d_name))
                continue;
            cancel.check();
            const QByteArray name(item->d_name);
            path.truncate(base);
            path += '/';
            path += name;
            struct stat status;
            if (::fstatat(stream.descriptor(), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                report(errorAt(errno, path));
                continue;
            }
            const Action action = visit(Entry{stream.descriptor(), name, path, status, depth});
            if (action == Action::stop) {
                stopped = true;
                return;
            }
            if (action == Action::proceed && S_ISDIR(status.st_mode)) {
                FileDescriptor child = openFolderAt(stream.descriptor(), item->d_name);
                if (!child)
                    report(errorAt(errno, path));
                else
                    folder(std::move(child), path, depth + 1);
            }
        }
        path.truncate(base);
    }
};

// Empties the open folder `fd` depth first. Links are unlinked, never
// entered: every folder is opened with O_NOFOLLOW relative to its parent.
void emptyFolder(int fd, QByteArray& path, const CancelToken& cancel)
{
    FileDescriptor own(::dup(fd));
    if (!own)
        throw errorAt(errno, path);
    DirectoryStream stream = DirectoryStream::fromDescriptor(own);
    if (!stream)
        throw errorAt(errno, path);
    const qsizetype base = path.size();
    while (dirent* item = nextEntry(stream.get(), path)) {
        if (isDotOrDotDot(item->d_name))
            continue;
        cancel.check();
        path.truncate(base);
        path += '/';
        path += item->d_name;
        bool folder = item->d_type == DT_DIR;
        if (item->d_type == DT_UNKNOWN) {
            struct stat status;
            if (::fstatat(fd, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                throw errorAt(errno, path);
            folder = S_ISDIR(status.st_mode);
        }
        if (!folder && ::unlinkat(fd, item->d_name, 0) == 0)
            continue;
        if (!folder && errno != EISDIR)
            throw errorAt(errno, path);
        FileDescriptor child = openFolderAt(fd, item->d_name);
        if (!child)
            throw errorAt(errno, path);
        emptyFolder(child.get(), path, cancel);
        if (::unlinkat(fd, item->d_name, AT_REMOVEDIR) != 0)
            throw errorAt(errno, path);
    }
    path.truncate(base);
}

// A lock for a few instructions: a thread that finds it taken spins rather
// than sleeps. On a busy machine a thread that sleeps, however briefly, waits
// for another process's whole time slice before it runs again.
class SpinLock {
public:
    void lock() noexcept
    {
        for (unsigned spins = 1; m_locked.exchange(true, std::memory_order_acquire); ++spins) {
            while (m_locked.load(std::memory_order_relaxed)) {
                // A holder that lost its processor gets it back sooner.
                if (++spins % 4096 == 0)
                    std::this_thread::yield();
                else
                    relax();
            }
        }
    }
    void unlock() noexcept { m_locked.store(false, std::memory_order_release); }

    static void relax() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

private:
    std::atomic<bool> m_locked = false;
};

// Sums a tree on several threads: the calling thread and, once there is
// more than one folder or a long folder to read, helper threads. A folder
// is read by one thread, which hands its names on in batches, so a flat
// folder is shared as well as a deep tree. Every entry is stat'ed relative
// to its open folder, as the walk does.
class ParallelSummer {
public:
    explicit ParallelSummer(const CancelToken& cancel)
        : m_cancel(cancel)
    {
    }

    Totals run(FileDescriptor root, QByteArray path)
    {
        m_tasks.push_back(Folder{std::move(root), std::move(path)});
        m_queuedFolders = 1;
        work();
        // A helper may start another as the sum fails; it is recorded before
        // the helper that started it ends.
        for (;;) {
            std::vector<std::thread> helpers;
            {
                std::lock_guard lock(m_lock);
                helpers = std::move(m_helpers);
                m_helpers.clear();
            }
            if (helpers.empty())
                break;
            for (std::thread& helper : helpers)
                helper.join();
        }
        if (m_failure)
            std::rethrow_exception(m_failure);
        return std::move(m_totals);
    }

private:
    static constexpr std::size_t batchSize = 256;
    // Folders waiting hold a descriptor each; past this many a thread reads
    // the folder it found itself.
    static constexpr std::size_t maxQueuedFolders = 256;
    // How long an idle thread keeps looking for work before it sleeps.
    static constexpr auto idleSpin = std::chrono::microseconds(200);

    struct Folder {
        FileDescriptor fd;
        QByteArray path;
    };
    // Names of one folder, end to end with their NULs in one string (no
    // allocation per name), each with the type the folder gave it.
    struct Batch {
        std::shared_ptr<const FileDescriptor> folder;
        QByteArray folderPath;
        std::string names;
        std::vector<std::pair<std::uint32_t, unsigned char>> entries;
    };
    using Task = std::variant<Folder, Batch>;
    struct Local {
        Totals totals;
        std::uint64_t errorOrder = 0;
    };

    // Helper threads of every sum in the process together, so that sums of
    // many folders at once do not start a crowd of threads each.
    static std::atomic<int>& helpersRunning()
    {
        static std::atomic<int> running = 0;
        return running;
    }
    static int maxHelpers() { return int(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)) - 1; }

    void work()
    {
        Local local;
        bool holding = false; // this thread counts in m_busy
        try {
            for (;;) {
                Task task;
                std::uint32_t seen = 0;
                bool got = false;
                {
                    std::lock_guard lock(m_lock);
                    if (holding && --m_busy == 0 && m_tasks.empty())
                        m_finished = true;
                    holding = false;
                    if (m_finished)
                        break;
                    if (!m_tasks.empty()) {
                        task = std::move(m_tasks.front());
                        m_tasks.pop_front();
                        if (std::holds_alternative<Folder>(task))
                            --m_queuedFolders;
                        ++m_busy;
                        holding = got = true;
                    }
                    seen = m_generation.load();
                }
                if (!got) {
                    if (m_finished.load())
                        break;
                    idle(seen);
                    continue;
                }
                if (auto* folder = std::get_if<Folder>(&task))
                    readFolder(std::move(*folder), local);
                else
                    statBatch(std::get<Batch>(task), local);
            }
        } catch (...) {
            std::lock_guard lock(m_lock);
            if (!m_failure)
                m_failure = std::current_exception();
            m_abandoned = true;
            m_finished = true;
        }
        wakeAll();
        merge(local);
    }

    // Waits until a task is queued or the sum ends (the generation moves):
    // a while spinning, then asleep.
    void idle(std::uint32_t seen)
    {
        const auto until = std::chrono::steady_clock::now() + idleSpin;
        for (unsigned spins = 0; m_generation.load() == seen; ++spins) {
            SpinLock::relax();
            if (spins % 64 == 0 && std::chrono::steady_clock::now() >= until) {
                ++m_sleepers;
                futex(FUTEX_WAIT_PRIVATE, seen);
                --m_sleepers;
                return;
            }
        }
    }

    // Sleeps only while the generation is still `value` (FUTEX_WAIT), or
    // wakes that many sleepers (FUTEX_WAKE).
    void futex(int operation, std::uint32_t value)
    {
        static_assert(sizeof m_generation == sizeof(std::uint32_t) && std::atomic<std::uint32_t>::is_always_lock_free);
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_generation), operation, value, nullptr, nullptr, 0);
    }

    void wakeAll()
    {
        ++m_generation;
        futex(FUTEX_WAKE_PRIVATE, INT_MAX);
    }

    void merge(Local& local)
    {
        std::lock_guard lock(m_lock);
        m_totals.apparentBytes += local.totals.apparentBytes;
        m_totals.regularFileBytes += local.totals.regularFileBytes;
        m_totals.entries += local.totals.entries;
        if (local.totals.lastError && local.errorOrder > m_errorOrder) {
            m_errorOrder = local.errorOrder;
            m_totals.lastError = std::move(local.totals.lastError);
        }
    }

    // Queues a task for any thread, starting a helper while there are fewer
    // than the machine has cores. False (task untouched) when the queue is
    // full of folders. Only a busy thread offers, so the sum can't end
    // before a helper started here is recorded.
    bool offer(Task& task)
    {
        {
            std::lock_guard lock(m_lock);
            if (m_abandoned || (std::holds_alternative<Folder>(task) && m_queuedFolders >= maxQueuedFolders))
                return false;
            if (std::holds_alternative<Folder>(task))
                ++m_queuedFolders;
            m_tasks.push_back(std::move(task));
            ++m_generation;
        }
        // Sleepers counted before they read the generation: one that is
        // about to sleep sees the new generation and does not.
        if (m_sleepers.load() > 0)
            futex(FUTEX_WAKE_PRIVATE, 1);
        if (helpersRunning().fetch_add(1) >= maxHelpers()) {
            helpersRunning().fetch_sub(1);
            return true;
        }
        try {
            std::thread helper([this] {
                work();
                helpersRunning().fetch_sub(1);
            });
            std::lock_guard lock(m_lock);
            m_helpers.push_back(std::move(helper));
        } catch (const std::system_error&) {
            helpersRunning().fetch_sub(1); // the threads running take the task
        }
        return true;
    }

    // The most recent error wins, across threads too.
    void note(Local& local, SystemError error)
    {
        local.totals.lastError = std::move(error);
        local.errorOrder = ++m_errorCount;
    }

    void readFolder(Folder folder, Local& local)
    {
        auto fd = std::make_shared<const FileDescriptor>(std::move(folder.fd));
        FileDescriptor own(::dup(fd->get()));
        DirectoryStream stream = DirectoryStream::fromDescriptor(own);
        if (!stream) {
            note(local, errorAt(errno, folder.path));
            return;
        }
        Batch batch{fd, folder.path, {}, {}};
        batch.entries.reserve(batchSize);
        for (;;) {
            dirent* item = nullptr;
            try {
                item = nextEntry(stream.get(), folder.path);
            } catch (const SystemError& error) {
                note(local, error);
                break;
            }
            if (!item)
                break;
            if (isDotOrDotDot(item->d_name))
                continue;
            batch.entries.emplace_back(std::uint32_t(batch.names.size()), item->d_type);
            batch.names.append(item->d_name, std::strlen(item->d_name) + 1);
            if (batch.entries.size() < batchSize)
                continue;
            Task full = std::move(batch);
            if (!offer(full))
                statBatch(std::get<Batch>(full), local);
            batch = Batch{fd, folder.path, {}, {}};
            batch.entries.reserve(batchSize);
        }
        statBatch(batch, local);
    }

    void statBatch(const Batch& batch, Local& local)
    {
        const int fd = batch.folder->get();
        for (const auto& [offset, type] : batch.entries) {
            m_cancel.check();
            if (m_abandoned)
                return;
            const char* name = batch.names.data() + offset;
            // A folder is opened first and its status read from the open
            // descriptor: one name lookup instead of two. Opening with
            // O_NOFOLLOW fails for anything that is no longer a folder,
            // which then takes the ordinary way.
            FileDescriptor child;
            int openError = 0;
            struct stat status;
            if (type == DT_DIR) {
                child = openFolderAt(fd, name);
                openError = child ? 0 : errno;
                if (child && ::fstat(child.get(), &status) != 0)
                    child.reset();
            }
            if (!child && ::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                note(local, errorAt(errno, batch.folderPath + '/' + name));
                continue;
            }
            ++local.totals.entries;
            if (S_ISREG(status.st_mode))
                local.totals.regularFileBytes += std::uint64_t(status.st_size);
            if (firstSighting(status))
                local.totals.apparentBytes += std::uint64_t(status.st_size);
            if (!S_ISDIR(status.st_mode))
                continue;
            QByteArray path = batch.folderPath + '/' + name;
            if (!child && openError == 0) {
                child = openFolderAt(fd, name);
                openError = child ? 0 : errno;
            }
            if (!child) {
                note(local, errorAt(openError, path));
                continue;
            }
            Task sub = Folder{std::move(child), std::move(path)};
            if (!offer(sub))
                readFolder(std::move(std::get<Folder>(sub)), local);
        }
    }

    // Only files with several links are remembered.
    bool firstSighting(const struct stat& status)
    {
        if (status.st_nlink <= 1 || S_ISDIR(status.st_mode))
            return true;
        std::lock_guard lock(m_lock);
        return m_seenInodes.insert({status.st_dev, status.st_ino}).second;
    }

    const CancelToken& m_cancel;
    SpinLock m_lock;
    // Moves on every queued task and at the end; idle threads wait on it.
    std::atomic<std::uint32_t> m_generation = 0;
    std::atomic<int> m_sleepers = 0;
    std::deque<Task> m_tasks;
    std::size_t m_queuedFolders = 0;
    int m_busy = 0;
    std::atomic<bool> m_finished = false;
    // Another thread failed: the rest of the work is pointless.
    std::atomic<bool> m_abandoned = false;
    std::vector<std::thread> m_helpers;
    std::exception_ptr m_failure;
    std::set<std::pair<dev_t, ino_t>> m_seenInodes;
    std::atomic<std::uint64_t> m_errorCount = 0;
    std::uint64_t m_errorOrder = 0;
    Totals m_totals;
};

} // namespace

void walk(const QString& root, const std::function<Action(const Entry&)>& visit, const CancelToken& cancel,
    const ErrorHandler& onError)
{
    QByteArray path = Paths::trimmed(Paths::encode(root));
    FileDescriptor fd = openFolderAt(AT_FDCWD, path.constData());
    if (!fd)
        throw errorAt(errno, path);
    // Children of the root are "/name", not "//name".
    if (path == "/")
        path.clear();
    Walker walker{visit, cancel, onError};
    walker.folder(std::move(fd), path, 1);
}

void removeTree(const QString& path, const CancelToken& cancel)
{
    cancel.check();
    auto [parentPath, name] = Paths::split(Paths::encode(path));
    if (name.isEmpty())
        throw SystemError(EINVAL, path);
    FileDescriptor parent(::open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        throw SystemError(errno, path);
    removeTreeAt(parent.get(), name, path, cancel);
}

void removeTreeAt(int parentFd, const QByteArray& name, const QString& path, const CancelToken& cancel)
{
    cancel.check();
    struct stat status;
    if (::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError(errno, path);
    if (!S_ISDIR(status.st_mode)) {
        if (::unlinkat(parentFd, name.constData(), 0) != 0)
            throw SystemError(errno, path);
        return;
    }
    FileDescriptor folder = openFolderAt(parentFd, name.constData());
    if (!folder)
        throw SystemError(errno, path);
    QByteArray walked = Paths::encode(path);
    emptyFolder(folder.get(), walked, cancel);
    if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) != 0)
        throw SystemError(errno, path);
}

Totals sum(const QString& path, const CancelToken& cancel)
{
    cancel.check();
    QByteArray bytes = Paths::encode(path);
    struct stat status;
    if (::fstatat(AT_FDCWD, bytes.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError(errno, path);
    Totals totals;
    totals.apparentBytes = std::uint64_t(status.st_size);
    if (S_ISREG(status.st_mode))
        totals.regularFileBytes = std::uint64_t(status.st_size);
    if (!S_ISDIR(status.st_mode))
        return totals;
    FileDescriptor fd = openFolderAt(AT_FDCWD, bytes.constData());
    if (!fd)
        throw SystemError(errno, path);
    bytes = Paths::trimmed(std::move(bytes));
    if (bytes == "/")
        bytes.clear();
    Totals below = ParallelSummer(cancel).run(std::move(fd), std::move(bytes));
    below.apparentBytes += totals.apparentBytes;
    return below;
}

QStringList entryNames(const QString& path, bool followLink)
{
    const QByteArray encoded = Paths::encode(path);
    FileDescriptor fd(::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
    if (!fd)
        SystemError::throwErrno(path);
    auto stream = DirectoryStream::fromDescriptor(fd);
    if (!stream)
        SystemError::throwErrno(path);
    QStringList names;
    while (const dirent* entry = nextEntry(stream.get(), encoded))
        if (!isDotOrDotDot(entry->d_name))
            names.append(Paths::decode(entry->d_name));
    return names;
}

} // namespace tarnwick::platform::TreeWalk
