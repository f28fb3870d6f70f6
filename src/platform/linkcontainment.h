#pragma once
// Whether a symbolic link made from a stranger's data (an archive, a server)
// stays inside the tree it was unpacked into. Walks the target piece by
// piece from the link's folder and follows every link met on the way, as the
// system would, so that a chain of links that are each harmless alone can't
// lead out.
//
// Blocking (a few system calls per piece); any thread.

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>

namespace tarnwick::platform::LinkContainment {

// The type (S_IFMT bits) of the entry at `pieces` below the folder `rootFd`,
// no link followed on the way or at the end; nullopt when there is none.
// The empty list is the root, a folder.
std::optional<mode_t> typeAt(int rootFd, const QStringList& pieces);

// True when `target`, read as the content of a link in the folder
// `linkFolder` (pieces below the root), ends inside the root: relative,
// never above the root through "..", and through at most 40 links. The root
// itself counts as inside only with `rootIsInside`.
bool staysInside(int rootFd, const QStringList& linkFolder, const QString& target, bool rootIsInside);

} // namespace tarnwick::platform::LinkContainment
