#include "platform/paths.h"
#include "platform/appfolders.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace tarnwick::platform::AppFolders {

namespace {

// An XDG variable counts only when it holds an absolute path.
QString xdg(const char* variable, const char* fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return home() + QLatin1Char('/') + QLatin1String(fallback);
}

const QString appName = QStringLiteral("/Tarnwick");

} // namespace

QString home()
{
    const QString value = qEnvironmentVariable("HOME");
    return value.isEmpty() ? QDir::homePath() : QDir::cleanPath(value);
}

QString configHome() { return xdg("XDG_CONFIG_HOME", ".config"); }
QString dataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }
QString cacheHome() { return xdg("XDG_CACHE_HOME", ".cache"); }
QString stateHome() { return xdg("XDG_STATE_HOME", ".local/state"); }

QString config() { return configHome() + appName; }
QString applicationSupport() { return dataHome() + appName; }
QString caches() { return cacheHome() + appName; }
QString state() { return stateHome() + appName; }

QString privateTemporary()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        QFileInfo info(runtime);
        if (info.isDir() && info.isWritable())
            return QDir::cleanPath(runtime);
    }
    return temporary();
}

QString temporary() { return QDir::tempPath(); }

bool ensurePrivateFolder(const QString& path)
{
    QFileInfo info(path);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    if (!QFileInfo(parent).isDir() && !ensurePrivateFolder(parent))
        return false;
    return ::mkdir(Paths::encode(path).constData(), 0700) == 0 || QFileInfo(path).isDir();
}

} // namespace tarnwick::platform::AppFolders
