#include "platform/contenttypes.h"

#include <QMimeDatabase>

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

} // namespace

QString descriptionForFileName(const QString& fileName)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return isGeneric(type) ? QString() : type.comment();
}

QString descriptionForPath(const QString& path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchDefault);
    return isGeneric(type) ? QString() : type.comment();
}

QString mimeTypeForFileName(const QString& fileName)
{
    return QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
}

QString mimeTypeForPath(const QString& path)
{
    return QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchDefault).name();
}

bool isImage(const QString& mimeType) { return inheritsOrIs(mimeType, "image/", "image/x-generic"); }
bool isAudio(const QString& mimeType) { return inheritsOrIs(mimeType, "audio/", "audio/x-generic"); }
bool isVideo(const QString& mimeType) { return inheritsOrIs(mimeType, "video/", "video/x-generic"); }
bool isText(const QString& mimeType) { return inheritsOrIs(mimeType, "text/", "text/plain"); }

} // namespace tarnwick::platform::ContentTypes
