#pragma once
// The program's own URL scheme "tarnwick:": tarnwick:///absolute/folder
// names a local folder. (Taking and giving back the desktop's folder viewer
// is model/system/desktopintegration.)

#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwick::app {

namespace FolderHandler {

// The folder a program URL names, as a file URL: scheme "tarnwick" in any
// case, no host, user, password, port, query or fragment, an absolute path
// without NUL that names an existing folder (a link to one counts). Else none.
std::optional<QUrl> folder(const QUrl& url);

} // namespace FolderHandler
} // namespace tarnwick::app
