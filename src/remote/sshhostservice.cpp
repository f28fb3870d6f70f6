/*
 * Fetches the host key a server offers, turns it into a known_hosts line with a SHA-256
 * fingerprint, looks hosts up in known-hosts files and appends accepted lines to one of them.
 * inspect() has a worker fetch the key and passes the answer to proposal(), which checks its form
 * and builds the text that trust() later writes. KeySession wraps libssh for both jobs:
 * offeredKey() connects with it, while isKnown() only points it at one file after another and
 * never opens a connection. Failures leave as exceptions, and nothing is kept in memory between
 * calls.
 */
#include "remote/sshhostservice.h"

#include "platform/appfolders.h"
#include "platform/atomicfile.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/processservice.h"
#include "platform/serialexecutor.h"
#include "remote/remotesession.h"
#include "remote/remoteworker.h"
#include "shared/visiblename.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>
#include <libssh/libssh.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::remote::SSHHostService {

using platform::CommandFailure;
using platform::SystemError;
namespace Paths = platform::Paths;

const QString invalidHostMessage = QStringLiteral("Invalid SSH host or port.");
const QString invalidListMessage = QStringLiteral("The server did not return a valid host-key list.");
const QString changedKeyMessage = QStringLiteral("A different key is already trusted for this host. Review the "
                                                 "changed key with the server administrator before replacing it.");

namespace {

// The accepted name becomes the first space-separated field of a known_hosts line, so whitespace
// or a control character in it would break that line's layout. Colons pass, so a bare IPv6 address
// such as "::1" is accepted.
bool acceptableHost(const QString& host)
{
    if (host.isEmpty() || host.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : host)
        if (c.isSpace() || c.category() == QChar::Other_Control || QStringView(u"@/\\\"'").contains(c))
            return false;
    return true;
}

// Every newline character ends a line, so "\r\n" leaves an empty one between.
QStringList lines(const QString& text)
{
    // Splitting keeps empty pieces, so text that ends in a newline yields a last empty string:
    // "a\n" gives "a" and "". Callers have to skip those.
    static const QRegularExpression newline(QStringLiteral("[\\x{000A}-\\x{000D}\\x{0085}\\x{2028}\\x{2029}]"));
    return text.split(newline);
}

QStringList fields(const QString& line)
{
    // Runs of spaces count as one separator, and a blank line gives an empty list, so check for
    // that before reading the first field.
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A libssh session for looking at a host's keys only: no configuration,
// no known-hosts files of its own choosing.
class KeySession {
public:
    // The port is narrowed to unsigned without a check here; callers must have confirmed that it
    // lies in 1 to 65535.
    KeySession(const QString& host, std::int64_t port)
        : m_ssh(ssh_new())
    {
        if (!m_ssh)
            throw CommandFailure(invalidListMessage);
        const QByteArray name = host.toUtf8();
        const unsigned number = unsigned(port);
        bool processConfig = false;
        int quiet = SSH_LOG_NOLOG;
        ssh_options_set(m_ssh, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
        ssh_options_set(m_ssh, SSH_OPTIONS_HOST, name.constData());
        ssh_options_set(m_ssh, SSH_OPTIONS_PORT, &number);
        // Has to be off before ssh_connect(), which would otherwise read the user's and the
        // system's OpenSSH configuration and could apply other settings to this host.
        ssh_options_set(m_ssh, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
        useFile({});
    }
    // Disconnecting needs a live session, so it comes before ssh_free(). The descriptor is closed
    // by hand only while libssh has not taken it over; closing it a second time could hit an
    // unrelated file that was given the same number since.
    ~KeySession()
    {
        if (m_connected)
            ssh_disconnect(m_ssh);
        ssh_free(m_ssh);
        if (m_fd >= 0 && !m_connected)
            ::close(m_fd);
    }
    // A copy would free the same libssh session and close the same descriptor twice.
    KeySession(const KeySession&) = delete;
    KeySession& operator=(const KeySession&) = delete;

    ssh_session get() const { return m_ssh; }
    // Can be called again to move one session from file to file. Both options are set each time
    // because libssh falls back to its default files for an unset one, and a lookup would then
    // cover more than the file asked about.
    void useFile(const QString& file)
    {
        const QByteArray path = file.isEmpty() ? QByteArray("/dev/null") : Paths::encode(file);
        ssh_options_set(m_ssh, SSH_OPTIONS_KNOWNHOSTS, path.constData());
        ssh_options_set(m_ssh, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    }
    // As far as the key exchange, bounded like a session's calls.
    void connect(const QString& host, std::int64_t port, const platform::CancelToken& cancel)
    {
        // Stored in the member at once, so the destructor closes the socket if a later step
        // throws.
        m_fd = detail::connectSocket(host.toUtf8(), unsigned(port), cancel);
        socket_t socket = m_fd;
        // With a descriptor supplied, libssh uses this socket and opens none of its own.
        ssh_options_set(m_ssh, SSH_OPTIONS_FD, &socket);
        detail::CallWatch watch;
        watch.watch(m_fd, cancel);
        // Means that the descriptor now belongs to libssh, not that the handshake succeeded. It is
        // set before the call so that a failed ssh_connect() is cleaned up the same way.
        m_connected = true;
        const int result = ssh_connect(m_ssh);
        watch.unwatch();
        // The watch is consulted before libssh's result, so a stall or a cancellation is reported
        // as such even when ssh_connect() returned an error as well.
        if (watch.ending() == detail::CallWatch::Ending::stalled)
            throw CommandFailure(detail::stalledMessage);
        if (watch.ending() != detail::CallWatch::Ending::none)
            throw platform::Cancelled();
        // libssh's error text can quote what the server sent, so it goes through visibleText()
        // before it becomes a message.
        if (result != SSH_OK)
            throw CommandFailure(shared::visibleText(QString::fromUtf8(ssh_get_error(m_ssh))));
    }

private:
    ssh_session m_ssh;
    int m_fd = -1;
    bool m_connected = false;
};

// Creates what is missing of `folder`, each new folder 0700; existing ones
// stay as they are.
void makeFolders(const QString& folder)
{
    // Expects an absolute path, since every prefix is built from the root: "/a/b" tries "/a", then
    // "/a/b". Folders that exist answer EEXIST and are passed over.
    const QStringList pieces = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString& piece : pieces) {
        path += QLatin1Char('/') + piece;
        if (::mkdir(Paths::encode(path).constData(), 0700) != 0 && errno != EEXIST)
            SystemError::throwErrno(path);
    }
}

} // namespace

QString knownHosts()
{
    return platform::AppFolders::applicationSupport() + QStringLiteral("/known_hosts");
}

QString knownHostsName(const QString& host, std::int64_t port)
{
    return port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);
}

OfferedKey offeredKey(const QString& host, std::int64_t port, const platform::CancelToken& cancel)
{
    if (!acceptableHost(host) || port < 1 || port > 65535)
        throw CommandFailure(invalidHostMessage);
    KeySession session(host, port);
    session.connect(host, port, cancel);
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session.get(), &key) != SSH_OK || !key)
        throw CommandFailure(invalidListMessage);
    // Frees the key on each way out from here, including the throws below.
    const std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> ownedKey(key, ssh_key_free);
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK || !base64)
        throw CommandFailure(invalidListMessage);
    // Copied first, because the buffer is libssh's and must go back through its own free function.
    const QString encoded = QString::fromLatin1(base64);
    ssh_string_free_char(base64);
    // An ECDSA type name includes the curve, as in "ecdsa-sha2-nistp256", so it is asked of the
    // key itself. A null name becomes an empty string, which proposal() then rejects.
    const char* type = ssh_key_type(key) == SSH_KEYTYPE_ECDSA_P256 || ssh_key_type(key) == SSH_KEYTYPE_ECDSA_P384
            || ssh_key_type(key) == SSH_KEYTYPE_ECDSA_P521
        ? ssh_pki_key_ecdsa_name(key)
        : ssh_key_type_to_char(ssh_key_type(key));
    return {QString::fromLatin1(type ? type : ""), encoded};
}

SSHHostProposal proposal(const QString& host, std::int64_t port, const OfferedKey& key)
{
    // Checked here, whoever asked the server: the line goes into our file,
    // and the fingerprint is made of the key itself.
    static const QRegularExpression typeForm(QStringLiteral("^(ssh|ecdsa)-[a-z0-9@.-]+$"));
    static const QRegularExpression base64Form(QStringLiteral("^[A-Za-z0-9+/]+={0,2}$"));
    if (!typeForm.match(key.type).hasMatch() || !base64Form.match(key.base64).hasMatch())
        throw CommandFailure(invalidListMessage);
    // A decoding error gives an empty array, which the size check below turns into
    // invalidListMessage.
    const QByteArray blob = QByteArray::fromBase64(key.base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray typeBytes = key.type.toLatin1();
    // A key blob opens with the length of its type name as four big-endian bytes, then the name.
    // For "ssh-ed25519" that is 0, 0, 0, 11 and eleven letters, so at least 15 bytes. The size is
    // tested first because the length read needs four bytes to be there.
    if (blob.size() < 4 + typeBytes.size() || qFromBigEndian<quint32>(blob.constData()) != quint32(typeBytes.size())
        || blob.mid(4, typeBytes.size()) != typeBytes)
        throw CommandFailure(invalidListMessage);
    QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64();
    // OpenSSH prints fingerprints without padding. The 32 digest bytes make 44 base64 characters
    // ending in one "=", which leaves 43.
    while (digest.endsWith('='))
        digest.chop(1);
    const QString printed = QStringLiteral("SHA256:") + QString::fromLatin1(digest);

    const QString name = knownHostsName(host, port);
    const QString shortType = key.type.mid(key.type.indexOf(QLatin1Char('-')) + 1).section(QLatin1Char('-'), 0, 0);
    // Shown to the user to compare.
    return {host, port, name + QLatin1Char(' ') + key.type + QLatin1Char(' ') + key.base64 + QLatin1Char('\n'),
        printed + QLatin1Char(' ') + shared::visibleName(name) + QStringLiteral(" (") + shortType.toUpper()
            + QLatin1Char(')')};
}

SSHHostProposal inspect(const QString& host, std::int64_t port, const platform::CancelToken& cancel)
{
    // offeredKey() makes the same check, but here a bad host or port is refused before a worker is
    // involved.
    if (!acceptableHost(host) || port < 1 || port > 65535)
        throw CommandFailure(invalidHostMessage);
    // The key exchange with a server not yet trusted runs in a worker.
    return proposal(host, port, detail::offeredKeyInWorker(host, port, cancel));
}

QFuture<SSHHostProposal> inspectAsync(const QString& host, std::int64_t port, platform::CancelToken cancel)
{
    // Captured by value, since the caller's host string may be gone by the time the task runs.
    return platform::runDetached([host, port, cancel] { return inspect(host, port, cancel); });
}

QStringList checkedFiles(const std::optional<QString>& knownHostsOverride)
{
    if (knownHostsOverride)
        return {*knownHostsOverride};
    // ssh's "~" is the account's home folder, whatever $HOME says.
    const passwd* account = ::getpwuid(::geteuid());
    // An account without a passwd entry falls back to Qt's idea of the home folder.
    const QString home = account ? Paths::decode(account->pw_dir) : QDir::homePath();
    return {knownHosts(), home + QStringLiteral("/.ssh/known_hosts"), home + QStringLiteral("/.ssh/known_hosts2"),
        QStringLiteral("/etc/ssh/ssh_known_hosts"), QStringLiteral("/etc/ssh/ssh_known_hosts2")};
}

bool isKnown(const QString& host, std::int64_t port, const std::optional<QString>& knownHostsOverride,
    const platform::CancelToken& cancel)
{
    if (!acceptableHost(host) || port < 1 || port > 65535)
        throw CommandFailure(invalidHostMessage);
    KeySession session(host, port);
    for (const QString& file : checkedFiles(knownHostsOverride)) {
        // Looked at between files; a lookup already under way is not interrupted.
        cancel.check();
        if (!QFileInfo(file).isFile())
            continue;
        // Hashed names are matched too. A line for the host whose key the
        // library can't read still names it: the connection then refuses.
        session.useFile(file);
        // Matches on the host and port set in the constructor, so no connection is needed. Results
        // other than the two below move on to the next file.
        const ssh_known_hosts_e found = ssh_session_has_known_hosts_entry(session.get());
        if (found == SSH_KNOWN_HOSTS_OK || found == SSH_KNOWN_HOSTS_ERROR)
            return true;
    }
    return false;
}

QFuture<bool> isKnownAsync(
    const QString& host, std::int64_t port, std::optional<QString> knownHostsOverride, platform::CancelToken cancel)
{
    return platform::runDetached([host, port, knownHostsOverride = std::move(knownHostsOverride), cancel] {
        return isKnown(host, port, knownHostsOverride, cancel);
    });
}

void trust(const SSHHostProposal& proposal, const QString& file)
{
    makeFolders(Paths::parentOf(file));
    QByteArray current;
    {
        QFile existing(file);
        if (existing.open(QIODevice::ReadOnly)) {
            current = existing.readAll();
            // A partly read file must not go on: its unread lines would be lost when the whole
            // file is rewritten below.
            if (existing.error() != QFileDevice::NoError)
                throw SystemError(EIO, file);
        } else if (existing.exists()) {
            // Only a missing file counts as empty. Treating an unreadable one that way would
            // replace its contents with just the new lines.
            throw SystemError(EACCES, file);
        }
    }
    // Compared as text, appended as bytes: a line that isn't UTF-8 stays as
    // it was, and can't pass for one of the offered keys.
    const QStringList currentLines = lines(QString::fromUtf8(current));
    const QString name = knownHostsName(proposal.host, proposal.port);
    const QStringList offered = lines(proposal.keys);
    for (const QString& line : currentLines) {
        const QStringList parts = fields(line);
        // Whole lines are compared, so a different key or even another key type recorded under
        // this name refuses the trust before anything is written.
        if (!parts.isEmpty() && parts[0] == name && !offered.contains(line))
            throw CommandFailure(changedKeyMessage);
    }
    QStringList added;
    // Leaves out the empty piece after the last newline, lines the file already has and repeats
    // within the proposal. Trusting the same key twice therefore writes nothing.
    for (const QString& line : offered)
        if (!line.isEmpty() && !currentLines.contains(line) && !added.contains(line))
            added << line;
    if (added.isEmpty())
        return;

    QByteArray text = current;
    // Without this, the first new line would be glued to an unfinished last one and spoil both.
    if (!text.isEmpty() && !text.endsWith('\n'))
        text += '\n';
    text += added.join(QLatin1Char('\n')).toUtf8() + '\n';
    // Every write checked and synced before the rename: a full disk fails
    // the trust and leaves the earlier file whole.
    if (const auto failure
        = platform::writeFileAtomically(file, text, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw SystemError(EIO, file, *failure);
    // The new contents are already in place here, so a failure means the key was added but the
    // mode could not be set.
    if (::chmod(Paths::encode(file).constData(), 0600) != 0)
        SystemError::throwErrno(file);
}

} // namespace tarnwick::remote::SSHHostService
