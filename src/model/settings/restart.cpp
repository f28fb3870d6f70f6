/*
 * Keeps one process-wide launcher function that install() replaces and launch() calls; while it is
 * empty, available() is false and launch() returns a reason.
 */
#include "model/settings/restart.h"

namespace tarnwick::model::Restart {

namespace {

Launch& installed()
{
    static Launch launch;
    return launch;
}

} // namespace

void install(Launch launch)
{
    installed() = std::move(launch);
}

bool available()
{
    return bool(installed());
}

std::optional<QString> launch()
{
    if (!installed())
        return QStringLiteral("This program cannot start itself again here.");
    return installed()();
}

} // namespace tarnwick::model::Restart
