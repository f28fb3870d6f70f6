#include "platform/filemove.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/intentjournal.h"
#include "platform/paths.h"
#include "platform/testhooks.h"
#include "platform/trash.h"
#include "platform/treewalk.h"

#include <QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::platform::FileMove {

namespace {

void renameWithFlags(const QString& from, const QString& to, unsigned flags)
{
    if (::renameat2(AT_FDCWD, Paths::encode(from).constData(), AT_FDCWD, Paths::encode(to).constData(), flags) != 0) {
        const int code = errno;
        throw SystemError(code, code == EEXIST ? to : from);
    }
}

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool sameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The next target when `to` is taken; throws EEXIST naming `to` when there
// is none.
QString nextTarget(const QString& to, const Retarget& retarget)
{
    std::optional<QString> next;
    if (retarget)
        next = retarget(to);
    if (!next)
        throw SystemError(EEXIST, to);
    return *next;
}

// Whether every folder of the tree below (and including) the open folder
// lets us remove its entries; throws the first refusal.
void checkRemovable(int folder, const QByteArray& path)
{
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
        throw SystemError(errno, Paths::decode(path));
    FileDescriptor listing(::dup(folder));
    DirectoryStream stream = DirectoryStream::fromDescriptor(listing);
    if (!stream)
        throw SystemError(errno, Paths::decode(path));
    while (dirent* entry = ::readdir(stream.get())) {
        if (isDotOrDotDot(entry->d_name) || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN))
            continue;
        FileDescriptor child(::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child)
            checkRemovable(child.get(), path + '/' + entry->d_name);
    }
}

// Copies back into the open folder `original` every entry of the open
// folder `copy` that it lacks, entering folders both hold: a source that
// was partly removed is whole again.
void restoreMissing(int copy, int original, const QByteArray& path)
{
    FileDescriptor listing(::dup(copy));
    DirectoryStream stream = DirectoryStream::fromDescriptor(listing);
    if (!stream)
        throw SystemError(errno, Paths::decode(path));
    while (dirent* entry = ::readdir(stream.get())) {
        if (isDotOrDotDot(entry->d_name))
            continue;
        const QByteArray name(entry->d_name);
        const QByteArray childPath = path + '/' + name;
        struct stat there;
        if (::fstatat(original, entry->d_name, &there, AT_SYMLINK_NOFOLLOW) != 0) {
            CopyEngine::copyAt(copy, name, Paths::decode(childPath), original, name, Paths::decode(childPath));
            continue;
        }
        if (!S_ISDIR(there.st_mode))
            continue;
        FileDescriptor from(::openat(copy, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        FileDescriptor into(::openat(original, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!from || !into)
            throw SystemError(errno, Paths::decode(childPath));
        restoreMissing(from.get(), into.get(), childPath);
    }
}

// The source could not be removed wholly: it is made whole again from the
// copy, which then goes, so the item is back where it was. When that fails
// too, the copy stays as the one whole item.
[[noreturn]] void undoPlacement(int source, const QByteArray& fromName, const QString& from, int target,
    const QString& to, const SystemError& removal, const std::function<void()>& restored)
{
    const QByteArray toName = Paths::split(Paths::encode(to)).second;
    try {
        struct stat left;
        if (::fstatat(source, fromName.constData(), &left, AT_SYMLINK_NOFOLLOW) != 0) {
            CopyEngine::copyAt(target, toName, to, source, fromName, from);
        } else if (S_ISDIR(left.st_mode)) {
            FileDescriptor copy(::openat(target, toName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            FileDescriptor original(
                ::openat(source, fromName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!copy || !original)
                throw SystemError(errno, from);
            restoreMissing(copy.get(), original.get(), Paths::encode(from));
        }
        restored();
        TreeWalk::removeTreeAt(target, toName, to);
    } catch (const Error&) {
        throw SourceNotRemoved(removal, to);
    }
    throw removal;
}

Json moveRecord(const QString& from, const struct stat& status, const QString& staging, const QString& to, bool placed)
{
    return Json{{"kind", "move"}, {"from", IntentJournal::pathValue(from)},
        {"staging", IntentJournal::pathValue(staging)}, {"to", IntentJournal::pathValue(to)}, {"placed", placed},
        {"device", std::uint64_t(status.st_dev)}, {"inode", std::uint64_t(status.st_ino)}};
}

QString moveAcrossFileSystems(const QString& from, QString to, const MoveOptions& options)
{
    const auto [fromFolderPath, fromName] = Paths::split(Paths::encode(from));
    const QByteArray toFolderPath = Paths::split(Paths::encode(to)).first;
    if (fromName.isEmpty())
        throw SystemError(EINVAL, from);

    struct stat expected;
    if (::fstatat(AT_FDCWD, Paths::encode(from).constData(), &expected, AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError(errno, from);
    FileDescriptor source(::open(fromFolderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!source)
        throw SystemError(errno, from);
    struct stat status;
    if (::fstatat(source.get(), fromName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError(errno, from);
    if (!sameInode(status, expected))
        throw SystemError(ESTALE, from);
    FileDescriptor target(::open(toFolderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target)
        throw SystemError(errno, to);

    // Fail before copying anything: an occupied target, or a source we could
    // not remove afterwards.
    struct stat occupant;
    while (::fstatat(target.get(), Paths::split(Paths::encode(to)).second.constData(), &occupant, AT_SYMLINK_NOFOLLOW)
        == 0)
        to = nextTarget(to, options.retarget);
    if (::faccessat(source.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        throw SystemError(errno, from);
    if (S_ISDIR(status.st_mode)) {
        FileDescriptor folder(
            ::openat(source.get(), fromName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder)
            throw SystemError(errno, from);
        checkRemovable(folder.get(), Paths::encode(from));
    }

    const QByteArray stagingName = Paths::encode(FileMove::stagingName());
    const QString staging = Paths::decode(toFolderPath + '/' + stagingName);
    Intent intent(moveRecord(from, status, staging, to, false));
    try {
        CopyEngine::copyAt(
            source.get(), fromName, from, target.get(), stagingName, staging, options.cancel, options.progress);
        TestHooks::reach("move.copied");
        options.cancel.check();
        if (::syncfs(target.get()) != 0)
            throw SystemError(errno, to);
        while (::renameat2(target.get(), stagingName.constData(), target.get(),
                   Paths::split(Paths::encode(to)).second.constData(), RENAME_NOREPLACE)
            != 0) {
            if (errno != EEXIST)
                throw SystemError(errno, to);
            to = nextTarget(to, options.retarget);
        }
    } catch (...) {
        struct stat left;
        if (::fstatat(target.get(), stagingName.constData(), &left, AT_SYMLINK_NOFOLLOW) == 0) {
            try {
                TreeWalk::removeTreeAt(target.get(), stagingName, staging);
            } catch (const Error&) {
            }
        }
        throw;
    }
    if (::fsync(target.get()) != 0)
        throw SourceNotRemoved(SystemError(errno, to), to);
    intent.update(moveRecord(from, status, staging, to, true));
    TestHooks::reach("move.placed");

    // The entry in the folder we opened must still be the item we copied.
    struct stat now;
    if (::fstatat(source.get(), fromName.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameInode(now, status))
        throw SourceNotRemoved(SystemError(ESTALE, from), to);
    try {
        TreeWalk::removeTreeAt(source.get(), fromName, from);
    } catch (const SystemError& error) {
        // Once the source is whole again, the copy is what a dead process
        // leaves to remove.
        undoPlacement(source.get(), fromName, from, target.get(), to, error,
            [&] { intent.update(moveRecord(from, status, to, to, false)); });
    }
    return to;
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

QString move(const QString& from, const QString& to, const MoveOptions& options)
{
    TestHooks::reach("move.start");
    QString target = to;
    for (;;) {
        try {
            renameNoReplace(from, target);
            break;
        } catch (const SystemError& error) {
            if (error.code() == EEXIST && error.path() == target) {
                target = nextTarget(target, options.retarget);
                continue;
            }
            if (error.code() != EXDEV)
                throw;
            target = moveAcrossFileSystems(from, target, options);
            break;
        }
    }
    Trash::forgetInfo(from);
    return target;
}

void move(const QString& from, const QString& to, const CancelToken& cancel, const CopyProgress& progress)
{
    move(from, to, MoveOptions{cancel, progress, {}});
}

void remove(const QString& path, const CancelToken& cancel)
{
    TreeWalk::removeTree(path, cancel);
    Trash::forgetInfo(path);
}

} // namespace tarnwick::platform::FileMove
