#pragma once
// Digests, folder sizes, tag edits and permission edits of local items.
//
// Stateless; every call blocks the caller's thread (callers run them off the
// main thread), checks the token where it loops (throwing
// platform::Cancelled, with no partial result) and throws on the first
// failure. Items finished before a failure keep their change.

#include "platform/cancel.h"
#include "storage/storagerecords.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <utility>

namespace tarnwick::storage {

// The digests of one file, as lower-case hexadecimal without separators.
struct FileHashes {
    QString md5;
    QString sha1;
    QString sha256;
    QString sha512;

    bool operator==(const FileHashes&) const = default;
};

class MetadataService {
public:
    MetadataService() = delete;

    static const QString permissionsMessage; // "Enter three octal digits, for example 644 or 755."
    static const QString linkPermissionsMessage; // "Edit permissions on the link's target instead."

    // The four digests of the file, from one pass over it in 1 MiB chunks.
    // Throws SystemError when the file can't be opened or read.
    static FileHashes hashes(const QUrl& url, const platform::CancelToken& cancel = {});

    // (total bytes, entries) of the folder tree: the logical sizes of the
    // regular files below it (a hard-linked file once per name; links add
    // nothing) and the count of entries of every kind below it, hidden ones
    // included. Links are never followed. Something that is no folder
    // throws StorageError::notDirectory; when an entry or folder could not be
    // read the walk goes on and then throws the most recent such error.
    // Cost: one fstatat per entry.
    static std::pair<std::int64_t, std::int64_t> directorySize(
        const QUrl& url, const platform::CancelToken& cancel = {});

    // Gives each item these tag names with the item's own catalog (see
    // NativeTags::apply), item by item.
    static void setTags(const QStringList& names, const QList<QUrl>& urls, const platform::CancelToken& cancel = {});

    // Sets the nine permission bits from three octal digits ("644"); the
    // set-user-id, set-group-id and sticky bits of each item stay as they
    // were. Bad text throws CommandFailure(permissionsMessage) before any
    // item is touched; a symbolic link throws
    // CommandFailure(linkPermissionsMessage). Each item is opened without
    // following a final link and changed through that descriptor. With an
    // expected identity, another item in the first one's place throws
    // StorageError::changedItem(<name>) before anything changes.
    static void setPermissions(const QString& text, const QList<QUrl>& urls, const platform::CancelToken& cancel = {},
        const std::optional<FileIdentity>& expected = std::nullopt);
};

} // namespace tarnwick::storage
