#pragma once
// Copies one file, folder tree or symbolic link to a path that must not exist
// yet, keeping what the copy engine keeps (data, permission bits, times,
// user extended attributes, ACLs, ownership where permitted) and stopping as
// soon as the token is cancelled. Links are copied as links, never followed.
//
// All or nothing: a failed or cancelled copy removes what it created, so a
// caller never finds half a copy under the destination name.
//
// Stateless; blocking, on the caller's thread; safe from any thread.

#include "platform/cancel.h"
#include "platform/copyengine.h"

#include <QUrl>

namespace tarnwick::storage::CancellableCopy {

// Throws:
// - platform::Cancelled when the token is cancelled (before: nothing is
//   touched; during: the partial copy is removed);
// - StorageError::alreadyExists(<destination's name>) when any entry, a
//   dangling link included, is at the destination; it is left untouched;
// - platform::SystemError with the errno and the path of the source item
//   that failed; ENOENT for a source path, EINVAL for a destination path,
//   that holds a NUL (nothing is touched then).
void copy(const QUrl& source, const QUrl& destination, const platform::CancelToken& cancel,
    const platform::CopyEngine::Tracking& tracking = {});

} // namespace tarnwick::storage::CancellableCopy
