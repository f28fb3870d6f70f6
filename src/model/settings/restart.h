#pragma once
// Restarting the program, as the language setting asks: a new instance
// starts and waits until this one has ended before it reads the settings,
// and this one quits through its quit guard. The application installs how;
// until then there is no way to restart.
//
// Main thread.

#include <QString>

#include <functional>
#include <optional>

namespace tarnwick::model::Restart {

// Starts the new instance and asks this one to quit; the reason when the
// new instance could not start.
using Launch = std::function<std::optional<QString>()>;

void install(Launch launch);
bool available();
// The reason it failed, nothing when the new instance started; without a
// launcher installed, a reason too.
std::optional<QString> launch();

} // namespace tarnwick::model::Restart
