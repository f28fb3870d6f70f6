#pragma once
// Files of the desktop's configuration that the program writes for the
// user: desktop entries (the program's own, its autostart entry) and D-Bus
// activation files. Values are escaped as desktop entries require, an entry
// is checked by the desktop's validator before it replaces anything, and
// every file is replaced in one step.
//
// A snapshot keeps a file's bytes as they were (or that there was none), so
// that a later change can be undone byte for byte.
//
// Thread: any. install() runs the validator, a short child process.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tarnwick::platform::DesktopEntry {

// A string value: backslash, line breaks and tab written as their escapes.
QString escapeValue(const QString& text);
// One argument of Exec=, before escapeValue: quoted, the characters the
// quoting reserves (" ` $ \) escaped, and % doubled so that it is no field
// code.
QString execArgument(const QString& argument);
// One argument of a D-Bus activation file's Exec=: quoted the same way, with
// no field codes there.
QString activationArgument(const QString& argument);

// The group header and its keys in order, values escaped, one key a line.
QByteArray render(const QString& group, const QList<QPair<QString, QString>>& keys);

// The validator's complaint about an entry's bytes (checked under the file
// name the entry will have), or nothing when it passes.
std::optional<QString> complaint(const QByteArray& bytes, const QString& fileName);

// Checks the entry, then replaces the file at path in one step (its folder
// is made when missing). Throws CommandFailure with the validator's words,
// or the system's reason; the earlier file stays whole either way.
void install(const QString& path, const QByteArray& bytes);

// Writes bytes at path in one step, making its folder; throws the reason.
void write(const QString& path, const QByteArray& bytes);

struct Snapshot {
    bool existed = false;
    QByteArray bytes;

    QVariantMap toMap() const;
    static std::optional<Snapshot> fromMap(const QVariantMap& map);
    bool operator==(const Snapshot&) const = default;
};

// The file as it is now; a missing file is a snapshot with existed false.
// Throws SystemError when it exists but cannot be read.
Snapshot snapshotOf(const QString& path);
// Puts the file back as the snapshot holds it: the same bytes, or no file.
// Throws the system's reason; a failed write leaves the current file whole.
void restore(const QString& path, const Snapshot& snapshot);

} // namespace tarnwick::platform::DesktopEntry
