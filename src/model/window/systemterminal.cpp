/*
 * Looks the terminal up anew on each call, so one installed or removed in the meantime is noticed,
 * and reports a failed start as text, where no value means success.
 */
#include "model/window/systemterminal.h"

#include "platform/detachedprocess.h"
#include "platform/error.h"

namespace tarnwick::model {

namespace {
const QString program = QStringLiteral("x-terminal-emulator");
}

SystemTerminal::SystemTerminal(std::shared_ptr<platform::Launcher> launcher)
    : m_launcher(std::move(launcher))
{
}

bool SystemTerminal::available() const
{
    return platform::DetachedProcess::find(program).has_value();
}

std::optional<QString> SystemTerminal::start(const QString& folderPath)
{
    const auto path = platform::DetachedProcess::find(program);
    if (!path)
        return QStringLiteral("Terminal is unavailable.");
    // Only platform errors become text; other exceptions reach the caller.
    try {
        m_launcher->start({*path, {}, folderPath});
    } catch (const platform::Error& error) {
        return error.localizedDescription();
    }
    return std::nullopt;
}

} // namespace tarnwick::model
