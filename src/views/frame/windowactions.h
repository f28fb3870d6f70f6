#pragma once
// What the pane views ask of their window: alerts, opening typed paths,
// Terminal, the folder chooser and making a pane the active one. The window
// fills these from its model; a view that gets none uses standalone().
//
// Thread: main thread. Every callable may be empty except where the views
// need it; standalone() fills all of them.

#include "model/pane/paneviewmodel.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class QWidget;

namespace tarnwick::views {

struct WindowActions {
    // A modal alert with one "OK" button; title and message are English
    // source texts that it translates.
    std::function<void(const QString& title, const QString& message)> alert;
    // Opens a typed path in the pane: "~" expanded, relative paths resolved
    // against the pane's folder (the home folder on the Home page); a
    // folder is shown in the pane, a missing path gives the alert "Couldn’t
    // open this location". Returns at once; the file system is read off the
    // main thread.
    std::function<void(const QString& text, model::PaneViewModel& pane)> openPath;
    // Opens Terminal in the folder.
    std::function<void(const QUrl& folder)> terminal;
    // The existing local folder that a URL of the program's own scheme
    // names, or none.
    std::function<std::optional<QUrl>(const QUrl& url)> programFolder;
    // Shows the folder chooser for the active pane.
    std::function<void()> chooseFolder;
    // Makes the pane the window's active pane.
    std::function<void(const QUuid& pane)> activate;
    // The names of the folders in a remote folder of a server pane, through
    // the pane's connected provider; the future fails with the provider's
    // error. Empty while the pane has no connected provider.
    using RemoteFolders
        = std::function<std::optional<QFuture<QStringList>>(model::PaneViewModel& pane, const QString& path)>;
    RemoteFolders remoteFolders;

    // Alerts, folder chooser and Terminal of the desktop, over parent.
    static WindowActions standalone(QWidget* parent);
};

// What openPath resolves a typed text to: "~" and "~/…" in the home
// folder, a relative path against base. The path is cleaned of "." and
// ".." components.
QString resolveTypedPath(const QString& text, const QString& base, const QString& home);

// openPath of standalone(): the folder is looked up off the main thread;
// a folder is shown in the pane, anything else gets the location alert.
void openTypedPath(const QString& text, model::PaneViewModel& pane,
    const std::function<void(const QString& title, const QString& message)>& alert);

// The folder a URL of the program's own scheme names when it is well-formed
// (no host, user, password, port, query or fragment; an absolute path) and
// the folder exists.
std::optional<QUrl> programUrlFolder(const QUrl& url);

} // namespace tarnwick::views
