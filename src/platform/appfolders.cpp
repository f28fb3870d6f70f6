/*
 * Works out the program's folders from the environment and creates them closed to other users.
 * Each path is built anew on every call from a base folder, which comes from an XDG variable or
 * from the home folder. Creating a folder makes missing parents first and then walks back up from
 * it, taking access from others until it leaves the program's own four roots; those roots are
 * computed by the same functions that hand out the paths, so both agree.
 */
#include "platform/paths.h"
#include "platform/appfolders.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform::AppFolders {

namespace {

// An XDG variable counts only when it holds an absolute path.
QString xdg(const char* variable, const char* fallback)
{
    // With HOME=/home/u, a relative XDG_CONFIG_HOME=conf is ignored and gives /home/u/.config. The
    // cleaned form matters to closeToOthers(), which compares paths as text.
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
        // The runtime folder is not created here: one that is missing, no folder or not writable
        // is passed over.
        QFileInfo info(runtime);
        if (info.isDir() && info.isWritable())
            return QDir::cleanPath(runtime);
    }
    return temporary();
}

QString temporary() { return QDir::tempPath(); }

namespace {

// Our own folders hold the session (paths of open tabs), the undo journal and
// the logs: a folder of ours that an older version or the umask left open to
// others is closed again.
void closeToOthers(const QString& path)
{
    const QString roots[] = {config(), applicationSupport(), caches(), state()};
    for (QString folder = QDir::cleanPath(path);;) {
        // The added slash keeps a neighbour such as Tarnwick2 from counting as inside Tarnwick.
        // Shared bases such as ~/.config are no roots, so their modes stay.
        const bool ours = std::any_of(std::begin(roots), std::end(roots),
            [&](const QString& root) { return folder == root || folder.startsWith(root + QLatin1Char('/')); });
        if (!ours)
            return;
        const QByteArray bytes = Paths::encode(folder);
        struct stat status {};
        // lstat does not follow links, so a linked folder keeps its mode, and only folders of our
        // own user are changed. Masking takes bits away and adds none: 0755 becomes 0700, 0550
        // becomes 0500.
        if (::lstat(bytes.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()
            && (status.st_mode & 077) != 0)
            ::chmod(bytes.constData(), status.st_mode & 0700);
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return;
        folder = parent;
    }
}

bool makeFolder(const QString& path)
{
    QFileInfo info(path);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    if (!QFileInfo(parent).isDir() && !makeFolder(parent))
        return false;
    // mkdir also fails when another process created the folder since the check above; that counts
    // as success as long as a folder is there.
    return ::mkdir(Paths::encode(path).constData(), 0700) == 0 || QFileInfo(path).isDir();
}

} // namespace

bool ensurePrivateFolder(const QString& path)
{
    if (!makeFolder(path))
        return false;
    closeToOthers(path);
    return true;
}

} // namespace tarnwick::platform::AppFolders
