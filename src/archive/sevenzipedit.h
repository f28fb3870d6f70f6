#pragma once
// The quick way of an edit of a 7z archive that renames, removes or adds
// members: the 7-Zip tool's own rename, delete and add commands, in the
// sandbox, on another name of the archive (a hard link, else a copy) in a
// staging folder beside it. The tool copies every other member's packed
// bytes as they are, so nothing is decompressed or decrypted for a rename
// or a removal, and only what is added is compressed (encrypted with the
// given password when the archive's members are). The result is listed
// again and must hold exactly the members the change asks for; it is then
// installed like every edit, with the archive's mode, owner, attributes and
// ACL.
//
// Internal to the archive edit (archiveedit.h). Blocking, on the caller's
// thread.

#include "archive/archiveedit.h"
#include "platform/filestatus.h"
#include "storage/storagerecords.h"

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick::archive::detail {

// The edit done the quick way, or nullopt when this archive or this change
// needs the whole rebuild (another change, names the tool would read as
// something else, a name that an added item would meet at the top level, a
// result that is not what was asked for). Throws what the work itself meets.
// `listed` gives the archive's members, waiting for them if need be: a
// rename may start before they are there.
std::optional<storage::OperationReport> editSevenZip(const QString& archive, const ArchiveEdit& edit,
    const QString& password, const std::function<const std::vector<ArchiveMember>&()>& listed,
    const platform::FileStatus& status, const std::optional<storage::FileIdentity>& identity,
    storage::StorageService& storage, const platform::CancelToken& cancel);

} // namespace tarnwick::archive::detail
