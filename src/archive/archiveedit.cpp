#include "archive/archiveedit.h"

#include "archive/archiveservice.h"
#include "archive/libarchiveroute.h"
#include "archive/sevenzipedit.h"
#include "archive/sevenzipservice.h"
#include "archive/staging.h"
#include "archive/workfolder.h"
#include "archive/zipsplice.h"
#include "platform/copyengine.h"
#include "platform/fd.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "platform/testhooks.h"
#include "platform/treewalk.h"
#include "storage/cancellablecopy.h"
#include "storage/processservice.h"
#include "storage/storageservice.h"
#include "shared/transferfingerprint.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

namespace tarnwick::archive {

using platform::FileDescriptor;
using platform::Paths::encode;
using platform::SystemError;
using storage::StorageError;

std::optional<ArchiveFormat> editableFormat(const QString& path)
{
    const QString name = platform::Paths::lastComponent(path).toLower();
    if (name.endsWith(QLatin1String(".tar.gz")) || name.endsWith(QLatin1String(".tgz")))
        return ArchiveFormat::gzip;
    if (name.endsWith(QLatin1String(".tar.bz2")))
        return ArchiveFormat::bzip;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    if (extension == QLatin1String("zip"))
        return ArchiveFormat::zip;
    if (extension == QLatin1String("7z"))
        return ArchiveFormat::sevenZip;
    if (extension == QLatin1String("tar"))
        return ArchiveFormat::tar;
    return std::nullopt;
}

namespace {

using Modes = std::map<QString, std::uint16_t>;

bool exists(const QString& path)
{
    struct stat status {};
    return ::lstat(encode(path).constData(), &status) == 0;
}

bool isLink(const QString& path)
{
    struct stat status {};
    return ::lstat(encode(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The expanded tree of one edit and the permission bits its entries are to
// have in the rebuilt archive, keyed by their path below the tree.
struct Tree {
    QString root;
    Modes modes;

    QString relative(const QString& path) const { return path.mid(root.size() + 1); }

    // The item a member path names; every piece but (with checkLast false)
    // the last may not be a link.
    QString walk(const QString& path, bool checkLast) const
    {
        const QStringList pieces = ArchivePaths::validatedPath(path);
        QString item = root;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            item += QLatin1Char('/') + pieces[i];
            if ((checkLast || i + 1 < pieces.size()) && isLink(item))
                throw ArchiveFailure(QStringLiteral("Archive editing cannot traverse symbolic links."));
        }
        return item;
    }

    // Forgets the bits of an item and what lay below it: what takes its
    // place brings its own.
    void forget(const QString& key)
    {
        const QString below = key + QLatin1Char('/');
        for (auto it = modes.begin(); it != modes.end();)
            it = it->first == key || it->first.startsWith(below) ? modes.erase(it) : std::next(it);
    }

    void moveModes(const QString& from, const QString& to)
    {
        Modes moved;
        const QString below = from + QLatin1Char('/');
        for (auto it = modes.begin(); it != modes.end();) {
            if (it->first == from || it->first.startsWith(below)) {
                moved[to + it->first.mid(from.size())] = it->second;
                it = modes.erase(it);
            } else {
                ++it;
            }
        }
        modes.merge(moved);
    }
};

struct Added {
    std::vector<QUrl> sources;
    detail::AddedPairs pairs;
};

Added add(Tree& tree, const ArchiveEdit::Add& change, const platform::CancelToken& cancel)
{
    const QString folder = tree.walk(change.prefix, true);
    const auto status = platform::tryFileStatus(folder);
    if (!status || !status->isDirectory())
        throw StorageError::notDirectory();
    Added added;
    for (const QUrl& source : change.sources) {
        cancel.check();
        const QString sourcePath = platform::Paths::localPath(source);
        QString target = folder + QLatin1Char('/') + platform::Paths::lastComponent(sourcePath);
        if (exists(target)) {
            if (change.conflict == storage::ConflictPolicy::skip)
                continue;
            if (change.conflict == storage::ConflictPolicy::replace)
                platform::TreeWalk::removeTree(target);
            else
                target = folder + QLatin1Char('/')
                    + detail::keepBothName(platform::Paths::lastComponent(sourcePath),
                        [&](const QString& name) { return exists(folder + QLatin1Char('/') + name); });
        }
        tree.forget(tree.relative(target));
        storage::CancellableCopy::copy(source, platform::Paths::fileUrl(target), cancel);
        added.sources.push_back(source);
        added.pairs.emplace_back(sourcePath, tree.relative(target));
    }
    return added;
}

void remove(Tree& tree, const QSet<QString>& paths)
{
    if (paths.isEmpty())
        throw ArchiveFailure(QStringLiteral("Select archive entries to remove."));
    for (const QString& path : paths) {
        const bool nested = std::any_of(paths.begin(), paths.end(), [&](const QString& other) {
            if (other == path)
                return false;
            const QString folder = other.endsWith(QLatin1Char('/')) ? other : other + QLatin1Char('/');
            return path.startsWith(folder);
        });
        if (nested)
            continue;
        const QString target = tree.walk(path, false);
        if (target == tree.root)
            throw ArchiveFailure(QStringLiteral("Cannot remove the archive root."));
        platform::TreeWalk::removeTree(target);
        tree.forget(tree.relative(target));
    }
}

void rename(Tree& tree, const ArchiveEdit::Rename& change)
{
    detail::checkMemberName(change.name);
    const QString target = tree.walk(change.path, false);
    if (target == tree.root)
        throw ArchiveFailure(QStringLiteral("Cannot rename the archive root."));
    const QString renamed = platform::Paths::parentOf(target) + QLatin1Char('/') + change.name;
    if (exists(renamed))
        throw StorageError::alreadyExists(change.name);
    if (::renameat2(AT_FDCWD, encode(target).constData(), AT_FDCWD, encode(renamed).constData(), RENAME_NOREPLACE)
        != 0)
        SystemError::throwErrno(target);
    tree.moveModes(tree.relative(target), tree.relative(renamed));
}

void create(Tree& tree, const ArchiveEdit::Create& change)
{
    detail::checkMemberName(change.name);
    const QString target = tree.walk(change.prefix, true) + QLatin1Char('/') + change.name;
    if (exists(target))
        throw StorageError::alreadyExists(change.name);
    if (change.directory) {
        if (::mkdir(encode(target).constData(), 0777) != 0)
            SystemError::throwErrno(target);
        return;
    }
    FileDescriptor file(::open(encode(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file || ::close(file.release()) != 0)
        SystemError::throwErrno(target);
}

void setPermissions(Tree& tree, const ArchiveEdit::Permissions& change)
{
    if (change.bits > 0777)
        throw StorageError::invalidName();
    for (const QString& path : change.paths) {
        const QString target = tree.walk(path, true);
        if (!exists(target))
            SystemError::throwErrno(target);
        // Kept for the rebuild; the work tree itself stays open to us.
        if (target != tree.root)
            tree.modes[tree.relative(target)] = change.bits;
    }
}

// The bits the archive stored for its entries, by their path below the
// expanded tree.
Modes storedModes(const std::vector<ArchiveMember>& members)
{
    Modes modes;
    for (const ArchiveMember& member : members) {
        if (!member.posixPermissions)
            continue;
        try {
            const QStringList pieces = ArchivePaths::validatedPath(member.path);
            if (!pieces.isEmpty())
                modes[pieces.join(QLatin1Char('/'))] = *member.posixPermissions;
        } catch (const ArchiveFailure&) {
            // The extraction refuses such a path with its own message.
        }
    }
    return modes;
}

// The 7-Zip tool stores the bits it finds on disk, so the tree gets the
// intended ones first; the owner keeps read (and search) access, which the
// tool needs to read the item at all.
void applyModes(const Tree& tree)
{
    // Contents before their folder, so that no folder is closed while its
    // contents are still to be changed.
    for (auto it = tree.modes.rbegin(); it != tree.modes.rend(); ++it) {
        const QByteArray path = encode(tree.root + QLatin1Char('/') + it->first);
        struct stat status {};
        if (::lstat(path.constData(), &status) != 0 || S_ISLNK(status.st_mode))
            continue;
        const mode_t mode = it->second | S_IRUSR | (S_ISDIR(status.st_mode) ? S_IXUSR : 0);
        if (::chmod(path.constData(), mode) != 0)
            SystemError::throwErrno(platform::Paths::decode(path));
    }
}

QStringList childrenOf(const QString& folder)
{
    QStringList children;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                          | QDir::NoDotAndDotDot,
             QDir::Unsorted))
        children << folder + QLatin1Char('/') + name;
    return children;
}

QString makeFolder(const QString& path)
{
    if (::mkdir(encode(path).constData(), 0700) != 0)
        SystemError::throwErrno(path);
    return path;
}

// The rebuilt archive's bytes in a staging file beside the archive, with the
// archive's mode, owner, attributes and ACL: installed by one rename, so that
// a kill at any instant leaves the old or the new version.
void stage(const QString& archive, const QString& rebuilt, detail::Staging& staging, const platform::CancelToken& cancel)
{
    FileDescriptor in(::open(encode(rebuilt).constData(), O_RDONLY | O_CLOEXEC));
    if (!in)
        SystemError::throwErrno(rebuilt);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            SystemError::throwErrno(rebuilt);
        if (count == 0)
            break;
        cancel.check();
        detail::writeAll(staging.fd(), buffer.data(), std::size_t(count), staging.path());
    }
    const FileDescriptor original(::open(encode(archive).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!original)
        SystemError::throwErrno(archive);
    platform::CopyEngine::copyAttributes(original.get(), staging.fd(), archive);
    staging.close();
}

} // namespace

namespace detail {

void verifyAdded(const QString& rebuilt, const QString& folder, const AddedPairs& added, const QString& password,
    const platform::CancelToken& cancel)
{
    QSet<QString> selected;
    for (const auto& pair : added)
        selected.insert(pair.second);
    const storage::OperationReport report = Archives::extract(rebuilt, folder, selected, password, cancel);
    if (report.completed.empty())
        throw ArchiveFailure(QStringLiteral("No archive entry was extracted."));
    const QString contents = platform::Paths::localPath(report.completed.front());
    openUpTree(contents);
    for (const auto& [source, member] : added) {
        if (shared::TransferFingerprint::digest(source, cancel)
            != shared::TransferFingerprint::digest(contents + QLatin1Char('/') + member, cancel))
            throw storage::CommandFailure(QStringLiteral(
                "An added item did not match its source after the archive was rebuilt. The archive was not changed."));
    }
}

} // namespace detail

namespace Archives {

storage::OperationReport edit(const QString& archive, const ArchiveEdit& edit, const QString& password,
    storage::StorageService& storage, const platform::CancelToken& cancel)
{
    const std::optional<ArchiveFormat> format = editableFormat(archive);
    if (!format)
        throw ArchiveFailure(QStringLiteral(
            "This archive format is read-only. Extract it and create a ZIP or 7z archive to edit its contents."));
    const platform::FileStatus status = platform::fileStatus(archive);
    if (status.isSymbolicLink())
        throw ArchiveFailure(QStringLiteral("Edit the archive target instead of a symbolic link."));
    const auto identity = storage::FileIdentity::ofPath(archive);
    // Listed beside the work that does not need the members yet (a 7z's
    // rename); they are checked once they are there.
    auto listing = std::async(std::launch::async, [&] { return list(archive, password, cancel); });
    std::optional<std::vector<ArchiveMember>> listed;
    const auto membersOf = [&]() -> const std::vector<ArchiveMember>& {
        if (!listed) {
            listed = listing.get();
            if (password.isEmpty()
                && std::any_of(listed->begin(), listed->end(), [](const ArchiveMember& m) { return m.encrypted; }))
                throw ArchiveFailure(QStringLiteral("Enter the archive password before editing."));
        }
        return *listed;
    };
    // A 7z the same way as a ZIP below, through the tool's own commands.
    if (*format == ArchiveFormat::sevenZip)
        if (auto report = detail::editSevenZip(archive, edit, password, membersOf, status, identity, storage, cancel))
            return *report;
    const std::vector<ArchiveMember>& members = membersOf();
    // A ZIP that gains, loses or renames members keeps the others' bytes as
    // they are, encrypted or not.
    if (*format == ArchiveFormat::zip)
        if (auto report = detail::spliceZip(archive, edit, password, status, identity, storage, cancel))
            return *report;

    // Inside the work folder the contents get a folder of their own, so that
    // an archive named "output.zip" cannot take the output folder's name.
    // Decrypted contents stay in memory.
    const bool encrypted = !password.isEmpty()
        || std::any_of(members.begin(), members.end(), [](const ArchiveMember& m) { return m.encrypted; });
    const WorkFolder work(WorkFolder::editPrefix, encrypted ? WorkFolder::Place::memory : WorkFolder::Place::disk);
    const QString expanded = makeFolder(work.path() + QStringLiteral("/contents"));
    const storage::OperationReport extraction = Archives::extract(archive, expanded, {}, password, cancel);
    if (extraction.completed.empty())
        throw ArchiveFailure(QStringLiteral("Could not prepare archive contents."));
    Tree tree{platform::Paths::localPath(extraction.completed.front()), storedModes(members)};
    // Entries stored without the owner's access must stay readable to us
    // here; what the archive stored is put back in the rebuild. A folder the
    // archive never listed gets the usual bits, not the extraction's 0700.
    const mode_t usualFolder = 0755 & ~detail::currentUmask();
    for (const auto& [path, mode] : openUpTree(tree.root)) {
        const auto itemStatus = platform::tryFileStatus(tree.root + QLatin1Char('/') + path);
        const bool folder = itemStatus && itemStatus->isDirectory();
        tree.modes.try_emplace(path, folder ? usualFolder : mode);
    }

    Added added;
    std::visit(
        [&](const auto& change) {
            using Change = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<Change, ArchiveEdit::Add>)
                added = add(tree, change, cancel);
            else if constexpr (std::is_same_v<Change, ArchiveEdit::Remove>)
                remove(tree, change.paths);
            else if constexpr (std::is_same_v<Change, ArchiveEdit::Rename>)
                rename(tree, change);
            else if constexpr (std::is_same_v<Change, ArchiveEdit::Create>)
                create(tree, change);
            else
                setPermissions(tree, change);
        },
        edit.change);
    // What came in keeps its own bits; an unreadable one still has to be read.
    for (const auto& [path, mode] : openUpTree(tree.root))
        tree.modes.try_emplace(path, mode);

    const QString rebuilt = makeFolder(work.path() + QStringLiteral("/output")) + QLatin1Char('/')
        + platform::Paths::lastComponent(archive);
    const QStringList children = childrenOf(tree.root);
    if (*format == ArchiveFormat::sevenZip && !password.isEmpty()) {
        applyModes(tree);
        SevenZipService::compress(children, rebuilt, *format, password, std::nullopt, std::nullopt, cancel);
    } else {
        detail::compressWithLibarchive(children, rebuilt, *format, password, cancel, {}, &tree.modes);
    }

    platform::TestHooks::reach("archiveEdit.rebuilt");
    const auto* change = std::get_if<ArchiveEdit::Add>(&edit.change);
    if (change && change->verifyContents && !added.pairs.empty())
        detail::verifyAdded(
            rebuilt, makeFolder(work.path() + QStringLiteral("/verification")), added.pairs, password, cancel);
    cancel.check();

    detail::Staging staging(archive);
    stage(archive, rebuilt, staging, cancel);
    storage::OperationReport report = detail::installEdit(staging.path(), archive, identity, status, storage);
    // A name stored twice kept only its last file in the new version.
    if (!report.completed.empty())
        report.errors += extraction.errors;
    if (change) {
        // Nothing went in when the new version was not installed.
        report.completed = report.completed.empty() ? std::vector<QUrl>() : added.sources;
    }
    return report;
}

} // namespace Archives
} // namespace tarnwick::archive
