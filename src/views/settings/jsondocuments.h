#pragma once
// The JSON documents the command-bar and shortcut editors import and
// export: the open and save panels (a seam the tests script), reading with
// a size limit, and atomic writing.
//
// Main thread (the panels are modal); reading and writing are synchronous
// and small.

#include "platform/json.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tarnwick::views {

struct JsonPanels {
    // A JSON file to read; none when the user cancels.
    std::function<std::optional<QString>(QWidget* parent)> open;
    // The file to write, proposing the name; none when the user cancels.
    std::function<std::optional<QString>(QWidget* parent, const QString& proposedName)> save;

    // Modal file panels limited to JSON documents.
    static JsonPanels standard();
};

namespace JsonDocuments {

// No document of ours comes near this; a larger file is refused unread.
inline constexpr qint64 maximumBytes = 16 * 1024 * 1024;

// The file's bytes; throws platform::Error (unreadable, too large).
QByteArray read(const QString& path);

// Replaces the file in one step: an earlier file stays intact when writing
// fails. Throws platform::Error.
void write(const QString& path, const QByteArray& bytes);

// The open panel, then the chosen file decoded and validated(); none when
// the user cancels. Throws platform::Error (unreadable, damaged, refused).
template <typename T>
std::optional<T> importDocument(const JsonPanels& panels, QWidget* parent)
{
    const auto path = panels.open ? panels.open(parent) : std::nullopt;
    if (!path)
        return std::nullopt;
    return platform::decodeBytes<T>(read(*path)).validated();
}

// The save panel, then the validated value written pretty-printed; nothing
// when the user cancels. Throws platform::Error.
template <typename T>
void exportDocument(const JsonPanels& panels, QWidget* parent, const QString& proposedName, const T& value)
{
    const auto path = panels.save ? panels.save(parent, proposedName) : std::nullopt;
    if (path)
        write(*path, platform::encodeBytes(value.validated(), true));
}

} // namespace JsonDocuments

} // namespace tarnwick::views
