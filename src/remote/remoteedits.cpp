// The edits of a remote folder: one tool run each, FTP commands through
// curl's --quote ahead of a listing whose output is dropped, SFTP commands as
// a one-command batch.

#include "remote/remoteprovider.h"

#include "platform/testhooks.h"
#include "remote/remotedetail.h"
#include "shared/storageerror.h"

namespace tarnwick::remote {

using platform::CancelToken;

namespace detail {

QString remoteParent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

void refuseListedName(
    const RemoteProvider& provider, const QString& folder, const QString& name, const CancelToken& cancel)
{
    for (const RemoteItem& item : provider.listBlocking(folder, cancel))
        if (item.name == name)
            throw shared::StorageError::alreadyExists(name);
}

// The commands go before the listing of `folder`, whose URL is absolute like
// the commands' paths, so both name the same items whatever folder the
// login starts in.
void ftpQuoted(
    const RemoteProvider& provider, const QStringList& commands, const QString& folder, const CancelToken& cancel)
{
    QStringList arguments;
    for (const QString& command : commands)
        arguments << QStringLiteral("--quote") << command;
    arguments << QStringLiteral("--list-only") << provider.remoteURL(folder, true);
    provider.curl(arguments, cancel);
}

// A rename that never replaces: sftp's plain rename takes the server's
// replacing rename where there is one, which would drop an entry that
// appeared after the listing.
QByteArray sftpRename(const QString& from, const QString& to)
{
    return "rename -l " + RemoteProvider::sftpQuoted(from) + ' ' + RemoteProvider::sftpQuoted(to);
}

} // namespace detail

using detail::ftpQuoted;
using detail::sftpRename;

void RemoteProvider::mkdir(const QString& name, const QString& folder, const CancelToken& cancel) const
{
    const QString path = child(folder, name);
    if (m_connection.kind == RemoteProtocol::sftp)
        sftp({"mkdir " + sftpQuoted(path)}, cancel);
    else
        ftpQuoted(*this, {QStringLiteral("MKD ") + path}, folder, cancel);
}

void RemoteProvider::rename(
    const RemoteItem& item, const QString& newName, const QString& folder, const CancelToken& cancel) const
{
    const QString from = child(folder, item.name);
    const QString to = child(folder, newName);
    detail::refuseListedName(*this, folder, newName, cancel);
    if (m_connection.kind == RemoteProtocol::sftp)
        sftp({sftpRename(from, to)}, cancel);
    else
        ftpQuoted(*this, {QStringLiteral("RNFR ") + from, QStringLiteral("RNTO ") + to}, folder, cancel);
}

void RemoteProvider::setPermissions(quint16 mode, const QString& path, const CancelToken& cancel) const
{
    if (mode > 0777)
        throw shared::StorageError::invalidName();
    validatePath(path);
    const QString octal = QString::number(mode, 8);
    if (m_connection.kind == RemoteProtocol::sftp)
        sftp({"chmod " + octal.toLatin1() + ' ' + sftpQuoted(path)}, cancel);
    else
        ftpQuoted(*this, {QStringLiteral("SITE CHMOD ") + octal + QLatin1Char(' ') + path}, detail::remoteParent(path),
            cancel);
}

void RemoteProvider::remove(const RemoteItem& item, const QString& folder, const CancelToken& cancel) const
{
    const QString path = child(folder, item.name);
    if (m_connection.kind == RemoteProtocol::sftp)
        sftp({(item.directory ? "rmdir " : "rm ") + sftpQuoted(path)}, cancel);
    else
        ftpQuoted(*this, {(item.directory ? QStringLiteral("RMD ") : QStringLiteral("DELE ")) + path}, folder, cancel);
}

void RemoteProvider::move(const QString& from, const QString& to, const CancelToken& cancel) const
{
    validatePath(from);
    validatePath(to);
    QString parent = detail::remoteParent(to);
    if (parent.isEmpty())
        parent = QStringLiteral("/");
    detail::refuseListedName(*this, parent, to.mid(to.lastIndexOf(QLatin1Char('/')) + 1), cancel);
    detail::renameOnServer(*this, from, to, parent, cancel);
}

void detail::renameOnServer(
    const RemoteProvider& provider, const QString& from, const QString& to, const QString& folder, const CancelToken& cancel)
{
    platform::TestHooks::reach("remote.move");
    if (provider.connection().kind == RemoteProtocol::sftp)
        provider.sftp({sftpRename(from, to)}, cancel);
    else
        ftpQuoted(provider, {QStringLiteral("RNFR ") + from, QStringLiteral("RNTO ") + to}, folder, cancel);
    platform::TestHooks::reach("remote.moved");
}

} // namespace tarnwick::remote
