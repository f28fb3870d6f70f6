/*
 * Receives folder requests from the session bus and, in the other direction, sends such requests
 * to another process. An incoming call passes the user check, its entries are filtered by
 * acceptedItems, and show turns them into folders in m_waiting. The first waiting folder starts a
 * timer, and deliver then passes the whole batch to the handler. The two free functions at the end
 * are the sending side and block until an answer or a timeout.
 */
#include "app/filemanagerservice.h"

#include "platform/paths.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::app {

namespace {

// "/home/ana" gives "/home". For "/home" the slash is at 0, and cutting there would leave an empty
// string, so the root is returned.
QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

QList<QUrl> acceptedItems(const QStringList& entries)
{
    QList<QUrl> accepted;
    // The limit is applied before the checks, so rejected entries count too: of 70 entries the
    // last 6 are not looked at, even if the first 64 all fail.
    for (const QString& entry : entries.mid(0, handOverLimit)) {
        QString path;
        if (entry.startsWith(u'/')) {
            path = entry;
        } else {
            const QUrl url(entry, QUrl::StrictMode);
            if (!url.isValid() || url.scheme() != u"file" || (!url.host().isEmpty() && url.host() != u"localhost")
                || url.hasQuery() || url.hasFragment())
                continue;
            // The host is cleared so that a "localhost" URL converts to the same path as one
            // without a host.
            QUrl local = url;
            local.setHost(QString());
            path = platform::Paths::localPath(local);
        }
        const QByteArray bytes = platform::Paths::encode(path);
        struct stat status {};
        // NUL is ruled out before lstat, which would stop reading there and test a shorter path.
        // As lstat does not follow links, a dangling link still counts as an existing item.
        if (!bytes.startsWith('/') || bytes.contains('\0') || ::lstat(bytes.constData(), &status) != 0)
            continue;
        accepted << platform::Paths::fileUrl(path);
    }
    return accepted;
}

FileManagerService::FileManagerService(Handler handler, std::chrono::milliseconds gather, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
    // Started by the first waiting call and not by later ones, so a steady
    // stream of calls is still shown every interval.
    m_gather.setSingleShot(true);
    m_gather.setInterval(gather);
    connect(&m_gather, &QTimer::timeout, this, &FileManagerService::deliver);
}

bool FileManagerService::publish(QDBusConnection connection)
{
    if (!connection.isConnected() || !connection.registerService(QString::fromLatin1(busName)))
        return false;
    // Only slots marked Q_SCRIPTABLE are exported. The result of claiming the second name is
    // ignored, since the first one is enough to receive hand-overs.
    connection.registerObject(QString::fromLatin1(fileManagerPath), this, QDBusConnection::ExportScriptableSlots);
    connection.registerService(QString::fromLatin1(fileManagerName));
    return true;
}

bool FileManagerService::fromSameUser()
{
    // A direct call from within the process has no bus sender to check. For bus calls the bus
    // itself is asked for the sender's user, and a failed lookup counts as a refusal.
    if (!calledFromDBus())
        return true;
    const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
    return uid.isValid() && uid.value() == ::getuid();
}

void FileManagerService::show(const QStringList& uris, bool reveal)
{
    if (!fromSameUser())
        return;
    for (const QUrl& url : acceptedItems(uris)) {
        const QString path = platform::Paths::localPath(url);
        struct stat status {};
        // Unlike the lstat check, stat follows links, so a link to a folder is shown as a folder.
        // For /home/ana/Docs, ShowFolders yields that folder and ShowItems yields /home/ana.
        const bool folder = !reveal && ::stat(platform::Paths::encode(path).constData(), &status) == 0
            && S_ISDIR(status.st_mode);
        const QUrl shown = folder ? url : platform::Paths::fileUrl(parentOf(path));
        // The limit covers the whole batch, across calls; further folders are dropped, not kept
        // for the next one.
        if (m_waiting.size() < tabsPerRequestLimit && !m_waiting.contains(shown))
            m_waiting << shown;
    }
    if (!m_waiting.isEmpty() && !m_gather.isActive())
        m_gather.start();
}

void FileManagerService::deliver()
{
    // The list is emptied before the handler runs, so calls that arrive meanwhile begin a new
    // batch.
    const QList<QUrl> folders = std::exchange(m_waiting, {});
    if (!folders.isEmpty() && m_handler)
        m_handler(folders);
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
    // Blocks for up to five seconds; an error or a timeout returns false, as if no instance had
    // taken the entries.
    const QDBusMessage answer = connection.call(call, QDBus::Block, 5000);
    return answer.type() == QDBusMessage::ReplyMessage;
}

model::InformationWindows::Answer showPropertiesElsewhere(
    QDBusConnection connection, const std::vector<QUrl>& items, std::chrono::milliseconds timeout)
{
    using Answer = model::InformationWindows::Answer;
    if (!connection.isConnected() || !connection.interface())
        return {};
    const QDBusReply<QString> owner = connection.interface()->serviceOwner(QString::fromLatin1(fileManagerName));
    if (!owner.isValid() || owner.value().isEmpty() || owner.value() == connection.baseService())
        return {};
    QStringList uris;
    for (const QUrl& url : items)
        uris << url.toString(QUrl::FullyEncoded);
    // Sent to the owner found above by its unique name, so a program taking
    // the name meanwhile (this one, too) never gets the call.
    QDBusMessage call = QDBusMessage::createMethodCall(owner.value(), QString::fromLatin1(fileManagerPath),
        QString::fromLatin1(fileManagerName), QStringLiteral("ShowItemProperties"));
    call << uris << QString();
    const QDBusMessage reply = connection.call(call, QDBus::Block, int(timeout.count()));
    // A timeout also comes back as an error message, so it is reported as failed, with the error's
    // name standing in when it has no text.
    if (reply.type() != QDBusMessage::ErrorMessage)
        return {Answer::Kind::shown, {}};
    return {Answer::Kind::failed,
        reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()};
}

} // namespace tarnwick::app
