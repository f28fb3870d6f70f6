#pragma once
// The Terminal command of the address field: "/t" opens Terminal in the
// pane's folder, "/t cd <folder>" in another local folder.
//
// Reads the file system (one status call); main thread or any thread.

#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwick::model {

struct TerminalAddressCommand {
    // None when the text is no Terminal command (its first word is not
    // "/t"). Otherwise the local folder to open, or platform::Error with the
    // user's message: the command is malformed, names no existing folder, or
    // "/t" alone was typed where there is no local folder (currentFolder
    // none: an archive or server location).
    static std::optional<QUrl> destination(const QString& text, const std::optional<QUrl>& currentFolder);
};

} // namespace tarnwick::model
