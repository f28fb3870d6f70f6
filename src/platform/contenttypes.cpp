#include "platform/contenttypes.h"

#include "platform/fd.h"
#include "platform/paths.h"

#include <QFile>
#include <QMimeDatabase>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>

namespace tarnwick::platform::ContentTypes {

namespace {

bool isGeneric(const QMimeType& type)
{
    return !type.isValid() || type.isDefault() || type.name() == QLatin1String("application/octet-stream");
}

bool inheritsOrIs(const QString& mimeType, const char* prefix, const char* parent)
{
    if (mimeType.startsWith(QLatin1String(prefix)))
        return true;
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    return type.isValid() && type.inherits(QLatin1String(parent));
}

// The type by name and content of the item at path (a final link followed).
// The item is opened by its own bytes: the database's own file lookup would
// open a name that is not UTF-8 as another file.
QMimeType typeOfPath(const QString& path)
{
    const QMimeDatabase database;
    const QString name = Paths::lastComponent(path);
    FileDescriptor fd(::open(Paths::encode(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (!fd || ::fstat(fd.get(), &status) != 0)
        return database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const char* special = S_ISDIR(status.st_mode) ? "inode/directory"
        : S_ISCHR(status.st_mode)                 ? "inode/chardevice"
        : S_ISBLK(status.st_mode)                 ? "inode/blockdevice"
        : S_ISFIFO(status.st_mode)                ? "inode/fifo"
        : S_ISSOCK(status.st_mode)                ? "inode/socket"
                                                  : nullptr;
    if (special)
        return database.mimeTypeForName(QLatin1String(special));
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly))
        return database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return database.mimeTypeForFileNameAndData(name, &file);
}

} // namespace

QString descriptionForFileName(const QString& fileName)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return isGeneric(type) ? QString() : type.comment();
}

QString descriptionForPath(const QString& path)
{
    const QMimeType type = typeOfPath(path);
    return isGeneric(type) ? QString() : type.comment();
}

QString mimeTypeForFileName(const QString& fileName)
{
    return QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
}

QString mimeTypeForPath(const QString& path)
{
    return typeOfPath(path).name();
}

std::optional<QStringList> globPatterns()
{
    // The database reads a folder's compiled cache when it has one, else
    // its XML descriptions; the pattern list is written beside the cache.
    const QStringList folders = QStandardPaths::locateAll(
        QStandardPaths::GenericDataLocation, QStringLiteral("mime"), QStandardPaths::LocateDirectory);
    if (folders.isEmpty() || qEnvironmentVariableIsSet("QT_NO_MIME_CACHE"))
        return std::nullopt;
    QStringList patterns;
    for (const QString& folder : folders) {
        if (!QFile::exists(folder + QStringLiteral("/mime.cache")))
            return std::nullopt;
        QFile file(folder + QStringLiteral("/globs2"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // Lines of "weight:type:pattern[:flags]"; a pattern may itself
        // hold a colon, so the flags are split off only when they look so.
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            QList<QByteArray> fields = line.split(':');
            if (fields.size() < 3)
                continue;
            if (fields.size() > 3 && (fields.last().isEmpty() || fields.last() == "cs"))
                fields.removeLast();
            const QByteArray pattern = fields.mid(2).join(':');
            if (!pattern.isEmpty() && pattern != "__NOGLOBS__")
                patterns.append(QString::fromUtf8(pattern));
        }
    }
    return patterns;
}

bool isImage(const QString& mimeType) { return inheritsOrIs(mimeType, "image/", "image/x-generic"); }
bool isAudio(const QString& mimeType) { return inheritsOrIs(mimeType, "audio/", "audio/x-generic"); }
bool isVideo(const QString& mimeType) { return inheritsOrIs(mimeType, "video/", "video/x-generic"); }
bool isText(const QString& mimeType) { return inheritsOrIs(mimeType, "text/", "text/plain"); }

} // namespace tarnwick::platform::ContentTypes
