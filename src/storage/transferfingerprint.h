#pragma once
// A digest of a file, link or folder tree that says whether two copies hold
// the same thing: a transfer checks its copy against its source with it.
// The item is visited with an empty relative path, then the entries below it
// sorted by name bytes; each adds its relative path and type, a file its size
// and data, a link its target. The root's own name does not count, so a copy
// under another name has the same digest.
//
// Blocking, on the caller's thread; stateless, safe from any thread. Links
// are never followed; data is read 1 MiB at a time.

#include "platform/cancel.h"

#include <QByteArray>
#include <QString>

namespace tarnwick::storage::TransferFingerprint {

// The SHA-256 digest (32 bytes). Throws platform::SystemError when an entry
// cannot be read, CommandFailure "Unsupported file type in transfer." for a
// device, fifo or socket, and Cancelled.
QByteArray digest(const QString& path, const platform::CancelToken& cancel = {});

} // namespace tarnwick::storage::TransferFingerprint
