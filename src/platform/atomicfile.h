#pragma once
// Whole-file writes of the user's data: the file at a path is replaced in one
// step, so a reader sees the old whole file or the new whole file, never a
// part, whatever fails or however the process ends.
//
// Thread: any. Cost: one temporary file beside the target, one rename.

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace tarnwick::platform {

// Writes bytes to a temporary file beside path and renames it into place;
// with permissions, the new file gets them (else those of the file it
// replaces). On failure (a full disk, a folder we may not write) the earlier
// file stays as it was, no temporary file is left, and the system's reason
// comes back; nullopt means the file is written.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           std::optional<QFileDevice::Permissions> permissions = std::nullopt);

} // namespace tarnwick::platform
