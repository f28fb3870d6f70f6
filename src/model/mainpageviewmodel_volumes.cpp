/*
 * Carries out window requests that leave the app: ejecting a volume, copying item references and
 * opening applications. Each goes through a replaceable entry of m_env, and eject() falls back on
 * the gio tool when none is set. Failures to eject or open become alerts.
 */
#include "model/mainpageviewmodel.h"

#include "platform/error.h"
#include "platform/paths.h"
#include "storage/processservice.h"

#include <QPointer>

namespace tarnwick::model {

namespace {

// "gio mount -e" unmounts and ejects through the desktop's volume monitor,
// as the file viewer would; the tool's own message is the user's.
QFuture<void> ejectWithGio(const QUrl& volume)
{
    // The empty continuation drops the command's result to give a QFuture<void>; a failure still
    // passes through it to eject().
    return storage::ProcessService::run(QStringLiteral("/usr/bin/gio"),
        {QStringLiteral("mount"), QStringLiteral("-e"), platform::Paths::localPath(volume)}, std::nullopt,
        std::nullopt, {}, true, std::nullopt)
        .then([](const storage::CommandResult&) {});
}

} // namespace

void MainPageViewModel::eject(const QUrl& volume)
{
    const auto run = m_env.ejectVolume ? m_env.ejectVolume : ejectWithGio;
    QFuture<void> done;
    try {
        // The call may throw before there is a future, so that case is handled here and later
        // failures in onFailed(). The volumes are read again either way.
        done = run(volume);
    } catch (const platform::Error& error) {
        alert(QStringLiteral("Couldn’t eject volume"), error.localizedDescription());
        refreshVolumes();
        return;
    }
    done.then(this, [self = QPointer(this)] {
            if (self)
                self->refreshVolumes();
        })
        .onFailed(this, [self = QPointer(this)](const std::exception& error) {
            if (!self)
                return;
            // A platform error brings its own user text; others offer only what(), read in the
            // local encoding.
            const auto* known = dynamic_cast<const platform::Error*>(&error);
            self->alert(QStringLiteral("Couldn’t eject volume"),
                known ? known->localizedDescription() : QString::fromLocal8Bit(error.what()));
            self->refreshVolumes();
        });
}

void MainPageViewModel::copyReferences(const std::vector<QUrl>& urls)
{
    // Without a pasteboard service this does nothing.
    if (const auto& pasteboard = m_env.services.pasteboard)
        pasteboard->writeUrls(urls, false);
}

void MainPageViewModel::openApplication(const QString& identifier, const std::vector<QUrl>& urls)
{
    const auto& desktop = m_env.services.desktop;
    // A missing desktop service and a refused launch give the same alert, with the identifier as
    // its text.
    if (!desktop || !desktop->openApplication(identifier, urls))
        alert(QStringLiteral("Application unavailable"), identifier);
}

void MainPageViewModel::openStorageSettings()
{
    openApplication(QStringLiteral("com.apple.settings.Storage"));
}

} // namespace tarnwick::model
