#pragma once
// Our own light and dark colours. The settings service applies one of them
// to the whole application when the user forces an appearance; views read
// the same values to paint surfaces, the window background and lines.
//
// Plain constant values; any thread.

#include "model/settings/settingstypes.h"

#include <QColor>
#include <QPalette>
#include <QString>

#include <optional>

namespace tarnwick::model {

struct AppearancePalette {
    QColor surface; // lists, tables, cards
    QColor background; // the window behind them
    QColor text;
    QColor secondaryText;
    QColor line; // separators: the text colour at 9 % opacity
    QColor selectedText; // text on the accent colour

    static const AppearancePalette& light();
    static const AppearancePalette& dark();
    // The palette of a forced appearance; nullptr for `system`.
    static const AppearancePalette* of(Appearance appearance);

    // A colour text: #RRGGBB or #AARRGGBB (alpha first), with or without
    // "#"; number signs and spaces around it are ignored, nothing else is.
    // No colour for any other text.
    static std::optional<QColor> color(const QString& text);

    // The accent when "accentHex" gives no colour.
    static QColor defaultAccent();
    // A complete QPalette of these colours with the given accent for
    // highlights and links.
    QPalette toPalette(const QColor& accent) const;
};

} // namespace tarnwick::model
