/*
 * Carries out whole user jobs around an archive: packing items under a free name in a folder, and
 * unpacking to a target according to a placement. Each job is one task that calls the blocking
 * archive functions directly. An extraction either goes straight into the target, which yields a
 * folder named after the archive, or passes through a work folder whose contents the storage
 * service then copies to the target.
 */
#include "archive/archiveworkflows.h"

#include "archive/archiveservice.h"
#include "archive/workfolder.h"
#include "platform/paths.h"
#include "storage/storageservice.h"

#include <QDir>
#include <QSet>

#include <sys/stat.h>

namespace tarnwick::archive {

QString rawValue(ExtractionPlacement placement)
{
    switch (placement) {
    case ExtractionPlacement::here:
        return QStringLiteral("here");
    case ExtractionPlacement::smart:
        return QStringLiteral("smart");
    case ExtractionPlacement::childFolder:
        // Leaving the switch here lets the final return serve both this case and a value outside
        // the enum.
        break;
    }
    return QStringLiteral("childFolder");
}

std::optional<ExtractionPlacement> extractionPlacementFromRawValue(const QString& text)
{
    for (const auto placement : {ExtractionPlacement::here, ExtractionPlacement::smart, ExtractionPlacement::childFolder})
        if (rawValue(placement) == text)
            return placement;
    return std::nullopt;
}

namespace {

bool exists(const QString& path)
{
    // lstat looks at a link itself, so a dangling link still counts as taking its name.
    struct stat status {};
    return ::lstat(platform::Paths::encode(path).constData(), &status) == 0;
}

// One item lends the archive its name, several take the folder's: "notes.txt" in "docs" packed as
// TAR.GZ gives "notes.tar.gz", three items give "docs.tar.gz".
QString archiveName(const QList<QUrl>& items, const QString& folder, ArchiveFormat format)
{
    QString base = platform::Paths::lastComponent(folder);
    if (items.size() == 1) {
        base = platform::Paths::lastComponent(platform::Paths::localPath(items.front()));
        const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
        // A leading dot is not an extension, so ".config" keeps its whole name.
        if (dot > 0)
            base.truncate(dot);
    }
    const QString extension = extensionName(format);
    QString candidate = folder + QLatin1Char('/') + base + QLatin1Char('.') + extension;
    // Numbering starts at 2: with "notes.zip" and "notes (2).zip" present, the result is "notes
    // (3).zip".
    for (int n = 2; exists(candidate); ++n)
        candidate = folder + QLatin1Char('/') + base + QStringLiteral(" (%1).").arg(n) + extension;
    return candidate;
}

// The distinct first names of the members' paths.
QSet<QString> topLevelNames(const std::vector<ArchiveMember>& members)
{
    QSet<QString> names;
    for (const ArchiveMember& member : members) {
        for (const QString& piece : member.path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            // Skipping "." makes "./a/x" and "a/y" count as the same top-level name "a"; a bare
            // "./" adds none.
            if (piece == QLatin1String("."))
                continue;
            names.insert(piece);
            break;
        }
    }
    return names;
}

} // namespace

ArchiveWorkflows::ArchiveWorkflows(storage::StorageService& storage)
    : m_storage(storage)
{
}

ArchiveWorkflows::ArchiveWorkflows()
    : ArchiveWorkflows(storage::StorageService::shared())
{
}

QFuture<storage::OperationReport> ArchiveWorkflows::compress(
    const QList<QUrl>& items, const QUrl& folder, ArchiveFormat format, platform::CancelToken cancel)
{
    return m_executor.submit([items, folder = platform::Paths::localPath(folder), format, cancel] {
        // Nothing selected gives an empty report and creates no archive.
        if (items.isEmpty())
            return storage::OperationReport();
        QStringList sources;
        for (const QUrl& item : items)
            sources << platform::Paths::localPath(item);
        return Archives::compress(
            sources, archiveName(items, folder, format), format, QString(), std::nullopt, std::nullopt, cancel);
    });
}

QFuture<storage::OperationReport> ArchiveWorkflows::extract(const QUrl& archive, const QUrl& target,
    ExtractionPlacement placement, const QString& password, platform::CancelToken cancel)
{
    // The task uses m_storage through `this`, so the object must still exist when it runs.
    return m_executor.submit([this, archive = platform::Paths::localPath(archive),
                                 target = platform::Paths::localPath(target), placement, password, cancel] {
        const auto intoChildFolder = [&] { return Archives::extract(archive, target, {}, password, cancel); };
        if (placement == ExtractionPlacement::childFolder)
            return intoChildFolder();
        // A single top-level name needs no folder around it, so that case goes on to the staged
        // route below.
        if (placement == ExtractionPlacement::smart
            && topLevelNames(Archives::list(archive, password, cancel)).size() > 1)
            return intoChildFolder();
        // The listing itself is dropped; the call is there to throw before a work folder is made.
        // The smart placement has already listed by now.
        if (placement == ExtractionPlacement::here)
            Archives::list(archive, password, cancel);
        // What is decrypted on its way to the destination stays in memory.
        const WorkFolder staging(
            WorkFolder::extractionPrefix, password.isEmpty() ? WorkFolder::Place::disk : WorkFolder::Place::memory);
        const storage::OperationReport extracted = Archives::extract(archive, staging.path(), {}, password, cancel);
        // Without a completed item there is no folder to copy from, so the extraction's own report
        // goes back.
        if (extracted.completed.empty())
            return extracted;
        const QString folder = platform::Paths::localPath(extracted.completed.front());
        std::vector<QUrl> entries;
        // Hidden and System must be asked for, or dot files and broken links would be missing from
        // the copy.
        for (const QString& name : QDir(folder).entryList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted))
            entries.push_back(platform::Paths::fileUrl(folder + QLatin1Char('/') + name));
        // Waiting for the result keeps `staging` alive while its files are being copied; it goes
        // when this task returns. With keepBoth, items already in the target stay.
        return m_storage
            .perform(storage::FileOperation::copy, entries, platform::Paths::fileUrl(target),
                storage::ConflictPolicy::keepBoth, {}, cancel)
            .result();
    });
}

} // namespace tarnwick::archive
