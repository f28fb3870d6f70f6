#pragma once
// The quick way of an edit of a ZIP that only adds or removes members: the
// untouched members' bytes are copied as they are (zipdirectory.h), only
// what is added is compressed (into a side archive, then copied in), and a
// new central directory follows. The new version is written beside the
// archive under a staging name, synced, listed again with libarchive and
// installed by the storage service in one rename, the old version going to
// the Trash.
//
// Internal to the archive edit (archiveedit.h). Blocking, on the caller's
// thread.

#include "archive/archiveedit.h"
#include "platform/filestatus.h"
#include "storage/storagerecords.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::archive::detail {

// Source path and the member path of its copy.
using AddedPairs = std::vector<std::pair<QString, QString>>;

// "<base> (<n>).<ext>" for the first n from 2 that is not taken.
QString keepBothName(const QString& name, const std::function<bool(const QString&)>& taken);

// Unpacks the added members of `rebuilt` into `folder` and compares each
// with its source; throws a CommandFailure when one differs.
void verifyAdded(const QString& rebuilt, const QString& folder, const AddedPairs& added, const QString& password,
    const platform::CancelToken& cancel);

// The edit done the quick way, or nullopt when this archive or this change
// needs the whole rebuild (another change than add or remove, a layout the
// reader refuses, a name or path it does not take as plainly safe, a case
// whose failure the rebuild words). Throws what the work itself meets.
std::optional<storage::OperationReport> spliceZip(const QString& archive, const ArchiveEdit& edit,
    const platform::FileStatus& status, const std::optional<storage::FileIdentity>& identity,
    storage::StorageService& storage, const platform::CancelToken& cancel);

} // namespace tarnwick::archive::detail
