#include "app/appiconservice.h"

#include "app/appinfo.h"
#include "platform/appfolders.h"
#include "platform/atomicfile.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/subprocess.h"
#include "storage/processservice.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

static void initializeAppResources() { Q_INIT_RESOURCE(app); }

namespace tarnwick::app {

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

void writeAtomically(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    if (platform::writeFileAtomically(path, bytes))
        throw storage::CommandFailure(cannotUpdate);
}

// Desktop entry values escape backslashes, line breaks and tabs.
QString entryValue(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

// An Exec= argument: quoted, with the characters the quoting reserves escaped.
QString execArgument(const QString& path)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    return quoted + u'"';
}

} // namespace

QString updateFolder() { return platform::AppFolders::caches() + QStringLiteral("/IconUpdate"); }
QString statusFile() { return updateFolder() + QStringLiteral("/result.json"); }
QString desktopEntryPath()
{
    return platform::AppFolders::dataHome() + QStringLiteral("/applications/") + QLatin1String(AppInfo::desktopEntry);
}

void prepare(model::AppIconChoice choice)
{
    const QString raw = platform::titleOf(choice);
    QFile resource(AppIconService::resourcePath(choice));
    AppIconService::image(choice); // registers the resources
    if (!resource.open(QIODevice::ReadOnly))
        throw storage::CommandFailure(cannotUpdate);
    const QString imagePath = platform::AppFolders::applicationSupport() + QStringLiteral("/icons/") + raw + QStringLiteral(".svg");
    // The icons live among our private files; the folder is made closed first.
    if (!platform::AppFolders::ensurePrivateFolder(imagePath.section(u'/', 0, -2)))
        platform::SystemError::throwErrno(imagePath);
    writeAtomically(imagePath, resource.readAll());

    const QString program = QCoreApplication::applicationFilePath();
    const QString entry = QStringLiteral(
        "[Desktop Entry]\nType=Application\nName=Vostrel\nGenericName=File Manager\nComment=Browse and manage files\n"
        "Exec=%1 %U\nIcon=%2\nTerminal=false\nCategories=System;FileTools;FileManager;Qt;\n"
        "MimeType=inode/directory;x-scheme-handler/tarnwick;\nStartupNotify=true\nStartupWMClass=tarnwick\n"
        "X-Tarnwick-Icon-Choice=%3\n")
        .arg(entryValue(execArgument(program)), entryValue(imagePath), raw);
    writeAtomically(desktopEntryPath(), entry.toUtf8());

    const QString applications = desktopEntryPath().section(u'/', 0, -2);
    const auto refreshed = platform::Subprocess::run(
        {QStringLiteral("/usr/bin/update-desktop-database"), {applications}, {}, {}, std::nullopt});
    if (refreshed.status != 0)
        throw storage::CommandFailure(storage::ProcessService::failedStatusMessage(refreshed.status));

    QApplication::setWindowIcon(QIcon(imagePath));
    if (!platform::AppFolders::ensurePrivateFolder(updateFolder()))
        platform::SystemError::throwErrno(updateFolder());
    const QByteArray result = QByteArray::fromStdString(nlohmann::json{{"success", true}, {"choice", raw.toStdString()}}.dump());
    platform::writeFileAtomically(statusFile(), result, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

std::optional<QString> previousError()
{
    QFile file(statusFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    file.close();
    const auto status = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!status.is_object())
        return std::nullopt;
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
