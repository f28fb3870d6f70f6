#pragma once
// Lines for the system log (syslog, which journald reads): failures that have
// nobody else to tell, such as the operation log's own write failures.
// Thread: any.

#include <QString>

#include <functional>

namespace tarnwick::platform::SystemLog {

// One error line under the program's name.
void error(const QString& line);

// Tests: lines go to `sink` instead of the system log; an empty function
// restores the system log.
void setSink(std::function<void(const QString&)> sink);

} // namespace tarnwick::platform::SystemLog
