#include "remote/remoteprovider.h"

#include "platform/modules.h"
#include "platform/paths.h"
#include "remote/passwordfile.h"
#include "remote/sshhostservice.h"
#include "shared/storageerror.h"
#include "shared/tooltext.h"

#include <QFileInfo>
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
const QString RemoteProvider::sshPrepareMessage = QStringLiteral("Cannot prepare SSH authentication.");
const QString RemoteProvider::unsupportedListingMessage
    = QStringLiteral("The server returned an unsupported directory listing. No transfer was started.");
const QString RemoteProvider::unsafeNameMessage
    = QStringLiteral("The server returned an unsafe or unsupported filename.");
const QString RemoteProvider::plainPasswordWarning = QStringLiteral(
    "This server uses plain FTP, which sends your password unencrypted. Use FTP over TLS if the server offers it.");
const QString RemoteProvider::curlProgram = QStringLiteral("/usr/bin/curl");
const QString RemoteProvider::sftpProgram = QStringLiteral("/usr/bin/sftp");

namespace {

const QString connectTimeout = QStringLiteral("20");

bool hasLineBreakOrNul(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0));
}

// White space of any kind, control characters and the characters that would
// end or split the word ssh and curl make of a host or user name.
bool acceptableAccountText(const QString& text, QStringView refused)
{
    if (text.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control || refused.contains(c))
            return false;
    return true;
}

QString escaped(QString text, std::initializer_list<std::pair<QString, QString>> replacements)
{
    for (const auto& [from, to] : replacements)
        text.replace(from, to);
    return text;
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
}

void RemoteProvider::validate() const
{
    const QString& host = m_connection.host;
    if (host.isEmpty() || !acceptableAccountText(host, u"\"'@/\\")
        || !acceptableAccountText(m_connection.username, u"\"'@\\") || m_connection.port < 1
        || m_connection.port > 65535)
        throw CommandFailure(accountMessage);
}

bool RemoteProvider::sendsPasswordInClear(const RemoteConnection& connection, const QString& password)
{
    return connection.kind == RemoteProtocol::ftp && !connection.username.isEmpty() && !password.isEmpty();
}

void RemoteProvider::validatePath(const QString& path)
{
    if (hasLineBreakOrNul(path))
        throw CommandFailure(pathMessage);
}

QString RemoteProvider::child(const QString& parent, const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
        throw shared::StorageError::invalidName();
    validatePath(name);
    return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

QByteArray RemoteProvider::sftpQuoted(const QString& path)
{
    QByteArray bytes = platform::Paths::encode(path);
    // sftp's commands read a word that begins with "-" as options, quoted
    // or not.
    if (bytes.startsWith('-'))
        bytes.prepend("./");
    bytes.replace("\\", "\\\\").replace("\"", "\\\"");
    return '"' + bytes + '"';
}

QString RemoteProvider::remoteURL(const QString& path, bool directory) const
{
    validate();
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
    if (bytes == "/")
        encoded.append('/');
    const QString& host = m_connection.host;
    const QString authority = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const QString text = QStringLiteral("ftp://%1:%2/%3")
                             .arg(authority, QString::number(m_connection.port), QString::fromLatin1(encoded));
    if (!QUrl(text, QUrl::StrictMode).isValid())
        throw CommandFailure(urlMessage);
    return text;
}

QByteArray RemoteProvider::curlConfiguration() const
{
    const QString credentials = m_connection.username.isEmpty()
        ? QStringLiteral("anonymous:")
        : m_connection.username + QLatin1Char(':') + m_password;
    const QString quoted = escaped(credentials,
        {{u"\\"_qs, u"\\\\"_qs}, {u"\""_qs, u"\\\""_qs}, {u"\n"_qs, u"\\n"_qs}, {u"\r"_qs, u"\\r"_qs}});
    return "user = \"" + quoted.toUtf8() + "\"\n";
}

QStringList RemoteProvider::curlArguments(const QStringList& operation) const
{
    QStringList arguments{u"--disable"_qs, u"--silent"_qs, u"--show-error"_qs, u"--fail"_qs,
        u"--connect-timeout"_qs, connectTimeout, u"--max-time"_qs, u"3600"_qs, u"--config"_qs, u"-"_qs};
    if (m_connection.kind == RemoteProtocol::ftps) {
        arguments << u"--ssl-reqd"_qs;
        if (m_certificateAuthority)
            arguments << u"--cacert"_qs << *m_certificateAuthority;
    }
    return arguments + operation;
}

namespace {

// A failing run's message is what the tool printed, as whole plain lines:
// its output may hold CR line ends, a progress meter's states and names
// from the server with controls in them.
CommandResult succeeded(CommandResult result)
{
    if (result.status == 0)
        return result;
    const QString text = shared::toolText(result.output());
    throw CommandFailure(text.isEmpty() ? ProcessService::failedStatusMessage(result.status) : text);
}

} // namespace

CommandResult RemoteProvider::curl(
    const QStringList& operation, const CancelToken& cancel, const QList<int>& accepted) const
{
    validate();
    CommandResult result = ProcessService::runBlocking(
        curlProgram, curlArguments(operation), std::nullopt, curlConfiguration(), {}, false, std::nullopt, cancel);
    return accepted.contains(result.status) ? result : succeeded(std::move(result));
}

RemoteProvider::SftpInvocation RemoteProvider::sftpInvocation(const QString& passwordFile) const
{
    SftpInvocation invocation;
    invocation.environment.insert(u"LC_ALL"_qs, u"C.UTF-8"_qs);
    if (!passwordFile.isEmpty()) {
        const QString askpass = platform::Modules::find(u"tarnwick-askpass"_qs);
        if (askpass.isEmpty())
            throw CommandFailure(sshPrepareMessage);
        invocation.environment.insert(u"SSH_ASKPASS"_qs, askpass);
        invocation.environment.insert(u"SSH_ASKPASS_REQUIRE"_qs, u"force"_qs);
        invocation.environment.insert(u"TARNWICK_ASKPASS_FILE"_qs, passwordFile);
    }
    QStringList& arguments = invocation.arguments;
    arguments << u"-oBatchMode="_qs + (passwordFile.isEmpty() ? u"yes"_qs : u"no"_qs)
              << u"-oNumberOfPasswordPrompts=1"_qs << u"-oStrictHostKeyChecking=yes"_qs
              << u"-oConnectTimeout="_qs + connectTimeout;
    if (m_sshConfig)
        arguments << u"-F"_qs << *m_sshConfig;
    const QString knownHosts = m_knownHosts.value_or(SSHHostService::knownHosts());
    if (QFileInfo::exists(knownHosts)) {
        // ssh splits the value at spaces outside quotes, reads backslash
        // escapes and expands "%" tokens in it.
        const QString quoted
            = escaped(knownHosts, {{u"\\"_qs, u"\\\\"_qs}, {u"\""_qs, u"\\\""_qs}, {u"%"_qs, u"%%"_qs}});
        QString value = u"-oUserKnownHostsFile=\""_qs + quoted + u"\""_qs;
        if (!m_knownHosts)
            value += u" ~/.ssh/known_hosts ~/.ssh/known_hosts2"_qs;
        arguments << value;
    }
    const QString& host = m_connection.host;
    QString destination = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (!m_connection.username.isEmpty())
        destination = m_connection.username + QLatin1Char('@') + destination;
    arguments << u"-b"_qs << u"-"_qs << u"-P"_qs << QString::number(m_connection.port) << destination;
    return invocation;
}

QByteArray RemoteProvider::sftpBatch(const QList<QByteArray>& commands)
{
    QByteArray input;
    for (const QByteArray& command : commands)
        input += command + '\n';
    return input;
}

CommandResult RemoteProvider::sftp(const QList<QByteArray>& commands, const CancelToken& cancel) const
{
    return sftpRun(sftpBatch(commands), -1, cancel);
}

CommandResult RemoteProvider::sftpReading(int input, const CancelToken& cancel) const
{
    return sftpRun({}, input, cancel);
}

CommandResult RemoteProvider::sftpRun(const QByteArray& input, int inputDescriptor, const CancelToken& cancel) const
{
    validate();
    std::optional<PasswordFile> passwordFile;
    if (!m_password.isEmpty()) {
        if (hasLineBreakOrNul(m_password))
            throw CommandFailure(sshPasswordMessage);
        passwordFile.emplace(m_password.toUtf8() + '\n');
    }
    const SftpInvocation invocation = sftpInvocation(passwordFile ? passwordFile->path() : QString());
    return succeeded(inputDescriptor >= 0
            ? ProcessService::runBlockingReading(
                sftpProgram, invocation.arguments, inputDescriptor, invocation.environment, cancel)
            : ProcessService::runBlocking(sftpProgram, invocation.arguments, std::nullopt, input,
                invocation.environment, false, std::nullopt, cancel));
}

void RemoteProvider::runOnPool(std::function<void()> job)
{
    // Each operation mostly waits for its tool; many may wait at once.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(32);
        return created;
    }();
    pool->start(std::move(job));
}

} // namespace tarnwick::remote
