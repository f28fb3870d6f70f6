#pragma once
// What a transfer refers to: an item as a pane listed it and where it lives
// (a member of an archive file, an entry of a server folder, or a local file
// with its identity when the reference was made), with the two things a transfer does to it: write an
// independent local copy into a folder, and remove it at its source in an
// undoable way.
//
// A plain value; it holds no files or folders. Both calls return at once and
// do their work elsewhere (a detached copy, an archive service of their own,
// the storage service); their futures finish on the thread that awaits them.

#include "archive/archivemember.h"
#include "remote/remoteprovider.h"
#include "shared/listeditem.h"
#include "storage/storagerecords.h"

#include <QFuture>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <variant>

namespace tarnwick::storage {
class StorageService;
}

namespace tarnwick::model {

struct VirtualFileReference {
    struct Archive {
        QUrl archive;
        QString password;
        archive::ArchiveMember member;
    };
    struct Remote {
        std::shared_ptr<remote::RemoteProvider> provider;
        remote::RemoteConnection connection;
        // The server folder the entry was listed in.
        QString folder;
        remote::RemoteItem entry;
    };
    struct Local {
        QUrl url;
    };
    using Origin = std::variant<Archive, Local, Remote>;

    shared::ListedItem item;
    Origin origin;
    // Device and inode of a local item when the reference was made.
    std::optional<storage::FileIdentity> localIdentity;

    // A local reference to a file, its identity read now.
    static VirtualFileReference local(const shared::ListedItem& item);

    const Archive* archive() const { return std::get_if<Archive>(&origin); }
    const Local* localOrigin() const { return std::get_if<Local>(&origin); }
    const Remote* remoteOrigin() const { return std::get_if<Remote>(&origin); }

    // Writes a copy of the item into the existing local folder and returns
    // the copy's URL: an archive member below the extraction folder at its
    // archive path, a server entry (listed afresh: StorageError::changedItem
    // once its name is gone) and a local item under their own names (links
    // copied as links; an existing item is never replaced:
    // StorageError::alreadyExists).
    QFuture<QUrl> materialize(const QUrl& folder, platform::CancelToken cancel = {}) const;

    // Removes the item at its source. A local item goes to the Trash only
    // while it is the item the reference was made from (else
    // StorageError::changedItem, nothing touched); a failed Trash move is a
    // line of the report, not a failure. The report's undo puts it back.
    // An archive member is removed by rebuilding its archive; a server entry
    // goes into its folder's recovery folder, undone through the server.
    QFuture<storage::OperationReport> remove(storage::StorageService& storage) const;

    // Removes the members `paths` of one archive in a single rebuild, whose
    // undo brings the previous version back.
    static QFuture<storage::OperationReport> removeMembers(
        const QUrl& archive, const QString& password, QSet<QString> paths, storage::StorageService& storage);
};

} // namespace tarnwick::model
