#pragma once
// What both extraction routes build on: the hidden staging folder inside the
// destination, parent folders made without ever passing through a link, the
// containment check of links, the free-space guard and the final placement
// under a free name.
//
// Blocking, on the caller's thread; one object per extraction.

#include "platform/cancel.h"
#include "platform/fd.h"
#include "platform/intentjournal.h"
#include "storage/storagerecords.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace tarnwick::archive::detail {

// The process's file creation mask, read without changing it.
mode_t currentUmask();

// A hidden ".Tarnwick-extract-<UUID>" (or "-archive-") folder made inside `destination`
// (exclusively, 0700, checked to be ours), recorded in the intent journal so
// that a process killed while filling it leaves nothing behind after the
// next start. Removed with its contents when the object goes, unless it was
// placed.
class StagingFolder {
public:
    static constexpr char extractPrefix[] = ".Tarnwick-extract-";
    static constexpr char archivePrefix[] = ".Tarnwick-archive-";

    explicit StagingFolder(const QString& destination, const char* prefix = extractPrefix);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const QString& path() const { return m_path; }
    // Stored permission bits as they may be applied: the nine access bits,
    // less what the user's mask takes away.
    mode_t mode(unsigned stored) const { return mode_t(stored & 0777 & ~m_umask); }
    // The same for a file named `name`: a desktop entry (".desktop") gets no
    // execute bit, which would make it a trusted launcher.
    mode_t fileMode(unsigned stored, const QString& name) const
    {
        return name.endsWith(QLatin1String(".desktop")) ? mode(stored) & ~mode_t(0111) : mode(stored);
    }
    const QString& name() const { return m_name; }
    int fd() const { return m_root.get(); }
    int destinationFd() const { return m_destinationFd.get(); }

    // The folder the pieces name under the staging root, each missing piece
    // made with 0700. A piece that is a link, a file or unreadable throws
    // ArchiveFailure "Archive attempts to write through a link or file:
    // <piece>". The descriptor stays valid until the next call.
    int folder(const QStringList& pieces);

    // Whether the item at pieces exists (a link is not followed) and its type.
    std::optional<mode_t> typeOf(const QStringList& pieces);

    // Whether `target`, read as a link's content inside the folder
    // `linkFolder` (pieces), stays inside the tree: each piece is looked up on
    // disk without following links, a link found on the way is read and its
    // content takes its place. Leaving the root, reaching the root itself, an
    // absolute content or more than 40 links refuse.
    bool staysInside(const QStringList& linkFolder, const QString& target);

    // Makes a symbolic link at `pieces` holding `target`, unless the target
    // leads out of the tree (staysInside): then nothing is made and the
    // answer is false. Throws SystemError when the link cannot be made.
    bool makeSymlink(const QStringList& pieces, const QString& target);

    // Moves the staging folder to `name` in the destination, or to
    // "<name> (2)", "(3)"… when taken (checked without following links, and
    // once more by the move itself, which never replaces). Returns the
    // report with the result and its undo step.
    storage::OperationReport place(const QString& name);

private:
    QString m_destination;
    QString m_name;
    QString m_path;
    platform::FileDescriptor m_destinationFd;
    platform::FileDescriptor m_root;
    std::unique_ptr<platform::Intent> m_intent;
    mode_t m_umask = currentUmask();
    bool m_placed = false;
    QStringList m_cachedPieces;
    platform::FileDescriptor m_cached;
};

// Watches the destination's volume while data is written. A reserve of
// min(1 GiB, 5 % of the volume), never below 16 MiB, stays free: an entry
// whose declared size would eat into it is refused before a byte is written,
// and the free space is probed again after every 64 MiB.
class SpaceGuard {
public:
    explicit SpaceGuard(int folderFd);
    // Throws "Not enough free space to finish extraction." when `bytes` more
    // would not fit above the reserve.
    void expect(std::int64_t bytes);
    // `unwritten`: of the bytes counted so far, those still on their way to
    // the disk, which a probe of the free space does not see yet.
    void wrote(std::int64_t bytes, std::int64_t unwritten = 0);
    static std::int64_t reserveFor(std::int64_t volumeBytes);

private:
    void probe(std::int64_t unwritten = 0);
    int m_fd;
    std::int64_t m_available = 0;
    std::int64_t m_reserve = 0;
    std::int64_t m_sinceProbe = 0;
};

[[noreturn]] void failNoSpace();

using platform::writeAll;

// Whether an entry path is taken by the selection (empty: everything): equal
// to a selected path, or below a selected folder.
bool isSelected(const QString& path, const QSet<QString>& selected);

} // namespace tarnwick::archive::detail
