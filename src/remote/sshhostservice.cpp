#include "remote/sshhostservice.h"

#include "platform/appfolders.h"
#include "platform/atomicfile.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/processservice.h"
#include "platform/serialexecutor.h"
#include "shared/tooltext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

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
    static const QRegularExpression newline(QStringLiteral("[\\x{000A}-\\x{000D}\\x{0085}\\x{2028}\\x{2029}]"));
    return text.split(newline);
}

QStringList fields(const QString& line)
{
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Made without replacing anything, removed when the inspection ends, and
// also when writing it fails.
class KeyFile {
public:
    explicit KeyFile(const QByteArray& keys)
        : m_path(platform::AppFolders::temporary() + QStringLiteral("/Tarnwick-host-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    {
        const platform::FileDescriptor fd(
            ::open(Paths::encode(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd)
            SystemError::throwErrno(m_path);
        m_made = true;
        try {
            platform::writeAll(fd.get(), keys.constData(), std::size_t(keys.size()), m_path);
        } catch (...) {
            remove();
            throw;
        }
    }
    ~KeyFile() { remove(); }
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;
    const QString& path() const { return m_path; }

private:
    void remove()
    {
        if (std::exchange(m_made, false))
            ::unlink(Paths::encode(m_path).constData());
    }

    QString m_path;
    bool m_made = false;
};

// Creates what is missing of `folder`, each new folder 0700; existing ones
// stay as they are.
void makeFolders(const QString& folder)
{
    const QStringList pieces = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString& piece : pieces) {
        path += QLatin1Char('/') + piece;
        if (::mkdir(Paths::encode(path).constData(), 0700) != 0 && errno != EEXIST)
            SystemError::throwErrno(path);
    }
}

// The output of a successful run; a failing one throws what the tool
// printed as whole plain lines.
QString outputOf(const QString& program, const QStringList& arguments, const platform::CancelToken& cancel)
{
    const platform::CommandResult result = platform::ProcessService::runBlocking(
        program, arguments, std::nullopt, std::nullopt, {}, false, std::nullopt, cancel);
    if (result.status == 0)
        return result.output();
    const QString text = shared::toolText(result.output());
    throw CommandFailure(text.isEmpty() ? platform::ProcessService::failedStatusMessage(result.status) : text);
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

SSHHostProposal inspect(const QString& host, std::int64_t port, const platform::CancelToken& cancel)
{
    if (!acceptableHost(host) || port < 1 || port > 65535)
        throw CommandFailure(invalidHostMessage);
    const QString scanned = outputOf(QStringLiteral("/usr/bin/ssh-keyscan"),
        {QStringLiteral("-T"), QStringLiteral("8"), QStringLiteral("-p"), QString::number(port), host}, cancel);
    const QString name = knownHostsName(host, port);
    QStringList kept;
    for (const QString& line : lines(scanned)) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList parts = fields(line);
        if (parts.size() != 3 || parts[0] != name
            || !(parts[1].startsWith(QLatin1String("ssh-")) || parts[1].startsWith(QLatin1String("ecdsa-"))))
            throw CommandFailure(invalidListMessage);
        kept << line;
    }
    if (kept.isEmpty())
        throw CommandFailure(invalidListMessage);

    SSHHostProposal proposal{host, port, kept.join(QLatin1Char('\n')) + QLatin1Char('\n'), {}};
    const KeyFile keyFile(proposal.keys.toUtf8());
    // Shown to the user to compare: plain lines only.
    proposal.fingerprints = shared::toolText(outputOf(QStringLiteral("/usr/bin/ssh-keygen"),
        {QStringLiteral("-lf"), keyFile.path(), QStringLiteral("-E"), QStringLiteral("sha256")}, cancel));
    return proposal;
}

QFuture<SSHHostProposal> inspectAsync(const QString& host, std::int64_t port, platform::CancelToken cancel)
{
    return platform::runDetached([host, port, cancel] { return inspect(host, port, cancel); });
}

QStringList checkedFiles(const std::optional<QString>& knownHostsOverride)
{
    if (knownHostsOverride)
        return {*knownHostsOverride};
    // ssh's "~" is the account's home folder, whatever $HOME says.
    const passwd* account = ::getpwuid(::geteuid());
    const QString home = account ? Paths::decode(account->pw_dir) : QDir::homePath();
    return {knownHosts(), home + QStringLiteral("/.ssh/known_hosts"), home + QStringLiteral("/.ssh/known_hosts2"),
        QStringLiteral("/etc/ssh/ssh_known_hosts"), QStringLiteral("/etc/ssh/ssh_known_hosts2")};
}

bool isKnown(const QString& host, std::int64_t port, const std::optional<QString>& knownHostsOverride,
    const platform::CancelToken& cancel)
{
    if (!acceptableHost(host) || port < 1 || port > 65535)
        throw CommandFailure(invalidHostMessage);
    const QString name = knownHostsName(host, port);
    for (const QString& file : checkedFiles(knownHostsOverride)) {
        if (!QFileInfo(file).isFile())
            continue;
        // Found: status 0; not found: 1. Hashed names are matched too.
        const platform::CommandResult found = platform::ProcessService::runBlocking(
            QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-F"), name, QStringLiteral("-f"), file},
            std::nullopt, std::nullopt, {}, false, std::nullopt, cancel);
        if (found.status == 0)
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
            if (existing.error() != QFileDevice::NoError)
                throw SystemError(EIO, file);
        } else if (existing.exists()) {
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
        if (!parts.isEmpty() && parts[0] == name && !offered.contains(line))
            throw CommandFailure(changedKeyMessage);
    }
    QStringList added;
    for (const QString& line : offered)
        if (!line.isEmpty() && !currentLines.contains(line) && !added.contains(line))
            added << line;
    if (added.isEmpty())
        return;

    QByteArray text = current;
    if (!text.isEmpty() && !text.endsWith('\n'))
        text += '\n';
    text += added.join(QLatin1Char('\n')).toUtf8() + '\n';
    // Every write checked and synced before the rename: a full disk fails
    // the trust and leaves the earlier file whole.
    if (const auto failure
        = platform::writeFileAtomically(file, text, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw SystemError(EIO, file, *failure);
    if (::chmod(Paths::encode(file).constData(), 0600) != 0)
        SystemError::throwErrno(file);
}

} // namespace tarnwick::remote::SSHHostService
