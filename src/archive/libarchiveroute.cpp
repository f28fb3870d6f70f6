// Listing and extraction of every kind libarchive reads; run by the archive
// helper inside the sandbox, never by the program.

#include "archive/libarchiveroute.h"

#include "archive/helperrecords.h"
#include "archive/libarchivehandle.h"
#include "archive/staging.h"
#include "platform/paths.h"
#include "shared/visiblename.h"

#include <QElapsedTimer>
#include <QHash>

#include <algorithm>

namespace tarnwick::archive::detail {

using platform::Paths::decode;

namespace {

// The next entry, or nullptr at the end; a warning fails like an error.
struct archive_entry* nextHeader(struct archive* reader)
{
    struct archive_entry* entry = nullptr;
    // The entry belongs to the reader and is reused by the next call, so callers copy what they
    // need from it before they go on.
    const int result = archive_read_next_header(reader, &entry);
    if (result == ARCHIVE_EOF)
        return nullptr;
    if (result < ARCHIVE_OK)
        fail(reader);
    return entry;
}

} // namespace

std::vector<ArchiveMember> listWithLibarchive(const QString& archive, const QString& password,
    const platform::CancelToken& cancel, const PartialListing& partial)
{
    // The first rows as soon as a screenful is there, then a batch every
    // tenth of a second.
    constexpr std::size_t firstRows = 256;
    constexpr qint64 batchMs = 100;
    // Must be in place before any header is read, since names are converted under the thread's
    // locale.
    ScopedUtf8Locale locale;
    ReadHandle reader = openReader(archive, password);
    std::vector<ArchiveMember> members;
    QElapsedTimer sinceHanded;
    sinceHanded.start();
    bool handed = false;
    for (;;) {
        // The first batch waits for a count, later ones for time, and each passes the whole list
        // so far. With 200 members partial is never called; with 300 it is called at 256, and the
        // rest may arrive only with the return value.
        if (partial && (handed ? sinceHanded.elapsed() >= batchMs : members.size() >= firstRows)) {
            partial(members);
            handed = true;
            sinceHanded.restart();
        }
        cancel.check();
        struct archive_entry* entry = nextHeader(reader.get());
        if (!entry)
            break;
        QString path = entryPath(entry);
        // No explicit skip is needed here: reading the next header passes over whatever data is
        // left.
        if (path.isEmpty())
            continue;
        ArchiveMember member;
        member.path = std::move(path);
        member.size = archive_entry_size(entry);
        member.directory = archive_entry_filetype(entry) == AE_IFDIR;
        member.link = archive_entry_symlink(entry) || archive_entry_hardlink(entry);
        member.encrypted = archive_entry_is_encrypted(entry) > 0;
        member.modified = QDateTime::fromSecsSinceEpoch(archive_entry_mtime(entry), Qt::UTC);
        // Only the nine permission bits are listed; entryOf, for extraction, keeps the set-id and
        // sticky bits as well.
        member.posixPermissions = std::uint16_t(archive_entry_perm(entry) & 0777);
        members.push_back(std::move(member));
        // An error in a member's data makes the whole listing throw instead of returning the
        // members read so far, though batches already given to partial have gone out.
        if (archive_read_data_skip(reader.get()) < ARCHIVE_OK)
            fail(reader.get());
    }
    return members;
}

namespace {

// Read a megabyte at a time where the archive cannot be mapped: 64 KiB
// reads cost a system call per 64 KiB.
constexpr std::size_t readBlockBytes = 1 << 20;

[[noreturn]] void failSize()
{
    throw ArchiveFailure(QStringLiteral("Extracted entry size does not match its header."));
}

[[noreturn]] void failHardLink()
{
    throw ArchiveFailure(QStringLiteral("Cannot restore archive hard link."));
}

// Fills what all kinds sent from the archive share; the caller adds a file's size or a symlink's
// target.
helper::Entry entryOf(struct archive_entry* entry, const QString& path, helper::Entry::Kind kind)
{
    helper::Entry out;
    out.path = path;
    out.kind = kind;
    out.mode = std::uint32_t(archive_entry_perm(entry) & 07777);
    out.modified = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    // A timespec's nanoseconds must lie within 0 to 999999999; a value outside is dropped and the
    // seconds are kept.
    if (out.modified.tv_nsec < 0 || out.modified.tv_nsec > 999999999)
        out.modified.tv_nsec = 0;
    return out;
}

// Sends the current entry as a file named `path`, then its data. An entry
// may not grow past the size its header declared.
void sendFile(struct archive* reader, struct archive_entry* entry, const QString& path, const FileMapping& mapping,
    const EntryOutput& out)
{
    helper::Entry file = entryOf(entry, path, helper::Entry::Kind::file);
    // -1 stands for a size the header did not give, and turns off the upper bound checked for each
    // block below.
    file.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    out.entry(file);
    for (;;) {
        const void* data = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(reader, &data, &size, &offset);
        if (result == ARCHIVE_EOF)
            break;
        if (result < ARCHIVE_OK)
            fail(reader);
        // Checked before any of the block is sent: with a declared size of 10, a block of 4 bytes
        // at offset 8 would end at 12 and throws. Offsets may jump forward over the holes of a
        // sparse file; the holes themselves are not sent.
        if (offset < 0 || (file.size >= 0 && offset + std::int64_t(size) > file.size))
            failSize();
        const auto* bytes = static_cast<const char*>(data);
        // Stored data comes back as a pointer into the mapping, while decompressed data lies in a
        // buffer of libarchive's. Only the first has a place in the archive file: a block starting
        // 4096 bytes into the mapping gets 4096 as `at`.
        const bool mapped = mapping.holds(data, size);
        const std::int64_t at = mapped ? std::int64_t(bytes - mapping.data()) : -1;
        // Cuts the block to the size limit of a piece, moving offset, pointer and archive position
        // together. A block of two limits and 5 bytes goes out as three pieces, the last of 5; an
        // empty block sends nothing.
        for (std::size_t done = 0; done < size; done += helper::dataBytes)
            out.data(offset + std::int64_t(done), bytes + done, std::min(helper::dataBytes, size - done),
                mapped ? mapping.fd() : -1, mapped ? at + std::int64_t(done) : -1);
    }
}

// `path` is the name as stored and is what gets sent; `key` and `target` are validated pieces
// joined by slashes, so that they can be compared with each other.
struct PendingHardLink {
    QString path;
    QString key;
    QString target;
};

} // namespace

// Works in up to two passes. The first sends folders, symlinks and files as they come and sets
// hard links aside; the second runs only when a selected link points to a file outside the
// selection, whose data must then be fetched.
void extractWithLibarchive(
    const QString& archive, const QSet<QString>& selected, const QString& password, const EntryOutput& out)
{
    ScopedUtf8Locale locale;
    // Declared before `settle` and the readers because destruction runs in reverse: readers are
    // freed first, then settle runs, and the mapping goes last, also when an exception unwinds.
    const FileMapping mapping(archive);
    // Before the mapping goes, whatever still points into it is sent.
    const struct Settle {
        const EntryOutput& out;
        ~Settle()
        {
            // This runs in a destructor, which is noexcept by default, so settle must not let an
            // exception out: it would end the process.
            if (out.settle)
                out.settle();
        }
    } settle{out};
    ReadHandle reader = openReader(archive, password, readBlockBytes, &mapping);
    // Hard links go last, once their files are there.
    std::vector<PendingHardLink> hardLinks;
    QSet<QString> files;
    QSet<QString> symlinks;
    while (struct archive_entry* entry = nextHeader(reader.get())) {
        const QString path = entryPath(entry);
        if (path.isEmpty())
            continue;
        // Runs before the selection is asked, so a path that validation refuses ends the
        // extraction even if that member was not wanted.
        const QStringList pieces = ArchivePaths::validatedPath(path);
        if (pieces.isEmpty() || !isSelected(path, selected)) {
            archive_read_data_skip(reader.get());
            continue;
        }
        const QString key = pieces.join(QLatin1Char('/'));
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            out.entry(entryOf(entry, path, helper::Entry::Kind::folder));
        } else if (const char* hard = archive_entry_hardlink(entry)) {
            // A hard link names another member from the archive's root, so its target goes through
            // the same validation as a member's path. A symlink's target, below, is relative to
            // the link's own folder and is kept as text.
            const QStringList target = ArchivePaths::validatedPath(decode(QByteArray(hard)));
            if (target.isEmpty())
                throw ArchiveFailure(QStringLiteral("Invalid hard link."));
            hardLinks.push_back({path, key, target.join(QLatin1Char('/'))});
        } else if (const char* symlink = archive_entry_symlink(entry)) {
            const QString target = decode(QByteArray(symlink));
            if (target.isEmpty() || target.startsWith(QLatin1Char('/')) || target.contains(QLatin1Char('\\')))
                throw ArchiveFailure(QStringLiteral("Archive contains an unsafe symbolic link."));
            helper::Entry link = entryOf(entry, path, helper::Entry::Kind::symlink);
            link.target = target;
            out.entry(link);
            symlinks.insert(key);
        } else if (archive_entry_filetype(entry) != AE_IFREG && archive_entry_filetype(entry) != 0) {
            // A type of 0 means the header gave none; such an entry is taken for a regular file,
            // not refused here.
            throw ArchiveFailure(QStringLiteral("Special device entries cannot be extracted: ") + shared::visibleName(path));
        } else {
            sendFile(reader.get(), entry, path, mapping, out);
            files.insert(key);
        }
    }

    // A selected link whose file was left out of the selection gets that
    // file's data itself, from a second pass; the other links to that file
    // link to it.
    QHash<QString, std::vector<const PendingHardLink*>> needData;
    for (const PendingHardLink& link : hardLinks) {
        // Asked only after the whole first pass, so that a symlink stored later in the archive
        // than the hard link is seen too.
        if (symlinks.contains(link.target))
            failHardLink();
        if (!selected.isEmpty() && !files.contains(link.target)) {
            // Pointers into hardLinks hold because the vector no longer grows after the first
            // pass.
            needData[link.target].push_back(&link);
            continue;
        }
        // Mode and time are not filled in: a hard link shares them with its file.
        helper::Entry entry;
        entry.path = link.path;
        entry.kind = helper::Entry::Kind::hardLink;
        entry.target = link.target;
        out.entry(entry);
    }
    if (needData.isEmpty())
        return;
    // A libarchive reader only moves forward, so the archive is opened again from its start.
    ReadHandle again = openReader(archive, password, readBlockBytes, &mapping);
    while (struct archive_entry* entry = nextHeader(again.get())) {
        QStringList pieces;
        try {
            pieces = ArchivePaths::validatedPath(entryPath(entry));
        } catch (const ArchiveFailure&) {
            // No link can be waiting for such a path, since the keys of needData are themselves
            // validated paths.
            continue;
        }
        const auto found = needData.find(pieces.join(QLatin1Char('/')));
        if (found == needData.end() || archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry))
            continue;
        const PendingHardLink& first = *found->front();
        // If x and y both link to an unselected f, f's data is sent under the name x, with f's
        // mode and time, and y then becomes a hard link to x.
        sendFile(again.get(), entry, first.path, mapping, out);
        for (std::size_t i = 1; i < found->size(); ++i) {
            helper::Entry link;
            link.path = (*found)[i]->path;
            link.kind = helper::Entry::Kind::hardLink;
            link.target = first.key;
            out.entry(link);
        }
        // Erasing makes the first matching entry win: a later one of the same name is not sent
        // again. `first` points at an element of hardLinks, but `found` is invalid from here on.
        needData.erase(found);
    }
    // What remains are links whose file the second pass did not find as a regular entry with data
    // of its own.
    if (!needData.isEmpty())
        throw ArchiveFailure(QStringLiteral("Cannot restore archive hard link."));
}

} // namespace tarnwick::archive::detail
