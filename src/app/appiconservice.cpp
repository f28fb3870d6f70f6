/*
 * Supplies the application's icon choices from embedded SVG resources and hands a chosen one to a
 * separate helper process. The helper runs from a copy in a fresh staging folder, next to the new
 * picture, and is told which program and process it is dealing with and where the status file is.
 * A later call to previousError reads that file and turns a recorded failure into a message.
 */
#include "app/appiconservice.h"

#include "app/appinfo.h"
#include "platform/appfolders.h"
#include "platform/atomicfile.h"
#include "platform/detachedprocess.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "storage/processservice.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

// Q_INIT_RESOURCE declares a function and so must be expanded outside any namespace.
static void initializeAppResources() { Q_INIT_RESOURCE(app); }

namespace tarnwick::app {

// The choice's title doubles as the file name, so changing a title without renaming its resource
// leaves image() with an empty icon.
QString AppIconService::resourcePath(model::AppIconChoice choice)
{
    return QStringLiteral(":/tarnwick/app/icons/") + platform::titleOf(choice) + QStringLiteral(".svg");
}

QIcon AppIconService::image(model::AppIconChoice choice)
{
    static const bool initialized = (initializeAppResources(), true);
    Q_UNUSED(initialized);
    const QString path = resourcePath(choice);
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

namespace SystemAppIconService {
namespace {

const QString cannotUpdate = QStringLiteral("This app cannot update its icon at its current location.");

} // namespace

QString updateFolder() { return platform::AppFolders::caches() + QStringLiteral("/IconUpdate"); }
// Lies beside the staging folders, not inside one, so it survives the removal of any of them.
QString statusFile() { return updateFolder() + QStringLiteral("/result.json"); }
QString desktopEntryPath()
{
    return platform::AppFolders::dataHome() + QStringLiteral("/applications/") + QLatin1String(AppInfo::desktopEntry);
}

void prepare(model::AppIconChoice choice, std::optional<Relaunch> relaunch)
{
    const QString raw = platform::titleOf(choice);
    AppIconService::image(choice); // registers the resources
    QFile resource(AppIconService::resourcePath(choice));
    const QString helper = platform::Modules::find(QStringLiteral("tarnwick-icon-helper"));
    // Both sources are checked before anything is created on disk, so this failure needs no
    // cleanup.
    if (helper.isEmpty() || !resource.open(QIODevice::ReadOnly))
        throw storage::CommandFailure(cannotUpdate);
    const QByteArray picture = resource.readAll();

    // A private folder of its own: the helper removes it when it is done.
    if (!platform::AppFolders::ensurePrivateFolder(updateFolder()))
        platform::SystemError::throwErrno(updateFolder());
    const QString staging = updateFolder() + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // mkdir fails if the name already exists, so the folder is known to be new, and mode 0700
    // keeps other users out.
    if (::mkdir(platform::Paths::encode(staging).constData(), 0700) != 0)
        platform::SystemError::throwErrno(staging);
    const QString staged = staging + QStringLiteral("/icon-helper");
    // Without an explicit target, the helper gets this process's own program path and pid.
    const Relaunch target = relaunch.value_or(
        Relaunch{QCoreApplication::applicationFilePath(), QCoreApplication::applicationPid()});
    try {
        if (!QFile::copy(helper, staged))
            throw storage::CommandFailure(cannotUpdate);
        if (const auto failure = platform::writeFileAtomically(
                staging + QStringLiteral("/Tarnwick-") + raw + QStringLiteral(".svg"), picture))
            throw storage::CommandFailure(*failure);
        platform::DetachedProcess::start(
            staged, {target.program, raw, QString::number(target.pid), statusFile()}, staging);
    } catch (...) {
        // Nothing started: nothing stays staged.
        QDir(staging).removeRecursively();
        // Rethrowing also skips the icon change below, so the windows keep their old icon when the
        // start fails.
        throw;
    }
    // The running windows show the choice at once.
    QApplication::setWindowIcon(AppIconService::image(choice));
}

std::optional<QString> previousError()
{
    QFile file(statusFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    file.close();
    // With exceptions turned off, malformed or empty input gives a discarded value, which is no
    // object; the file then stays where it is.
    const auto status = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!status.is_object())
        return std::nullopt;
    // Removed before its fields are examined, so a result is reported at most once and a success
    // is cleared too. For example, success false with message "x" returns "x", while success true,
    // or a missing message, returns nothing.
    QFile::remove(statusFile());
    const auto success = status.find("success");
    const auto message = status.find("message");
    if (success != status.end() && success->is_boolean() && !success->get<bool>() && message != status.end()
        && message->is_string())
        return QString::fromStdString(message->get<std::string>());
    return std::nullopt;
}

} // namespace SystemAppIconService
} // namespace tarnwick::app
