/*
 * Works out where a link's target would lead without letting the kernel follow any link itself.
 * The walk keeps two lists: the pieces already reached below the root, and the pieces still to go.
 * typeAt() looks at each newly reached entry, and when that is a link its content is put in front
 * of what is left to walk.
 */
#include "platform/linkcontainment.h"

#include "platform/fd.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform::LinkContainment {

std::optional<mode_t> typeAt(int rootFd, const QStringList& pieces)
{
    if (pieces.isEmpty())
        return S_IFDIR;
    FileDescriptor current;
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        // The new descriptor is opened relative to the old one before reset() closes that. A link
        // in the middle fails to open as a folder here, which ends in nullopt.
        current.reset(::openat(current ? current.get() : rootFd, Paths::encode(pieces.at(i)).constData(),
            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!current)
            return std::nullopt;
    }
    struct stat status { };
    if (::fstatat(
            current ? current.get() : rootFd, Paths::encode(pieces.last()).constData(), &status, AT_SYMLINK_NOFOLLOW)
        != 0)
        return std::nullopt;
    return status.st_mode & S_IFMT;
}

bool staysInside(int rootFd, const QStringList& linkFolder, const QString& target, bool rootIsInside)
{
    if (target.startsWith(QLatin1Char('/')))
        return false;
    QStringList reached = linkFolder;
    QStringList rest = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int links = 0;
    while (!rest.isEmpty()) {
        const QString piece = rest.takeFirst();
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            // A ".." at the root would climb out, even if later pieces led back in.
            if (reached.isEmpty())
                return false;
            reached.removeLast();
            continue;
        }
        reached.append(piece);
        // An entry that doesn't exist gives nullopt and is walked as a plain name, so a target may
        // name something not there yet.
        if (typeAt(rootFd, reached) != mode_t(S_IFLNK))
            continue;
        // A link on the way: its content decides where the walk goes.
        if (++links > 40)
            return false;
        QStringList parent = reached.mid(0, reached.size() - 1);
        FileDescriptor folderFd(
            ::openat(rootFd, parent.isEmpty() ? "." : Paths::encode(parent.join(QLatin1Char('/'))).constData(),
                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folderFd)
            return false;
        char buffer[4097];
        const ssize_t length
            = ::readlinkat(folderFd.get(), Paths::encode(piece).constData(), buffer, sizeof buffer - 1);
        // A content that fills all 4096 usable bytes may have been cut short, so it is refused
        // rather than followed in part.
        if (length < 0 || length >= ssize_t(sizeof buffer - 1))
            return false;
        const QString content = Paths::decode(QByteArray(buffer, length));
        if (content.startsWith(QLatin1Char('/')))
            return false;
        reached = parent;
        // With a/l pointing to "../b" and "c" still to go, reached falls back to a and rest
        // becomes "..", "b", "c", which ends at b/c.
        rest = content.split(QLatin1Char('/'), Qt::SkipEmptyParts) + rest;
    }
    return rootIsInside || !reached.isEmpty();
}

} // namespace tarnwick::platform::LinkContainment
