#pragma once
// The in-process route of the archive service (see archiveservice.h).

#include "archive/archiveservice.h"

#include <map>

namespace tarnwick::archive::detail {

std::vector<ArchiveMember> listWithLibarchive(const QString& archive, const QString& password,
    const platform::CancelToken& cancel, const PartialListing& partial = {});

storage::OperationReport extractWithLibarchive(const QString& archive, const QString& destination,
    const QSet<QString>& selected, const QString& password, const platform::CancelToken& cancel,
    const ExtractionOptions& options);

// `modes`, when given, replaces the permission bits of the entries it names
// (by their name in the archive). `names`, when given, holds each source's
// path in the archive in place of its own name.
storage::OperationReport compressWithLibarchive(const QStringList& sources, const QString& destination,
    ArchiveFormat format, const QString& password, const platform::CancelToken& cancel, const Progress& progress,
    const std::map<QString, std::uint16_t>* modes = nullptr, const QStringList* names = nullptr);

} // namespace tarnwick::archive::detail
