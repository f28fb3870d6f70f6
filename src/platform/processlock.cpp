/*
 * Tells folders of running processes from those left behind. Each process holds a flock on a file
 * of its own in the parent folder, and mark() writes that file's name into a folder it claims.
 * abandoned() reads the name back and tests the lock, which the kernel drops when the process
 * ends, even in a crash. removeStaleLocks() clears lock files that nobody holds.
 */
#include "platform/processlock.h"

#include "platform/error.h"
#include "platform/fd.h"

#include <QUuid>

#include <map>
#include <mutex>
#include <vector>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform::ProcessLock {

namespace {

constexpr char marker[] = ".Tarnwick-owner";
constexpr char lockPrefix[] = ".Tarnwick-owner-";
constexpr char unfinished[] = ".new";

// This process's lock file in `parent`. Made under a temporary name and
// locked before it gets its final one, so that no sweep ever sees it
// unlocked.
QByteArray ownLock(int parent, const QString& parentPath)
{
    // One per folder (tests point the cache elsewhere), made again should
    // the folder have been emptied by hand.
    static std::mutex mutex;
    // Keyed by device and inode, so one folder reached by two paths still gets one lock file.
    static std::map<std::pair<dev_t, ino_t>, QByteArray> names;
    struct stat status {};
    if (::fstat(parent, &status) != 0)
        SystemError::throwErrno(parentPath);
    const std::lock_guard lock(mutex);
    QByteArray& name = names[{status.st_dev, status.st_ino}];
    if (!name.isEmpty() && ::faccessat(parent, name.constData(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
        return name;
    const QByteArray final = lockPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    const QByteArray temporary = final + unfinished;
    FileDescriptor fd(
        ::openat(parent, temporary.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The order matters: the flock belongs to the open file and not to its name, so it survives
    // the rename and the final name appears already locked.
    if (!fd || ::flock(fd.get(), LOCK_EX) != 0 || ::renameat(parent, temporary.constData(), parent, final.constData()) != 0)
        SystemError::throwErrno(parentPath);
    // Held, never closed, for as long as the process lives.
    fd.release();
    // Set only after the rename, so a failed attempt is never remembered as this process's lock.
    name = final;
    return name;
}

bool held(int parent, const QByteArray& lock)
{
    // The name may come from a marker's content, so anything that isn't a plain lock name in this
    // folder counts as not held.
    if (!lock.startsWith(lockPrefix) || lock.contains('/'))
        return false;
    FileDescriptor fd(::openat(parent, lock.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A fresh open conflicts even with a lock of this same process, so our own files read as held.
    // If the lock is obtained instead, closing fd gives it back.
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

} // namespace

void mark(int parent, int folder, const QString& parentPath)
{
    const QByteArray lock = ownLock(parent, parentPath);
    // O_EXCL makes marking a folder a second time fail.
    FileDescriptor file(::openat(folder, marker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file || ::write(file.get(), lock.constData(), std::size_t(lock.size())) != lock.size())
        SystemError::throwErrno(parentPath);
}

bool abandoned(int parent, const QByteArray& name)
{
    FileDescriptor entry(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    FileDescriptor file(entry ? ::openat(entry.get(), marker, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
    // A folder without a marker isn't known to be ours and is never reported as abandoned.
    if (!file)
        return false;
    // A lock name is 52 bytes: 16 of prefix and 36 of UUID.
    char bytes[128];
    const ssize_t got = ::read(file.get(), bytes, sizeof bytes);
    // An empty marker may be one that mark() has created but not yet written, so it doesn't count
    // as abandoned.
    return got > 0 && !held(parent, QByteArray(bytes, int(got)));
}

void removeStaleLocks(int parent) noexcept
{
    // Names are gathered first, so nothing is unlinked while the folder is being read.
    std::vector<QByteArray> names;
    {
        // The stream closes its descriptor, so it gets a copy and the caller's stays open. The
        // copy shares the read position, hence the rewind.
        FileDescriptor listed(::dup(parent));
        DirectoryStream stream(listed ? ::fdopendir(listed.get()) : nullptr);
        if (!stream)
            return;
        listed.release();
        ::rewinddir(stream.get());
        while (const dirent* entry = ::readdir(stream.get()))
            names.emplace_back(entry->d_name);
    }
    // Unfinished names are left alone, as their maker may not have locked them yet.
    for (const QByteArray& name : names)
        if (name.startsWith(lockPrefix) && !name.endsWith(unfinished) && !held(parent, name))
            ::unlinkat(parent, name.constData(), 0);
}

} // namespace tarnwick::platform::ProcessLock
