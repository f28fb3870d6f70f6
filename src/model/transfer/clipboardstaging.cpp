/*
 * Makes, sweeps and deletes the per-request folders under the staging root. Creation opens the
 * root as a descriptor whose owner and mode are checked, then makes the new folder relative to
 * that descriptor, so that the folder written to is the one that was checked. A Filling owns one
 * such folder: it creates it, marks it with the process lock, and deletes it on destruction unless
 * finish() came first. The sweep opens the root through the same checks without making it, and
 * asks whether the pasteboard needs a folder before it looks at lock or age.
 */
#include "model/transfer/clipboardstaging.h"

#include "platform/appfolders.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "platform/processlock.h"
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
    // The parent has to exist first: mkdir below makes one level only, and takes an existing root
    // (EEXIST) as success.
    if (make && !platform::AppFolders::ensurePrivateFolder(platform::AppFolders::caches()))
        throw platform::SystemError(errno, platform::AppFolders::caches());
    const QByteArray bytes = platform::Paths::encode(path);
    if (make && ::mkdir(bytes.constData(), 0700) != 0 && errno != EEXIST)
        platform::SystemError::throwErrno(path);
    FileDescriptor fd(::open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        platform::SystemError::throwErrno(path);
    // The checks read the open descriptor, not the path, so they still describe the right folder
    // if the path is swapped meanwhile.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        platform::SystemError::throwErrno(path);
    if (status.st_uid != ::geteuid())
        throw platform::Error(QStringLiteral("The clipboard staging folder belongs to another user: ") + path);
    // 077 selects the bits of group and others: 0755 leaves 055 and is reset to 0700, while 0700
    // leaves 0 and needs no call.
    if ((status.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
        platform::SystemError::throwErrno(path);
    return fd;
}

bool isUuidName(const QString& name)
{
    // The length admits just the form without braces, since QUuid also parses the 38-character one
    // with them. The all-zero UUID is refused as null.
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
    // The added slash keeps out the root itself and neighbours that merely share its beginning,
    // such as "Clipboard2".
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
        // Saved first, because unlinkat may overwrite errno before the exception is built.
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
        // A root that is missing or refused leaves nothing to sweep, so the error ends the call
        // quietly.
        folder = openRoot(false);
    } catch (const std::exception&) {
        return;
    }
    const QString base = root();
    // All names are gathered before anything is removed, so that deleting does not disturb the
    // directory being read.
    std::vector<QByteArray> names;
    {
        // fdopendir takes over the descriptor it is given, so it gets a duplicate; the original is
        // still needed for the calls relative to the root below.
        FileDescriptor listed(::dup(folder.get()));
        platform::DirectoryStream stream(listed ? ::fdopendir(listed.get()) : nullptr);
        if (!stream)
            return;
        // Given up only once the stream exists: until then this object must close the duplicate on
        // failure.
        listed.release();
        while (const dirent* entry = ::readdir(stream.get()))
            names.emplace_back(entry->d_name);
    }
    // Milliseconds less the lifetime, then nanoseconds: a now of 1,700,000,000,000 ms gives
    // 1,699,395,200,000 ms, times 1,000,000. Present-day values fit in 64 bits.
    const std::int64_t limitNs
        = (now.toMSecsSinceEpoch() - std::chrono::milliseconds(lifetime).count()) * std::int64_t(1000000);
    platform::ProcessLock::removeStaleLocks(folder.get());
    for (const QByteArray& name : names) {
        const QString text = QString::fromLatin1(name);
        if (!isUuidName(text))
            continue;
        const QString path = base + QLatin1Char('/') + text;
        // A URL counts when it lies below the folder; one naming the folder itself does not hold
        // it.
        const bool held = std::any_of(pasteboardUrls.begin(), pasteboardUrls.end(), [&](const QUrl& url) {
            return url.isLocalFile()
                && platform::Paths::trimmed(platform::Paths::localPath(url)).startsWith(path + QLatin1Char('/'));
        });
        // Tested before the lock, so that a folder left by a dead process can still be pasted
        // from.
        if (held)
            continue;
        try {
            // Its process is gone: nothing will paste it any more.
            if (platform::ProcessLock::abandoned(folder.get(), name)) {
                platform::TreeWalk::removeTreeAt(folder.get(), name, path);
                continue;
            }
            const auto status = platform::fileStatusAt(folder.get(), name, platform::FollowLinks::no, path);
            // Without a known birth time the age cannot be judged and the folder stays, as does
            // one born exactly at the limit.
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
    try {
        const FileDescriptor root = openRoot(false);
        FileDescriptor folder(
            ::open(platform::Paths::encode(path()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder)
            platform::SystemError::throwErrno(path());
        platform::ProcessLock::mark(root.get(), folder.get(), ClipboardStaging::root());
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the folder made
        // by create() must be removed here.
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
    // Guards the recursive removal: a path outside the root is ignored, whoever passes it.
    if (!contains(path))
        return;
    try {
        platform::TreeWalk::removeTree(path);
    } catch (const std::exception&) {
    }
}

} // namespace tarnwick::model::ClipboardStaging
