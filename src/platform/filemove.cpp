#include "platform/filemove.h"

#include "platform/error.h"
#include "platform/paths.h"
#include "platform/trash.h"
#include "platform/treewalk.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::platform::FileMove {

namespace {

bool exists(const QString& path)
{
    struct stat status;
    return ::fstatat(AT_FDCWD, Paths::encode(path).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void renameWithFlags(const QString& from, const QString& to, unsigned flags)
{
    if (::renameat2(AT_FDCWD, Paths::encode(from).constData(), AT_FDCWD, Paths::encode(to).constData(), flags)
        != 0) {
        const int code = errno;
        throw SystemError(code, code == EEXIST ? to : from);
    }
}

void removeQuietly(const QString& path)
{
    try {
        TreeWalk::removeTree(path);
    } catch (const Error&) {
    }
}

void moveAcrossFileSystems(
    const QString& from, const QString& to, const CancelToken& cancel, const CopyProgress& progress)
{
    // Fail before copying anything: an occupied target, or a source folder
    // we could not remove the item from afterwards.
    if (exists(to))
        throw SystemError(EEXIST, to);
    if (::faccessat(AT_FDCWD, Paths::encode(Paths::parentOf(from)).constData(), W_OK | X_OK, AT_EACCESS) != 0)
        throw SystemError(errno, from);

    const QString staging = Paths::parentOf(to) + QLatin1Char('/') + stagingName();
    try {
        CopyEngine::copy(from, staging, cancel, progress);
        cancel.check();
        renameNoReplace(staging, to);
    } catch (...) {
        if (exists(staging))
            removeQuietly(staging);
        throw;
    }
    TreeWalk::removeTree(from);
}

} // namespace

QString stagingName()
{
    return QLatin1String(stagingPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void renameNoReplace(const QString& from, const QString& to)
{
    renameWithFlags(from, to, RENAME_NOREPLACE);
}

void exchange(const QString& first, const QString& second)
{
    renameWithFlags(first, second, RENAME_EXCHANGE);
}

void move(const QString& from, const QString& to, const CancelToken& cancel, const CopyProgress& progress)
{
    try {
        renameNoReplace(from, to);
    } catch (const SystemError& error) {
        if (error.code() != EXDEV)
            throw;
        moveAcrossFileSystems(from, to, cancel, progress);
    }
    Trash::forgetInfo(from);
}

void remove(const QString& path, const CancelToken& cancel)
{
    TreeWalk::removeTree(path, cancel);
    Trash::forgetInfo(path);
}

} // namespace tarnwick::platform::FileMove
