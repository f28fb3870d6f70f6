#pragma once
// Raw extended attributes of one item, never through a final symbolic link.
// Names here are the Linux names (with their namespace, e.g. "user.xdg.tags");
// the mapping of stored attribute names to "user." lives with the services.
// Blocking; safe from any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::platform {
class PinnedItem;
}

namespace tarnwick::platform::Xattr {

// The value, or nullopt when the item has no such attribute (ENODATA).
// Other failures throw SystemError with the path.
std::optional<QByteArray> get(const QString& path, const QByteArray& name);
// Reads at most maxBytes; nullopt on any failure. For cheap flag reads.
std::optional<QByteArray> tryGet(const QString& path, const QByteArray& name, qsizetype maxBytes);
// Every attribute name of the item, raw bytes (may not be UTF-8).
QList<QByteArray> list(const QString& path);
void set(const QString& path, const QByteArray& name, const QByteArray& value);
// Removing a missing attribute throws SystemError(ENODATA).
void remove(const QString& path, const QByteArray& name);

// The same on an open descriptor.
std::optional<QByteArray> get(int fd, const QByteArray& name, const QString& pathForErrors);
QList<QByteArray> list(int fd, const QString& pathForErrors);
void set(int fd, const QByteArray& name, const QByteArray& value, const QString& pathForErrors);

// The same on the inode a PinnedItem holds, whatever now has its name (not
// for a pinned link). Errors name the item's path.
std::optional<QByteArray> get(const PinnedItem& item, const QByteArray& name);
void set(const PinnedItem& item, const QByteArray& name, const QByteArray& value);
void remove(const PinnedItem& item, const QByteArray& name);

} // namespace tarnwick::platform::Xattr
