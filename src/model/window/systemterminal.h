#pragma once
// The desktop's terminal, "x-terminal-emulator" from PATH, started through
// the launcher with the folder as its working folder and no arguments: the
// folder's path is never part of a command line. Any thread.

#include "model/window/windowservices.h"
#include "platform/launcher.h"

#include <memory>

namespace tarnwick::model {

class SystemTerminal : public TerminalLauncher {
public:
    explicit SystemTerminal(std::shared_ptr<platform::Launcher> launcher = platform::Launcher::system());
    bool available() const override;
    std::optional<QString> start(const QString& folderPath) override;

private:
    std::shared_ptr<platform::Launcher> m_launcher;
};

} // namespace tarnwick::model
