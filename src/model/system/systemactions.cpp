/*
 * Holds the one shared set of program-wide values and callbacks, and can put it back to its start.
 */
#include "model/system/systemactions.h"

namespace tarnwick::model {

SystemActions& SystemActions::shared()
{
    static auto* actions = new SystemActions;
    return *actions;
}

// The defaults here must match the initial values in the class. Signal connections stay, and
// nothing is emitted.
void SystemActions::reset()
{
    version.clear();
    packagedReleaseSite.clear();
    desktopId = QStringLiteral("tarnwick.desktop");
    executable.clear();
    iconImage = {};
    reportBug = {};
    checkForUpdates = {};
    checkingForUpdates = {};
    applyIconEverywhere = {};
    previousIconError = {};
    installedIconChoice = {};
    quit = {};
    activeFolder = {};
    openFolder = {};
    alert = {};
}

QString SystemActions::versionText() const
{
    return version.isEmpty() ? QStringLiteral("Development") : version;
}

} // namespace tarnwick::model
