#pragma once
// The Terminal command of the address field: "/t" opens Terminal in the
// pane's folder, "/t cd <folder>" in another local folder. The folder may
// be quoted once, start with "~" or "~user", be relative to the current
// folder, or be a local file URL.
//
// Reads the file system (one status call); main thread or any thread.

#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwick::model {

struct TerminalAddressCommand {
    static const QString usageMessage; // "Use /t or /t cd <folder path>."
    static const QString localPathMessage; // "Enter a local folder path after /t cd."
    static const QString folderMessage; // "Choose a folder."

    // None when the text is no Terminal command (its first word is not
    // exactly "/t"). Otherwise the existing local folder to open (its path
    // cleaned of "." and "..", links kept), or platform::Error with the
    // user's message: a second word other than "cd", a relative or empty
    // path where there is no current folder (an archive or server
    // location), a URL that is no plain local file URL, a target that
    // cannot be examined (the system's error) or is not a folder.
    static std::optional<QUrl> destination(const QString& text, const std::optional<QUrl>& currentFolder);
};

} // namespace tarnwick::model
