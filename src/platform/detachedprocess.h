#pragma once
// Starts a program that outlives us: an absolute program path, an argument
// vector and a working folder, never through a shell, so no path is ever
// parsed as a command. The child is made a grandchild in its own session
// and our intermediate child is reaped at once, so nothing is left to wait
// for. The working folder is entered by its exact bytes.
//
// Blocking only for the fork and exec; any thread.

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::platform::DetachedProcess {

// The program found in PATH, as an absolute path; none when absent.
std::optional<QString> find(const QString& name);

// Starts `program` (absolute) with `arguments` in `workingDirectory` (empty:
// ours).
// Throws SystemError when the folder cannot be entered or the program
// cannot be executed (an argument or path holding NUL: EINVAL).
void start(const QString& program, const QStringList& arguments, const QString& workingDirectory);

} // namespace tarnwick::platform::DetachedProcess
