#pragma once
// Changes to an existing archive: add local items, remove entries, rename
// one entry, create an empty file or folder, set permission bits.
//
// A ZIP or 7z that gains, loses or renames members takes the quick way
// (zipsplice.h, sevenzipedit.h): the other members' bytes are copied as they
// are, encrypted ones too (nothing is decrypted), so the cost follows the
// change rather than the archive.
//
// Every other edit works on a private copy of the whole contents: the
// archive is expanded into a work folder (workfolder.h; in memory when the
// archive is encrypted) with the hardened extraction, the change is made to
// that tree, a new archive of the same format is built from it (keeping
// each entry's stored permission bits, whatever the work tree needed to
// stay readable), optionally what was added is unpacked again and compared
// with its source.
//
// Either way the new version is written beside the archive under a staging
// name with the archive's mode, owner, extended attributes (the user's tags)
// and ACL, and the storage service installs it by one rename, moving the
// previous version to the Trash (its undo steps bring it back). Until that
// step the archive file is only read; a failure, a cancellation or a kill
// before it leaves the archive as it was, and the work folder goes on every
// path (after a kill, at the next start).
//
// Blocking, on the caller's thread (ArchiveService runs it on its worker);
// the installation waits for the storage service's own worker.

#include "archive/archivemember.h"
#include "platform/cancel.h"
#include "storage/storagerecords.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tarnwick::storage {
class StorageService;
}

namespace tarnwick::archive {

// One change to an archive. Member paths and prefixes are archive paths as
// listed ("docs/", "./a.txt"); an empty one is the archive's top level.
struct ArchiveEdit {
    // Copies each item (with everything below it) into the folder `prefix`.
    struct Add {
        std::vector<QUrl> sources;
        QString prefix;
        storage::ConflictPolicy conflict = storage::ConflictPolicy::keepBoth;
        // Unpacks the added entries from the rebuilt archive and compares
        // them with their sources before installing.
        bool verifyContents = false;
    };
    // Deletes entries, a folder with everything below it.
    struct Remove {
        QSet<QString> paths;
    };
    // Gives one entry a new last name in its folder.
    struct Rename {
        QString path;
        QString name;
    };
    // An empty file or folder `name` in the folder `prefix`.
    struct Create {
        QString name;
        QString prefix;
        bool directory = false;
    };
    // Sets the permission bits of exactly these entries (not their contents).
    struct Permissions {
        QSet<QString> paths;
        std::uint16_t bits = 0;
    };

    std::variant<Add, Remove, Rename, Create, Permissions> change;
};

// The format an archive is rebuilt in, by its name: ".tar.gz"/".tgz",
// ".tar.bz2", ".zip", ".7z", ".tar" (any letter case); none for every kind
// we only read.
std::optional<ArchiveFormat> editableFormat(const QString& path);

namespace Archives {

// Applies the change and installs the rebuilt archive through `storage`.
// The report is the installation's (completed: the archive; undo: the new
// version to the Trash and the previous one back), except that for an add
// `completed` lists the sources copied in, and none when the new version was
// not installed.
storage::OperationReport edit(const QString& archive, const ArchiveEdit& edit, const QString& password,
    storage::StorageService& storage, const platform::CancelToken& cancel = {});

} // namespace Archives
} // namespace tarnwick::archive
