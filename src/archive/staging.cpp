/*
 * Builds an extraction tree in a private folder inside the destination, then gives it its final
 * name with one rename on the same volume. StagingFolder holds open descriptors for the
 * destination and the staging root, and new items are made relative to these, one path piece at a
 * time. place() ends the object's use, since it closes the root that the other calls start from;
 * without it, the destructor removes the tree. SpaceGuard is separate: the writer asks expect()
 * before an entry and reports through wrote(), which measures the volume again from time to time.
 */
#include "archive/staging.h"

#include "archive/archivemember.h"
#include "platform/linkcontainment.h"
#include "platform/paths.h"
#include "platform/testhooks.h"
#include "platform/treewalk.h"
#include "shared/visiblename.h"

#include <QFile>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tarnwick::archive::detail {

using platform::FileDescriptor;
using platform::Paths::encode;
using platform::SystemError;

mode_t currentUmask()
{
    // umask(2) can only be read by setting it, which races with other
    // threads creating files; the kernel reports it here instead. A
    // sandboxed helper has no /proc: it is one thread there when it asks.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        // A /proc file reports size 0, so it is read whole, not to atEnd().
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The value is octal text: "Umask:\t0022" leaves "0022" after the six-character
                // label, which is 18 in decimal.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
        // The file was readable but gave no usable mask, so the common default is assumed rather
        // than touching the process-wide mask.
        return 022;
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

namespace {

QString joined(const QString& base, const QStringList& pieces)
{
    return pieces.isEmpty() ? base : base + QLatin1Char('/') + pieces.join(QLatin1Char('/'));
}

[[noreturn]] void throwThroughLink(const QString& piece)
{
    throw ArchiveFailure(QStringLiteral("Archive attempts to write through a link or file: ") + shared::visibleName(piece));
}

} // namespace

StagingFolder::StagingFolder(const QString& destination, const char* prefix)
    : m_destination(destination)
{
    m_destinationFd.reset(::open(encode(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_destinationFd)
        SystemError::throwErrno(destination);
    for (;;) {
        m_name = QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_path = destination + QLatin1Char('/') + m_name;
        // The intent is recorded before the folder is made, so there is no moment when the folder
        // exists without a record of it.
        m_intent = std::make_unique<platform::Intent>(
            platform::Json{{"kind", "copy"}, {"staging", platform::IntentJournal::pathValue(m_path)}}, false);
        if (::mkdirat(m_destinationFd.get(), encode(m_name).constData(), 0700) == 0)
            break;
        // errno is saved first because dropping the intent may change it.
        const int error = errno;
        m_intent.reset();
        // A name someone else made first is theirs; take another.
        if (error != EEXIST)
            throw SystemError(error, m_path);
    }
    // The name is opened again after mkdirat, so it could have been swapped in between. O_NOFOLLOW
    // and the type and owner checks on the open descriptor settle what was really opened, and
    // fchmod sets 0700 whatever the umask took away.
    m_root.reset(::openat(m_destinationFd.get(), encode(m_name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!m_root || ::fstat(m_root.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()
        || ::fchmod(m_root.get(), 0700) != 0) {
        const int error = errno ? errno : EPERM;
        m_root.reset();
        throw SystemError(error, m_path);
    }
}

StagingFolder::~StagingFolder()
{
    m_cached.reset();
    m_root.reset();
    // The intent is a member and so is destroyed only after this body, which keeps the record in
    // force while the tree is being removed. Exceptions are swallowed because a destructor must
    // not let one out.
    if (!m_placed) {
        try {
            platform::TreeWalk::removeTreeAt(m_destinationFd.get(), encode(m_name), m_path);
        } catch (const std::exception&) {
        }
    }
}

int StagingFolder::folder(const QStringList& pieces)
{
    if (pieces == m_cachedPieces && m_cached)
        return m_cached.get();
    qsizetype start = 0;
    int from = m_root.get();
    // With a/b cached, a request for a/b/c opens only c. The cached descriptor is merely borrowed
    // here and is replaced after the walk succeeds, so a failure halfway leaves the cache as it
    // was.
    if (m_cached && m_cachedPieces.size() < pieces.size() && pieces.mid(0, m_cachedPieces.size()) == m_cachedPieces) {
        start = m_cachedPieces.size();
        from = m_cached.get();
    }
    FileDescriptor current;
    for (qsizetype i = start; i < pieces.size(); ++i) {
        const int at = current ? current.get() : from;
        const QByteArray name = encode(pieces.at(i));
        int fd = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // EEXIST is accepted because someone may have made the name since the first open; the
            // second open then decides whether it is a real folder.
            if (::mkdirat(at, name.constData(), 0700) != 0 && errno != EEXIST)
                SystemError::throwErrno(joined(m_path, pieces.mid(0, i + 1)));
            fd = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0 && (errno == ENOTDIR || errno == ELOOP))
            throwThroughLink(pieces.at(i));
        if (fd < 0)
            SystemError::throwErrno(joined(m_path, pieces.mid(0, i + 1)));
        current.reset(fd);
    }
    // An empty piece list opens nothing in the loop. The descriptor is duplicated so that the
    // cache owns its own copy and replacing it later does not close m_root.
    if (!current) {
        // The root itself, or the cached folder once more.
        current.reset(::fcntl(from, F_DUPFD_CLOEXEC, 0));
        if (!current)
            SystemError::throwErrno(joined(m_path, pieces));
    }
    m_cached = std::move(current);
    m_cachedPieces = pieces;
    return m_cached.get();
}

std::optional<mode_t> StagingFolder::typeOf(const QStringList& pieces)
{
    return platform::LinkContainment::typeAt(m_root.get(), pieces);
}

bool StagingFolder::staysInside(const QStringList& linkFolder, const QString& target)
{
    return platform::LinkContainment::staysInside(m_root.get(), linkFolder, target, false);
}

bool StagingFolder::makeSymlink(const QStringList& pieces, const QString& target)
{
    // The target is checked before folder() runs, so a refused link leaves no new parent folders
    // behind. `pieces` must not be empty, as its last piece becomes the link's name.
    const QStringList parent = pieces.mid(0, pieces.size() - 1);
    if (!staysInside(parent, target))
        return false;
    if (::symlinkat(encode(target).constData(), folder(parent), encode(pieces.last()).constData()) != 0)
        SystemError::throwErrno(joined(m_path, pieces));
    return true;
}

storage::OperationReport StagingFolder::place(const QString& name)
{
    m_cached.reset();
    QString candidate = name;
    // The suffix is added to `name`, not to the last candidate: "docs", "docs (2)", "docs (3)".
    // The lookup only skips names known to be taken; RENAME_NOREPLACE decides, and EEXIST from it
    // moves on to the next number.
    for (int n = 2;; ++n) {
        struct stat status {};
        const QByteArray target = encode(candidate);
        if (::fstatat(m_destinationFd.get(), target.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            platform::TestHooks::reach("archive.place");
            if (::renameat2(m_destinationFd.get(), encode(m_name).constData(), m_destinationFd.get(), target.constData(),
                    RENAME_NOREPLACE)
                == 0)
                break;
            if (errno != EEXIST)
                SystemError::throwErrno(m_destination + QLatin1Char('/') + candidate);
        }
        candidate = name + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    }
    // Set right after the rename, so that an exception in the steps below cannot make the
    // destructor try to remove the placed result.
    m_placed = true;
    m_root.reset();
    m_intent.reset();
    const QString result = m_destination + QLatin1Char('/') + candidate;
    storage::OperationReport report;
    report.completed.push_back(platform::Paths::fileUrl(result));
    report.undo.push_back(
        storage::UndoStep::trash(platform::Paths::fileUrl(result), storage::FileIdentity::ofPath(result)));
    return report;
}

SpaceGuard::SpaceGuard(int folderFd)
    : m_fd(folderFd)
{
    probe();
}

std::int64_t SpaceGuard::reserveFor(std::int64_t volumeBytes)
{
    constexpr std::int64_t floor = 16ll << 20;
    constexpr std::int64_t ceiling = 1ll << 30;
    // A twentieth of the volume, held between the two bounds: 200 MiB gives 10 MiB, raised to 16
    // MiB; 10 GiB gives 512 MiB; 100 GiB gives 5 GiB, cut to 1 GiB.
    return std::max(floor, std::min(ceiling, volumeBytes / 20));
}

void SpaceGuard::probe(std::int64_t unwritten)
{
    struct statvfs volume {};
    if (::fstatvfs(m_fd, &volume) != 0)
        SystemError::throwErrno();
    m_available = std::int64_t(volume.f_bavail) * std::int64_t(volume.f_frsize);
    m_reserve = reserveFor(std::int64_t(volume.f_blocks) * std::int64_t(volume.f_frsize));
    // The fresh figure does not yet reflect unwritten bytes, so they start the new count as
    // already spent.
    m_sinceProbe = unwritten;
    if (m_available < m_reserve)
        failNoSpace();
}

void SpaceGuard::expect(std::int64_t bytes)
{
    // Subtracting on this side keeps a huge declared size from overflowing a sum. An exact fit
    // passes, and nothing is set aside: only wrote() moves the count.
    if (bytes > m_available - m_sinceProbe - m_reserve)
        failNoSpace();
}

void SpaceGuard::wrote(std::int64_t bytes, std::int64_t unwritten)
{
    m_sinceProbe += bytes;
    // Unwritten bytes carried over from the last probe must not trigger another. With 70 MiB
    // counted and 10 MiB unwritten, 60 MiB is below the limit; at 80 MiB counted it probes and the
    // count restarts at 10 MiB.
    if (m_sinceProbe - unwritten >= (64ll << 20))
        probe(unwritten);
}

void failNoSpace()
{
    throw ArchiveFailure(QStringLiteral("Not enough free space to finish extraction."));
}

bool isSelected(const QString& path, const QSet<QString>& selected)
{
    if (selected.isEmpty())
        return true;
    for (const QString& s : selected) {
        // The added slash keeps the match on whole pieces: "docs" takes "docs/a" but not
        // "docs2/a".
        if (path == s || path.startsWith(s.endsWith(QLatin1Char('/')) ? s : s + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace tarnwick::archive::detail
