#pragma once
// The Trash, after the freedesktop.org Trash specification.
//
// A trash folder holds "files/" (the trashed items) and "info/" (one
// "<name>.trashinfo" per item, with its original path and deletion date).
// Items on the volume of $XDG_DATA_HOME go to the home Trash,
// $XDG_DATA_HOME/Trash. Items on another volume go to "$topdir/.Trash/$uid"
// when "$topdir/.Trash" is a real folder (not a link) with the sticky bit,
// else to "$topdir/.Trash-$uid" (created 0700; used only when it is a real
// folder owned by us), else to the home Trash by a copy across file systems.
//
// Every move out of a Trash (put back, undo, permanent delete) removes the
// item's ".trashinfo" once the item has left; FileMove::move and
// FileMove::remove do this for any item that lay directly in a files folder.
//
// Blocking, on the caller's thread; safe from any thread. Each call reads
// the environment again, so tests can point XDG_DATA_HOME at a temporary
// folder.

#include "platform/cancel.h"
#include "platform/itemidentity.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::platform::Trash {

// What a ".trashinfo" file tells about one trashed item.
struct Info {
    // Absolute path the item had before it was trashed.
    QString originalPath;
    // When it was trashed, read as local time (the file carries no zone).
    // Invalid when the file has no readable DeletionDate.
    QDateTime deletionDate;
};

// $XDG_DATA_HOME/Trash (the folder holding files/ and info/), whether or not
// it exists yet.
QString homeTrash();

// Moves the item at `path` (a final link is trashed as the link itself) to
// the Trash that serves its volume and returns its new location inside that
// Trash's files folder. The ".trashinfo" is written first, created
// exclusively under a name free in files/ and info/ (the item's name, then
// "<base> (<n>).<ext>" from 2); the item is then moved without replacing
// anything. On failure the info file is removed again and the item is left
// where it was, except when a copy to the home Trash is whole in the Trash
// but the original could not be (wholly) removed: the info stays, and the
// Error says so. Throws SystemError, Error, or Cancelled (only while copying
// to the home Trash across file systems).
QString moveToTrash(const QString& path, const CancelToken& cancel = {});

// Gives the item at `path` a second name in the Trash that serves its volume,
// with its info file, and returns that name; the item stays where it is, so
// that another item can then take its place in one rename. Throws
// SystemError (EXDEV when that Trash is on another file system, where only
// a copy could reach it) or Error.
QString linkToTrash(const QString& path);

// Moves items to the Trash as moveToTrash does, for one call over many
// items: each volume's Trash is checked and made once, on its first item,
// and the real path of each source folder is resolved once, rather than
// again for every item. A Trash made unfit meanwhile fails the move of the
// items that follow, never redirects them. One thread at a time.
class Mover {
public:
    Mover();
    ~Mover();
    Mover(const Mover&) = delete;
    Mover& operator=(const Mover&) = delete;

    QString move(const QString& path, const CancelToken& cancel = {});
    QString link(const QString& path);

    // Moves every item in order as move() would, with one journal record for
    // a run of items rather than one per item. `next(i)` is asked just before
    // item i moves and ends the call when it returns false; `done(i, …)`
    // gets the item's place in the Trash with its identity there, or the
    // error that kept it where it was (the path is then empty).
    using Next = std::function<bool(std::size_t index)>;
    using Done = std::function<void(std::size_t index, const QString& trashed,
        const std::optional<ItemIdentity>& identity, std::exception_ptr error)>;
    void moveAll(const std::vector<QString>& paths, const CancelToken& cancel, const Next& next, const Done& done);

private:
    struct State;
    struct Prepared;
    Prepared prepare(const QString& path);
    std::optional<QString> place(Prepared& item, const CancelToken& cancel);

    std::unique_ptr<State> m_state;
};

// The trash folder of an item that lies directly in a files folder of a
// Trash (".../files/<name>" with a sibling "info" folder), else nullopt.
std::optional<QString> trashDirectoryOf(const QString& trashedItemPath);

// "<trash>/info/<name>.trashinfo" of an item directly in a files folder,
// else nullopt. The file need not exist.
std::optional<QString> infoPathOf(const QString& trashedItemPath);

// Reads a ".trashinfo" file. A relative Path= is taken relative to the top
// folder of the Trash's volume. Throws SystemError when the file can't be
// read, Error when it has no "[Trash Info]" group or no Path= line.
Info readInfo(const QString& infoFilePath);

// The info of an item directly in a files folder of a Trash; nullopt when it
// is not in a Trash or its info file is missing or unreadable.
std::optional<Info> infoOf(const QString& trashedItemPath);

// Removes the ".trashinfo" of an item that has left a files folder. Does
// nothing when the path is not directly in a files folder, when the item is
// still there, or when there is no info file.
void forgetInfo(const QString& formerItemPath);

// Puts a trashed item back at its original path (never replacing anything
// there) and returns that path; the info file is removed once the item has
// left. Throws Error when the item has no readable info, SystemError (EEXIST
// when the original place is taken, ENOENT when its folder is gone).
QString putBack(const QString& trashedItemPath, const CancelToken& cancel = {});

// Every trash folder that exists now: the home Trash first, then the trash
// folders of mounted volumes that pass the checks above.
QStringList trashDirectories();

// The home Trash when it exists, then for each top folder in order its
// "$top/.Trash/$uid" and its "$top/.Trash-$uid", each once and only when it
// passes the checks above: ".Trash" a real sticky folder, the user's folder
// in it and ".Trash-$uid" real folders owned by the user, never a link.
// Both kinds are given, since other programs may have filled either.
QStringList trashDirectoriesOn(const QStringList& topFolders);

} // namespace tarnwick::platform::Trash
