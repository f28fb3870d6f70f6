#pragma once
// The program's place in the desktop's handling of folders: its own URL
// scheme "tarnwick:" (tarnwick:///absolute/folder names a local folder), and
// the desktop's default application for folders (inode/directory), which
// the program can take and give back through xdg-mime.
//
// Thread: main thread. The xdg-mime calls block briefly on the tool.

#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::app {

class Alerts;

namespace FolderHandler {

// The folder a program URL names, as a file URL: scheme "tarnwick" in any
// case, no host, user, password, port, query or fragment, an absolute path
// without NUL that names an existing folder (a link to one counts). Else none.
std::optional<QUrl> folder(const QUrl& url);

// The desktop entry xdg-mime names as the default for folders; empty when
// none or the tool fails.
QString currentFolderHandler();
// Whether this program is the desktop's default application for folders.
bool hasLegacyAssociation();

// Makes this program the default for folders, remembering the previous
// entry under "previousFolderHandler". Reports a refusal itself.
void makeDefault(platform::UserDefaults& defaults, Alerts& alerts);
// Gives the role back to "previousFolderHandler" when that entry is still
// installed (then removes the key), else says it is gone. Reports itself.
void restore(platform::UserDefaults& defaults, Alerts& alerts);

// The absolute path of an installed desktop entry by its id, or empty.
QString installedEntry(const QString& desktopId);

} // namespace FolderHandler
} // namespace tarnwick::app
