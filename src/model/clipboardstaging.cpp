/*
 * Keeps staged clipboard content in UUID-named folders under one private cache root and removes
 * those no longer needed. A Filling makes a folder and writes a marker into it naming this
 * process's lock file; unless finish() is called, its destructor discards the folder. The sweep,
 * cleanExpired(), spares what the pasteboard points into, then deletes folders whose owner holds
 * no lock or that have outlived the lifetime. The held flock is how one process tells that another
 * still runs.
 */
#include "model/clipboardstaging.h"

#include "platform/appfolders.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "platform/treewalk.h"

#include <QUuid>

#include <algorithm>
#include <map>
#include <mutex>
#include <sys/file.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::model::ClipboardStaging {

namespace {

using platform::FileDescriptor;

// Opens the root without following a link, making it when missing, and
// insists that it is our own private folder.
FileDescriptor openRoot(bool make)
{
    const QString path = root();
    if (make && !platform::AppFolders::ensurePrivateFolder(platform::AppFolders::caches()))
        throw platform::SystemError(errno, platform::AppFolders::caches());
    const QByteArray bytes = platform::Paths::encode(path);
    if (make && ::mkdir(bytes.constData(), 0700) != 0 && errno != EEXIST)
        platform::SystemError::throwErrno(path);
    FileDescriptor fd(::open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        platform::SystemError::throwErrno(path);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        platform::SystemError::throwErrno(path);
    if (status.st_uid != ::geteuid())
        throw platform::Error(QStringLiteral("The clipboard staging folder belongs to another user: ") + path);
    // 0755 & 077 leaves 055, so the mode is tightened to 0700; a folder already at 0700 gives 0
    // and is not touched.
    if ((status.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
        platform::SystemError::throwErrno(path);
    return fd;
}

constexpr char ownerMarker[] = ".Tarnwick-owner";
constexpr char ownerPrefix[] = ".Tarnwick-owner-";

// This process's lock file in the root, held for the process's life: a
// folder whose marker names a lock file nobody holds belongs to no running
// process. Made under a temporary name and locked before it gets its final
// one, so that no sweep ever sees it unlocked.
QByteArray ownerName(int root)
{
    // One per root (tests point the cache elsewhere), made again should the
    // root have been emptied by hand.
    static std::mutex mutex;
    static std::map<std::pair<dev_t, ino_t>, QByteArray> names;
    struct stat status {};
    if (::fstat(root, &status) != 0)
        platform::SystemError::throwErrno(ClipboardStaging::root());
    const std::lock_guard lock(mutex);
    QByteArray& name = names[{status.st_dev, status.st_ino}];
    // The map lookup inserts an empty name for a new root. A name whose file has vanished is
    // replaced too, as no sweep could find its lock any more.
    if (!name.isEmpty() && ::faccessat(root, name.constData(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
        return name;
    const QByteArray final = ownerPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    const QByteArray temporary = final + ".new";
    FileDescriptor fd(::openat(root, temporary.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX) != 0 || ::renameat(root, temporary.constData(), root, final.constData()) != 0)
        platform::SystemError::throwErrno(ClipboardStaging::root());
    // Held, never closed, for as long as the process lives.
    fd.release();
    name = final;
    return name;
}

bool ownerAlive(int root, const QByteArray& owner)
{
    // The text may come from a marker on disk, so it needs our prefix and no slash before it is
    // opened; the lookup thus stays inside the root.
    if (!owner.startsWith(ownerPrefix) || owner.contains('/'))
        return false;
    FileDescriptor lock(::openat(root, owner.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A refused lock means a live holder, even in our own process, since flock belongs to the open
    // file and this is a second opening. A lock obtained here means the owner is gone, and is
    // dropped on return.
    return lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The owner a folder's marker names; empty without a marker.
QByteArray ownerOf(int root, const QByteArray& name)
{
    FileDescriptor entry(::openat(root, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    FileDescriptor marker(entry ? ::openat(entry.get(), ownerMarker, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
    if (!marker)
        return {};
    // A full owner name takes 52 bytes, 16 for the prefix and 36 for the UUID, so it fits with
    // room to spare.
    char bytes[128];
    const ssize_t got = ::read(marker.get(), bytes, sizeof bytes);
    return got > 0 ? QByteArray(bytes, int(got)) : QByteArray();
}

bool isUuidName(const QString& name)
{
    return name.size() == 36 && !QUuid::fromString(name).isNull();
}

} // namespace

QString root()
{
    return platform::AppFolders::caches() + QStringLiteral("/Clipboard");
}

bool contains(const QString& path)
{
    const QString trimmed = platform::Paths::trimmed(path);
    // The slash keeps out the root itself and a neighbour such as "Clipboard2".
    return trimmed.startsWith(root() + QLatin1Char('/'));
}

QUrl create()
{
    const FileDescriptor folder = openRoot(true);
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray bytes = name.toLatin1();
    const QString path = root() + QLatin1Char('/') + name;
    if (::mkdirat(folder.get(), bytes.constData(), 0700) != 0)
        platform::SystemError::throwErrno(path);
    // The mask may have taken bits away, never added any; make it exact.
    if (::fchmodat(folder.get(), bytes.constData(), 0700, 0) != 0) {
        // Saved first, since unlinkat may overwrite errno.
        const int code = errno;
        ::unlinkat(folder.get(), bytes.constData(), AT_REMOVEDIR);
        throw platform::SystemError(code, path);
    }
    return platform::Paths::fileUrl(path);
}

void cleanExpired(const std::vector<QUrl>& pasteboardUrls, const QDateTime& now)
{
    FileDescriptor folder;
    try {
        folder = openRoot(false);
    } catch (const std::exception&) {
        return;
    }
    const QString base = root();
    std::vector<QByteArray> names;
    {
        // The stream closes the duplicate it takes over, leaving `folder` open for the calls
        // below. Names are gathered before anything is deleted, so removals can't disturb the
        // listing.
        FileDescriptor listed(::dup(folder.get()));
        platform::DirectoryStream stream(listed ? ::fdopendir(listed.get()) : nullptr);
        if (!stream)
            return;
        listed.release();
        while (const dirent* entry = ::readdir(stream.get()))
            names.emplace_back(entry->d_name);
    }
    // With now at 5,000 ms and a lifetime of 2,000 ms the limit would be 3,000 ms, or
    // 3,000,000,000 ns; a folder born then or later stays.
    const std::int64_t limitNs
        = (now.toMSecsSinceEpoch() - std::chrono::milliseconds(lifetime).count()) * std::int64_t(1000000);
    // Lock files without a holder go first; folders naming them are still recognised below, as
    // ownerAlive() is false for a missing file. A ".new" file is left alone because its maker may
    // not have locked it yet.
    for (const QByteArray& name : names)
        if (name.startsWith(ownerPrefix) && !name.endsWith(".new") && !ownerAlive(folder.get(), name))
            ::unlinkat(folder.get(), name.constData(), 0);
    for (const QByteArray& name : names) {
        const QString text = QString::fromLatin1(name);
        if (!isUuidName(text))
            continue;
        const QString path = base + QLatin1Char('/') + text;
        const bool held = std::any_of(pasteboardUrls.begin(), pasteboardUrls.end(), [&](const QUrl& url) {
            return url.isLocalFile()
                && platform::Paths::trimmed(platform::Paths::localPath(url)).startsWith(path + QLatin1Char('/'));
        });
        if (held)
            continue;
        try {
            // Its process is gone: nothing will paste it any more.
            const QByteArray owner = ownerOf(folder.get(), name);
            // An empty owner, as between create() and the writing of the marker, leaves the
            // decision to the age rule.
            if (!owner.isEmpty() && !ownerAlive(folder.get(), owner)) {
                platform::TreeWalk::removeTreeAt(folder.get(), name, path);
                continue;
            }
            const auto status = platform::fileStatusAt(folder.get(), name, platform::FollowLinks::no, path);
            // Without a birth time the age is unknown, so the folder is kept.
            if (!status.birthNs || *status.birthNs >= limitNs)
                continue;
            platform::TreeWalk::removeTreeAt(folder.get(), name, path);
        } catch (const std::exception&) {
            // Left for the next sweep.
        }
    }
}

Filling::Filling()
    : m_url(create())
{
    // A constructor that throws gets no destructor call, so the folder just made must be discarded
    // here.
    try {
        const FileDescriptor root = openRoot(false);
        // The lock is held before the marker names it; the other way round, a sweep could take the
        // new folder for abandoned.
        const QByteArray owner = ownerName(root.get());
        const QByteArray bytes = platform::Paths::encode(path());
        FileDescriptor folder(::open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        FileDescriptor marker(
            folder ? ::openat(folder.get(), ownerMarker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                   : -1);
        if (!marker || ::write(marker.get(), owner.constData(), std::size_t(owner.size())) != owner.size())
            platform::SystemError::throwErrno(path());
    } catch (...) {
        discard(m_url);
        throw;
    }
}

Filling::~Filling()
{
    if (!m_finished)
        discard(m_url);
}

QString Filling::path() const
{
    return platform::Paths::localPath(m_url);
}

void Filling::finish()
{
    m_finished = true;
}

void discard(const QUrl& folder)
{
    const QString path = platform::Paths::trimmed(platform::Paths::localPath(folder));
    // Guards the recursive removal: a URL outside the root, or the root itself, is ignored. Errors
    // are swallowed below because the destructor of Filling calls this, and a throw from there
    // would end the process.
    if (!contains(path))
        return;
    try {
        platform::TreeWalk::removeTree(path);
    } catch (const std::exception&) {
    }
}

} // namespace tarnwick::model::ClipboardStaging
