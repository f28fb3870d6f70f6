#pragma once
// The program's place in the user's desktop configuration, as commands that
// decide what to write and how to give it back:
// - the folder viewer: the default application for folders in the user's
//   mimeapps.list, together with a D-Bus activation file for
//   org.freedesktop.FileManager1, so that "show in folder" requests of other
//   programs start this one;
// - launch at login: the user's XDG autostart entry.
// Before the first change of a file its exact bytes (or its absence) are
// kept in the user defaults; turning a choice off puts those bytes back
// when nobody else changed the file meanwhile, and otherwise gives back only
// the one key that was changed. Every file is replaced in one step and every
// desktop entry is validated before it is installed.
//
// Thread: main thread. Calls block briefly on xdg-mime and the validator.

#include <QString>

#include <optional>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::model {

class DesktopIntegration {
public:
    struct Program {
        QString desktopId;   // the program's desktop entry, "tarnwick.desktop"
        QString executable;  // the absolute path started by the entries
        QString name;        // the name the desktop shows, "Vostrel"
    };

    DesktopIntegration(platform::UserDefaults& defaults, Program program);

    // The process's own, over the standard defaults and the program that
    // SystemActions names (this executable when it names none).
    static DesktopIntegration& shared();

    // Whether the desktop (xdg-mime) names this program as the default for
    // folders.
    bool isFolderViewer() const;
    // The desktop entry the desktop names for folders now, empty when none:
    // a process run, so callers on the main thread ask it on another one.
    // Any thread.
    static QString folderViewer();
    const Program& program() const { return m_program; }
    // Makes this program the folder viewer, or gives the role back. Answers
    // nothing when the desktop then holds what was asked, else the reason.
    std::optional<QString> setFolderViewer(bool enabled);
    // Gives the role back to the viewer named under "previousFolderHandler";
    // refuses with "The previous folder viewer is no longer installed." when
    // that entry is gone (nothing is changed then).
    std::optional<QString> restorePreviousViewer();

    // Whether the autostart entry starts the program at login.
    bool launchesAtLogin() const;
    // Installs or removes the autostart entry; the reason when it failed.
    std::optional<QString> setLaunchAtLogin(bool enabled);

    // The files written here, for tests and the notes shown to the user.
    static QString fileManagerServicePath();
    QString autostartPath() const;

private:
    std::optional<QString> giveBackViewer();

    platform::UserDefaults& m_defaults;
    Program m_program;
};

// The folder link "tarnwick:///absolute/path": empty host, the path's bytes
// percent-encoded where a URL path does not allow them. Empty for a path
// that is not absolute.
QString folderLink(const QString& absolutePath);

} // namespace tarnwick::model
