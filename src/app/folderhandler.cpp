#include "app/folderhandler.h"

#include "app/alerts.h"
#include "app/appinfo.h"
#include "platform/appfolders.h"
#include "platform/paths.h"
#include "platform/subprocess.h"
#include "platform/userdefaults.h"
#include "shared/nativelocalization.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace tarnwick::app::FolderHandler {
namespace {

const QString previousKey = QStringLiteral("previousFolderHandler");
const QString folderType = QStringLiteral("inode/directory");
const QString xdgMime = QStringLiteral("/usr/bin/xdg-mime");

QString text(const QString& english) { return shared::NativeLocalization::text(english); }

bool isDesktopId(const QString& id)
{
    if (!id.endsWith(QStringLiteral(".desktop")) || id.startsWith(u'-') || id.contains(u'/'))
        return false;
    for (const QChar c : id)
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_'))
            return false;
    return true;
}

// Makes the entry the default for folders; false with the tool's words.
bool setDefault(const QString& desktopId, QString& failure)
{
    try {
        const auto result = platform::Subprocess::run(
            {xdgMime, {QStringLiteral("default"), desktopId, folderType}, {}, {}, std::nullopt});
        if (result.status == 0 && currentFolderHandler() == desktopId)
            return true;
        failure = QString::fromUtf8(result.output).trimmed();
        if (failure.isEmpty())
            failure = QStringLiteral("xdg-mime (%1)").arg(result.status);
    } catch (const platform::Error& error) {
        failure = error.localizedDescription();
    }
    return false;
}

void refused(Alerts& alerts, const QString& detail)
{
    alerts.run({text(QStringLiteral("Couldn’t change the folder viewer")),
        text(QStringLiteral("macOS declined the folder viewer change. Use Copy Vostrel folder link in Settings to open "
                            "this folder directly in Vostrel."))
            + QStringLiteral("\n\n") + detail,
        {}});
}

} // namespace

std::optional<QUrl> folder(const QUrl& url)
{
    if (!url.isValid() || url.scheme().toLower() != u"tarnwick")
        return std::nullopt;
    if (!url.host().isEmpty() || !url.userInfo().isEmpty() || url.port() != -1 || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!path.startsWith('/') || path.contains('\0'))
        return std::nullopt;
    struct stat status {};
    if (::stat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return platform::Paths::fileUrl(platform::Paths::decode(path));
}

QString currentFolderHandler()
{
    try {
        const auto result = platform::Subprocess::run(
            {xdgMime, {QStringLiteral("query"), QStringLiteral("default"), folderType}, {}, {}, std::nullopt});
        if (result.status != 0)
            return {};
        return QString::fromUtf8(result.output).trimmed();
    } catch (const platform::Error&) {
        return {};
    }
}

bool hasLegacyAssociation() { return currentFolderHandler() == QLatin1String(AppInfo::desktopEntry); }

QString installedEntry(const QString& desktopId)
{
    if (!isDesktopId(desktopId))
        return {};
    return QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId);
}

void makeDefault(platform::UserDefaults& defaults, Alerts& alerts)
{
    const QString ours = QString::fromLatin1(AppInfo::desktopEntry);
    const QString current = currentFolderHandler();
    if (current == ours)
        return;
    QString failure;
    if (!setDefault(ours, failure)) {
        refused(alerts, failure);
        return;
    }
    if (isDesktopId(current))
        defaults.set(previousKey, current);
    else
        defaults.remove(previousKey);
}

void restore(platform::UserDefaults& defaults, Alerts& alerts)
{
    const QString previous = defaults.string(previousKey).value_or(QString());
    if (installedEntry(previous).isEmpty()) {
        alerts.run({text(QStringLiteral("Couldn’t change the folder viewer")),
            text(QStringLiteral("The previous folder viewer is no longer installed.")), {}});
        return;
    }
    QString failure;
    if (!setDefault(previous, failure)) {
        refused(alerts, failure);
        return;
    }
    defaults.remove(previousKey);
}

} // namespace tarnwick::app::FolderHandler
