/*
 * Turns file URLs into cleaned absolute paths and back, checks and composes names, and words the
 * error lines of the storage operations. An operation passes its URLs through requireLocalPath
 * first, and the other helpers work on the plain paths that result. Nothing is kept between calls.
 * System calls that fail throw, except in the existence and sameness tests, which answer no, and
 * in the removal of staging entries, which stays silent.
 */
#include "storage/storagepaths.h"

#include "platform/paths.h"

#include "platform/error.h"
#include "platform/filestatus.h"
#include "platform/treewalk.h"
#include "shared/nativelocalization.h"
#include "shared/visiblename.h"
#include "storage/processservice.h"
#include "storage/storagerecords.h"

#include <QDir>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>

namespace tarnwick::storage::detail {

QString notLocalMessage()
{
    return QStringLiteral("Only local files and folders can be changed here.");
}

QString userMessage(const std::exception& error)
{
    return shared::NativeLocalization::text(platform::describe(error));
}

QString errorLine(const QString& name, const std::exception& error)
{
    return shared::visibleName(name) + QStringLiteral(": ") + userMessage(error);
}

QString errorLine(const QString& name, const QString& englishMessage)
{
    return shared::visibleName(name) + QStringLiteral(": ") + shared::NativeLocalization::text(englishMessage);
}

std::optional<QString> localPath(const QUrl& url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("file"))
        return std::nullopt;
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
        return std::nullopt;
    // Percent-decoded to bytes, so that a name that is not UTF-8 keeps them.
    const QString path = platform::Paths::urlPath(url);
    // System calls stop at a NUL, so a path with one inside would act on the shorter path before
    // it.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return std::nullopt;
    // Works on the text alone: "/a/./b/../c/" becomes "/a/c", even where "b" is a link to
    // elsewhere.
    return QDir::cleanPath(path);
}

QString requireLocalPath(const QUrl& url)
{
    if (auto path = localPath(url))
        return *path;
    throw CommandFailure(notLocalMessage());
}

QUrl fileUrl(const QString& path)
{
    return platform::Paths::fileUrl(path);
}

QString lastComponent(const QString& path)
{
    return platform::Paths::lastComponent(path);
}

QString lastComponent(const QUrl& url)
{
    // A URL that is refused as not local still needs a name for its error line.
    if (auto path = localPath(url))
        return lastComponent(*path);
    return lastComponent(platform::Paths::urlPath(url));
}

QString parentPath(const QString& path)
{
    // "/a/b" gives "/a". For "/a" the slash is at 0, and the root is returned instead of an empty
    // text.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString childPath(const QString& folder, const QString& name)
{
    // Only the root ends in a slash after cleaning; without this case its child would be "//name".
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString freshUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString stagingName(const QString& purpose)
{
    // The leading dot hides the entry, and the fresh UUID keeps operations that run at once in one
    // folder apart.
    return QStringLiteral(".Tarnwick-%1-%2").arg(purpose, freshUuidText());
}

bool exists(const QString& path)
{
    return platform::tryFileStatus(path).has_value();
}

QString resolvedPath(const QString& path)
{
    return platform::Paths::canonical(path);
}

bool sameEntry(const QString& first, const QString& second)
{
    if (first == second)
        return true;
    if (lastComponent(first) != lastComponent(second))
        return false;
    // The same folder by identity: two stats, where resolving both paths
    // costs a look-up of every component, for every item of a move.
    const auto folder = platform::tryFileStatus(parentPath(first), platform::FollowLinks::yes);
    const auto other = folder ? platform::tryFileStatus(parentPath(second), platform::FollowLinks::yes) : std::nullopt;
    // An inode number is unique only within its file system, so the device must match too. A
    // folder that cannot be examined makes the answer no.
    return other && folder->device == other->device && folder->inode == other->inode;
}

void makeSymbolicLink(const QString& target, const QString& path)
{
    if (::symlink(platform::Paths::encode(target).constData(), platform::Paths::encode(path).constData()) != 0)
        platform::SystemError::throwErrno(path);
}

void removeStaging(const QString& path)
{
    // After a successful rename the staging name is already gone, and after an early failure it
    // was never made.
    if (!exists(path))
        return;
    try {
        platform::TreeWalk::removeTree(path);
    } catch (const std::exception&) {
        // A staging entry that cannot be removed is left for the user; the
        // operation's own outcome matters more.
    }
}

void checkName(const QString& name, NameRule rule)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0)))
        throw StorageError::invalidName();
    // An existing item may be called "a:b"; undo must be able to give that name back, though a
    // user may not type it.
    if (rule == NameRule::recorded)
        return;
    if (name.trimmed().isEmpty() || name.contains(QLatin1Char(':')))
        throw StorageError::invalidName();
}

} // namespace tarnwick::storage::detail
