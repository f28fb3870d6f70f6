#pragma once
// The real servers the remote tests talk to, each started by the test on a
// free port of 127.0.0.1 and stopped by its process id:
// - OpenSSH's sshd with its own host key and a config of ours (StrictModes
//   off, so keys in a temporary folder pass); the test user (whoever runs
//   the tests, root in CI) logs in with a key made by ssh-keygen, or with a
//   second key whose passphrase goes through the askpass helper;
// - vsftpd with explicit TLS (certificate from openssl req). It needs no
//   system account of ours: logins are anonymous (an empty user name), as
//   the system's "ftp" user, inside a folder of the fixture's; each test
//   takes a fresh subfolder;
// - pyftpdlib (ftpserver.py) with a user and password, MLSD, a login folder
//   of the test's choice, and answers made up for broken-server tests.
// sshd and vsftpd are started once per test program, on first use; a
// pyftpdlib server per test. A missing server program makes its tests skip.

#include "remote/remoteprovider.h"
#include "support/testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace tarnwick::test {

// A port nobody listens on right now; a server that loses it to someone
// else meanwhile fails to start and is started again on another.
inline quint16 freeLoopbackPort()
{
    return LoopbackListener().port();
}

// Whether a server on `port` greets with `greeting`: ours, not another
// test's that took the port first.
inline bool greets(quint16 port, const QByteArray& greeting)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    QByteArray received;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        QDeadlineTimer deadline(10000);
        pollfd ready{fd, POLLIN, 0};
        while (!received.contains('\n') && ::poll(&ready, 1, int(deadline.remainingTime())) > 0) {
            char buffer[256];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
    }
    ::close(fd);
    return received.contains(greeting);
}

inline QString currentUserName()
{
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// A server program run by a test, stopped by its process id.
// The temporary folder the program started with: a server outlives the test
// that first used it, and a test may point TMPDIR into a folder of its own
// that goes with it.
inline const QString programTemporaryFolder = QDir::tempPath();

inline QString serverFolderTemplate()
{
    return programTemporaryFolder + u"/tarnwick-server-XXXXXX"_qs;
}

// A server the test program runs, its output going to a log file: a pipe
// is read only while this thread's event loop runs, and a server blocked on
// a full pipe stops answering in the middle of a test.
class ServerProcess {
public:
    ServerProcess()
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_log.filePath(u"output.log"_qs));
        // A test that aborts runs no destructor; the server must not outlive it.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    ~ServerProcess() { stop(); }

    bool start(const QString& program, const QStringList& arguments)
    {
        m_seen.clear();
        QFile::remove(m_log.filePath(u"output.log"_qs));
        m_process.start(program, arguments);
        return m_process.waitForStarted(10000);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    QByteArray output()
    {
        QFile log(m_log.filePath(u"output.log"_qs));
        if (log.open(QIODevice::ReadOnly))
            m_seen = log.readAll();
        return m_seen;
    }

    // Waits until the server printed `text`; false when it ended first.
    bool waitForOutput(const QByteArray& text)
    {
        QDeadlineTimer deadline(20000);
        while (!output().contains(text)) {
            if (!running() || deadline.hasExpired())
                return false;
            // Not written yet: wait for the server to end, briefly.
            m_process.waitForFinished(20);
        }
        return true;
    }

    // Waits until the server greets with `greeting` on `port`; false when
    // it ended first (a port taken meanwhile, a bad configuration).
    bool waitForGreeting(quint16 port, const QByteArray& greeting)
    {
        QDeadlineTimer deadline(20000);
        while (running() && !deadline.hasExpired()) {
            if (greets(port, greeting))
                return true;
            // Not listening yet: wait for the server to end, briefly.
            m_process.waitForFinished(50);
        }
        return false;
    }

    void stop()
    {
        if (!running())
            return;
        ::kill(pid_t(pid()), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            ::kill(pid_t(pid()), SIGKILL);
            m_process.waitForFinished(10000);
        }
    }

private:
    QTemporaryDir m_log{serverFolderTemplate()};
    QProcess m_process;
    QByteArray m_seen;
};

// The processes whose parent is `pid`, and theirs.
inline QList<qint64> descendants(qint64 pid)
{
    QList<qint64> found;
    QDirIterator entries(u"/proc"_qs, QDir::Dirs | QDir::NoDotAndDotDot);
    QHash<qint64, qint64> parents;
    while (entries.hasNext()) {
        bool number = false;
        const qint64 process = QFileInfo(entries.next()).fileName().toLongLong(&number);
        if (!number)
            continue;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(process));
        // The parent is the second field after the command's closing parenthesis.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parents.insert(process, fields[1].toLongLong());
    }
    QList<qint64> level{pid};
    while (!level.isEmpty()) {
        QList<qint64> next;
        for (auto it = parents.cbegin(); it != parents.cend(); ++it)
            if (level.contains(it.value()))
                next << it.key();
        found += next;
        level = next;
    }
    return found;
}

// Whether the process is gone or a zombie, which runs nothing.
inline bool processEnded(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2).startsWith('Z');
}

inline void signalAll(const QList<qint64>& processes, int signal)
{
    for (const qint64 process : processes)
        ::kill(pid_t(process), signal);
}

// The message of what `call` threw; empty when it threw nothing.
inline QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const platform::Error& error) {
        return error.localizedDescription();
    }
    return {};
}

// An entry as a listing gives it, for the calls that take one.
inline remote::RemoteItem listedEntry(const QString& name, bool directory = false)
{
    remote::RemoteItem item;
    item.name = name;
    item.directory = directory;
    return item;
}

inline remote::RemoteConnection testConnection(remote::RemoteProtocol kind, quint16 port, const QString& user)
{
    return {QUuid::createUuid(), u"Test"_qs, kind, u"127.0.0.1"_qs, port, user, u"/"_qs};
}

class SshServer {
public:
    static constexpr const char* passphrase = "correct horse \"battery\" \\ staple";

    SshServer()
    {
        const QString folder = m_folder.path();
        if (!QFileInfo::exists(u"/usr/sbin/sshd"_qs)) {
            m_missing = "sshd is not installed";
            return;
        }
        EXPECT_TRUE(keygen(u"host"_qs, {}) && keygen(u"user"_qs, {}) && keygen(u"locked"_qs, QString::fromUtf8(passphrase)));
        writeFile(folder + u"/authorized_keys"_qs,
            readFile(folder + u"/user.pub"_qs) + readFile(folder + u"/locked.pub"_qs));
        // Privilege separation needs this folder; the package leaves it to
        // the service manager.
        ::mkdir("/run/sshd", 0755);
        for (int attempt = 0; attempt < 5 && !m_process.running(); ++attempt) {
            m_port = freeLoopbackPort();
            writeFile(folder + u"/sshd_config"_qs,
                QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/host\nAuthorizedKeysFile %2/authorized_keys\n"
                               "StrictModes no\nPidFile none\nUsePAM no\nPasswordAuthentication no\n"
                               "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                               "Subsystem sftp internal-sftp\n")
                    .arg(m_port)
                    .arg(folder)
                    .toUtf8());
            if (startSshd())
                break;
            m_process.stop();
        }
        if (!m_process.running()) {
            m_failure = "sshd did not start: " + m_process.output().toStdString();
            return;
        }
        const QByteArray hostKey = readFile(folder + u"/host.pub"_qs).split(' ').mid(0, 2).join(' ');
        writeFile(knownHosts(), "[127.0.0.1]:" + QByteArray::number(m_port) + ' ' + hostKey + '\n');
        for (const QString& key : {u"user"_qs, u"locked"_qs})
            writeFile(folder + u'/' + key + u".config"_qs,
                QStringLiteral("Host *\n  IdentityFile %1/%2\n  IdentitiesOnly yes\n  PasswordAuthentication no\n"
                               "  KbdInteractiveAuthentication no\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n")
                    .arg(folder, key)
                    .toUtf8());
    }

    const std::string& missing() const { return m_missing; }
    const std::string& failure() const { return m_failure; }
    quint16 port() const { return m_port; }
    QString knownHosts() const { return m_folder.path() + u"/known_hosts"_qs; }
    qint64 pid() const { return m_process.pid(); }
    // The file that holds the settings of a key login, for a provider of
    // one's own.
    QString userConfig() const { return m_folder.path() + u"/user.config"_qs; }
    QString hostPublicKey() const { return m_folder.path() + u"/host.pub"_qs; }

    // Gives the server a new host key, as a reinstalled server has, and
    // starts it again on the same port.
    bool replaceHostKey()
    {
        m_process.stop();
        QFile::remove(m_folder.path() + u"/host"_qs);
        QFile::remove(hostPublicKey());
        return keygen(u"host"_qs, {}) && startSshd();
    }

    // Key login; with `locked`, through the key whose passphrase is the
    // provider's password.
    remote::RemoteProvider provider(const QString& password = {}, bool locked = false) const
    {
        return remote::RemoteProvider(testConnection(remote::RemoteProtocol::sftp, m_port, currentUserName()), password,
            knownHosts(), m_folder.path() + (locked ? u"/locked.config"_qs : u"/user.config"_qs));
    }

private:
    bool keygen(const QString& file, const QString& secret) const
    {
        return runCommand(u"/usr/bin/ssh-keygen"_qs,
                   {u"-q"_qs, u"-t"_qs, u"ed25519"_qs, u"-N"_qs, secret, u"-f"_qs, m_folder.path() + u'/' + file})
                   .exitCode
            == 0;
    }
    bool startSshd()
    {
        return m_process.start(u"/usr/sbin/sshd"_qs, {u"-D"_qs, u"-e"_qs, u"-f"_qs, m_folder.path() + u"/sshd_config"_qs})
            && m_process.waitForOutput("Server listening on");
    }

    QTemporaryDir m_folder{serverFolderTemplate()};
    ServerProcess m_process;
    quint16 m_port = 0;
    std::string m_missing;
    std::string m_failure;
};

class VsftpServer {
public:
    VsftpServer()
    {
        const QString folder = m_folder.path();
        if (!QFileInfo::exists(u"/usr/sbin/vsftpd"_qs)) {
            m_missing = "vsftpd is not installed";
            return;
        }
        const auto made = runCommand(u"/usr/bin/openssl"_qs,
            {u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"ec"_qs, u"-pkeyopt"_qs, u"ec_paramgen_curve:prime256v1"_qs,
                u"-nodes"_qs, u"-keyout"_qs, folder + u"/key.pem"_qs, u"-out"_qs, certificate(), u"-days"_qs, u"2"_qs,
                u"-subj"_qs, u"/CN=127.0.0.1"_qs, u"-addext"_qs, u"subjectAltName=IP:127.0.0.1"_qs});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        // The anonymous login's root: the server refuses one its user may
        // write to; the tests' folders inside are open to it.
        makeFolder(root());
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        ::chmod(QFile::encodeName(root()).constData(), 0755);
        ::mkdir("/var/run/vsftpd", 0755);
        ::mkdir("/var/run/vsftpd/empty", 0755);
        for (int attempt = 0; attempt < 5 && !m_process.running(); ++attempt) {
            m_port = freeLoopbackPort();
            writeFile(folder + u"/vsftpd.conf"_qs,
                QStringLiteral("listen=YES\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
                               "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\nanon_root=%2\n"
                               "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                               "anon_other_write_enable=YES\nanon_world_readable_only=NO\n"
                               "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                               "force_anon_data_ssl=YES\nrequire_ssl_reuse=NO\nrsa_cert_file=%3\n"
                               "rsa_private_key_file=%4/key.pem\nseccomp_sandbox=NO\npasv_address=127.0.0.1\n"
                               "max_per_ip=0\nmax_clients=0\nftpd_banner=%5\n")
                    .arg(m_port)
                    .arg(root(), certificate(), folder, m_banner)
                    .toUtf8());
            if (m_process.start(u"/usr/sbin/vsftpd"_qs, {folder + u"/vsftpd.conf"_qs})
                && m_process.waitForGreeting(m_port, m_banner.toUtf8()))
                break;
            m_process.stop();
        }
        if (!m_process.running())
            m_failure = "vsftpd did not start: " + m_process.output().toStdString();
    }

    const std::string& missing() const { return m_missing; }
    const std::string& failure() const { return m_failure; }
    quint16 port() const { return m_port; }
    QString certificate() const { return m_folder.path() + u"/certificate.pem"_qs; }
    QString root() const { return m_folder.path() + u"/root"_qs; }

    // A fresh folder for one test: its path on the server, and where it is
    // on disk (root() + the server path).
    QString newFolder()
    {
        const QString path = u"/test-"_qs + QString::number(++m_folders);
        makeFolder(root() + path);
        ::chmod(QFile::encodeName(root() + path).constData(), 0777);
        return path;
    }

    remote::RemoteProvider provider() const
    {
        return remote::RemoteProvider(
            testConnection(remote::RemoteProtocol::ftps, m_port, {}), {}, std::nullopt, std::nullopt, certificate());
    }

private:
    QTemporaryDir m_folder{serverFolderTemplate()};
    ServerProcess m_process;
    quint16 m_port = 0;
    const QString m_banner = u"Tarnwick test "_qs + QUuid::createUuid().toString(QUuid::WithoutBraces);
    int m_folders = 0;
    std::string m_missing;
    std::string m_failure;
};

// One pyftpdlib server serving `root` to the user "tester" (password
// `password`).
class PyFtpServer {
public:
    struct Options {
        QString loginFolder = u"/"_qs;
        bool mlsd = true;
        // Every listing sends this file's bytes, or this many made-up entries.
        QString listing;
        int entries = 0;
        // Every file received has its first byte changed, as a faulty
        // server or a tampering one would.
        bool alterUploads = false;
        // A file that gets every command's name, a line each.
        QString logCommands;
        // Connections from one address beyond this many are refused; 0 for
        // no limit.
        int connectionsPerAddress = 0;
        // LIST and MLSD are never answered.
        bool stall = false;
    };
    static constexpr const char* password = "pa ss\"wo\\rd";

    explicit PyFtpServer(const QString& root, const Options& options)
    {
        const QString script = QStringLiteral(TARNWICK_FTP_SERVER_SCRIPT);
        if (QProcess::execute(u"/usr/bin/python3"_qs, {u"-c"_qs, u"import pyftpdlib"_qs}) != 0) {
            m_missing = "python3-pyftpdlib is not installed";
            return;
        }
        QStringList arguments{script, u"--root"_qs, root, u"--user"_qs, u"tester:"_qs + QString::fromUtf8(password),
            u"--login-folder"_qs, options.loginFolder};
        if (!options.mlsd)
            arguments << u"--no-mlsd"_qs;
        if (!options.listing.isEmpty())
            arguments << u"--listing"_qs << options.listing;
        if (options.entries > 0)
            arguments << u"--entries"_qs << QString::number(options.entries);
        if (options.alterUploads)
            arguments << u"--alter-uploads"_qs;
        if (!options.logCommands.isEmpty())
            arguments << u"--log-commands"_qs << options.logCommands;
        if (options.connectionsPerAddress > 0)
            arguments << u"--connections-per-address"_qs << QString::number(options.connectionsPerAddress);
        if (options.stall)
            arguments << u"--stall"_qs;
        if (!m_process.start(u"/usr/bin/python3"_qs, arguments) || !m_process.waitForOutput("port ")) {
            m_failure = "the FTP server did not start: " + m_process.output().toStdString();
            return;
        }
        const QByteArray output = m_process.output();
        const qsizetype at = output.indexOf("port ") + 5;
        m_port = quint16(output.mid(at, output.indexOf('\n', at) - at).toUInt());
    }

    const std::string& missing() const { return m_missing; }
    const std::string& failure() const { return m_failure; }
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.pid(); }
    void stop() { m_process.stop(); }

    remote::RemoteProvider provider(const QString& secret = QString::fromUtf8(password)) const
    {
        return remote::RemoteProvider(testConnection(remote::RemoteProtocol::ftp, m_port, u"tester"_qs), secret);
    }

private:
    ServerProcess m_process;
    quint16 m_port = 0;
    std::string m_missing;
    std::string m_failure;
};

// How a child test process reaches the sshd fixture of its parent: the
// variables to hand it, and the key login it makes of them.
inline Environment sshChildEnvironment(const SshServer& server)
{
    return {{u"TEST_SSH_PORT"_qs, QString::number(server.port())}, {u"TEST_SSH_KNOWN_HOSTS"_qs, server.knownHosts()},
        {u"TEST_SSH_CONFIG"_qs, server.userConfig()}};
}

inline remote::RemoteProvider sshProviderFromEnvironment()
{
    return remote::RemoteProvider(testConnection(remote::RemoteProtocol::sftp,
                                      quint16(qEnvironmentVariableIntValue("TEST_SSH_PORT")), currentUserName()),
        {}, qEnvironmentVariable("TEST_SSH_KNOWN_HOSTS"), qEnvironmentVariable("TEST_SSH_CONFIG"));
}

// sshd and vsftpd, started on first use and stopped when the test program
// ends its tests.
class RemoteServers : public ::testing::Environment {
public:
    static SshServer& ssh()
    {
        if (!instance().m_ssh)
            instance().m_ssh = std::make_unique<SshServer>();
        return *instance().m_ssh;
    }
    static VsftpServer& vsftpd()
    {
        if (!instance().m_vsftpd)
            instance().m_vsftpd = std::make_unique<VsftpServer>();
        return *instance().m_vsftpd;
    }
    void TearDown() override
    {
        m_ssh.reset();
        m_vsftpd.reset();
    }

private:
    static RemoteServers& instance();
    std::unique_ptr<SshServer> m_ssh;
    std::unique_ptr<VsftpServer> m_vsftpd;
};

inline RemoteServers* const remoteServers
    = static_cast<RemoteServers*>(::testing::AddGlobalTestEnvironment(new RemoteServers));

inline RemoteServers& RemoteServers::instance()
{
    return *remoteServers;
}

} // namespace tarnwick::test

// Skips the test when the server's program is not installed here; fails it
// when the server did not start.
#define REQUIRE_SERVER(server)                                                                                         \
    do {                                                                                                               \
        if (!(server).missing().empty())                                                                               \
            GTEST_SKIP() << (server).missing();                                                                        \
        ASSERT_TRUE((server).failure().empty()) << (server).failure();                                                 \
    } while (false)
