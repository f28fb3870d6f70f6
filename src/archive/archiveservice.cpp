/*
 * Picks the engine for each archive operation and moves the blocking work off the caller's thread.
 * The free functions choose between libarchive and the 7-Zip tool, by file name when reading and
 * by the requested features when writing. The service methods turn URLs into local paths, copy
 * their arguments into a task and submit it to the one executor they share.
 */
#include "archive/archiveservice.h"

#include "archive/libarchivehandle.h"
#include "archive/libarchiveroute.h"
#include "archive/sevenzipservice.h"
#include "platform/paths.h"
#include "storage/storageservice.h"

namespace tarnwick::archive {

namespace {

// A ZIP may mark names UTF-8 that are not: the library refuses them, the
// 7-Zip tool reads them as the bytes they are.
bool namesMayBeMismarked(const QString& archive)
{
    return platform::Paths::lastComponent(archive).endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
}

} // namespace

namespace Archives {

std::vector<ArchiveMember> list(const QString& archive, const QString& password, const platform::CancelToken& cancel,
    const PartialListing& partial)
{
    if (ArchivePaths::usesSevenZip(archive))
        return SevenZipService::list(archive, password, cancel);
    // Only unreadable names lead to the second reader; every other failure goes straight to the
    // caller.
    try {
        return detail::listInSandbox(archive, password, cancel, partial);
    } catch (const detail::UnreadableNames&) {
        if (!namesMayBeMismarked(archive))
            throw;
        // The tool reads the archive again from its start and is not given `partial`, so the
        // returned list is the complete one, whatever rows were handed over before.
        return SevenZipService::list(archive, password, cancel);
    }
}

storage::OperationReport extract(const QString& archive, const QString& destination, const QSet<QString>& selected,
    const QString& password, const platform::CancelToken& cancel, const ExtractionOptions& options)
{
    if (ArchivePaths::usesSevenZip(archive))
        return SevenZipService::extract(archive, destination, selected, password, cancel, options);
    try {
        return detail::extractInSandbox(archive, destination, selected, password, cancel, options);
    } catch (const detail::UnreadableNames&) {
        // For other kinds the failure stands, and the bare throw passes on the same exception.
        if (!namesMayBeMismarked(archive))
            throw;
        // The second attempt uses the same destination, which works because a failed extraction
        // leaves nothing there; a leftover folder would push this result to a " (2)" name.
        return SevenZipService::extract(archive, destination, selected, password, cancel, options);
    }
}

storage::OperationReport compress(const QStringList& sources, const QString& destination, ArchiveFormat format,
    const QString& password, std::optional<std::int64_t> volumeBytes,
    const std::optional<ArchiveCompressionOptions>& options, const platform::CancelToken& cancel,
    const Progress& progress)
{
    // A ZIP with a password and nothing else stays with libarchive; the same ZIP split into
    // volumes goes to the tool, as does a 7z with a password alone.
    if (!options && !volumeBytes && (format != ArchiveFormat::sevenZip || password.isEmpty()))
        return detail::compressWithLibarchive(sources, destination, format, password, cancel, progress);
    // This route takes no `progress`, so a callback passed in is not handed on.
    return SevenZipService::compress(sources, destination, format, password, volumeBytes, options, cancel);
}

} // namespace Archives

// Only a reference is kept, so the storage service must outlive this object and its queued edits.
ArchiveService::ArchiveService(storage::StorageService& storage)
    : m_storage(storage)
{
}

ArchiveService::ArchiveService()
    : ArchiveService(storage::StorageService::shared())
{
}

std::optional<ArchiveFormat> ArchiveService::editableFormat(const QUrl& url)
{
    // Without the qualifier the name would find this method instead of the free function.
    return archive::editableFormat(platform::Paths::localPath(url));
}

QFuture<storage::OperationReport> ArchiveService::edit(
    const QUrl& archive, ArchiveEdit change, const QString& password, platform::CancelToken cancel)
{
    // Of the four tasks this one alone captures `this`, because it needs m_storage when it runs.
    return m_executor.submit([this, path = platform::Paths::localPath(archive), change = std::move(change), password,
                                 cancel] { return Archives::edit(path, change, password, m_storage, cancel); });
}

QFuture<std::vector<ArchiveMember>> ArchiveService::list(
    const QUrl& archive, const QString& password, platform::CancelToken cancel, PartialListing partial)
{
    // Paths are converted on the caller's thread and the arguments held by value, so nothing
    // refers to the caller's variables once the task is queued.
    return m_executor.submit([path = platform::Paths::localPath(archive), password, cancel, partial = std::move(partial)] {
        return Archives::list(path, password, cancel, partial);
    });
}

QFuture<storage::OperationReport> ArchiveService::extract(const QUrl& archive, const QUrl& destination,
    const QSet<QString>& selected, const QString& password, platform::CancelToken cancel, ExtractionOptions options)
{
    return m_executor.submit([path = platform::Paths::localPath(archive), to = platform::Paths::localPath(destination),
                                 selected, password, cancel, options] {
        return Archives::extract(path, to, selected, password, cancel, options);
    });
}

QFuture<storage::OperationReport> ArchiveService::compress(const QList<QUrl>& sources, const QUrl& destination,
    ArchiveFormat format, const QString& password, std::optional<std::int64_t> volumeBytes,
    std::optional<ArchiveCompressionOptions> options, platform::CancelToken cancel)
{
    QStringList paths;
    for (const QUrl& source : sources)
        paths << platform::Paths::localPath(source);
    // No progress callback is passed, so the empty default applies.
    return m_executor.submit([paths, to = platform::Paths::localPath(destination), format, password, volumeBytes,
                                 options, cancel] {
        return Archives::compress(paths, to, format, password, volumeBytes, options, cancel);
    });
}

} // namespace tarnwick::archive
