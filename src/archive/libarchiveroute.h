#pragma once
// The in-process route of the archive service (see archiveservice.h).

#include "archive/archiveservice.h"

namespace tarnwick::archive::detail {

std::vector<ArchiveMember> listWithLibarchive(const QString& archive, const QString& password,
    const platform::CancelToken& cancel);

storage::OperationReport extractWithLibarchive(const QString& archive, const QString& destination,
    const QSet<QString>& selected, const QString& password, const platform::CancelToken& cancel,
    const ExtractionOptions& options);

storage::OperationReport compressWithLibarchive(const QStringList& sources, const QString& destination,
    ArchiveFormat format, const QString& password, const platform::CancelToken& cancel, const Progress& progress);

} // namespace tarnwick::archive::detail
