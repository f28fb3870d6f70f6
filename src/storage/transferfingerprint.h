#pragma once
// One SHA-256 digest over a local item and everything below it: relative
// names, entry types, sizes, contents and link targets, children in name
// order. The top entry's own name does not enter, so a copy of a tree under
// any name or in any folder has the digest of its source. Cut and paste,
// verified uploads and archive edits compare staged copies with it.
//
// Links are never followed; sockets, devices and pipes are refused with
// "Unsupported file type in transfer.". Every folder is opened relative to
// its parent without following links, so a folder swapped for a link
// mid-walk fails the walk instead of leading it elsewhere.
//
// Blocking, on the caller's thread (one read of every byte); safe from any
// thread. The token is checked before every entry and every 1 MiB chunk.

#include "platform/cancel.h"

#include <QByteArray>
#include <QString>

namespace tarnwick::storage::TransferFingerprint {

// The raw 32 digest bytes. Throws SystemError (errno, path) when an entry
// cannot be read, CommandFailure for an unsupported type, Cancelled.
QByteArray digest(const QString& path, const platform::CancelToken& cancel = {});

} // namespace tarnwick::storage::TransferFingerprint
