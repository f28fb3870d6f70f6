#include "archive/extractedtree.h"

#include "archive/libarchiveroute.h"
#include "platform/paths.h"
#include "shared/visiblename.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::archive::detail {

using platform::FileDescriptor;
using platform::SystemError;
using platform::Paths::encode;

namespace {

// What the writers get at a time: few enough pieces for a big file, and a
// small file whole.
constexpr std::size_t pieceBytes = 1 << 20;

[[noreturn]] void refuse()
{
    throw ArchiveFailure(QString::fromLatin1(helper::unreadable));
}

[[noreturn]] void failSize()
{
    throw ArchiveFailure(QStringLiteral("Extracted entry size does not match its header."));
}

[[noreturn]] void failHardLink()
{
    throw ArchiveFailure(QStringLiteral("Cannot restore archive hard link."));
}

[[noreturn]] void failEscape()
{
    throw ArchiveFailure(QStringLiteral("Archive symbolic link escapes the destination."));
}

QStringList parentOf(const QStringList& pieces)
{
    return pieces.mid(0, pieces.size() - 1);
}

QString joined(const QString& root, const QStringList& pieces)
{
    return root + QLatin1Char('/') + pieces.join(QLatin1Char('/'));
}

// Links are made only at the end, and files by the writers: an entry below
// a link still to come would be written through it then, one below a file
// would make a folder where the file is to be.
void refuseWritingThrough(const QSet<QString>& links, const QSet<QString>& files, const QStringList& folder)
{
    QString path;
    for (const QString& piece : folder) {
        path += path.isEmpty() ? piece : QLatin1Char('/') + piece;
        if (links.contains(path) || files.contains(path))
            throw ArchiveFailure(
                QStringLiteral("Archive attempts to write through a link or file: ") + shared::visibleName(piece));
    }
}

} // namespace

ExtractedTree::ExtractedTree(StagingFolder& staging, const QSet<QString>& selected, const ExtractionOptions& options)
    : m_staging(staging)
    , m_selected(selected)
    , m_options(options)
    , m_space(staging.fd())
{
}

void ExtractedTree::entry(const helper::Entry& entry, std::optional<std::uint32_t> crc32, const QString& mismatch)
{
    endFile();
    if (m_options.progress)
        m_options.progress(entry.path);
    const QStringList pieces = ArchivePaths::validatedPath(entry.path);
    if (pieces.isEmpty())
        return;
    if (!isSelected(entry.path, m_selected))
        refuse();
    const QString key = pieces.join(QLatin1Char('/'));
    using Kind = helper::Entry::Kind;
    refuseWritingThrough(m_linkPaths, m_written, entry.kind == Kind::folder ? pieces : parentOf(pieces));
    switch (entry.kind) {
    case Kind::folder:
        m_staging.folder(pieces);
        m_folders.push_back({pieces, m_staging.mode(entry.mode), entry.modified});
        return;
    case Kind::hardLink: {
        const QStringList target = ArchivePaths::validatedPath(entry.target);
        if (target.isEmpty())
            failHardLink();
        m_hardLinks.push_back({pieces, target.join(QLatin1Char('/'))});
        m_linkPaths.insert(key);
        return;
    }
    case Kind::symlink:
        if (entry.target.isEmpty() || entry.target.startsWith(QLatin1Char('/'))
            || entry.target.contains(QLatin1Char('\\')) || entry.target.contains(QChar(0)))
            throw ArchiveFailure(QStringLiteral("Archive contains an unsafe symbolic link."));
        m_symlinks.push_back({pieces, entry.target});
        m_linkPaths.insert(key);
        m_symlinkPaths.insert(key);
        return;
    case Kind::file:
        break;
    }
    QStringList parent = parentOf(pieces);
    if (!m_folder || parent != m_folderPieces) {
        // The writers make the file in it later: a descriptor of its own.
        m_folder = std::make_shared<const FileDescriptor>(::fcntl(m_staging.folder(parent), F_DUPFD_CLOEXEC, 0));
        if (!*m_folder)
            SystemError::throwErrno(joined(m_staging.path(), parent));
        m_folderPieces = std::move(parent);
    }
    const QByteArray name = encode(pieces.last());
    // A file stored twice: the later one wins, as the common tools have it,
    // and the program says so.
    if (m_written.contains(key)) {
        if (!m_twice.contains(key))
            m_twice << key;
        m_writers.wait();
        if (::unlinkat(m_folder->get(), name.constData(), 0) != 0)
            SystemError::throwErrno(joined(m_staging.path(), pieces));
    }
    if (entry.size > 0) {
        if (m_options.maxBytes && m_total + entry.size > *m_options.maxBytes)
            throw ArchiveFailure(QStringLiteral("Archive items are too large to preview."));
        m_space.expect(entry.size);
    }
    m_written.insert(key);
    m_finish = {};
    m_finish.mode = m_staging.fileMode(entry.mode, pieces.last());
    m_file = m_writers.create(m_folder, name, joined(m_staging.path(), pieces), crc32, mismatch, m_finish.mode);
    m_announced = entry.size;
    m_position = 0;
    m_finish.modified = entry.modified;
}

void ExtractedTree::data(std::int64_t offset, QByteArrayView bytes)
{
    if (!m_file || offset < m_position)
        refuse();
    const auto size = std::int64_t(bytes.size());
    if (m_announced >= 0 ? offset + size > m_announced : offset + size < offset)
        failSize();
    if (m_options.maxBytes && m_total + size > *m_options.maxBytes)
        throw ArchiveFailure(QStringLiteral("Archive items are too large to preview."));
    // What a file did not announce is held against the reserve as it comes.
    if (m_announced < 0)
        m_space.expect(size);
    // A hole in a sparse file starts a new piece.
    if (m_pieceSize && offset != m_pieceOffset + std::int64_t(m_pieceSize))
        handOver();
    while (!bytes.isEmpty()) {
        if (m_piece.data && m_pieceSize == m_pieceCapacity)
            handOver();
        if (!m_piece.data) {
            // A file of unknown length gets pieces as large as what came.
            m_pieceCapacity = m_announced >= 0 ? std::size_t(std::min<std::int64_t>(m_announced - offset, pieceBytes))
                                               : std::min<std::size_t>(std::size_t(bytes.size()), pieceBytes);
            m_piece = m_memory.take(m_pieceCapacity);
            m_pieceOffset = offset;
        }
        const std::size_t taken = std::min(std::size_t(bytes.size()), m_pieceCapacity - m_pieceSize);
        std::memcpy(m_piece.data + m_pieceSize, bytes.data(), taken);
        m_pieceSize += taken;
        offset += std::int64_t(taken);
        bytes = bytes.sliced(qsizetype(taken));
    }
    m_position = offset;
    m_total += size;
    m_space.wrote(size, m_writers.unwritten() + std::int64_t(m_pieceSize));
    m_writers.check();
}

void ExtractedTree::handOver()
{
    if (m_pieceSize)
        m_writers.write(m_file, m_pieceOffset, m_piece.data, m_pieceSize, std::move(m_piece.keep));
    m_piece = {};
    m_pieceSize = m_pieceCapacity = 0;
}

void ExtractedTree::endFile()
{
    if (!m_file)
        return;
    // A sparse file may end in a hole.
    m_finish.size = m_announced > m_position ? m_announced : -1;
    // The writers' bound counts the bytes, not the room: a piece much
    // smaller than it was made for is copied to its size.
    if (!m_memory.shrinkLast(m_piece, m_pieceSize, m_pieceCapacity) && m_piece.data
        && m_pieceSize < m_pieceCapacity / 2) {
        PieceMemory::Room fitted = m_memory.take(std::max<std::size_t>(m_pieceSize, 1));
        std::memcpy(fitted.data, m_piece.data, m_pieceSize);
        m_piece = std::move(fitted);
    }
    m_writers.finish(m_file, m_finish, m_pieceOffset, m_piece.data, m_pieceSize, std::move(m_piece.keep));
    m_piece = {};
    m_pieceSize = m_pieceCapacity = 0;
    m_pieceOffset = 0;
    m_file.reset();
}

void ExtractedTree::noteStoredTwice(storage::OperationReport& report) const
{
    if (!m_twice.isEmpty())
        report.errors << QStringLiteral("The archive holds more than one file named %1: the last of each was "
                                        "extracted.")
                             .arg(quotedNames(m_twice));
}

void ExtractedTree::fill(const std::function<void()>& read)
{
    try {
        read();
    } catch (const platform::Cancelled&) {
        throw;
    } catch (...) {
        settle();
        throw;
    }
    finish();
}

void ExtractedTree::settle()
{
    // What the file being written has so far is written, not finished: it
    // is incomplete.
    if (m_file)
        handOver();
    m_file.reset();
    m_writers.wait();
}

void ExtractedTree::makeHardLink(const Link& link)
{
    const QStringList target = link.target.split(QLatin1Char('/'));
    if (m_symlinkPaths.contains(link.target) || m_staging.typeOf(target) != std::optional<mode_t>(S_IFREG))
        failHardLink();
    const FileDescriptor from(::fcntl(m_staging.folder(parentOf(target)), F_DUPFD_CLOEXEC, 0));
    if (!from)
        SystemError::throwErrno(joined(m_staging.path(), target));
    if (::linkat(from.get(), encode(target.last()).constData(), m_staging.folder(parentOf(link.pieces)),
            encode(link.pieces.last()).constData(), 0)
        != 0)
        failHardLink();
}

void ExtractedTree::finish()
{
    endFile();
    // Links need their files complete.
    m_writers.wait();
    for (const Link& link : m_hardLinks)
        makeHardLink(link);
    // Symbolic links last, so that nothing was written through one; each
    // checked on disk with the links made before it, and all of them once
    // more when every link exists.
    for (const Link& link : m_symlinks)
        if (!m_staging.makeSymlink(link.pieces, link.target))
            failEscape();
    for (const Link& link : m_symlinks)
        if (!m_staging.staysInside(parentOf(link.pieces), link.target))
            failEscape();
    // Deepest first: a folder's date changes as its contents are made.
    std::stable_sort(m_folders.begin(), m_folders.end(),
        [](const Folder& a, const Folder& b) { return a.pieces.size() > b.pieces.size(); });
    for (const Folder& folder : m_folders) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, folder.modified};
        const int fd = m_staging.folder(folder.pieces);
        if (::fchmod(fd, folder.mode) != 0 || ::futimens(fd, times) != 0)
            SystemError::throwErrno(joined(m_staging.path(), folder.pieces));
    }
}

} // namespace tarnwick::archive::detail
