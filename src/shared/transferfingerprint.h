#pragma once
// One SHA-256 digest over a whole local tree (a file, a symbolic link or a
// folder with everything below it). Two trees get the same digest exactly
// when they hold the same relative names, entry types, file sizes and
// contents and link targets; the top entry's own name does not count, so a
// copy under another name or in another folder compares equal. A verified
// upload, a cut-and-paste and an archive edit all compare such digests, so
// the stream hashed here is a stored format: never change a byte of it.
//
// Blocking (reads the whole tree, or only looks at it for a stamp); any thread; no shared state, so calls may
// run at the same time. Links are never followed, at the top neither.

#include "platform/cancel.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>

namespace tarnwick::shared {

class TransferFingerprint {
public:
    // The message for a socket, pipe, device or other entry that is neither
    // a regular file, a folder nor a symbolic link.
    static const QString unsupportedMessage; // "Unsupported file type in transfer."

    // The raw 32-byte digest of the tree at the file URL. Throws SystemError
    // for what cannot be read (with the path), platform::CommandFailure
    // unsupportedMessage, or Cancelled (checked at every entry and before
    // every buffer is fed). Never a partial digest. Files are read in 1 MiB
    // pieces; memory holds only the sorted names of the folders on the
    // current path.
    static QByteArray digest(const QUrl& item, const platform::CancelToken& cancel = {});
    static QByteArray digest(const QString& path, const platform::CancelToken& cancel = {});

    // A digest with a stamp of the tree as it was read: every entry's name,
    // device, inode, type, size and change times. Finding the same stamp
    // later proves that nothing was written, added, removed or renamed in
    // the tree since, so the digest still holds without reading the
    // contents again. A tree with an entry changed less than two seconds
    // before the read gets no stamp: a write in the same clock tick may
    // leave the times as they were.
    struct Taken {
        QByteArray digest;
        QByteArray stamp; // empty: the digest cannot be reused
    };
    // Reads the tree once; throws as digest() does. `now` is when the read
    // counts as made (tests move it).
    static Taken take(const QString& path, const platform::CancelToken& cancel = {},
        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    // The digest of the tree as it is now: `taken.digest` when the tree
    // still has `taken.stamp` (only its folders are listed and its entries
    // looked at), else the contents read again.
    static QByteArray current(const QString& path, const Taken& taken, const platform::CancelToken& cancel = {});
};

} // namespace tarnwick::shared
