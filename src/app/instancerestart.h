#pragma once
// Restarting the program in a new instance. The old instance starts the new
// one with "--restart-after <its process id>" and then quits through its
// quit guard; the new one waits until the old one has ended before it reads
// any setting, so the two never use the settings store at once, and it then
// publishes itself on the bus instead of handing over to the old one.
//
// Main thread.

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarnwick::app::InstanceRestart {

inline const QString option = QStringLiteral("--restart-after");

// Starts `program` as the new instance and then calls `quit`; the reason
// when it could not start.
std::optional<QString> launch(const QString& program, const std::function<void()>& quit);

// Takes the option and its process id out of the arguments, and waits until
// that process has ended. False when it had not ended by the deadline: then
// this instance must not go on.
bool awaitPredecessor(QStringList& arguments, QDeadlineTimer deadline = QDeadlineTimer(60000));

} // namespace tarnwick::app::InstanceRestart
