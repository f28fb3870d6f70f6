// Listing and extraction of every kind libarchive reads; run by the archive
// helper inside the sandbox, never by the program.

#include "archive/libarchiveroute.h"

#include "archive/filewriters.h"
#include "archive/libarchivehandle.h"
#include "archive/staging.h"
#include "platform/paths.h"
#include "shared/visiblename.h"

#include <QElapsedTimer>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::archive::detail {

using platform::FileDescriptor;
using platform::Paths::decode;
using platform::Paths::encode;
using platform::SystemError;

namespace {

// The next entry, or nullptr at the end; a warning fails like an error.
struct archive_entry* nextHeader(struct archive* reader)
{
    struct archive_entry* entry = nullptr;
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
    ScopedUtf8Locale locale;
    ReadHandle reader = openReader(archive, password);
    std::vector<ArchiveMember> members;
    QElapsedTimer sinceHanded;
    sinceHanded.start();
    bool handed = false;
    for (;;) {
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
        if (path.isEmpty())
            continue;
        ArchiveMember member;
        member.path = std::move(path);
        member.size = archive_entry_size(entry);
        member.directory = archive_entry_filetype(entry) == AE_IFDIR;
        member.link = archive_entry_symlink(entry) || archive_entry_hardlink(entry);
        member.encrypted = archive_entry_is_encrypted(entry) > 0;
        member.modified = QDateTime::fromSecsSinceEpoch(archive_entry_mtime(entry), Qt::UTC);
        member.posixPermissions = std::uint16_t(archive_entry_perm(entry) & 0777);
        members.push_back(std::move(member));
        if (archive_read_data_skip(reader.get()) < ARCHIVE_OK)
            fail(reader.get());
    }
    return members;
}

namespace {

struct PendingFolder {
    QStringList pieces;
    mode_t mode;
    struct timespec modified;
};

struct PendingHardLink {
    QStringList pieces;
    QStringList target;
};

struct PendingSymlink {
    QStringList pieces;
    QString target;
};

QStringList parentPieces(const QStringList& pieces)
{
    return pieces.mid(0, pieces.size() - 1);
}

// Links are made only at the end; an entry below one that is still to come
// would be written through it then.
void refuseLinkOnTheWay(const QSet<QString>& links, const QStringList& folder)
{
    if (links.isEmpty())
        return;
    QString path;
    for (const QString& piece : folder) {
        path += path.isEmpty() ? piece : QLatin1Char('/') + piece;
        if (links.contains(path))
            throw ArchiveFailure(QStringLiteral("Archive attempts to write through a link or file: ") + shared::visibleName(piece));
    }
}

// Counts what one call writes against the free space and the caller's cap.
class WriteBudget {
public:
    WriteBudget(int folderFd, std::optional<std::int64_t> maxBytes, const FileWriters& writers)
        : m_space(folderFd)
        , m_maxBytes(maxBytes)
        , m_writers(writers)
    {
    }
    void expect(std::int64_t bytes)
    {
        if (m_maxBytes && m_total + bytes > *m_maxBytes)
            throw ArchiveFailure(QStringLiteral("Archive items are too large to preview."));
        m_space.expect(bytes);
    }
    // `held`: bytes counted that the reader has not handed to the writers yet.
    void wrote(std::int64_t bytes, std::int64_t held)
    {
        m_total += bytes;
        m_space.wrote(bytes, m_writers.unwritten() + held);
    }

private:
    SpaceGuard m_space;
    std::optional<std::int64_t> m_maxBytes;
    const FileWriters& m_writers;
    std::int64_t m_total = 0;
};

// What the reader hands to the writers at a time: few enough pieces for a
// big file, and a small file whole.
constexpr std::size_t pieceBytes = 1 << 20;

// Read a megabyte at a time where the archive cannot be mapped: 64 KiB
// reads cost a system call per 64 KiB.
constexpr std::size_t readBlockBytes = 1 << 20;

// Where an entry's data goes: the writers, the budget, and the archive's
// mapping, whose bytes are handed over where they lie.
struct Output {
    FileWriters& writers;
    WriteBudget& budget;
    const FileMapping& mapping;
};

// Hands one file's data to the writers in pieces. Stored data that lies in
// the mapping is not copied; decoded data is copied into pieces of our own.
// The last piece is held back to finish the file with.
class EntryData {
public:
    EntryData(const Output& out, std::shared_ptr<FileWriters::File> file, std::int64_t declared)
        : m_out(out)
        , m_file(std::move(file))
        , m_declared(declared)
    {
    }
    void add(const char* data, std::size_t size, std::int64_t offset)
    {
        if (m_out.mapping.holds(data, size)) {
            for (std::size_t done = 0; done < size; done += pieceBytes) {
                handOver();
                m_data = data + done;
                m_size = std::min(pieceBytes, size - done);
                m_offset = offset + std::int64_t(done);
            }
            return;
        }
        if (m_size && (!m_owned || offset != m_offset + std::int64_t(m_size)))
            handOver();
        while (size > 0) {
            if (m_size == m_capacity)
                handOver();
            if (!m_owned) {
                m_capacity = m_declared >= 0 ? std::size_t(std::min<std::int64_t>(m_declared - offset, pieceBytes))
                                             : pieceBytes;
                m_owned = std::make_unique_for_overwrite<char[]>(m_capacity);
                m_data = m_owned.get();
                m_offset = offset;
            }
            const std::size_t taken = std::min(size, m_capacity - m_size);
            std::memcpy(m_owned.get() + m_size, data, taken);
            m_size += taken;
            data += taken;
            offset += std::int64_t(taken);
            size -= taken;
        }
    }
    // Bytes counted that the writers do not have yet.
    std::int64_t held() const { return std::int64_t(m_size); }
    void finish(const FileWriters::Finish& finish)
    {
        m_out.writers.finish(m_file, finish, m_offset, m_data, m_size, std::move(m_owned));
    }

private:
    void handOver()
    {
        if (m_size)
            m_out.writers.write(m_file, m_offset, m_data, m_size, std::move(m_owned));
        m_owned.reset();
        m_data = nullptr;
        m_size = m_capacity = 0;
    }
    const Output& m_out;
    std::shared_ptr<FileWriters::File> m_file;
    std::int64_t m_declared;
    // The piece held back: a view into the mapping, or bytes of ours.
    const char* m_data = nullptr;
    std::size_t m_size = 0;
    std::int64_t m_offset = 0;
    std::unique_ptr<char[]> m_owned;
    std::size_t m_capacity = 0;
};

[[noreturn]] void failSize()
{
    throw ArchiveFailure(QStringLiteral("Extracted entry size does not match its header."));
}

// Creates the file `name` in `folderFd` for the current entry and hands its
// data to the writers. An entry may not grow past the size its header
// declared.
void writeEntry(struct archive* reader, struct archive_entry* entry, mode_t mode, int folderFd, const QString& name,
    const QString& entryPath, const QString& diskPath, const Output& out, const platform::CancelToken& cancel)
{
    const std::int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    if (declared > 0)
        out.budget.expect(declared);
    FileDescriptor fd(
        ::openat(folderFd, encode(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        throw ArchiveFailure(QStringLiteral("Cannot create archive entry: ") + shared::visibleName(entryPath));
    EntryData pieces(out, out.writers.start(std::move(fd), diskPath), declared);
    std::int64_t position = 0;
    for (;;) {
        const void* data = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(reader, &data, &size, &offset);
        if (result == ARCHIVE_EOF)
            break;
        if (result < ARCHIVE_OK)
            fail(reader);
        if (declared >= 0 && offset + std::int64_t(size) > declared)
            failSize();
        if (declared < 0)
            out.budget.expect(std::int64_t(size));
        pieces.add(static_cast<const char*>(data), size, offset);
        position = offset + std::int64_t(size);
        out.budget.wrote(std::int64_t(size), pieces.held());
        cancel.check();
        out.writers.check();
    }
    // A sparse file may end in a hole.
    FileWriters::Finish finish;
    finish.size = declared > position ? declared : -1;
    finish.mode = mode;
    finish.modified = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    pieces.finish(finish);
}

[[noreturn]] void failHardLink()
{
    throw ArchiveFailure(QStringLiteral("Cannot restore archive hard link."));
}

void linkTo(StagingFolder& staging, const QStringList& existing, const QStringList& link)
{
    const int targetFolder = ::fcntl(staging.folder(parentPieces(existing)), F_DUPFD_CLOEXEC, 0);
    const FileDescriptor targetFd(targetFolder);
    if (staging.typeOf(existing) != mode_t(S_IFREG)) {
        if (!staging.typeOf(existing))
            throw SystemError(ENOENT, staging.path() + QLatin1Char('/') + existing.join(QLatin1Char('/')));
        failHardLink();
    }
    const int linkFolder = staging.folder(parentPieces(link));
    if (::linkat(targetFd.get(), encode(existing.last()).constData(), linkFolder, encode(link.last()).constData(), 0)
        != 0)
        failHardLink();
}

// Hard links once every file is there. A selected link whose file was left
// out of the selection gets that file's data itself, from a second pass.
void placeHardLinks(StagingFolder& staging, const QString& archive, const QString& password,
    const std::vector<PendingHardLink>& hardLinks, const QSet<QString>& symlinkPaths, const QSet<QString>& written,
    const QSet<QString>& selected, const Output& out, const platform::CancelToken& cancel)
{
    QHash<QString, std::vector<QStringList>> needData;
    for (const PendingHardLink& link : hardLinks) {
        const QString target = link.target.join(QLatin1Char('/'));
        if (symlinkPaths.contains(target))
            failHardLink();
        if (!selected.isEmpty() && !written.contains(target) && !staging.typeOf(link.target))
            needData[target].push_back(link.pieces);
        else
            linkTo(staging, link.target, link.pieces);
    }
    if (needData.isEmpty())
        return;
    ReadHandle again = openReader(archive, password, readBlockBytes, &out.mapping);
    while (struct archive_entry* entry = nextHeader(again.get())) {
        QStringList pieces;
        try {
            pieces = ArchivePaths::validatedPath(entryPath(entry));
        } catch (const ArchiveFailure&) {
            continue;
        }
        const auto found = needData.find(pieces.join(QLatin1Char('/')));
        if (found == needData.end() || archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry))
            continue;
        const QStringList& first = found->front();
        writeEntry(again.get(), entry, staging.mode(archive_entry_perm(entry)), staging.folder(parentPieces(first)),
            first.last(), entryPath(entry), staging.path() + QLatin1Char('/') + first.join(QLatin1Char('/')), out,
            cancel);
        for (std::size_t i = 1; i < found->size(); ++i)
            linkTo(staging, first, (*found)[i]);
        needData.erase(found);
    }
    if (!needData.isEmpty())
        throw SystemError(ENOENT, staging.path() + QLatin1Char('/') + needData.begin().key());
}

// Symbolic links last, so that nothing was written through one; each
// checked on disk with the links made before it, and all of them once more
// when every link exists.
void placeSymlinks(StagingFolder& staging, const std::vector<PendingSymlink>& symlinks)
{
    const auto escape = [] { throw ArchiveFailure(QStringLiteral("Archive symbolic link escapes the destination.")); };
    for (const PendingSymlink& link : symlinks)
        if (!staging.makeSymlink(link.pieces, link.target))
            escape();
    for (const PendingSymlink& link : symlinks)
        if (!staging.staysInside(parentPieces(link.pieces), link.target))
            escape();
}

// What the pass over the archive leaves for the end.
struct Staged {
    std::vector<PendingFolder> folders;
    std::vector<PendingHardLink> hardLinks;
    std::vector<PendingSymlink> symlinks;
    QSet<QString> written;
    QSet<QString> linkPaths;
    QSet<QString> symlinkPaths;
};

// Reads every entry in order: folders are made and files created here, the
// files' data goes to the writers, links wait in `staged`.
void stageEntries(struct archive* reader, StagingFolder& staging, const QSet<QString>& selected,
    const ExtractionOptions& options, const Output& out, const platform::CancelToken& cancel, Staged& staged)
{
    while (struct archive_entry* entry = nextHeader(reader)) {
        const QString path = entryPath(entry);
        if (path.isEmpty()) {
            cancel.check();
            continue;
        }
        const QStringList pieces = ArchivePaths::validatedPath(path);
        if (pieces.isEmpty() || !isSelected(path, selected)) {
            archive_read_data_skip(reader);
            cancel.check();
            continue;
        }
        if (options.progress)
            options.progress(path);
        const bool isFolder = archive_entry_filetype(entry) == AE_IFDIR;
        refuseLinkOnTheWay(staged.linkPaths, isFolder ? pieces : parentPieces(pieces));
        const int folderFd = staging.folder(parentPieces(pieces));
        if (isFolder) {
            staging.folder(pieces);
            staged.folders.push_back({pieces, staging.mode(archive_entry_perm(entry)),
                {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}});
        } else if (const char* hard = archive_entry_hardlink(entry)) {
            const QStringList target = ArchivePaths::validatedPath(decode(QByteArray(hard)));
            if (target.isEmpty())
                throw ArchiveFailure(QStringLiteral("Invalid hard link."));
            staged.hardLinks.push_back({pieces, target});
            staged.linkPaths.insert(pieces.join(QLatin1Char('/')));
        } else if (const char* symlink = archive_entry_symlink(entry)) {
            const QString target = decode(QByteArray(symlink));
            if (target.startsWith(QLatin1Char('/')) || target.contains(QLatin1Char('\\')))
                throw ArchiveFailure(QStringLiteral("Archive contains an unsafe symbolic link."));
            staged.symlinks.push_back({pieces, target});
            staged.linkPaths.insert(pieces.join(QLatin1Char('/')));
            staged.symlinkPaths.insert(pieces.join(QLatin1Char('/')));
        } else if (archive_entry_filetype(entry) != AE_IFREG && archive_entry_filetype(entry) != 0) {
            throw ArchiveFailure(QStringLiteral("Special device entries cannot be extracted: ") + shared::visibleName(path));
        } else {
            // A file stored twice: the later one wins, as the common tools
            // have it, and the program says so.
            const QString key = pieces.join(QLatin1Char('/'));
            if (staged.written.contains(key) && ::unlinkat(folderFd, encode(pieces.last()).constData(), 0) != 0)
                SystemError::throwErrno(staging.path() + QLatin1Char('/') + key);
            writeEntry(reader, entry, staging.mode(archive_entry_perm(entry)), folderFd, pieces.last(), path,
                staging.path() + QLatin1Char('/') + key, out, cancel);
            staged.written.insert(key);
        }
        cancel.check();
    }
}

} // namespace

void extractWithLibarchive(const QString& archive, StagingFolder& staging, const QSet<QString>& selected,
    const QString& password, const platform::CancelToken& cancel, const ExtractionOptions& options)
{
    ScopedUtf8Locale locale;
    // The mapping outlives the writers, which write from it.
    const FileMapping mapping(archive);
    ReadHandle reader = openReader(archive, password, readBlockBytes, &mapping);
    FileWriters writers;
    WriteBudget budget(staging.fd(), options.maxBytes, writers);
    const Output out{writers, budget, mapping};
    cancel.check();

    Staged staged;
    try {
        stageEntries(reader.get(), staging, selected, options, out, cancel, staged);
    } catch (const platform::Cancelled&) {
        throw;
    } catch (...) {
        // A writer's failure came from an earlier entry than the reader's.
        writers.wait();
        throw;
    }
    // Links need their files complete.
    writers.wait();
    placeHardLinks(
        staging, archive, password, staged.hardLinks, staged.symlinkPaths, staged.written, selected, out, cancel);
    writers.wait();
    placeSymlinks(staging, staged.symlinks);
    for (auto folder = staged.folders.rbegin(); folder != staged.folders.rend(); ++folder) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, folder->modified};
        const int fd = staging.folder(folder->pieces);
        if (::fchmod(fd, folder->mode) != 0 || ::futimens(fd, times) != 0)
            SystemError::throwErrno(staging.path() + QLatin1Char('/') + folder->pieces.join(QLatin1Char('/')));
    }
}

} // namespace tarnwick::archive::detail
