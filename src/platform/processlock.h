#pragma once
// Ownership of private work folders by a running process. Each process holds
// a lock file in the folder that holds the work folders, locked for the
// process's whole life; a work folder carries a marker naming that lock
// file. A folder whose marker names a lock nobody holds belongs to a process
// that died (killed half-way), and a sweep may remove it; one of a running
// process, this one included, is never taken.
//
// Blocking (a few system calls); safe from any thread.

#include <QByteArray>
#include <QString>

namespace tarnwick::platform::ProcessLock {

// Marks `folder` (open, inside `parent`) as this process's, making this
// process's lock file in `parent` on first use. `parentPath` names `parent`
// in errors. Throws SystemError.
void mark(int parent, int folder, const QString& parentPath);

// Whether the folder `name` in `parent` carries a marker naming a lock file
// that no running process holds. False without a marker.
bool abandoned(int parent, const QByteArray& name);

// Removes the lock files in `parent` that no running process holds. Never
// fails.
void removeStaleLocks(int parent) noexcept;

} // namespace tarnwick::platform::ProcessLock
