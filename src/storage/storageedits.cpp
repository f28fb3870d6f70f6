// Create, rename, flatten, permanent delete and the prepared replace of the
// storage service.

#include "platform/paths.h"
#include "storage/storageservice.h"

#include "platform/filemove.h"
#include "platform/filestatus.h"
#include "platform/intentjournal.h"
#include "platform/itemidentity.h"
#include "platform/testhooks.h"
#include "platform/trash.h"
#include "platform/trashlink.h"
#include "platform/treewalk.h"
#include "storage/processservice.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::storage {

using namespace detail;
using platform::CancelToken;

namespace {

// An empty file that refuses to replace anything at the path.
void createEmptyFile(const QString& path)
{
    // O_CREAT with O_EXCL makes the look and the creation one step: an entry that already has the
    // name, even a dangling link, gives EEXIST instead of being opened. The umask narrows the mode
    // 0666.
    const int fd
        = ::open(platform::Paths::encode(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        platform::SystemError::throwErrno(path);
    ::close(fd);
}

// Like the empty file, mkdir refuses an occupied path with EEXIST, so a folder that appeared after
// the caller's check is reported and not taken for a new one.
void createFolder(const QString& path)
{
    if (::mkdir(platform::Paths::encode(path).constData(), 0777) != 0)
        platform::SystemError::throwErrno(path);
}

// A rename that changes only the letter case on a volume that ignores case:
// through a hidden temporary name, so the volume sees two different names.
void renameCaseOnly(const QString& item, const QString& target)
{
    const QString temporary = childPath(parentPath(item), stagingName(QStringLiteral("rename")));
    // Read before the first rename, while the item still has its old name, because the journal
    // entry below records it.
    const platform::ItemIdentity identity = platform::itemIdentity(platform::PinnedItem(item));
    // A process killed between the two renames leaves the item under the
    // hidden name; the journal gives it its new name at the next start.
    using platform::IntentJournal::pathValue;
    // All three names are last components within the one recorded folder, since a change of case
    // never leaves it.
    const platform::Intent intent(platform::Json{{"kind", "rename"}, {"folder", pathValue(parentPath(item))},
        {"direction", "forward"},
        {"items",
            platform::Json::array({platform::Json{{"source", pathValue(lastComponent(item))},
                {"temporary", pathValue(lastComponent(temporary))}, {"destination", pathValue(lastComponent(target))},
                {"identity", platform::IntentJournal::identityValue(identity)}}})}});
    // For "photo" to "Photo" the names on disk go "photo", hidden name, "Photo". Going there
    // directly, a rename that never replaces would find "Photo" already taken, by the item itself.
    platform::FileMove::renameNoReplace(item, temporary);
    try {
        platform::FileMove::renameNoReplace(temporary, target);
    } catch (const std::exception& failure) {
        // The item now sits under a hidden name, so it first gets its old name back. If that fails
        // too, the error must state the hidden path, as the user would not otherwise find the
        // item.
        try {
            platform::FileMove::renameNoReplace(temporary, item);
        } catch (const std::exception&) {
            throw platform::Error(QStringLiteral("Rename failed. Your item is preserved at ") + temporary
                + QStringLiteral(". ") + platform::describe(failure));
        }
        // The old name is back, so the failure of the second rename is what the caller learns.
        throw;
    }
}

} // namespace

OperationReport StorageService::createNow(const QUrl& folderUrl, const QString& name, bool directory)
{
    const QString folder = requireLocalPath(folderUrl);
    validateName(name);
    const QString target = childPath(folder, name);
    // This look serves the clearer message. A name taken between here and the creation still ends
    // in an error, since both helpers refuse an occupied path.
    if (exists(target))
        throw StorageError::alreadyExists(name);
    if (directory)
        createFolder(target);
    else
        createEmptyFile(target);
    OperationReport report;
    report.completed.push_back(fileUrl(target));
    // The identity is read after the creation, so the undo step records the very item made here.
    // Undo sends it to the Trash, which keeps anything written into it since.
    report.undo.push_back(UndoStep::trash(fileUrl(target), FileIdentity::ofPath(target)));
    return report;
}

OperationReport StorageService::renameNow(const QUrl& itemUrl, const QString& newName, NameRule rule)
{
    const QString item = requireLocalPath(itemUrl);
    checkName(newName, rule);
    const QString target = childPath(parentPath(item), newName);
    // An unchanged name is a success without effect: nothing completed and nothing to undo.
    if (target == item)
        return {};
    // On a volume that ignores case, "Photo" exists when the item is "photo", so an existing
    // target may be the item itself and needs the closer look in the other branch.
    if (!exists(target)) {
        platform::FileMove::move(item, target);
    } else {
        // The listing has the names as they are stored. For "a.txt" to "A.txt", a listing without
        // "A.txt" means that the target is the item itself, a change of case only. If "A.txt" is
        // listed, it is a second file on a volume that respects case. A new name such as "b.txt"
        // differs in more than case and is refused as well.
        const QStringList names = platform::TreeWalk::entryNames(parentPath(item));
        if (names.contains(newName) || newName.compare(lastComponent(item), Qt::CaseInsensitive) != 0)
            throw StorageError::alreadyExists(newName);
        renameCaseOnly(item, target);
    }
    OperationReport report;
    report.completed.push_back(fileUrl(target));
    report.undo.push_back(UndoStep::move(fileUrl(target), fileUrl(item), FileIdentity::ofPath(target)));
    return report;
}

// Works in two passes after the walk: each file or package found below the top level is moved to
// the top, then the folders this emptied go to the Trash. The moves and the trashing run through
// performNow one item at a time, so a failure costs one item and the report gathers the undo steps
// of all that succeeded.
OperationReport StorageService::flattenNow(const QUrl& folderUrl, const CancelToken& cancel)
{
    const QString folder = requireLocalPath(folderUrl);
    const auto status = platform::fileStatus(folder);
    if (!status.isDirectory() || platform::isPackage(folder))
        throw StorageError::notDirectory();

    // Look at everything first: a failure here leaves the folder as it was.
    QStringList enumerationErrors;
    // Items to move, packages included, and the plain subfolders with their depth, which decides
    // the order of removal later.
    std::vector<QString> files;
    std::vector<std::pair<int, QString>> folders;
    // Folders that held something; only those can become empty.
    QSet<QString> filled;
    platform::TreeWalk::walk(
        folder,
        [&](const platform::TreeWalk::Entry& entry) {
            const QString path = platform::Paths::decode(entry.path);
            // Every entry marks its parent, links and subfolders too. With "a/b" where "b" was
            // empty from the start, "a" is marked and "b" is not, so "b" stays and keeps "a" in
            // place.
            filled.insert(parentPath(path));
            // Links are not moved, as a relative one would lose its target. The folder that holds
            // one is then not empty and stays.
            if (S_ISLNK(entry.status.st_mode))
                return platform::TreeWalk::Action::proceed;
            if (S_ISDIR(entry.status.st_mode) && !platform::isPackage(path)) {
                folders.emplace_back(entry.depth, path);
                return platform::TreeWalk::Action::proceed;
            }
            // Depth 1 is the top level itself, where a file already is where it should be.
            if (entry.depth > 1)
                files.push_back(path);
            // A package moves as one item. Walking into it would list its inner files for moving
            // and tear it apart.
            return S_ISDIR(entry.status.st_mode) ? platform::TreeWalk::Action::skipChildren
                                                 : platform::TreeWalk::Action::proceed;
        },
        cancel,
        [&](const platform::SystemError& error) {
            enumerationErrors.append(errorLine(lastComponent(error.path()), error));
            return true;
        });

    OperationReport report;
    const QUrl destination = fileUrl(folder);
    for (const auto& file : files) {
        // With "a/x.txt" and "b/x.txt", the first takes the name at the top and the second is
        // skipped, stays in "b" and gets an error line below.
        const auto moved
            = performNow(FileOperation::move, {fileUrl(file)}, destination, ConflictPolicy::skip, {}, cancel);
        report.completed.insert(report.completed.end(), moved.completed.begin(), moved.completed.end());
        report.undo.insert(report.undo.end(), moved.undo.begin(), moved.undo.end());
        report.errors += moved.errors;
        // Nothing done and nothing failed: the name is taken at the top.
        if (moved.completed.empty() && moved.errors.isEmpty())
            report.errors.append(errorLine(lastComponent(file), StorageError::alreadyExists(lastComponent(file))));
        // The report is returned instead of an exception, so that the moves already done can still
        // be undone.
        if (cancel.isCancelled())
            return report;
    }
    // Deepest first, because a parent becomes empty only when its subfolders are gone: for "a/b/c"
    // the order is "c", "b", "a". Equal depths keep the order of the walk.
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [depth, path] : folders) {
        if (cancel.isCancelled())
            return report;
        if (!filled.contains(path))
            continue;
        QStringList names;
        try {
            // Read again from the disk, since skipped files, failed moves, links and newly arrived
            // items all keep a folder. One that cannot be listed is not known to be empty and
            // stays too.
            names = platform::TreeWalk::entryNames(path);
        } catch (const std::exception&) {
            continue;
        }
        if (!names.isEmpty())
            continue;
        // Trashed folders add undo steps but no completed entries, which stay the list of moved
        // items. Their steps follow the moves, so undo has to run from last to first for the
        // folders to be back before their files.
        const auto trashed
            = performNow(FileOperation::trash, {fileUrl(path)}, {}, ConflictPolicy::keepBoth, {}, cancel);
        report.undo.insert(report.undo.end(), trashed.undo.begin(), trashed.undo.end());
        report.errors += trashed.errors;
    }
    report.errors += enumerationErrors;
    return report;
}

// The report carries no undo steps, because nothing remains to bring back.
OperationReport StorageService::permanentlyDeleteNow(const std::vector<QUrl>& items, const CancelToken& cancel)
{
    OperationReport report;
    for (const auto& url : items) {
        const QString name = lastComponent(url);
        // The loop goes on after a cancel, so every item ends up either in completed or with a
        // line in errors.
        if (cancel.isCancelled()) {
            report.errors.append(errorLine(name, platform::Cancelled()));
            continue;
        }
        // The path check is inside the try as well, so a URL that is not a local file costs one
        // error line and the other items are still deleted.
        try {
            // An item once started is removed to its end; cancelling stops
            // before the next one.
            platform::FileMove::remove(requireLocalPath(url));
            report.completed.push_back(url);
        } catch (const std::exception& error) {
            report.errors.append(errorLine(name, error));
        }
    }
    return report;
}

namespace {

// Whether the item is still the one an edit read at its start.
bool unchanged(const QString& original, const std::optional<FileIdentity>& identity,
    const std::optional<QDateTime>& modified, qint64 size)
{
    // A missing original throws here instead of returning false, so the caller reports the
    // system's error and not a changed item.
    const auto status = platform::fileStatus(original);
    const auto current = FileIdentity::ofPath(original);
    // The identity catches a file that was replaced by another one. A write in place keeps the
    // identity, and there the modification time and size tell. An edit that could not read
    // identity or time at its start counts as changed.
    return identity && current && identity->matches(*current) && modified && status.modified() == *modified
        && status.size == size;
}

} // namespace

OperationReport StorageService::replacePreparedNow(const QUrl& preparedUrl, const QUrl& originalUrl,
    const std::optional<FileIdentity>& identity, const std::optional<QDateTime>& modified, qint64 size)
{
    const QString prepared = requireLocalPath(preparedUrl);
    const QString original = requireLocalPath(originalUrl);
    const QString name = lastComponent(original);
    // The copy lands in the original's folder under the prepared file's own name, so with a
    // different name it would appear beside the original instead of replacing it.
    if (!unchanged(original, identity, modified, size) || lastComponent(prepared) != name)
        throw StorageError::changedItem(name);
    return performNow(
        FileOperation::copy, {preparedUrl}, fileUrl(parentPath(original)), ConflictPolicy::replace, {}, {});
}

OperationReport StorageService::installStagedNow(const QUrl& stagedUrl, const QUrl& originalUrl,
    const std::optional<FileIdentity>& identity, const std::optional<QDateTime>& modified, qint64 size)
{
    const QString staged = requireLocalPath(stagedUrl);
    const QString original = requireLocalPath(originalUrl);
    const QString name = lastComponent(original);
    // Both must be in one folder, so that the staged file can take the original's place by a
    // rename, which cannot cross file systems.
    if (!unchanged(original, identity, modified, size) || parentPath(staged) != parentPath(original))
        throw StorageError::changedItem(name);
    const QByteArray stagedPath = platform::Paths::encode(staged);
    const QByteArray originalPath = platform::Paths::encode(original);
    // The new version takes the old one's place in one rename, while the old
    // one has a second name in the Trash; the journal keeps that name from
    // outliving a process that dies before the rename.
    bool linking = true;
    // Called with the original's second name once that exists in the Trash. Throwing from here
    // leaves the original in place and the staged file uninstalled.
    const auto replace = [&](const QString& linked) {
        // From here on an EXDEV comes from the rename and not from the linking, and must not start
        // the fallback below.
        linking = false;
        platform::TestHooks::reach("install.trashed");
        // The Trash's name must hold the edited file, not one put there meanwhile.
        const auto trashed = FileIdentity::ofPath(linked);
        // The identity can be dereferenced because unchanged() returned true only with one
        // present.
        const bool same = trashed && identity->matches(*trashed);
        // Flags of 0 let the rename replace the original, so its path holds either the old or the
        // new version at every moment.
        if (!same || ::renameat2(AT_FDCWD, stagedPath.constData(), AT_FDCWD, originalPath.constData(), 0) != 0) {
            // Saved first, as the clean-up calls may overwrite errno. The unlink removes just the
            // name in the Trash; the file keeps its name in the folder.
            const int code = errno;
            ::unlink(platform::Paths::encode(linked).constData());
            platform::Trash::forgetInfo(linked);
            if (!same)
                throw StorageError::changedItem(name);
            throw platform::SystemError(code, original);
        }
    };
    QString previous;
    try {
        previous = platform::Trash::linkToTrash(original, replace);
    } catch (const platform::SystemError& error) {
        // EXDEV while linking means that the Trash is on another file system, where a hard link
        // cannot reach. Other errors end the operation.
        if (!linking || error.code() != EXDEV)
            throw;
    }
    if (previous.isEmpty()) {
        // Only a copy reaches that Trash: the original leaves its place first.
        previous = platform::Trash::moveToTrash(original);
        platform::TestHooks::reach("install.trashed");
        // The place was emptied by the step above, so whatever is there now arrived since and must
        // not be overwritten.
        if (::renameat2(AT_FDCWD, stagedPath.constData(), AT_FDCWD, originalPath.constData(), RENAME_NOREPLACE) != 0) {
            const platform::SystemError failure(errno, original);
            // The old version goes back to its place if it can. If not, it stays in the Trash, and
            // the caller still gets the rename's error, captured before this attempt.
            try {
                platform::FileMove::move(previous, original);
            } catch (const std::exception&) {
            }
            throw failure;
        }
    }
    platform::TestHooks::reach("install.placed");
    OperationReport report;
    // Undo has to take the last step first: the new version goes to the Trash and frees the name,
    // then the old one moves back to it.
    report.undo.push_back(UndoStep::move(fileUrl(previous), fileUrl(original), FileIdentity::ofPath(previous)));
    report.undo.push_back(UndoStep::trash(fileUrl(original), FileIdentity::ofPath(original)));
    report.completed.push_back(fileUrl(original));
    return report;
}

} // namespace tarnwick::storage
