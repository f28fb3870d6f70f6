#pragma once
// The desktop's terminal, "x-terminal-emulator" from PATH, started with the
// folder as its working folder and no arguments: the folder's path is never
// part of a command line. Any thread.

#include "model/windowservices.h"

namespace tarnwick::model {

class SystemTerminal : public TerminalLauncher {
public:
    bool available() const override;
    std::optional<QString> start(const QString& folderPath) override;
};

} // namespace tarnwick::model
