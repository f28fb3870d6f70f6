/*
 * Checks accounts, paths and names before they reach a server, turns paths into FTP URLs and sftp
 * words, and gives access to the session pool. The constructor checks nothing, so a bad account
 * first fails in session() or ftpURL(), which both go through validate(). Paths are turned into
 * bytes by platform::Paths::encode before quoting or percent-encoding, so escapes are made from
 * bytes and not from characters. Background jobs of all providers share one thread pool, separate
 * from the session pool that belongs to an account.
 */
#include "remote/remoteprovider.h"

#include "platform/paths.h"
#include "remote/remoteworker.h"
#include "shared/storageerror.h"
#include "shared/visiblename.h"

#include <QThreadPool>
#include <QUrl>

namespace tarnwick::remote {

using platform::CancelToken;
using platform::ProcessService;

const QString RemoteProvider::accountMessage = QStringLiteral("Enter a valid host, username, and port.");
const QString RemoteProvider::pathMessage
    = QStringLiteral("Remote paths cannot contain line breaks or NUL characters.");
const QString RemoteProvider::urlMessage = QStringLiteral("Invalid remote URL.");
const QString RemoteProvider::sshPasswordMessage
    = QStringLiteral("SSH passwords cannot contain line breaks or NUL characters.");
const QString RemoteProvider::ftpPasswordMessage
    = QStringLiteral("FTP passwords cannot contain line breaks or NUL characters.");
const QString RemoteProvider::sshPrepareMessage = QStringLiteral("Cannot prepare SSH authentication.");
const QString RemoteProvider::unsupportedListingMessage
    = QStringLiteral("The server returned an unsupported directory listing. No transfer was started.");
const QString RemoteProvider::unsafeNameMessage
    = QStringLiteral("The server returned an unsafe or unsupported filename.");
const QString RemoteProvider::plainPasswordWarning = QStringLiteral(
    "This server uses plain FTP, which sends your password unencrypted. Use FTP over TLS if the server offers it.");
const QString RemoteProvider::sshLoginRefusedMessage = QStringLiteral("The server refused the login.");

QString RemoteProvider::unknownHostKeyMessage(const QString& name)
{
    return QStringLiteral("Host key verification failed: no trusted key is known for %1. Connect from the network "
                          "pane to review its fingerprint.")
        .arg(shared::visibleName(name));
}

QString RemoteProvider::changedHostKeyMessage(const QString& name)
{
    return QStringLiteral("Host key verification failed: the key %1 offers is not the one trusted for it.")
        .arg(shared::visibleName(name));
}

namespace {

bool hasLineBreakOrNul(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0));
}

// White space of any kind, control characters and the characters that would
// end or split the word ssh and curl make of a host or user name.
bool acceptableAccountText(const QString& text, QStringView refused)
{
    // A tool would read a word that begins with "-" as an option. Empty text passes this function,
    // so a caller that needs a value has to test for that itself.
    if (text.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control || refused.contains(c))
            return false;
    return true;
}

} // namespace

RemoteProvider::RemoteProvider(RemoteConnection connection, QString password, std::optional<QString> knownHosts,
    std::optional<QString> sshConfig, std::optional<QString> certificateAuthority)
    : m_connection(std::move(connection))
    , m_password(std::move(password))
    , m_knownHosts(std::move(knownHosts))
    , m_sshConfig(std::move(sshConfig))
    , m_certificateAuthority(std::move(certificateAuthority))
{
    // The pool's own copy has no pool: it must not keep itself alive.
    RemoteProvider bare = *this;
    // The copy above must be made before this assignment, while m_pool is still null; otherwise
    // pool and copy would own each other and never be freed. The copy does share m_mlsd.
    m_pool = std::make_shared<SessionPool>(detail::workerOpener(bare));
}

void RemoteProvider::validate() const
{
    validate(m_connection);
}

void RemoteProvider::validate(const RemoteConnection& connection)
{
    const QString& host = connection.host;
    // Only the host is tested for being empty, since an empty user name means an anonymous login.
    // "/" is refused in a host but allowed in a user name. Ports 1 and 65535 pass, 0 and 65536
    // throw.
    if (host.isEmpty() || !acceptableAccountText(host, u"\"'@/\\")
        || !acceptableAccountText(connection.username, u"\"'@\\") || connection.port < 1 || connection.port > 65535)
        throw CommandFailure(accountMessage);
}

SessionPool::Lease RemoteProvider::session(const CancelToken& cancel) const
{
    // Comes before the pool is asked, so that a malformed account throws accountMessage without a
    // connection attempt.
    validate();
    return m_pool->lease(cancel);
}

void RemoteProvider::close() const
{
    m_pool->close();
}

bool RemoteProvider::sendsPasswordInClear(const RemoteConnection& connection, const QString& password)
{
    return connection.kind == RemoteProtocol::ftp && !connection.username.isEmpty() && !password.isEmpty();
}

void RemoteProvider::validatePath(const QString& path)
{
    // FTP commands are lines of text, so a line break inside a path would end the command early
    // and turn the rest into another one.
    if (hasLineBreakOrNul(path))
        throw CommandFailure(pathMessage);
}

QString RemoteProvider::child(const QString& parent, const QString& name)
{
    // "." and ".." name the folder itself and its parent, and a "/" would lead into another
    // folder, so none of them can be an entry of parent.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
        throw shared::StorageError::invalidName();
    validatePath(name);
    // "/" and "a" give "/a", "/srv" and "a" give "/srv/a". An empty parent counts as the root and
    // also gives "/a".
    return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

QByteArray RemoteProvider::sftpQuoted(const QString& path)
{
    QByteArray bytes = platform::Paths::encode(path);
    // sftp's commands read a word that begins with "-" as options, quoted
    // or not.
    if (bytes.startsWith('-'))
        bytes.prepend("./");
    // Backslashes must be doubled first. a"b becomes a\"b; in the other order the new backslash
    // would be doubled too, giving a\\"b, where the quote ends the word.
    bytes.replace("\\", "\\\\").replace("\"", "\\\"");
    return '"' + bytes + '"';
}

QString RemoteProvider::remoteURL(const QString& path, bool directory) const
{
    return ftpURL(m_connection, path, directory);
}

QString RemoteProvider::ftpURL(const RemoteConnection& connection, const QString& path, bool directory)
{
    validate(connection);
    validatePath(path);
    QByteArray bytes = platform::Paths::encode(path);
    if (!bytes.startsWith('/'))
        bytes.prepend('/');
    if (directory && !bytes.endsWith('/'))
        bytes.append('/');
    // The leading "/" encoded makes curl start from the root instead of the
    // login folder; a folder keeps its final "/" so that curl lists it.
    QByteArray encoded = bytes.toPercentEncoding("/");
    encoded.replace(0, 1, "%2F");
    // For the root the only "/" has just become "%2F", so the final "/" of a folder is added
    // again, giving "%2F/". By contrast, the folder "/pub/a b" already ends as "%2Fpub/a%20b/".
    if (bytes == "/")
        encoded.append('/');
    const QString& host = connection.host;
    // A colon in the host means an IPv6 address, which needs brackets to keep its colons apart
    // from the port's: "::1" becomes "[::1]".
    const QString authority = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    // One arg call fills all three places without rescanning what it inserts. The encoded path
    // holds "%2" itself, which a further arg call would take for a marker.
    const QString text = QStringLiteral("ftp://%1:%2/%3")
                             .arg(authority, QString::number(connection.port), QString::fromLatin1(encoded));
    // QUrl only judges the text; the string built above is returned, with its escapes unchanged.
    if (!QUrl(text, QUrl::StrictMode).isValid())
        throw CommandFailure(urlMessage);
    return text;
}

void RemoteProvider::runOnPool(std::function<void()> job)
{
    // Each operation mostly waits for its tool; many may wait at once.
    static QThreadPool* pool = [] {
        // Created once, on first use, and never deleted: the destructor of a QThreadPool waits for
        // running jobs and could hold up the program's exit.
        auto* created = new QThreadPool;
        // Further jobs queue until one of the 32 threads is free.
        created->setMaxThreadCount(32);
        return created;
    }();
    pool->start(std::move(job));
}

} // namespace tarnwick::remote
