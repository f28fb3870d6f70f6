#include "app/filemanagerservice.h"

#include "platform/paths.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::app {

QList<QUrl> acceptedItems(const QStringList& entries)
{
    QList<QUrl> accepted;
    for (const QString& entry : entries.mid(0, handOverLimit)) {
        QString path;
        if (entry.startsWith(u'/')) {
            path = entry;
        } else {
            const QUrl url(entry, QUrl::StrictMode);
            if (!url.isValid() || url.scheme() != u"file" || (!url.host().isEmpty() && url.host() != u"localhost")
                || url.hasQuery() || url.hasFragment())
                continue;
            QUrl local = url;
            local.setHost(QString());
            path = platform::Paths::localPath(local);
        }
        const QByteArray bytes = platform::Paths::encode(path);
        struct stat status {};
        if (!bytes.startsWith('/') || bytes.contains('\0') || ::lstat(bytes.constData(), &status) != 0)
            continue;
        accepted << platform::Paths::fileUrl(path);
    }
    return accepted;
}

FileManagerService::FileManagerService(Handler handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}

bool FileManagerService::publish(QDBusConnection connection)
{
    if (!connection.isConnected() || !connection.registerService(QString::fromLatin1(busName)))
        return false;
    connection.registerObject(QString::fromLatin1(fileManagerPath), this, QDBusConnection::ExportScriptableSlots);
    connection.registerService(QString::fromLatin1(fileManagerName));
    return true;
}

bool FileManagerService::fromSameUser()
{
    if (!calledFromDBus())
        return true;
    const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
    return uid.isValid() && uid.value() == ::getuid();
}

void FileManagerService::show(const QStringList& uris, bool reveal)
{
    if (!fromSameUser())
        return;
    const QList<QUrl> urls = acceptedItems(uris);
    if (!urls.isEmpty() && m_handler)
        m_handler(urls, reveal);
}

void FileManagerService::ShowFolders(const QStringList& uris, const QString&) { show(uris, false); }
void FileManagerService::ShowItems(const QStringList& uris, const QString&) { show(uris, true); }
void FileManagerService::ShowItemProperties(const QStringList& uris, const QString&) { show(uris, true); }

bool handOverToRunningInstance(QDBusConnection connection, const QStringList& entries)
{
    if (!connection.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(busName),
        QString::fromLatin1(fileManagerPath), QString::fromLatin1(fileManagerName), QStringLiteral("ShowFolders"));
    call << entries.mid(0, handOverLimit) << QString();
    const QDBusMessage answer = connection.call(call, QDBus::Block, 5000);
    return answer.type() == QDBusMessage::ReplyMessage;
}

} // namespace tarnwick::app
