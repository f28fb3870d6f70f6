/*
 * Edits a ZIP by copying the bytes of the members that stay, compressing only what is added, and
 * writing a new central directory behind them. Control runs through spliceZip: the directory is
 * read and indexed by path, the change becomes a plan of members to drop, rename or add, the
 * result goes to a staging file beside the archive, is listed back and then installed. An empty
 * optional from a planning step means that this route does not fit the change, while an exception
 * ends the edit. Plans and placements point into the member vectors of the directories read, so
 * those must outlive them and stay unmodified.
 */
#include "archive/zipsplice.h"

#include "archive/archiveservice.h"
#include "archive/libarchiveroute.h"
#include "archive/staging.h"
#include "archive/workfolder.h"
#include "archive/zipdirectory.h"
#include "platform/copyengine.h"
#include "platform/fd.h"
#include "platform/intentjournal.h"
#include "platform/itemidentity.h"
#include "platform/paths.h"
#include "platform/testhooks.h"
#include "shared/visiblename.h"
#include "storage/storageservice.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::archive::detail {

using platform::FileDescriptor;
using platform::Paths::encode;
using platform::SystemError;

namespace {

// The size is taken once, so a file that shrinks afterwards shows up as a read of zero bytes. That
// counts as Unsupported, which spliceZip turns into an empty result, while a real I/O error is
// thrown as a system error.
zip::Directory readDirectory(const FileDescriptor& file, const QString& path)
{
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        SystemError::throwErrno(path);
    return zip::read(std::uint64_t(status.st_size), [&](std::uint64_t offset, std::uint8_t* out, std::size_t size) {
        while (size > 0) {
            const ssize_t count = ::pread(file.get(), out, size, off_t(offset));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                SystemError::throwErrno(path);
            if (count == 0)
                throw zip::Unsupported("the file ended early");
            out += count;
            offset += std::uint64_t(count);
            size -= std::size_t(count);
        }
    });
}

// Loops because pread may return fewer bytes than asked. Unlike in readDirectory, an early end is
// an ArchiveFailure here: the plan already relies on the offsets, so there is no falling back.
void readAll(int file, std::uint64_t offset, std::uint8_t* out, std::size_t size, const QString& path)
{
    while (size > 0) {
        const ssize_t count = ::pread(file, out, size, off_t(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            SystemError::throwErrno(path);
        if (count == 0)
            throw ArchiveFailure(QStringLiteral("The archive ended before its central directory."));
        out += count;
        offset += std::uint64_t(count);
        size -= std::size_t(count);
    }
}

} // namespace

// Appends `length` bytes of `in` to `out` at its current position. The read position is kept in
// `from` and never in the descriptor, whereas `out` advances by itself, so calls to this and to
// writeAll must come in the order the bytes shall have in the new file.
void copyRange(int in, std::uint64_t offset, std::uint64_t length, int out, const QString& path,
    const platform::CancelToken& cancel)
{
    // 64 MiB for each turn, which bounds how much is copied between two checks for cancellation.
    constexpr std::size_t chunk = std::size_t(64) << 20;
    auto from = loff_t(offset);
    bool kernel = true;
    std::vector<char> buffer;
    while (length > 0) {
        cancel.check();
        const std::size_t want = std::size_t(std::min<std::uint64_t>(length, chunk));
        ssize_t done = -1;
        if (kernel) {
            done = ::copy_file_range(in, &from, out, nullptr, want, 0);
            // These errors mean that the kernel cannot copy between these two files, not that the
            // data is bad. The switch can happen midway: `from` and `length` count only what was
            // copied, so the plain loop carries on at the same byte.
            if (done < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernel = false;
                continue;
            }
        } else {
            // At most 1 MiB at a time, and on the last turn only what is left, so that no byte
            // past the range is written.
            buffer.resize(std::min<std::size_t>(want, 1 << 20));
            done = ::pread(in, buffer.data(), buffer.size(), from);
            if (done > 0) {
                writeAll(out, buffer.data(), std::size_t(done), path);
                from += done;
            }
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            SystemError::throwErrno(path);
        // Without this, a source shorter than the range would make the loop spin forever, as
        // `length` would no longer shrink.
        if (done == 0)
            throw ArchiveFailure(QStringLiteral("The archive ended before its central directory."));
        length -= std::uint64_t(done);
    }
}

namespace {

// The members of an archive by their path, when every name is plainly what
// it says: UTF-8, no pieces that the validation would rewrite, no two alike.
class Names {
public:
    // One unsuitable name gives up the whole archive, since later steps match members by key
    // alone. Keys carry no trailing slash: the member "docs/" is stored as "docs" and also noted
    // as a folder.
    static std::optional<Names> of(const zip::Directory& directory)
    {
        Names names;
        for (const zip::Member& member : directory.members) {
            // A name not marked UTF-8 may be read in another code page.
            const QByteArray bytes = QByteArray::fromStdString(member.name);
            const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
            const QString name = QString::fromUtf8(bytes);
            // Decoding replaces invalid bytes, so encoding the result again gives other bytes than
            // the stored ones; the comparison catches names that are marked UTF-8 but are not.
            if ((!ascii && !(member.flags & 0x0800)) || name.toUtf8() != bytes
                || platform::Paths::hasEscapedBytes(name))
                return std::nullopt;
            QString key;
            try {
                key = ArchivePaths::validatedPath(name).join(QLatin1Char('/'));
            } catch (const ArchiveFailure&) {
                return std::nullopt;
            }
            // The key must spell the stored name exactly, apart from the slash of a directory. As
            // "docs" and "docs/" share a key, an archive with both is refused as having
            // duplicates.
            if (key.isEmpty() || key + (member.isDirectory() ? QStringLiteral("/") : QString()) != name
                || names.m_members.contains(key))
                return std::nullopt;
            names.m_members.insert(key, &member);
            if (member.isDirectory())
                names.m_folders.insert(key);
            if (member.isSymbolicLink())
                names.m_links.insert(key);
            // Folders need not have members of their own. For "a/b/c.txt" this adds "a" and then
            // "a/b", so that they count as taken and can be added to.
            for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash > 0;
                 slash = key.indexOf(QLatin1Char('/'), slash + 1))
                names.m_folders.insert(key.left(slash));
        }
        return names;
    }

    bool taken(const QString& key) const { return m_members.contains(key) || m_folders.contains(key); }
    // The empty key is the archive's root, which is a folder even in an empty archive.
    bool isFolder(const QString& key) const { return key.isEmpty() || m_folders.contains(key); }

    // Whether a folder on the way to `pieces` (and, with `last`, the item
    // itself) is a link: the rebuild refuses those in its own words.
    bool throughLink(const QStringList& pieces, bool last) const
    {
        QString key;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            key += (i ? QStringLiteral("/") : QString()) + pieces[i];
            // Without `last` the final piece is left out, so a link itself can be removed or
            // renamed, but nothing can be reached through one.
            if ((last || i + 1 < pieces.size()) && m_links.contains(key))
                return true;
        }
        return false;
    }

    // The members at `key` and below it.
    std::vector<const zip::Member*> below(const QString& key) const
    {
        std::vector<const zip::Member*> found;
        // The slash keeps "doc" from matching "docs/a.txt". The result comes in hash order, so
        // callers must not take it for the archive's order.
        const QString folder = key + QLatin1Char('/');
        for (auto it = m_members.begin(); it != m_members.end(); ++it)
            if (it.key() == key || it.key().startsWith(folder))
                found.push_back(it.value());
        return found;
    }

private:
    QHash<QString, const zip::Member*> m_members;
    QSet<QString> m_folders;
    QSet<QString> m_links;
};

QString joined(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// What the change makes of the archive: the members that go, and the
// sources to add with their member paths.
struct Plan {
    QSet<const zip::Member*> removed;
    // Members that keep their bytes under a new name.
    QHash<const zip::Member*, std::string> renamed;
    // `sources`, `paths` and `added` run in parallel: entry i of each belongs to the same added
    // item.
    QStringList sources;
    QStringList paths;
    std::vector<QUrl> added;
};

// A path that cannot be resolved gives up the whole change, so no removal is done in part. Naming
// both a folder and something in it is fine, because the set merges the overlap.
std::optional<Plan> planRemove(const Names& names, const ArchiveEdit::Remove& change)
{
    Plan plan;
    if (change.paths.isEmpty())
        return std::nullopt;
    for (const QString& path : change.paths) {
        QStringList pieces;
        try {
            pieces = ArchivePaths::validatedPath(path);
        } catch (const ArchiveFailure&) {
            return std::nullopt;
        }
        const auto found = names.below(pieces.join(QLatin1Char('/')));
        if (pieces.isEmpty() || names.throughLink(pieces, false) || found.empty())
            return std::nullopt;
        plan.removed.unite(QSet<const zip::Member*>(found.begin(), found.end()));
    }
    return plan;
}

// If the conflict policy skips every source, the plan is empty but present, which is not the same
// as giving up.
std::optional<Plan> planAdd(const Names& names, const ArchiveEdit::Add& change, const platform::CancelToken& cancel)
{
    QStringList prefix;
    try {
        prefix = ArchivePaths::validatedPath(change.prefix);
    } catch (const ArchiveFailure&) {
        return std::nullopt;
    }
    const QString folder = prefix.join(QLatin1Char('/'));
    if (names.throughLink(prefix, true) || !names.isFolder(folder))
        return std::nullopt;
    const auto items = placeAdded(folder, change, [&](const QString& key) { return names.taken(key); }, cancel);
    if (!items)
        return std::nullopt;
    Plan plan;
    for (const AddedItem& item : *items) {
        // Replacing takes away everything below the path too: an added "docs" drops the old
        // "docs/a.txt", whether the new item is a file or a folder.
        if (item.target.replaces)
            for (const zip::Member* member : names.below(item.target.path))
                plan.removed.insert(member);
        plan.sources << item.sourcePath;
        plan.paths << item.target.path;
        plan.added.push_back(item.source);
    }
    return plan;
}

// Mistakes in the request (a bad name, the root, a name in use) are thrown, while an archive or
// path this route cannot handle gives an empty result.
std::optional<Plan> planRename(const Names& names, const ArchiveEdit::Rename& change)
{
    const QString& name = change.name;
    checkMemberName(name);
    QStringList pieces;
    try {
        pieces = ArchivePaths::validatedPath(change.path);
    } catch (const ArchiveFailure&) {
        return std::nullopt;
    }
    if (pieces.isEmpty())
        throw ArchiveFailure(QStringLiteral("Cannot rename the archive root."));
    const QString key = pieces.join(QLatin1Char('/'));
    const auto found = names.below(key);
    if (names.throughLink(pieces, false) || found.empty())
        return std::nullopt;
    pieces.last() = name;
    const QString renamedKey = pieces.join(QLatin1Char('/'));
    // The item's present name counts as taken as well, so renaming it to itself ends here.
    if (names.taken(renamedKey))
        throw storage::StorageError::alreadyExists(name);
    checkNameFits(name, QStringLiteral("ZIP"));
    Plan plan;
    // Only the part of each name up to the key is exchanged. Renaming "docs" to "notes" turns
    // "docs/" into "notes/" and "docs/a.txt" into "notes/a.txt", so the slash that marks a
    // directory stays.
    for (const zip::Member* member : found)
        plan.renamed.insert(
            member, (renamedKey + QString::fromUtf8(QByteArray::fromStdString(member->name)).mid(key.size()))
                        .toUtf8()
                        .toStdString());
    return plan;
}

} // namespace

Staging::Staging(const QString& archive)
    : Staging(archive, Deferred{})
{
    // O_EXCL ensures that the file is newly made and not someone else's. If this fails, the
    // destructor still runs, because the delegated constructor has finished; `m_made` keeps it
    // from removing a file that was not made here.
    m_file.reset(::openat(m_parent.get(), encode(m_name).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!m_file)
        SystemError::throwErrno(m_path);
    recordMade();
}

// Sets up the name and the journal entry and opens the folder, but makes no file, which is left to
// the other constructor or to adopt. The journal entry thus starts before there is a file for it
// to describe.
Staging::Staging(const QString& archive, Deferred)
    : m_folder(platform::Paths::parentOf(archive))
    , m_name(QStringLiteral(".Tarnwick-edit-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
          + QStringLiteral(".") + platform::Paths::lastComponent(archive).section(QLatin1Char('.'), -1))
    , m_path(m_folder + QLatin1Char('/') + m_name)
    , m_record{{"kind", "copy"}, {"staging", platform::IntentJournal::pathValue(m_path)}}
    , m_intent(m_record, false)
{
    // Creating, linking and removing all go through this descriptor, so they stay in the same
    // folder even if its path changes meanwhile.
    m_parent.reset(::open(encode(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_parent)
        SystemError::throwErrno(m_folder);
}

// Gives `product` a second name by a hard link instead of copying it, so both must be on one file
// system. The two names share their contents: whatever is written through the descriptor changes
// `product` too, while the destructor removes only the staging name.
void Staging::adopt(const QString& product)
{
    if (::linkat(AT_FDCWD, encode(product).constData(), m_parent.get(), encode(m_name).constData(), 0) != 0)
        SystemError::throwErrno(m_path);
    // Set before the file is opened, so that the link is removed if opening fails.
    m_made = true;
    m_file.reset(::openat(m_parent.get(), encode(m_name).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!m_file)
        SystemError::throwErrno(m_path);
    recordMade();
}

void Staging::recordMade()
{
    // Comes first so that the destructor removes the file even if reading its identity or updating
    // the journal throws.
    m_made = true;
    m_record["identity"] = platform::IntentJournal::identityValue(
        platform::itemIdentityAt(m_parent.get(), encode(m_name), m_path));
    m_intent.update(m_record);
}

// The result is ignored, because a staging name that is already gone needs no removal.
Staging::~Staging()
{
    if (m_made)
        ::unlinkat(m_parent.get(), encode(m_name).constData(), 0);
}

// fsync comes before close so that a write error surfaces before the file is installed. Releasing
// the descriptor keeps it from being closed a second time; fd() must not be used after this.
void Staging::close()
{
    if (::fsync(m_file.get()) != 0 || ::close(m_file.release()) != 0)
        SystemError::throwErrno(m_path);
}

// Accepts a single path piece only. With a slash in it, a rename would move the member to another
// folder.
void checkMemberName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        throw storage::StorageError::invalidName();
}

void checkNameFits(const QString& name, const QString& kind)
{
    if (platform::Paths::hasEscapedBytes(name))
        throw ArchiveFailure(QStringLiteral("‘%1’ is not valid UTF-8, which a %2 archive cannot hold. The archive was "
                                            "not changed.")
                                 .arg(shared::visibleName(name), kind));
}

// An empty result means that this source is skipped, not that the edit fails. Any policy other
// than skip and replace keeps both.
std::optional<AddedTarget> addedTarget(const QString& folder, const QString& name, storage::ConflictPolicy policy,
    const std::function<bool(const QString&)>& taken)
{
    const QString path = joined(folder, name);
    if (!taken(path))
        return AddedTarget{path};
    if (policy == storage::ConflictPolicy::skip)
        return std::nullopt;
    if (policy == storage::ConflictPolicy::replace)
        return AddedTarget{path, true};
    return AddedTarget{joined(folder, keepBothName(name, [&](const QString& n) { return taken(joined(folder, n)); }))};
}

std::optional<std::vector<AddedItem>> placeAdded(const QString& folder, const ArchiveEdit::Add& change,
    const std::function<bool(const QString&)>& existing, const platform::CancelToken& cancel)
{
    std::vector<AddedItem> items;
    QSet<QString> adding;
    // Earlier sources count as taken for later ones. Two sources called "a.txt" from different
    // folders become "a.txt" and "a (2).txt" when both are kept.
    const auto taken = [&](const QString& key) { return existing(key) || adding.contains(key); };
    for (const QUrl& source : change.sources) {
        cancel.check();
        AddedItem item{source, platform::Paths::localPath(source)};
        item.name = platform::Paths::lastComponent(item.sourcePath);
        const std::optional<AddedTarget> placed = addedTarget(folder, item.name, change.conflict, taken);
        if (!placed)
            continue;
        // The second source would have to replace one that is not in the archive yet, which a plan
        // cannot express, so the whole change is given up.
        if (placed->replaces && adding.contains(placed->path))
            return std::nullopt;
        item.target = *placed;
        adding.insert(placed->path);
        items.push_back(std::move(item));
    }
    return items;
}

// Numbers start at 2 and go before the last extension: "a.tar.gz" becomes "a.tar (2).gz". A
// leading or a final dot starts no extension, so ".profile" becomes ".profile (2)".
QString keepBothName(const QString& name, const std::function<bool(const QString&)>& taken)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && dot + 1 < name.size();
    const QString base = hasExtension ? name.left(dot) : name;
    for (int n = 2;; ++n) {
        QString candidate = base + QStringLiteral(" (%1)").arg(n);
        if (hasExtension)
            candidate += name.mid(dot);
        if (!taken(candidate))
            return candidate;
    }
}

storage::OperationReport installEdit(const QString& staged, const QString& archive,
    const std::optional<storage::FileIdentity>& identity, const platform::FileStatus& status,
    storage::StorageService& storage)
{
    try {
        return storage
            .installStaged(platform::Paths::fileUrl(staged), platform::Paths::fileUrl(archive), identity,
                status.modified(), status.size)
            .result();
    } catch (const storage::StorageError& error) {
        // Only a changed archive gets a message of its own; other storage errors reach the caller
        // as they are.
        if (error.kind() != storage::StorageError::Kind::changedItem)
            throw;
        throw ArchiveFailure(QStringLiteral("‘") + platform::Paths::displayText(platform::Paths::lastComponent(archive))
            + QStringLiteral("’ was changed by another program during the edit. Its current version was kept."));
    }
}

std::optional<storage::OperationReport> spliceZip(const QString& archive, const ArchiveEdit& edit,
    const QString& password, const platform::FileStatus& status, const std::optional<storage::FileIdentity>& identity,
    storage::StorageService& storage, const platform::CancelToken& cancel)
{
    const auto* add = std::get_if<ArchiveEdit::Add>(&edit.change);
    const auto* remove = std::get_if<ArchiveEdit::Remove>(&edit.change);
    const auto* rename = std::get_if<ArchiveEdit::Rename>(&edit.change);
    if (!add && !remove && !rename)
        return std::nullopt;
    // The directory and all member bytes are read through this one descriptor, so the offsets keep
    // fitting the data even if another file takes over the path. A link at the path is not
    // followed but fails to open.
    const FileDescriptor source(::open(encode(archive).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source)
        SystemError::throwErrno(archive);
    std::optional<zip::Directory> directory;
    try {
        directory = readDirectory(source, archive);
    } catch (const zip::Unsupported&) {
        return std::nullopt;
    }
    const std::optional<Names> names = Names::of(*directory);
    if (!names)
        return std::nullopt;
    const std::optional<Plan> plan = add ? planAdd(*names, *add, cancel)
        : remove                         ? planRemove(*names, *remove)
                                         : planRename(*names, *rename);
    if (!plan)
        return std::nullopt;
    // What is added is encrypted as the archive's members are, with the
    // password given; with no encrypted member it stays plain.
    const auto encrypted = std::find_if(directory->members.begin(), directory->members.end(),
        [](const zip::Member& member) { return member.isEncrypted(); });
    const bool encrypting = encrypted != directory->members.end() && !password.isEmpty();

    // Only what is added gets compressed, into an archive of its own.
    std::optional<WorkFolder> work;
    FileDescriptor side;
    zip::Directory added;
    if (!plan->sources.isEmpty()) {
        work.emplace(WorkFolder::editPrefix);
        const QString sidePath = work->path() + QStringLiteral("/added.zip");
        // The first encrypted member decides the cipher for the additions. `encrypted` may be the
        // end iterator, so it is looked at only after `encrypting` has been found true.
        compressWithLibarchive(plan->sources, sidePath, ArchiveFormat::zip, encrypting ? password : QString(), cancel,
            {}, nullptr, &plan->paths,
            encrypting && !encrypted->isAesEncrypted() ? ZipEncryption::traditional : ZipEncryption::aes256);
        side.reset(::open(encode(sidePath).constData(), O_RDONLY | O_CLOEXEC));
        if (!side)
            SystemError::throwErrno(sidePath);
        try {
            added = readDirectory(side, sidePath);
        } catch (const zip::Unsupported&) {
            return std::nullopt;
        }
    }

    // From here on a file lies beside the archive; its destructor removes it whenever a later step
    // throws.
    Staging staging(archive);
    std::vector<zip::Placed> placed;
    // Mirrors the write position in the staging file. Every write below must add its exact length,
    // or the directory would point at wrong bytes.
    std::uint64_t offset = 0;
    // Runs of kept members lie back to back: each run is one copy. A renamed
    // member gets a new local header before its data, as stored.
    std::vector<const zip::Member*> kept;
    for (const zip::Member& member : directory->members)
        if (!plan->removed.contains(&member))
            kept.push_back(&member);
    // Copying goes by position in the file, while `kept` retains the directory's order for the new
    // directory; the two may differ.
    std::vector<const zip::Member*> byOffset = kept;
    std::sort(byOffset.begin(), byOffset.end(),
        [](const zip::Member* a, const zip::Member* b) { return a->localOffset < b->localOffset; });
    QHash<const zip::Member*, std::uint64_t> moved;
    // With members at 0–100, 100–250 and 250–300 and the middle one removed, the first run copies
    // 100 bytes to 0. The second starts at 250, has 50 bytes and lands at 100, leaving `offset` at
    // 150.
    for (std::size_t i = 0; i < byOffset.size();) {
        const zip::Member* first = byOffset[i];
        if (const auto name = plan->renamed.find(first); name != plan->renamed.end()) {
            std::vector<std::uint8_t> stored(std::size_t(first->dataOffset - first->localOffset));
            readAll(source.get(), first->localOffset, stored.data(), stored.size(), archive);
            const std::vector<std::uint8_t> header = zip::renamedLocalHeader(stored, *name);
            moved.insert(first, offset);
            writeAll(staging.fd(), reinterpret_cast<const char*>(header.data()), header.size(), staging.path());
            copyRange(source.get(), first->dataOffset, first->end - first->dataOffset, staging.fd(), staging.path(),
                cancel);
            // The new header may differ in length from the stored one, so its own size counts
            // here, followed by the data and any data descriptor.
            offset += header.size() + (first->end - first->dataOffset);
            ++i;
            platform::TestHooks::reach("archiveEdit.splicing");
            continue;
        }
        const std::uint64_t start = first->localOffset;
        std::size_t j = i;
        // Takes the first member unconditionally, so each turn advances. The run ends at a gap
        // left by a removed member or before a renamed one, whose header cannot be copied as it
        // is.
        do {
            moved.insert(byOffset[j], offset + (byOffset[j]->localOffset - start));
            ++j;
        } while (j < byOffset.size() && byOffset[j]->localOffset == byOffset[j - 1]->end
            && !plan->renamed.contains(byOffset[j]));
        const std::uint64_t length = byOffset[j - 1]->end - start;
        copyRange(source.get(), start, length, staging.fd(), staging.path(), cancel);
        offset += length;
        i = j;
        platform::TestHooks::reach("archiveEdit.splicing");
    }
    // A member that is not renamed gets an empty name here, which tells writeDirectory to keep the
    // stored one.
    for (const zip::Member* member : kept)
        placed.push_back({member, moved.value(member), plan->renamed.value(member)});
    // Kept apart because `offset` moves on below. Offsets in the side archive count from its own
    // start: a member at 40 there lies at 190 here when `addedAt` is 150.
    const std::uint64_t addedAt = offset;
    if (!added.members.empty()) {
        // Stops where the side archive's directory starts, as the new directory describes its
        // members together with the kept ones.
        copyRange(side.get(), 0, added.directoryOffset, staging.fd(), staging.path(), cancel);
        offset += added.directoryOffset;
        for (const zip::Member& member : added.members)
            placed.push_back({&member, addedAt + member.localOffset});
    }
    const std::vector<std::uint8_t> central
        = zip::writeDirectory(placed, offset, directory->comment, directory->zip64);
    writeAll(staging.fd(), reinterpret_cast<const char*>(central.data()), central.size(), staging.path());
    // The new version is the user's file as the old one was: mode, owner,
    // tags and other attributes, ACL.
    platform::CopyEngine::copyAttributes(source.get(), staging.fd(), archive);
    // Must follow the last use of the descriptor and precede reading back and installing, which
    // both go by path.
    staging.close();
    platform::TestHooks::reach("archiveEdit.rebuilt");

    // Reads the new file through the ordinary listing rather than this code's own reader, and
    // expects one entry for each member placed.
    if (Archives::list(staging.path(), password, cancel).size() != placed.size())
        throw ArchiveFailure(QStringLiteral("The edited archive could not be read back. The archive was not changed."));
    if (add && add->verifyContents && !plan->paths.isEmpty()) {
        AddedPairs pairs;
        for (qsizetype i = 0; i < plan->sources.size(); ++i)
            pairs.emplace_back(plan->sources[i], plan->paths[i]);
        // What comes back decrypted is the user's own sources, yet it stays
        // in memory like every decrypted byte.
        const WorkFolder verification(
            WorkFolder::editPrefix, encrypting ? WorkFolder::Place::memory : WorkFolder::Place::disk);
        verifyAdded(staging.path(), verification.path(), pairs, encrypting ? password : QString(), cancel);
    }
    // The last chance to cancel: the installation is not given the token.
    cancel.check();

    storage::OperationReport report = installEdit(staging.path(), archive, identity, status, storage);
    // Nothing went in when the new version was not installed.
    if (add)
        report.completed = report.completed.empty() ? std::vector<QUrl>() : plan->added;
    // For a removal or a rename the report stays as the installation gave it.
    return report;
}

} // namespace tarnwick::archive::detail
