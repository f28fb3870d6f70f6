#pragma once
// The one way out to other programs that the window starts: a terminal, an
// application of a desktop entry, the volume tool. A command is an absolute
// program path, an argument vector and a working folder; nothing goes
// through a shell, so a name from disk is never split, expanded or read as
// a command. Tests hand the window a recorder in place of the system one.
//
// Any thread. start() blocks only for the fork and exec; run() returns at
// once and runs the program on a worker thread.

#include <QFuture>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarnwick::platform {

struct LaunchCommand {
    // Absolute; never looked up in PATH here.
    QString program;
    QStringList arguments;
    // Empty: ours.
    QString workingDirectory;

    bool operator==(const LaunchCommand&) const = default;
};

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts a program that outlives us and returns. Throws Error when it
    // cannot be started (a missing program, a folder that cannot be entered).
    virtual void start(const LaunchCommand& command) = 0;
    // Runs a program to its end. The future fails with an Error whose message
    // is the program's own output when it ends with a non-zero status.
    virtual QFuture<void> run(const LaunchCommand& command) = 0;

    // The real one, shared by every window.
    static std::shared_ptr<Launcher> system();
};

} // namespace tarnwick::platform
