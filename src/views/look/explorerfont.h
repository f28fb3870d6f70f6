#pragma once
// The font of every text that is not a standard control, in the user's
// chosen family (preference "fontFamily"; "System" is the desktop's font).
// Sizes are device-independent pixels. Main thread; nothing is cached.

#include <QFont>
#include <QString>

namespace tarnwick::views::ExplorerFont {

// The family of the preferences at this moment, else as given. Monospaced
// text always keeps the system's fixed font.
QFont font(qreal size, QFont::Weight weight = QFont::Normal, bool monospaced = false);
QFont font(const QString& family, qreal size, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// For tables and grids: a family that is not installed gives the system
// font at that size and weight; an installed one is used without the weight.
QFont native(qreal size, QFont::Weight weight = QFont::Normal);
QFont native(const QString& family, qreal size, QFont::Weight weight = QFont::Normal);

} // namespace tarnwick::views::ExplorerFont
