// Listing and extraction of every kind libarchive reads; run by the archive
// helper inside the sandbox, never by the program.

#include "archive/libarchiveroute.h"

#include "archive/libarchivehandle.h"
#include "archive/staging.h"
#include "platform/paths.h"

#include <QElapsedTimer>
#include <QHash>

#include <cerrno>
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
            throw ArchiveFailure(QStringLiteral("Archive attempts to write through a link or file: ") + piece);
    }
}

// Counts what one call writes against the free space and the caller's cap.
class WriteBudget {
public:
    WriteBudget(int folderFd, std::optional<std::int64_t> maxBytes)
        : m_space(folderFd)
        , m_maxBytes(maxBytes)
    {
    }
    void expect(std::int64_t bytes)
    {
        if (m_maxBytes && m_total + bytes > *m_maxBytes)
            throw ArchiveFailure(QStringLiteral("Archive items are too large to preview."));
        m_space.expect(bytes);
    }
    void wrote(std::int64_t bytes)
    {
        m_total += bytes;
        m_space.wrote(bytes);
    }

private:
    SpaceGuard m_space;
    std::optional<std::int64_t> m_maxBytes;
    std::int64_t m_total = 0;
};

[[noreturn]] void failSize()
{
    throw ArchiveFailure(QStringLiteral("Extracted entry size does not match its header."));
}

// Writes the current entry's data into a new file `name` in `folderFd`. An
// entry may not grow past the size its header declared.
void writeEntry(struct archive* reader, struct archive_entry* entry, mode_t mode, int folderFd, const QString& name,
    const QString& entryPath, const QString& diskPath, WriteBudget& budget, const platform::CancelToken& cancel)
{
    const std::int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    if (declared > 0)
        budget.expect(declared);
    FileDescriptor file(::openat(
        folderFd, encode(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        throw ArchiveFailure(QStringLiteral("Cannot create archive entry: ") + entryPath);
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
            budget.expect(std::int64_t(size));
        if (offset != position && ::lseek(file.get(), offset, SEEK_SET) < 0)
            SystemError::throwErrno(diskPath);
        writeAll(file.get(), static_cast<const char*>(data), size, diskPath);
        position = offset + std::int64_t(size);
        budget.wrote(std::int64_t(size));
        cancel.check();
    }
    // A sparse file may end in a hole.
    if (declared > position && ::ftruncate(file.get(), declared) != 0)
        SystemError::throwErrno(diskPath);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
    if (::fchmod(file.get(), mode) != 0 || ::futimens(file.get(), times) != 0)
        SystemError::throwErrno(diskPath);
    if (::close(file.release()) != 0)
        SystemError::throwErrno(diskPath);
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
    const QSet<QString>& selected, WriteBudget& budget, const platform::CancelToken& cancel)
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
    ReadHandle again = openReader(archive, password);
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
            first.last(), entryPath(entry), staging.path() + QLatin1Char('/') + first.join(QLatin1Char('/')), budget,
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

} // namespace

void extractWithLibarchive(const QString& archive, StagingFolder& staging, const QSet<QString>& selected,
    const QString& password, const platform::CancelToken& cancel, const ExtractionOptions& options)
{
    ScopedUtf8Locale locale;
    ReadHandle reader = openReader(archive, password);
    WriteBudget budget(staging.fd(), options.maxBytes);
    cancel.check();

    std::vector<PendingFolder> folders;
    std::vector<PendingHardLink> hardLinks;
    std::vector<PendingSymlink> symlinks;
    QSet<QString> written;
    QSet<QString> linkPaths;
    QSet<QString> symlinkPaths;
    while (struct archive_entry* entry = nextHeader(reader.get())) {
        const QString path = entryPath(entry);
        if (path.isEmpty()) {
            cancel.check();
            continue;
        }
        const QStringList pieces = ArchivePaths::validatedPath(path);
        if (pieces.isEmpty() || !isSelected(path, selected)) {
            archive_read_data_skip(reader.get());
            cancel.check();
            continue;
        }
        if (options.progress)
            options.progress(path);
        const bool isFolder = archive_entry_filetype(entry) == AE_IFDIR;
        refuseLinkOnTheWay(linkPaths, isFolder ? pieces : parentPieces(pieces));
        const int folderFd = staging.folder(parentPieces(pieces));
        if (isFolder) {
            staging.folder(pieces);
            folders.push_back({pieces, staging.mode(archive_entry_perm(entry)),
                {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}});
        } else if (const char* hard = archive_entry_hardlink(entry)) {
            const QStringList target = ArchivePaths::validatedPath(decode(QByteArray(hard)));
            if (target.isEmpty())
                throw ArchiveFailure(QStringLiteral("Invalid hard link."));
            hardLinks.push_back({pieces, target});
            linkPaths.insert(pieces.join(QLatin1Char('/')));
        } else if (const char* symlink = archive_entry_symlink(entry)) {
            const QString target = decode(QByteArray(symlink));
            if (target.startsWith(QLatin1Char('/')) || target.contains(QLatin1Char('\\')))
                throw ArchiveFailure(QStringLiteral("Archive contains an unsafe symbolic link."));
            symlinks.push_back({pieces, target});
            linkPaths.insert(pieces.join(QLatin1Char('/')));
            symlinkPaths.insert(pieces.join(QLatin1Char('/')));
        } else if (archive_entry_filetype(entry) != AE_IFREG && archive_entry_filetype(entry) != 0) {
            throw ArchiveFailure(QStringLiteral("Special device entries cannot be extracted: ") + path);
        } else {
            writeEntry(reader.get(), entry, staging.mode(archive_entry_perm(entry)), folderFd, pieces.last(), path,
                staging.path() + QLatin1Char('/') + pieces.join(QLatin1Char('/')), budget, cancel);
            written.insert(pieces.join(QLatin1Char('/')));
        }
        cancel.check();
    }

    placeHardLinks(staging, archive, password, hardLinks, symlinkPaths, written, selected, budget, cancel);
    placeSymlinks(staging, symlinks);
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, folder->modified};
        const int fd = staging.folder(folder->pieces);
        if (::fchmod(fd, folder->mode) != 0 || ::futimens(fd, times) != 0)
            SystemError::throwErrno(staging.path() + QLatin1Char('/') + folder->pieces.join(QLatin1Char('/')));
    }
}

} // namespace tarnwick::archive::detail
