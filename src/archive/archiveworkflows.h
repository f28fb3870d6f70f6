#pragma once
// The one-step archive jobs of the window's commands and the Extract
// dialog: compress items into a new archive named after them, and extract
// an archive with a chosen placement of its contents.
//
// Each call runs on the instance's own worker (create one per job); the
// archive work runs in the call's own ArchiveService, and the final copy of
// placed items goes through the storage service.

#include "archive/archivemember.h"
#include "platform/cancel.h"
#include "platform/serialexecutor.h"
#include "storage/storagerecords.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwick::storage {
class StorageService;
}

namespace tarnwick::archive {

QString rawValue(ExtractionPlacement placement);
std::optional<ExtractionPlacement> extractionPlacementFromRawValue(const QString& text);

class ArchiveWorkflows {
public:
    explicit ArchiveWorkflows(storage::StorageService& storage);
    ArchiveWorkflows();

    // A new archive in `folder` named after the one item ("report.pdf" gives
    // "report.zip"), or after the folder for several, made free with
    // " (2)"… before the extension. No items: an empty report.
    QFuture<storage::OperationReport> compress(
        const QList<QUrl>& items, const QUrl& folder, ArchiveFormat format, platform::CancelToken cancel = {});

    // Extracts everything into `target` as the placement says. Placed items
    // are copied in with keep-both names through the storage service, whose
    // report (and undo) is returned; a child folder's report is the
    // extraction's own.
    QFuture<storage::OperationReport> extract(const QUrl& archive, const QUrl& target, ExtractionPlacement placement,
        const QString& password, platform::CancelToken cancel = {});

private:
    storage::StorageService& m_storage;
    platform::SerialExecutor m_executor;
};

} // namespace tarnwick::archive
