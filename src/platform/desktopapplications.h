#pragma once
// The desktop's applications as its desktop entries describe them: the
// entries in the XDG "applications" folders, the MIME types each opens, and
// the user's and the system's choices in the mimeapps.list files (defaults,
// added and removed associations). An application is started through
// "gio launch" with its entry and the files as URLs, so its Exec= line is
// read by the desktop's own launcher, never expanded by us.
//
// Reads the folders on every call (a few hundred small files): call it off
// the main thread. Follows XDG_DATA_HOME, XDG_DATA_DIRS, XDG_CONFIG_HOME,
// XDG_CONFIG_DIRS and XDG_CURRENT_DESKTOP as they are at the call. Any
// thread.

#include "platform/launcher.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace tarnwick::platform {

struct DesktopApplication {
    // The desktop file ID, "org.example.Editor.desktop".
    QString id;
    // The entry file that defines it.
    QString entryPath;
    // Name in the user's language where the entry has one.
    QString name;
    // A theme icon name or an absolute file path; may be empty.
    QString icon;
    // The program its Exec= line starts, as written there (a name looked up
    // in PATH, or an absolute path); empty without an Exec= line.
    QString program;

    bool operator==(const DesktopApplication&) const = default;
};

namespace DesktopApplications {

// The applications that open a type or a type it inherits from: the
// default first, then the added associations, then the entries that list
// the type, each once. Removed associations are left out.
std::vector<DesktopApplication> forType(const QString& mimeType);

// The applications that open every one of the types, in the order of the
// first type's list.
std::vector<DesktopApplication> forTypes(const QStringList& mimeTypes);

// The user's default application for a type (or a type it inherits from).
std::optional<DesktopApplication> defaultFor(const QString& mimeType);

// Every installed application that can be started, sorted by name.
std::vector<DesktopApplication> all();

// The installed application with a desktop file ID.
std::optional<DesktopApplication> byId(const QString& id);

// The application whose entry is this file, when the file is the entry that
// an applications folder installs under its ID.
std::optional<DesktopApplication> atPath(const QString& path);

// "gio launch <entry> <file URLs…>": URLs keep every byte of a name
// percent-encoded, and no argument can start with "-".
LaunchCommand launchCommand(const DesktopApplication& application, const std::vector<QUrl>& files);

} // namespace DesktopApplications
} // namespace tarnwick::platform
