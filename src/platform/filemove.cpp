/*
 * Moves an item by an atomic rename that refuses an occupied target, and falls back to copy, sync,
 * rename and removal when the kernel answers EXDEV. The fallback holds both parent folders open
 * and addresses entries by name within them, so later changes to the paths do not redirect it. An
 * intent record follows the stages: it is created before the copy, updated once the copy is
 * placed, and updated again if the source has to be restored. The device and inode numbers
 * collected while copying later decide what may be removed. Removal without a copy goes straight
 * to the tree walk.
 */
#include "platform/filemove.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/intentjournal.h"
#include "platform/itemidentity.h"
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
#include <set>
#include <vector>

namespace tarnwick::platform::FileMove {

namespace {

// EEXIST blames the target and other failures blame the source. The retry in move depends on this,
// because it compares the error's path with the target it tried.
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
    TestHooks::reach("move.taken");
    std::optional<QString> next;
    if (retarget)
        next = retarget(to);
    // With no callback, or one that answers nullopt, the taken name becomes the final error.
    if (!next)
        throw SystemError(EEXIST, to);
    return *next;
}

// Whether every folder of the tree below (and including) the open folder
// lets us remove its entries; throws the first refusal.
void checkRemovable(int folder, const QByteArray& path)
{
    // Removing an entry needs write and search permission on the folder that holds it, not on the
    // entry. AT_EACCESS tests the effective ids, which are the ones unlink will be judged by.
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
        throw SystemError(errno, Paths::decode(path));
    // The stream takes over and closes the descriptor it is given, so it gets a duplicate and
    // `folder` stays open for the openat calls below.
    FileDescriptor listing(::dup(folder));
    DirectoryStream stream = DirectoryStream::fromDescriptor(listing);
    if (!stream)
        throw SystemError(errno, Paths::decode(path));
    while (dirent* entry = ::readdir(stream.get())) {
        // Some file systems report DT_UNKNOWN, so such entries are tried as folders too.
        // O_DIRECTORY makes the open fail for a plain file, which is then passed over.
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
        // An entry whose status cannot be read counts as missing and is copied back with
        // everything below it.
        if (::fstatat(original, entry->d_name, &there, AT_SYMLINK_NOFOLLOW) != 0) {
            CopyEngine::copyAt(copy, name, Paths::decode(childPath), original, name, Paths::decode(childPath));
            continue;
        }
        // What is still present and is no folder was not removed, so it is left alone. Only a
        // folder can be present and yet incomplete.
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
        // Three cases: the source is gone and is copied back whole; it is a folder that may have
        // lost entries and is refilled; or it is another kind of entry that still exists and needs
        // nothing.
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
        // Runs before the copy is deleted, so the journal already names the copy as the surplus
        // one when it starts to shrink. If it throws, the copy is kept.
        restored();
        TreeWalk::removeTreeAt(target, toName, to);
    } catch (const Error&) {
        throw SourceNotRemoved(removal, to);
    }
    // Reached only with the source whole and the copy gone, so the caller sees the plain removal
    // error and not SourceNotRemoved.
    throw removal;
}

// The record as it stands before anything is copied. The identities of the staging entry and of
// the placed copy are added later, when those exist.
Json moveRecord(const QString& from, const ItemIdentity& source, const QString& staging, const QString& to)
{
    return Json{{"kind", "move"}, {"from", IntentJournal::pathValue(from)},
        {"staging", IntentJournal::pathValue(staging)}, {"to", IntentJournal::pathValue(to)}, {"placed", false},
        {"identity", IntentJournal::identityValue(source)}};
}

// Returns true when the entry is gone afterwards and false when it, or something below it, was
// kept. The parent call uses the answer to decide whether its folder can be removed.
bool removeCopiedEntry(int parent, const QByteArray& name, const QByteArray& relative, const QByteArray& path,
    const CopiedTest& copied, QStringList& kept)
{
    struct stat status;
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that has already vanished counts as removed, since that is the state wanted.
        if (errno == ENOENT)
            return true;
        throw SystemError(errno, Paths::decode(path));
    }
    // Refusing a folder keeps its whole subtree without looking inside, and only the folder's own
    // path is reported.
    if (!copied(relative, status)) {
        kept.append(Paths::decode(path));
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        if (::unlinkat(parent, name.constData(), 0) != 0 && errno != ENOENT)
            throw SystemError(errno, Paths::decode(path));
        return true;
    }
    FileDescriptor folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        throw SystemError(errno, Paths::decode(path));
    // Names are gathered first and the stream closed, because deleting entries while readdir is
    // running may disturb the listing. It also avoids holding a stream open at each level of the
    // recursion.
    std::vector<QByteArray> children;
    {
        FileDescriptor listing(::dup(folder.get()));
        DirectoryStream stream = DirectoryStream::fromDescriptor(listing);
        if (!stream)
            throw SystemError(errno, Paths::decode(path));
        while (const dirent* entry = ::readdir(stream.get()))
            if (!isDotOrDotDot(entry->d_name))
                children.emplace_back(entry->d_name);
    }
    bool emptied = true;
    // The recursive call stands before `&& emptied` so that it is not short-circuited. If child a
    // is kept and child b was copied, emptied turns false at a, yet b is still removed. Relative
    // paths grow from "" to "a" to "a/b".
    for (const QByteArray& child : children)
        emptied = removeCopiedEntry(folder.get(), child, relative.isEmpty() ? child : relative + '/' + child,
                      path + '/' + child, copied, kept)
            && emptied;
    if (!emptied)
        return false;
    // An entry that arrived after the listing makes this fail with ENOTEMPTY. That is thrown as an
    // error, not added to `kept`.
    if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0)
        throw SystemError(errno, Paths::decode(path));
    return true;
}

// Order matters here: checks, journal, copy, sync, rename, sync of the folder, then removal. Up to
// the rename a failure discards the staging entry; after it the item is already at `to`, so
// failures either restore the source or throw SourceNotRemoved.
QString moveAcrossFileSystems(const QString& from, QString to, const MoveOptions& options)
{
    const auto [fromFolderPath, fromName] = Paths::split(Paths::encode(from));
    const QByteArray toFolderPath = Paths::split(Paths::encode(to)).first;
    if (fromName.isEmpty())
        throw SystemError(EINVAL, from);

    // The item is looked up by its full path and again through the opened folder. Different inodes
    // mean the folder or the item was swapped in between, and the move stops with ESTALE.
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
    // Only the last component of `to` is looked up, within the folder already opened, so a
    // retarget must stay in that folder.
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

    // Staging lies in the target folder so that the final step is a rename within one file system.
    const QByteArray stagingName = Paths::encode(FileMove::stagingName());
    const QString staging = Paths::decode(toFolderPath + '/' + stagingName);
    const ItemIdentity sourceIdentity = itemIdentityAt(source.get(), fromName, from);
    // The identity is read in a separate call, so it is compared with the earlier status to make
    // sure the journal describes the same item.
    if (sourceIdentity.device != std::uint64_t(status.st_dev) || sourceIdentity.inode != std::uint64_t(status.st_ino))
        throw SystemError(ESTALE, from);
    Json record = moveRecord(from, sourceIdentity, staging, to);
    Intent intent(record);
    std::set<std::pair<std::uint64_t, std::uint64_t>> copied;
    CopyEngine::Tracking tracking;
    tracking.copied = &copied;
    // Adds the staging entry's identity to the record once it exists, so the record can tell that
    // entry by more than its name.
    tracking.created = [&](int parent, const QByteArray& name) {
        record["staging identity"] = IntentJournal::identityValue(itemIdentityAt(parent, name, staging));
        intent.update(record);
    };
    try {
        CopyEngine::copyAt(source.get(), fromName, from, target.get(), stagingName, staging, options.cancel,
            options.progress, tracking);
        TestHooks::reach("move.copied");
        // Last point at which a cancel is honoured; from here on the move runs to its end.
        options.cancel.check();
        // Data must reach the disk before the final name does, or a crash could leave an
        // incomplete item under that name.
        if (::syncfs(target.get()) != 0)
            throw SystemError(errno, to);
        // The name may have been taken during the copy. RENAME_NOREPLACE catches this atomically,
        // and the finished copy is offered to the next target without copying again.
        while (::renameat2(target.get(), stagingName.constData(), target.get(),
                   Paths::split(Paths::encode(to)).second.constData(), RENAME_NOREPLACE)
            != 0) {
            if (errno != EEXIST)
                throw SystemError(errno, to);
            to = nextTarget(to, options.retarget);
        }
    } catch (...) {
        // Clean-up for any exception, cancellation included. A failure to remove the staging entry
        // is swallowed so that the first error reaches the caller.
        struct stat left;
        if (::fstatat(target.get(), stagingName.constData(), &left, AT_SYMLINK_NOFOLLOW) == 0) {
            try {
                TreeWalk::removeTreeAt(target.get(), stagingName, staging);
            } catch (const Error&) {
            }
        }
        throw;
    }
    const QByteArray toName = Paths::split(Paths::encode(to)).second;
    // Makes the new directory entry durable before the source is touched. On failure the item is
    // already at its target, so the source is kept and the error says where the copy is.
    if (::fsync(target.get()) != 0)
        throw SourceNotRemoved(SystemError(errno, to), to);
    record["to"] = IntentJournal::pathValue(to);
    record["placed"] = true;
    try {
        record["copy"] = IntentJournal::identityValue(itemIdentityAt(target.get(), toName, to));
        intent.update(record);
    } catch (const Error&) {
        // The copy is whole: the move is finished without the record. A
        // death now leaves the item in both places, never in none.
    }
    TestHooks::reach("move.placed");

    // The entry in the folder we opened must still be the item we copied.
    struct stat now;
    // A replacement under the old name has another inode and must not be deleted, so both items
    // stay.
    if (::fstatat(source.get(), fromName.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameInode(now, status))
        throw SourceNotRemoved(SystemError(ESTALE, from), to);
    QStringList kept;
    try {
        // Entries are matched by device and inode, not by relative path. A file added during the
        // copy has a pair that is not in the set and is therefore kept.
        kept = removeCopied(source.get(), fromName, from, [&](const QByteArray&, const struct stat& entry) {
            return copied.contains({std::uint64_t(entry.st_dev), std::uint64_t(entry.st_ino)});
        });
    } catch (const SystemError& error) {
        // Once the source is whole again, the copy is what a dead process
        // leaves to remove.
        undoPlacement(source.get(), fromName, from, target.get(), to, error, [&] {
            // Without the copy's identity the record cannot say which item is surplus. Throwing
            // here makes undoPlacement keep the copy and report SourceNotRemoved.
            if (!record.contains("copy"))
                throw SystemError(ENOENT, to);
            record["restored"] = true;
            intent.update(record);
        });
    }
    // Several entries may have been kept, but the error names just the first.
    if (!kept.isEmpty())
        throw SourceNotRemoved(SystemError(ENOTEMPTY, kept.first(),
                                   QStringLiteral("It was added while the item was moved, so it stays where it was.")),
            to);
    return to;
}

} // namespace

QStringList removeCopied(int parent, const QByteArray& name, const QString& path, const CopiedTest& copied)
{
    QStringList kept;
    removeCopiedEntry(parent, name, {}, Paths::encode(path), copied, kept);
    return kept;
}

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

// Suppose "b" is taken and retarget offers "b 2": the loop renames to "b 2" and returns it. EXDEV
// ends the loop through the copying path, which does its own retargeting from then on.
QString move(const QString& from, const QString& to, const MoveOptions& options)
{
    TestHooks::reach("move.start");
    QString target = to;
    for (;;) {
        try {
            renameNoReplace(from, target);
            // Written only when a rename succeeds, so the caller must set it to false beforehand
            // to recognise a copy.
            if (options.renamed)
                *options.renamed = true;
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
    // Skipped when the move throws, SourceNotRemoved included, because something may then still
    // lie at `from`.
    Trash::forgetInfo(from);
    return target;
}

void move(const QString& from, const QString& to, const CancelToken& cancel, const CopyProgress& progress)
{
    // The empty retarget makes an occupied target fail at once with EEXIST.
    move(from, to, MoveOptions{cancel, progress, {}});
}

void remove(const QString& path, const CancelToken& cancel)
{
    TreeWalk::removeTree(path, cancel);
    // Runs after the removal, so an item that could not be removed keeps its Trash information.
    Trash::forgetInfo(path);
}

} // namespace tarnwick::platform::FileMove
