#pragma once
// The colours the pane views paint with: the surface and line colours of
// the forced appearance (or of the widget's palette when the system's
// appearance applies) and the accent colour of the settings.
//
// Main thread.

#include "model/settings/settingsservice.h"

#include <QColor>

class QWidget;

namespace tarnwick::views {

struct PaneColors {
    QColor surface;
    QColor line;
    QColor accent;
    QColor secondaryText;
    QColor tertiaryText;

    static PaneColors of(const model::SettingsService& settings, const QWidget& widget);
};

} // namespace tarnwick::views
