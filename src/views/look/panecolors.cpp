/*
 * Collects a pane's colours into one value: the accent from the settings, the rest from the forced
 * palette if there is one, else from the widget's palette. The result is a snapshot, so a palette
 * change needs a new call.
 */
#include "views/look/panecolors.h"

#include "model/settings/appearancepalette.h"
#include "views/look/palette.h"

#include <QWidget>

namespace tarnwick::views {

PaneColors PaneColors::of(const model::SettingsService& settings, const QWidget& widget)
{
    PaneColors colors;
    colors.accent = Palette::accent(settings.accentHex());
    if (const auto* forced = settings.appliedPalette()) {
        colors.surface = forced->surface;
        colors.line = forced->line;
        colors.secondaryText = forced->secondaryText;
    } else {
        const QPalette& palette = widget.palette();
        colors.surface = palette.color(QPalette::Base);
        colors.line = palette.color(QPalette::Text);
        colors.line.setAlphaF(0.09f);
        colors.secondaryText = palette.color(QPalette::PlaceholderText);
    }
    colors.tertiaryText = colors.secondaryText;
    // Sets the alpha rather than scaling it, whatever opacity the secondary text has.
    colors.tertiaryText.setAlphaF(0.6f);
    return colors;
}

} // namespace tarnwick::views
