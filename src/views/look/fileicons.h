#pragma once
// File and folder icons from the desktop's icon theme, looked up by content
// type through the MIME database, with the bundled symbols as the fallback
// when no theme (or no icon in it) is installed. Main thread.

#include <QIcon>
#include <QMimeType>
#include <QString>

namespace tarnwick::views::FileIcons {

// Makes the icon theme usable: keeps the desktop's theme when it names one
// that is installed, else takes the first installed of the themes the setup
// installs. Idempotent; the program and the view tests call it at start.
void useInstalledTheme();

// The system folder icon ("folder" of the theme, else our folder glyph in
// the folder colour).
QIcon folder();
// The icon of a content type: its icon, its generic icon, or the bundled
// document glyph.
QIcon forType(const QMimeType& type);
// The icon of an item by its name only (no file access): folders get
// folder(), files the icon of the type their name suggests.
QIcon forName(const QString& name, bool directory);

} // namespace tarnwick::views::FileIcons
