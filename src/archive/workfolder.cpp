/*
 * Makes private folders under a checked parent, removes them again and clears up after processes
 * that died. The constructor opens the parent once, makes the new folder relative to that
 * descriptor and marks it with ProcessLock; sweep later asks ProcessLock whether a folder was
 * abandoned. The destructor, the constructor's failure paths and sweep delete through
 * removeFolder, which calls openUpTree first so that closed folders can be entered. After release
 * the destructor leaves the folder alone.
 */
#include "archive/workfolder.h"

#include "archive/archivemember.h"
#include "platform/appfolders.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/processlock.h"
#include "platform/treewalk.h"

#include <QDir>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::archive {

using platform::FileDescriptor;
using platform::Paths::encode;
using platform::SystemError;

namespace {

// A folder we made or use for private work: a real folder (no link), ours,
// closed to group and others.
bool isPrivate(const struct stat& status)
{
    // Rejects a link only if the status was taken without following it, as the callers here do.
    // Mode 0700 passes; 0750 leaves 050 under the mask and fails.
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

} // namespace

QString WorkFolder::parentFolder(Place place)
{
    if (place == Place::disk)
        return platform::AppFolders::caches();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct statfs volume {};
    // An unset variable is an empty array and fails the first test, so statfs sees only absolute
    // paths. The empty result makes the constructor throw and sweep return at once.
    if (!runtime.startsWith('/') || ::statfs(runtime.constData(), &volume) != 0
        || (volume.f_type != TMPFS_MAGIC && volume.f_type != RAMFS_MAGIC))
        return {};
    return platform::Paths::decode(runtime) + QStringLiteral("/Tarnwick");
}

WorkFolder::WorkFolder(const char* prefix, Place place)
{
    const QString parent = parentFolder(place);
    if (parent.isEmpty())
        throw ArchiveFailure(QStringLiteral("A password-protected archive is decrypted only in memory, and this "
                                            "session has no private folder in memory. Nothing was decrypted."));
    platform::AppFolders::ensurePrivateFolder(parent);
    FileDescriptor parentFd(::open(encode(parent).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!parentFd || ::fstat(parentFd.get(), &status) != 0)
        SystemError::throwErrno(parent);
    // Tested on the open descriptor, which mkdirat uses below, so that the folder checked is the
    // folder used even if the path is changed in between.
    if (!isPrivate(status))
        throw SystemError(EPERM, parent);
    for (;;) {
        const QString name = QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // Creates or fails, so an entry that already has this name is not taken over; the loop
        // then tries a new UUID.
        if (::mkdirat(parentFd.get(), encode(name).constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            SystemError::throwErrno(parent + QLatin1Char('/') + name);
        }
        m_path = parent + QLatin1Char('/') + name;
        FileDescriptor folder(
            ::openat(parentFd.get(), encode(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A umask may have taken the owner's bits; the mode is set, not hoped for.
        if (!folder || ::fchmod(folder.get(), 0700) != 0 || ::fstat(folder.get(), &status) != 0
            || !isPrivate(status)) {
            // Kept before removeFolder, whose system calls may change errno. The removal is done
            // by hand here and below because the destructor does not run when a constructor
            // throws.
            const int error = errno ? errno : EPERM;
            removeFolder(m_path);
            throw SystemError(error, m_path);
        }
        try {
            platform::ProcessLock::mark(parentFd.get(), folder.get(), parent);
        } catch (...) {
            removeFolder(m_path);
            throw;
        }
        return;
    }
}

WorkFolder::~WorkFolder()
{
    if (!m_released)
        removeFolder(m_path);
}

QString WorkFolder::release()
{
    m_released = true;
    return m_path;
}

void WorkFolder::removeFolder(const QString& path) noexcept
{
    if (path.isEmpty())
        return;
    try {
        struct stat status {};
        if (::lstat(encode(path).constData(), &status) != 0)
            return;
        // lstat did not follow a link, so a link goes straight to the removal. The folder itself
        // is opened here because openUpTree treats only what lies below its root.
        if (S_ISDIR(status.st_mode)) {
            ::chmod(encode(path).constData(), 0700);
            try {
                openUpTree(path);
            } catch (const std::exception&) {
                // Whatever stays closed makes the removal below report it.
            }
        }
        platform::TreeWalk::removeTree(path);
    } catch (const std::exception&) {
    }
}

void WorkFolder::sweepAbandoned() noexcept
{
    sweep(parentFolder(Place::disk));
    sweep(parentFolder(Place::memory));
}

void WorkFolder::sweep(const QString& parent) noexcept
{
    if (parent.isEmpty())
        return;
    FileDescriptor parentFd(::open(encode(parent).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!parentFd || ::fstat(parentFd.get(), &status) != 0 || !isPrivate(status))
        return;
    platform::ProcessLock::removeStaleLocks(parentFd.get());
    const QStringList names = QDir(parent).entryList({QLatin1String(editPrefix) + QLatin1Char('*'),
                                                         QLatin1String(previewPrefix) + QLatin1Char('*'),
                                                         QLatin1String(extractionPrefix) + QLatin1Char('*')},
        QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        const QByteArray bytes = encode(name);
        if (::fstatat(parentFd.get(), bytes.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && isPrivate(status)
            && platform::ProcessLock::abandoned(parentFd.get(), bytes))
            removeFolder(parent + QLatin1Char('/') + name);
    }
}

std::map<QString, std::uint16_t> openUpTree(const QString& root)
{
    std::map<QString, std::uint16_t> modes;
    // The length to cut from an entry's path, plus one for the slash: with root "/c/w" the entry
    // "/c/w/a/b" loses 5 bytes and is keyed "a/b".
    const QByteArray rootBytes = encode(platform::Paths::trimmed(root));
    platform::TreeWalk::walk(
        platform::Paths::trimmed(root),
        [&](const platform::TreeWalk::Entry& entry) {
            const mode_t mode = entry.status.st_mode;
            modes[platform::Paths::decode(entry.path.mid(rootBytes.size() + 1))] = std::uint16_t(mode & 0777);
            // fchmodat below follows links, so without this a link would change the mode of its
            // target, even one outside the tree.
            if (S_ISLNK(mode))
                return platform::TreeWalk::Action::proceed;
            // Before the walk enters a folder, so that it can.
            const mode_t wanted = (mode & 07777) | S_IRUSR | S_IWUSR | (S_ISDIR(mode) ? S_IXUSR : 0);
            // A file of 0444 becomes 0644 and a folder of 0500 becomes 0700; special bits such as
            // setuid stay. The map already holds the old bits.
            if (wanted != (mode & 07777) && ::fchmodat(entry.folderFd, entry.name.constData(), wanted, 0) != 0)
                SystemError::throwErrno(platform::Paths::decode(entry.path));
            return platform::TreeWalk::Action::proceed;
        },
        {});
    return modes;
}

} // namespace tarnwick::archive
