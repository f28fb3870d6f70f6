#pragma once
// The quick way of an edit of a ZIP that adds, removes or renames members:
// the other members' bytes are copied as they are (zipdirectory.h), those of
// encrypted members too, never decrypted; a renamed member gets a new local
// header before its unchanged data; only what is added is compressed (into
// a side archive, encrypted as the archive's members are, then copied in),
// and a new central directory follows. The new version is written beside the
// archive under a staging name, synced, listed again with libarchive and
// installed by the storage service in one rename, the old version going to
// the Trash.
//
// Internal to the archive edit (archiveedit.h). Blocking, on the caller's
// thread.

#include "archive/archiveedit.h"
#include "platform/fd.h"
#include "platform/filestatus.h"
#include "platform/intentjournal.h"
#include "storage/storagerecords.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::archive::detail {

// Source path and the member path of its copy.
using AddedPairs = std::vector<std::pair<QString, QString>>;

// A staging file beside the archive, named for the journal's sweep; its name
// is gone once it was installed (StorageService::installStaged), and removed
// on every other way out.
class Staging {
public:
    explicit Staging(const QString& archive);
    // Only the name, recorded in the journal: the file comes later through
    // adopt().
    struct Deferred {};
    Staging(const QString& archive, Deferred);
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    int fd() const { return m_file.get(); }
    const QString& path() const { return m_path; }
    // Syncs and closes the file.
    void close();
    // Gives the file a name made after the journal's record (another name of
    // `product`, on the same volume) and opens it for writing.
    void adopt(const QString& product);

private:
    QString m_folder;
    QString m_name;
    QString m_path;
    platform::Json m_record;
    platform::Intent m_intent;
    platform::FileDescriptor m_parent;
    platform::FileDescriptor m_file;
    bool m_made = false;
    void recordMade();
};

// Copies `length` bytes from `offset` of `in` to the end of `out`, in the
// kernel where it can.
void copyRange(int in, std::uint64_t offset, std::uint64_t length, int out, const QString& path,
    const platform::CancelToken& cancel);

// A member's new last name: empty, ".", "..", or holding "/", "\" or NUL
// throw StorageError::invalidName.
void checkMemberName(const QString& name);

// Throws "‘name’ is not valid UTF-8, which a <kind> archive cannot hold. The
// archive was not changed." for a name that is not UTF-8.
void checkNameFits(const QString& name, const QString& kind);

// "<base> (<n>).<ext>" for the first n from 2 that is not taken.
QString keepBothName(const QString& name, const std::function<bool(const QString&)>& taken);

// Where an item named `name` that is added to `folder` goes under the
// conflict policy when `taken` says which paths are in use: its own path,
// or a keep-both one; `replaces` when it takes the place of what is there;
// none when it is skipped.
struct AddedTarget {
    QString path;
    bool replaces = false;
};
std::optional<AddedTarget> addedTarget(const QString& folder, const QString& name, storage::ConflictPolicy policy,
    const std::function<bool(const QString&)>& taken);

// One source of an add and where it goes in the archive.
struct AddedItem {
    QUrl source;
    QString sourcePath;
    QString name;
    AddedTarget target;
};
// The sources of `change` placed in `folder` one after another under its
// conflict policy, against what the archive holds (`existing`) and the
// sources before; those skipped left out. None when two sources would take
// the place of one path: the edits leave that to the rebuild.
std::optional<std::vector<AddedItem>> placeAdded(const QString& folder, const ArchiveEdit::Add& change,
    const std::function<bool(const QString&)>& existing, const platform::CancelToken& cancel);

// Unpacks the added members of `rebuilt` into `folder` and compares each
// with its source; throws a CommandFailure when one differs.
void verifyAdded(const QString& rebuilt, const QString& folder, const AddedPairs& added, const QString& password,
    const platform::CancelToken& cancel);

// Installs the staged new version of `archive` through `storage`, unless the
// archive changed since `status` was taken ("‘name’ was changed by another
// program during the edit. Its current version was kept.").
storage::OperationReport installEdit(const QString& staged, const QString& archive,
    const std::optional<storage::FileIdentity>& identity, const platform::FileStatus& status,
    storage::StorageService& storage);

// The edit done the quick way, or nullopt when this archive or this change
// needs the whole rebuild (another change than add, remove or rename, a layout the
// reader refuses, a name or path it does not take as plainly safe, a case
// whose failure the rebuild words). Throws what the work itself meets.
std::optional<storage::OperationReport> spliceZip(const QString& archive, const ArchiveEdit& edit,
    const QString& password, const platform::FileStatus& status, const std::optional<storage::FileIdentity>& identity,
    storage::StorageService& storage, const platform::CancelToken& cancel);

} // namespace tarnwick::archive::detail
