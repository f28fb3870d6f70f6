#pragma once
// Icons of the command-bar actions and of the editors' row controls: the
// installed freedesktop theme's icon of a standard name, tinted to the
// text colour so it reads in light and dark; our bundled symbol only where
// no standard name fits (tags, hashes, shelf, Git, cloud, duplicate).
//
// Main thread. Tinted pixmaps are cached by name, colour, size and device
// pixel ratio.

#include "shared/exploreraction.h"

#include <QColor>
#include <QIcon>
#include <QString>

namespace tarnwick::views::ActionIcons {

// The standard icon name drawn for the action; empty when the bundled
// symbol of the action is drawn instead.
QString themeName(shared::ExplorerAction action);

QIcon icon(shared::ExplorerAction action, const QColor& color, int size = 16);

// The theme icon of a standard name (its symbolic form first), else the
// bundled symbol `fallback`, in colour.
QIcon themed(const QString& themeName, const QString& fallback, const QColor& color, int size = 16);

// Whether the installed theme has an icon of the name, symbolic or not.
bool inTheme(const QString& themeName);

} // namespace tarnwick::views::ActionIcons
