/*
 * Turns the editor path of the settings into a launch command, or into nothing when a check fails.
 * For a path ending in ".desktop" the entry is looked up and its program is checked; another path
 * is checked as the executable itself.
 */
#include "model/settings/ideapplication.h"

#include "platform/desktopapplications.h"
#include "platform/detachedprocess.h"
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::model::IdeApplication {

namespace {

namespace Apps = platform::DesktopApplications;

// A regular, executable file that neither its group nor others may change,
// owned by root or by us.
bool trustedExecutable(const QString& path)
{
    struct stat status { };
    // stat() follows symbolic links, so owner and mode are those of the link's target.
    if (!path.startsWith(u'/') || ::stat(platform::Paths::encode(path).constData(), &status) != 0)
        return false;
    const bool trustedOwner = status.st_uid == 0 || status.st_uid == ::geteuid();
    // Mode 0755 passes; 0775 fails on the group's write bit.
    return S_ISREG(status.st_mode) && (status.st_mode & S_IXUSR) && !(status.st_mode & (S_IWGRP | S_IWOTH))
        && trustedOwner;
}

} // namespace

std::optional<platform::LaunchCommand> command(const QString& path, const std::vector<QUrl>& targets)
{
    if (path.endsWith(QLatin1String(".desktop"))) {
        const auto application = Apps::atPath(path);
        if (!application || application->program.isEmpty())
            return std::nullopt;
        // A bare program name is resolved first, because trustedExecutable() refuses a path that
        // does not start with "/".
        const auto program = application->program.startsWith(u'/')
            ? std::optional(application->program)
            : platform::DetachedProcess::find(application->program);
        if (!program || !trustedExecutable(*program))
            return std::nullopt;
        return Apps::launchCommand(*application, targets);
    }
    if (!trustedExecutable(path))
        return std::nullopt;
    // Absolute paths: no target can pass for an option.
    platform::LaunchCommand command{path, {}, {}};
    for (const QUrl& url : targets)
        command.arguments << platform::Paths::localPath(url);
    return command;
}

} // namespace tarnwick::model::IdeApplication
