#include "platform/copyengine.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/testhooks.h"
#include "platform/xattr.h"

#include <QFile>

#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwick::platform::CopyEngine {

namespace {

constexpr std::size_t chunkSize = 4 * 1024 * 1024;
// Small enough to stay in the processor's cache between the read and the
// write: a buffer of a megabyte is copied through memory twice.
constexpr std::size_t readWriteBufferSize = 128 * 1024;
// Threads that fill files besides the one walking the tree, and files
// created ahead of them (two descriptors each).
constexpr unsigned helperThreads = 3;
constexpr std::size_t maxQueuedFiles = 64;
constexpr char defaultAclName[] = "system.posix_acl_default";
constexpr char accessAclName[] = "system.posix_acl_access";

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The destination can't hold this kind of metadata at all.
bool unsupported(int code)
{
    return code == EOPNOTSUPP || code == ENOTSUP;
}

FileDescriptor openFolder(const QByteArray& path)
{
    return FileDescriptor(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

class AclHandle {
public:
    explicit AclHandle(acl_t acl)
        : m_acl(acl)
    {
    }
    ~AclHandle()
    {
        if (m_acl)
            acl_free(m_acl);
    }
    AclHandle(const AclHandle&) = delete;
    AclHandle& operator=(const AclHandle&) = delete;
    acl_t get() const { return m_acl; }

private:
    acl_t m_acl;
};

// What one copying thread keeps between files.
struct Lane {
    std::vector<char> buffer;
    // A file system that refused a clone, or a copy_file_range from a given
    // source device, refuses the next file too: it is not asked again.
    bool cloneRefused = false;
    std::vector<dev_t> rangeRefusedFrom;
};

// A file created and opened, whose data and metadata are still to copy.
struct FileJob {
    FileDescriptor source;
    FileDescriptor destination;
    struct stat status;
    bool owned;
    QByteArray sourcePath;
};

struct Copier;

// Helper threads that fill the files of a folder tree while the walk goes
// on creating entries: the kernel copies the data of several files at once.
// The first failure stops them; `finish` waits for all and rethrows it.
class FileQueue {
public:
    explicit FileQueue(Copier& copier)
        : m_copier(copier)
    {
    }
    ~FileQueue() { stop(); }
    FileQueue(const FileQueue&) = delete;
    FileQueue& operator=(const FileQueue&) = delete;

    void add(FileJob job);
    // Waits for every file; rethrows the first failure.
    void finish();
    // Drops the files not started, stops those under way, waits for all.
    void stop();
    bool failed() const { return m_failed.load(std::memory_order_relaxed); }
    void rethrowFailure();

private:
    void run();

    Copier& m_copier;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::condition_variable m_idle;
    std::deque<FileJob> m_jobs;
    int m_busy = 0;
    bool m_closing = false;
    std::atomic<bool> m_failed = false;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_threads;
};

struct Copier {
    const CancelToken& cancel;
    const CopyProgress& progress;
    const Tracking& tracking;
    std::mutex progressMutex;
    std::uint64_t copied = 0;
    Lane lane;
    // Set when the helper threads must stop: a failure elsewhere.
    std::atomic<bool> stopping = false;
    FileQueue files{*this};
    int filesSeen = 0;
    bool rootCreated = false;
    // Hard links inside the copied set stay links: the first copy of a file
    // with several links is remembered by its path below `rootParent`, and
    // its other names become links to it.
    int rootParent = -1;
    QByteArray relative;
    std::map<std::pair<dev_t, ino_t>, QByteArray> firstCopies;
    // Whether new items may inherit an ACL: only from a default ACL of the
    // folder the copy goes into (our own folders get theirs once filled).
    bool inheritsAcls = true;
    // Owner a new entry gets when its folder's group is ours too: an item
    // with this owner and group needs no chown.
    uid_t ownUser = ::geteuid();
    gid_t ownGroup = ::getegid();

    // Every entry the copy makes passes here; the first is the root.
    void made(int destinationParent, const QByteArray& destinationName)
    {
        if (rootCreated)
            return;
        rootCreated = true;
        if (tracking.created)
            tracking.created(destinationParent, destinationName);
    }

    [[noreturn]] void fail(const QByteArray& sourcePath, int code) const
    {
        throw SystemError(code, Paths::decode(sourcePath));
    }

    void advance(std::uint64_t bytes)
    {
        const std::lock_guard lock(progressMutex);
        copied += bytes;
        if (progress)
            progress(copied);
    }

    void check() const
    {
        cancel.check();
        if (stopping.load(std::memory_order_relaxed))
            throw Cancelled();
    }

    // `type` is the entry's S_IFMT as listed; `status`, when known, its
    // whole status (regular files and folders are read from the open entry).
    void item(int sourceParent, const QByteArray& name, mode_t type, const struct stat* status, int destinationParent,
        gid_t destinationGroup, const QByteArray& destinationName, const QByteArray& sourcePath);
    void regularOrFolder(int sourceParent, const QByteArray& name, mode_t expectedType, int destinationParent,
        gid_t destinationGroup, const QByteArray& destinationName, const QByteArray& sourcePath);
    void file(FileDescriptor source, const struct stat& status, int destinationParent, gid_t destinationGroup,
        const QByteArray& destinationName, const QByteArray& sourcePath);
    void folder(int source, const struct stat& status, int destinationParent, const QByteArray& destinationName,
        const QByteArray& sourcePath);
    // Data, attributes, ACLs, owner, mode and times of a created file.
    void fill(
        Lane& lane, int source, const struct stat& status, int destination, bool owned, const QByteArray& sourcePath);
    void data(Lane& lane, int source, const struct stat& status, int destination, const QByteArray& sourcePath);
    void range(Lane& lane, int source, dev_t sourceDevice, int destination, off_t from, off_t to, bool& useReadWrite,
        const QByteArray& sourcePath);
    void readWrite(Lane& lane, int source, int destination, off_t from, off_t to, const QByteArray& sourcePath);
    // Returns the source's attribute names, or nullopt when it has none to
    // list.
    std::optional<QList<QByteArray>> attributes(int source, int destination, const QByteArray& sourcePath);
    void acls(int source, int destination, bool folder, const std::optional<QList<QByteArray>>& names,
        const QByteArray& sourcePath);
    // `owned`: the destination has the owner and group of `status` already.
    void ownerModeTimes(int destination, const struct stat& status, bool owned, const QByteArray& sourcePath);
    // Whether a new entry in a folder of group `destinationGroup` already has
    // the owner and group of `status`: it gets our user, and our group or
    // the folder's, so it has when all three groups agree.
    bool ownedAlready(const struct stat& status, gid_t destinationGroup) const
    {
        return status.st_uid == ownUser && status.st_gid == ownGroup && destinationGroup == ownGroup;
    }
};

void FileQueue::add(FileJob job)
{
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [this] { return m_jobs.size() < maxQueuedFiles || m_closing; });
    if (m_closing)
        return;
    m_jobs.push_back(std::move(job));
    // Another thread only while every one has a file to fill: a folder of
    // a few small files starts one or none.
    static const unsigned limit = std::min(helperThreads, std::max(2u, std::thread::hardware_concurrency()) - 1);
    if (m_threads.size() < limit && m_jobs.size() + std::size_t(m_busy) > m_threads.size()) {
        try {
            m_threads.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the caller fills the file itself.
            if (m_threads.empty()) {
                FileJob own = std::move(m_jobs.back());
                m_jobs.pop_back();
                lock.unlock();
                m_copier.fill(
                    m_copier.lane, own.source.get(), own.status, own.destination.get(), own.owned, own.sourcePath);
                return;
            }
        }
    }
    m_ready.notify_one();
}

void FileQueue::run()
{
    Lane lane;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_ready.wait(lock, [this] { return !m_jobs.empty() || m_closing; });
        if (m_jobs.empty())
            return;
        FileJob job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_busy;
        m_room.notify_one();
        lock.unlock();
        try {
            m_copier.fill(lane, job.source.get(), job.status, job.destination.get(), job.owned, job.sourcePath);
            job = {};
        } catch (...) {
            job = {};
            lock.lock();
            if (!m_failure)
                m_failure = std::current_exception();
            m_failed.store(true, std::memory_order_relaxed);
            m_copier.stopping.store(true, std::memory_order_relaxed);
            m_jobs.clear();
            m_room.notify_all();
            lock.unlock();
        }
        lock.lock();
        --m_busy;
        if (m_jobs.empty() && m_busy == 0)
            m_idle.notify_all();
    }
}

void FileQueue::finish()
{
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_jobs.empty() && m_busy == 0; });
    }
    stop();
    rethrowFailure();
}

void FileQueue::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
        m_jobs.clear();
    }
    m_copier.stopping.store(true, std::memory_order_relaxed);
    m_ready.notify_all();
    m_room.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

void FileQueue::rethrowFailure()
{
    std::exception_ptr failure;
    {
        const std::lock_guard lock(m_mutex);
        failure = m_failure;
    }
    if (failure)
        std::rethrow_exception(failure);
}

void Copier::item(int sourceParent, const QByteArray& name, mode_t type, const struct stat* known,
    int destinationParent, gid_t destinationGroup, const QByteArray& destinationName, const QByteArray& sourcePath)
{
    cancel.check();
    if (files.failed())
        files.rethrowFailure();
    TestHooks::reach("copy.item");
    const char* target = destinationName.constData();
    if (type == S_IFREG || type == S_IFDIR) {
        regularOrFolder(sourceParent, name, type, destinationParent, destinationGroup, destinationName, sourcePath);
        return;
    }
    struct stat listed;
    if (!known) {
        if (::fstatat(sourceParent, name.constData(), &listed, AT_SYMLINK_NOFOLLOW) != 0)
            fail(sourcePath, errno);
        known = &listed;
        // Replaced by a file or folder since it was listed: copied as that.
        if (S_ISREG(listed.st_mode) || S_ISDIR(listed.st_mode)) {
            regularOrFolder(sourceParent, name, listed.st_mode & S_IFMT, destinationParent, destinationGroup,
                destinationName, sourcePath);
            return;
        }
    }
    const struct stat& status = *known;
    if (S_ISLNK(status.st_mode)) {
        std::vector<char> text(std::size_t(std::max<off_t>(status.st_size, 255)) + 1);
        ssize_t length;
        while (
            (length = ::readlinkat(sourceParent, name.constData(), text.data(), text.size())) >= ssize_t(text.size()))
            text.resize(text.size() * 2);
        if (length < 0)
            fail(sourcePath, errno);
        text[std::size_t(length)] = '\0';
        if (::symlinkat(text.data(), destinationParent, target) != 0)
            fail(sourcePath, errno);
    } else if (::mknodat(destinationParent, target, status.st_mode & (S_IFMT | 07777), status.st_rdev) != 0) {
        fail(sourcePath, errno);
    }
    made(destinationParent, destinationName);
    // Links and special files are handled by name: opening a device or fifo
    // could block or act on the device.
    if (!ownedAlready(status, destinationGroup)
        && ::fchownat(destinationParent, target, status.st_uid, status.st_gid, AT_SYMLINK_NOFOLLOW) != 0
        && errno != EPERM)
        fail(sourcePath, errno);
    if (!S_ISLNK(status.st_mode) && ::fchmodat(destinationParent, target, status.st_mode & 07777, 0) != 0)
        fail(sourcePath, errno);
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::utimensat(destinationParent, target, times, AT_SYMLINK_NOFOLLOW) != 0)
        fail(sourcePath, errno);
    if (tracking.copied)
        tracking.copied->emplace(status.st_dev, status.st_ino);
}

void Copier::regularOrFolder(int sourceParent, const QByteArray& name, mode_t expectedType, int destinationParent,
    gid_t destinationGroup, const QByteArray& destinationName, const QByteArray& sourcePath)
{
    // O_NOFOLLOW and O_NONBLOCK: an entry swapped for a link or a fifo since
    // it was listed is neither followed nor waited on.
    FileDescriptor source(
        ::openat(sourceParent, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!source)
        fail(sourcePath, errno);
    struct stat status;
    if (::fstat(source.get(), &status) != 0)
        fail(sourcePath, errno);
    if ((status.st_mode & S_IFMT) != expectedType)
        fail(sourcePath, EAGAIN);
    if (S_ISDIR(status.st_mode)) {
        folder(source.get(), status, destinationParent, destinationName, sourcePath);
        if (tracking.copied)
            tracking.copied->emplace(status.st_dev, status.st_ino);
        return;
    }
    if (status.st_nlink > 1) {
        const auto key = std::make_pair(status.st_dev, status.st_ino);
        const auto first = firstCopies.find(key);
        if (first != firstCopies.end()
            && ::linkat(rootParent, first->second.constData(), destinationParent, destinationName.constData(), 0)
                == 0) {
            made(destinationParent, destinationName);
            if (tracking.copied)
                tracking.copied->emplace(status.st_dev, status.st_ino);
            return;
        }
        if (first == firstCopies.end())
            firstCopies.emplace(key, relative);
    }
    file(std::move(source), status, destinationParent, destinationGroup, destinationName, sourcePath);
    if (tracking.copied)
        tracking.copied->emplace(status.st_dev, status.st_ino);
}

void Copier::file(FileDescriptor source, const struct stat& status, int destinationParent, gid_t destinationGroup,
    const QByteArray& destinationName, const QByteArray& sourcePath)
{
    FileDescriptor destination(::openat(
        destinationParent, destinationName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!destination)
        fail(sourcePath, errno);
    made(destinationParent, destinationName);
    const bool owned = ownedAlready(status, destinationGroup);
    // Files inside a copied folder are filled by the helper threads, but for
    // the first: a folder of one file, or a single file, starts none.
    if (destinationParent != rootParent && filesSeen++ > 0) {
        files.add({std::move(source), std::move(destination), status, owned, sourcePath});
        return;
    }
    fill(lane, source.get(), status, destination.get(), owned, sourcePath);
}

void Copier::fill(
    Lane& lane, int source, const struct stat& status, int destination, bool owned, const QByteArray& sourcePath)
{
    data(lane, source, status, destination, sourcePath);
    acls(source, destination, false, attributes(source, destination, sourcePath), sourcePath);
    ownerModeTimes(destination, status, owned, sourcePath);
}

void Copier::data(Lane& lane, int source, const struct stat& status, int destination, const QByteArray& sourcePath)
{
    const off_t size = status.st_size;
    if (size == 0)
        return;
    check();
    if (!lane.cloneRefused) {
        if (::ioctl(destination, FICLONE, source) == 0) {
            advance(std::uint64_t(size));
            return;
        }
        lane.cloneRefused = errno == EOPNOTSUPP || errno == ENOTTY || errno == ENOSYS;
    }
    bool useReadWrite = std::find(lane.rangeRefusedFrom.begin(), lane.rangeRefusedFrom.end(), status.st_dev)
        != lane.rangeRefusedFrom.end();
    // Blocks for every byte: no holes to look for (compressed or inline
    // files that hold fewer are searched).
    if (status.st_blocks >= (size + 511) / 512) {
        range(lane, source, status.st_dev, destination, 0, size, useReadWrite, sourcePath);
        return;
    }
    off_t offset = 0;
    while (offset < size) {
        off_t start = ::lseek(source, offset, SEEK_DATA);
        if (start < 0 && errno == ENXIO)
            break; // the rest is a hole
        off_t end = start < 0 ? size : ::lseek(source, start, SEEK_HOLE);
        if (start < 0) {
            if (errno != EINVAL)
                fail(sourcePath, errno);
            start = offset; // no hole support: all data
        }
        if (end < 0)
            fail(sourcePath, errno);
        start = std::min(start, size);
        end = std::min(end, size);
        advance(std::uint64_t(start - offset));
        range(lane, source, status.st_dev, destination, start, end, useReadWrite, sourcePath);
        offset = std::max(end, start);
        if (end == start)
            break; // the file shrank under us
    }
    if (offset < size)
        advance(std::uint64_t(size - offset));
    // Sets the length, leaving a trailing hole a hole.
    if (offset < size && ::ftruncate(destination, size) != 0)
        fail(sourcePath, errno);
}

void Copier::range(Lane& lane, int source, dev_t sourceDevice, int destination, off_t from, off_t to,
    bool& useReadWrite, const QByteArray& sourcePath)
{
    loff_t in = from;
    loff_t out = from;
    while (!useReadWrite && in < to) {
        check();
        const std::size_t want = std::size_t(std::min<off_t>(to - in, off_t(chunkSize)));
        const ssize_t done = ::copy_file_range(source, &in, destination, &out, want, 0);
        if (done > 0) {
            advance(std::uint64_t(done));
            continue;
        }
        if (done == 0)
            return; // end of file earlier than its size said
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EPERM) {
            useReadWrite = true;
            if (errno == EXDEV || errno == ENOSYS)
                lane.rangeRefusedFrom.push_back(sourceDevice);
        } else
            fail(sourcePath, errno);
    }
    if (in < to)
        readWrite(lane, source, destination, off_t(in), to, sourcePath);
}

void Copier::readWrite(Lane& lane, int source, int destination, off_t from, off_t to, const QByteArray& sourcePath)
{
    std::vector<char>& buffer = lane.buffer;
    buffer.resize(readWriteBufferSize);
    while (from < to) {
        check();
        const std::size_t want = std::size_t(std::min<off_t>(to - from, off_t(buffer.size())));
        const ssize_t got = ::pread(source, buffer.data(), want, from);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(sourcePath, errno);
        }
        if (got == 0)
            return;
        ssize_t written = 0;
        while (written < got) {
            const ssize_t step
                = ::pwrite(destination, buffer.data() + written, std::size_t(got - written), from + written);
            if (step < 0) {
                if (errno == EINTR)
                    continue;
                fail(sourcePath, errno);
            }
            written += step;
        }
        from += got;
        advance(std::uint64_t(got));
    }
}

// User attributes only: the system namespace is the ACLs (copied below),
// the security and trusted ones belong to the system, not the item.
std::optional<QList<QByteArray>> Copier::attributes(int source, int destination, const QByteArray& sourcePath)
{
    // Most items have no or a few short attributes: one call lists them.
    char listed[1024];
    const ssize_t length = ::flistxattr(source, listed, sizeof listed);
    if (length == 0)
        return QList<QByteArray>{};
    if (length < 0 && unsupported(errno))
        return std::nullopt;
    if (length < 0 && errno != ERANGE)
        fail(sourcePath, errno);
    const QString path = Paths::decode(sourcePath);
    QList<QByteArray> names;
    if (length > 0) {
        for (const char* name = listed; name < listed + length; name += std::strlen(name) + 1)
            if (*name)
                names.append(QByteArray(name));
    } else {
        try {
            names = Xattr::list(source, path);
        } catch (const SystemError& error) {
            if (unsupported(error.code()))
                return std::nullopt;
            throw;
        }
    }
    for (const QByteArray& name : names) {
        if (!name.startsWith("user."))
            continue;
        const std::optional<QByteArray> value = Xattr::get(source, name, path);
        if (!value)
            continue;
        if (::fsetxattr(destination, name.constData(), value->constData(), std::size_t(value->size()), 0) != 0) {
            if (unsupported(errno))
                break;
            fail(sourcePath, errno);
        }
    }
    return names;
}

void Copier::acls(int source, int destination, bool folder, const std::optional<QList<QByteArray>>& names,
    const QByteArray& sourcePath)
{
    // Nothing to carry and nothing inherited to undo: the mode says it all.
    if (!inheritsAcls && names && !names->contains(accessAclName) && (!folder || !names->contains(defaultAclName)))
        return;
    AclHandle access(acl_get_fd(source));
    if (!access.get()) {
        if (unsupported(errno))
            return;
        fail(sourcePath, errno);
    }
    // A minimal ACL is just the mode; it is still set so that an ACL the new
    // item inherited from its folder's default does not stay.
    if (acl_set_fd(destination, access.get()) != 0) {
        if (unsupported(errno))
            return;
        fail(sourcePath, errno);
    }
    if (!folder)
        return;
    // libacl reads default ACLs only by path; the extended attribute that
    // holds them is the same on every file system, so it goes by descriptor.
    const ssize_t size = ::fgetxattr(source, defaultAclName, nullptr, 0);
    if (size < 0) {
        if (errno != ENODATA && !unsupported(errno))
            fail(sourcePath, errno);
        if (::fremovexattr(destination, defaultAclName) != 0 && errno != ENODATA && !unsupported(errno))
            fail(sourcePath, errno);
        return;
    }
    std::vector<char> value(std::size_t(size) + 64);
    const ssize_t got = ::fgetxattr(source, defaultAclName, value.data(), value.size());
    if (got < 0)
        fail(sourcePath, errno);
    if (::fsetxattr(destination, defaultAclName, value.data(), std::size_t(got), 0) != 0 && !unsupported(errno))
        fail(sourcePath, errno);
}

// Owner first (a change of owner clears set-id bits), then the mode, then
// the times last, since everything before changes them.
void Copier::ownerModeTimes(int destination, const struct stat& status, bool owned, const QByteArray& sourcePath)
{
    if (!owned && ::fchown(destination, status.st_uid, status.st_gid) != 0 && errno != EPERM)
        fail(sourcePath, errno);
    if (::fchmod(destination, status.st_mode & 07777) != 0)
        fail(sourcePath, errno);
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::futimens(destination, times) != 0)
        fail(sourcePath, errno);
}

void Copier::folder(int source, const struct stat& status, int destinationParent, const QByteArray& destinationName,
    const QByteArray& sourcePath)
{
    // 0700 while we fill it; the real mode comes last.
    if (::mkdirat(destinationParent, destinationName.constData(), 0700) != 0)
        fail(sourcePath, errno);
    made(destinationParent, destinationName);
    FileDescriptor destination(
        ::openat(destinationParent, destinationName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!destination)
        fail(sourcePath, errno);
    // Its group is the one its entries get, if not ours.
    struct stat here;
    if (::fstat(destination.get(), &here) != 0)
        fail(sourcePath, errno);
    FileDescriptor listing(::dup(source));
    DirectoryStream stream = DirectoryStream::fromDescriptor(listing);
    if (!stream)
        fail(sourcePath, errno);
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(stream.get());
        if (!entry) {
            if (errno != 0)
                fail(sourcePath, errno);
            break;
        }
        if (isDotOrDotDot(entry->d_name))
            continue;
        const QByteArray name(entry->d_name);
        const QByteArray childPath = sourcePath + '/' + name;
        // Files and folders are read from the open entry; anything else, or
        // a file system that does not tell, by name.
        const mode_t type = entry->d_type == DT_REG ? S_IFREG : entry->d_type == DT_DIR ? S_IFDIR : 0;
        const qsizetype base = relative.size();
        relative += '/' + name;
        item(source, name, type, nullptr, destination.get(), here.st_gid, name, childPath);
        relative.truncate(base);
    }
    acls(source, destination.get(), true, attributes(source, destination.get(), sourcePath), sourcePath);
    ownerModeTimes(destination.get(), status, here.st_uid == status.st_uid && here.st_gid == status.st_gid, sourcePath);
}

// Removes what the failed copy created. Folders get rwx for us first, since
// their copied mode may forbid removing their contents.
void removeCreated(int parent, const char* name)
{
    if (::unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    FileDescriptor folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return;
    ::fchmod(folder.get(), 0700);
    FileDescriptor listing(::dup(folder.get()));
    DirectoryStream stream = DirectoryStream::fromDescriptor(listing);
    if (stream) {
        while (dirent* entry = ::readdir(stream.get())) {
            if (!isDotOrDotDot(entry->d_name))
                removeCreated(folder.get(), entry->d_name);
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Whether the folder `destinationParent` lies inside (or is) the folder
// with the given status: a copy there would copy its own output.
bool insideOf(int destinationParent, const struct stat& folder)
{
    FileDescriptor current(::dup(destinationParent));
    while (current) {
        struct stat here;
        if (::fstat(current.get(), &here) != 0)
            return false;
        if (here.st_dev == folder.st_dev && here.st_ino == folder.st_ino)
            return true;
        FileDescriptor up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat above;
        if (!up || ::fstat(up.get(), &above) != 0 || (above.st_dev == here.st_dev && above.st_ino == here.st_ino))
            return false;
        current = std::move(up);
    }
    return false;
}

} // namespace

void copy(const QString& source, const QString& destination, const CancelToken& cancel, const CopyProgress& progress,
    const Tracking& tracking)
{
    cancel.check();
    const QByteArray sourcePath = Paths::encode(source);
    const auto [sourceParentPath, sourceName] = Paths::split(sourcePath);
    const auto [destinationParentPath, destinationName] = Paths::split(Paths::encode(destination));
    if (sourceName.isEmpty())
        throw SystemError(EINVAL, source);
    if (destinationName.isEmpty())
        throw SystemError(EINVAL, destination);
    FileDescriptor destinationParent = openFolder(destinationParentPath);
    if (!destinationParent)
        throw SystemError(errno, destination);
    struct stat existing;
    if (::fstatat(destinationParent.get(), destinationName.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        throw SystemError(EEXIST, destination);
    FileDescriptor sourceParent = openFolder(sourceParentPath);
    if (!sourceParent)
        throw SystemError(errno, source);
    copyAt(sourceParent.get(), sourceName, source, destinationParent.get(), destinationName, destination, cancel,
        progress, tracking);
}

void copyAt(int sourceParent, const QByteArray& sourceName, const QString& source, int destinationParent,
    const QByteArray& destinationName, const QString& destination, const CancelToken& cancel,
    const CopyProgress& progress, const Tracking& tracking)
{
    cancel.check();
    struct stat status;
    if (::fstatat(sourceParent, sourceName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError(errno, source);
    struct stat existing;
    if (::fstatat(destinationParent, destinationName.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        throw SystemError(EEXIST, destination);
    if (S_ISDIR(status.st_mode) && insideOf(destinationParent, status))
        throw SystemError(EINVAL, destination);

    struct stat parent;
    if (::fstat(destinationParent, &parent) != 0)
        throw SystemError(errno, destination);
    Copier copier{cancel, progress, tracking};
    copier.inheritsAcls = ::fgetxattr(destinationParent, defaultAclName, nullptr, 0) >= 0 || errno == ERANGE;
    copier.rootParent = destinationParent;
    copier.relative = destinationName;
    try {
        copier.item(sourceParent, sourceName, status.st_mode & S_IFMT, &status, destinationParent, parent.st_gid,
            destinationName, Paths::encode(source));
        copier.files.finish();
    } catch (...) {
        // No helper writes into what is removed.
        copier.files.stop();
        if (copier.rootCreated)
            removeCreated(destinationParent, destinationName.constData());
        throw;
    }
}

void copyAttributes(int source, int destination, const QString& sourcePath)
{
    struct stat status;
    if (::fstat(source, &status) != 0)
        throw SystemError(errno, sourcePath);
    const CancelToken cancel;
    const CopyProgress progress;
    const Tracking tracking;
    Copier copier{cancel, progress, tracking};
    const QByteArray path = Paths::encode(sourcePath);
    // Owner first (it clears set-id bits), the mode last, as in a copy.
    if (::fchown(destination, status.st_uid, status.st_gid) != 0 && errno != EPERM)
        throw SystemError(errno, sourcePath);
    copier.acls(source, destination, false, copier.attributes(source, destination, path), path);
    if (::fchmod(destination, status.st_mode & 07777) != 0)
        throw SystemError(errno, sourcePath);
}

} // namespace tarnwick::platform::CopyEngine
