#pragma once
// What the views read of the user's look settings: the accent and
// background colour texts and the preferences record. One place, so that
// every view follows the same source. Main thread.

#include "shared/explorerpreferences.h"

#include <QColor>
#include <QString>

#include <functional>

namespace tarnwick::model {
class SettingsService;
}

namespace tarnwick::views::Look {

struct Values {
    QString accentHex = QStringLiteral("0A6EE0");
    QString backgroundHex;
    shared::ExplorerPreferences preferences;
};

// The current values, read anew on every call.
Values current();
// The accent colour by the rule of every view.
QColor accent();

// Where the values come from; the program installs the settings service
// here, tests their own values. Without a source the defaults apply.
void setSource(std::function<Values()> source);
// The settings service as the source (the program's own).
void useSettings(const model::SettingsService& settings);

} // namespace tarnwick::views::Look
