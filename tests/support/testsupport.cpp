/*
 * Gives tests a private folder and environment, plus helpers for files, child processes, mounts
 * and sockets. TempFolder points the home and XDG variables into its own folder and puts them back
 * when it ends, after background work and pending settings have finished. The helpers that run as
 * another user or inspect results build on runCommand and on plain system calls. Several report
 * problems through gtest checks, which end the helper but not the test that called it.
 */
#include "support/testsupport.h"

#include "platform/error.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "platform/userdefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThreadPool>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <cstring>

namespace tarnwick::test {

// The order must match the values array in TempFolder's constructor, which is paired with this
// list by index.
static const char* const isolatedVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                                "HOME"};

TempFolder::TempFolder()
{
    // Made before this folder, so that a static folder ends before the pool
    // its destructor waits on.
    platform::workPool();
    EXPECT_TRUE(m_dir.isValid());
    const QString home = m_dir.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    const QString values[] = {home + QStringLiteral("/.config"), home + QStringLiteral("/.local/share"),
                              home + QStringLiteral("/.cache"), home + QStringLiteral("/.local/state"), home};
    int index = 0;
    for (const char* name : isolatedVariables) {
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing. The destructor relies on that difference.
        m_saved.append({name, qgetenv(name)});
        qputenv(name, values[index++].toUtf8());
    }
}

// The order matters: background work ends, settings are written, the folder is removed, and only
// then do the variables point to their old places again.
TempFolder::~TempFolder()
{
    // Work a test started on the shared pool (a window's sweep of this
    // folder's cache, its sandbox probe) must not outlive the folder and the
    // variables naming it, nor run on into the program's exit while statics
    // are being destroyed.
    if (QCoreApplication::instance())
        platform::workPool()->waitForDone(60000);
    // Settings still on their way to a file in here would make it again.
    platform::UserDefaults::flushAll();
    // By bytes: the folder's own removal reads names as text and leaves
    // those that are not.
    std::error_code ignored;
    // The overload with an error code does not throw for file errors, which a destructor must not
    // let out.
    std::filesystem::remove_all(std::filesystem::path(m_dir.path().toStdString()), ignored);
    for (const auto& [name, value] : m_saved) {
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

// Joins the names only; nothing is created or checked.
QString TempFolder::file(const QString& relative) const
{
    return m_dir.path() + QLatin1Char('/') + relative;
}

void ensureCoreApplication()
{
    if (!QCoreApplication::instance()) {
        // QCoreApplication keeps references to argc and argv, so they must be static. The object
        // is not deleted and lasts until the process ends.
        static int argc = 1;
        static char name[] = "tarnwick-tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

void TempFolderTest::SetUpTestSuite()
{
    ensureCoreApplication();
}

// Makes missing parent folders and replaces existing content. A failed ASSERT leaves just this
// function, so the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives the same empty result as an empty file, so tests check
// existence separately where it matters.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void makeFolder(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

// The time limit applies once to starting and once to finishing, with up to ten more seconds after
// a kill. The given variables are added to the current environment and do not replace it.
CommandOutput runCommand(const QString& program, const QStringList& arguments, int timeoutMs,
                         const Environment& environment)
{
    QProcess process;
    if (!environment.isEmpty()) {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : environment)
            variables.insert(name, value);
        process.setProcessEnvironment(variables);
    }
    process.start(program, arguments);
    CommandOutput output;
    // A program that does not start gives back the output with its default values.
    if (!process.waitForStarted(timeoutMs))
        return output;
    // A child that reads its standard input sees the end at once and does not wait for more.
    process.closeWriteChannel();
    // A child still running at the time limit is ended and fails: an exit
    // status never read would look like success.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(10000);
    }
    // A killed or crashed child has no normal exit and is given as -1, whatever exitCode() would
    // say.
    output.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    output.standardOutput = process.readAllStandardOutput();
    output.standardError = process.readAllStandardError();
    return output;
}

// setpriv takes its own options first, then the program and its arguments. Changing the ids needs
// privileges, and clearing the groups keeps the caller's group rights from passing to the child.
CommandOutput runAsNobody(const QString& program, const QStringList& arguments, int timeoutMs,
                          const Environment& environment)
{
    QStringList all{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    program};
    all += arguments;
    return runCommand(QStringLiteral("/usr/bin/setpriv"), all, timeoutMs, environment);
}

// Descriptor 1 is the standard output, where the server writes the display number it picked. The
// caller can read it there and need not guess a free one.
QStringList virtualDisplayArguments(const QString& screen)
{
    return {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), screen};
}

// Empty also means that nothing was thrown. Exceptions other than platform::Error pass through to
// the test.
QString errorMessageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const platform::Error& error) {
        return error.localizedDescription();
    }
    return {};
}

// Looks at a link itself, not at its target. The mask keeps the set-id and sticky bits too, so a
// plain private file gives 0600 and a sticky folder such as 01777 shows its extra bit.
int permissionBits(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(platform::Paths::encode(path).constData(), &status), 0) << path.toStdString();
    return int(status.st_mode & 07777);
}

// System adds entries that are neither files nor folders, such as fifos and broken links, which
// would be left out otherwise.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A refused mount is no test failure here: the reason is kept, so that the caller can decide what
// to do.
TmpfsMount::TmpfsMount(const QString& path, const QByteArray& options) : m_path(path)
{
    QDir().mkpath(path);
    if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0)
        m_mounted = true;
    else
        m_refusal = QStringLiteral("mounting a tmpfs was refused: ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Detaching works even while files on the mount are still open. Nothing is unmounted if the mount
// was refused.
TmpfsMount::~TmpfsMount()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

// Writes until the volume is full, so the folder must lie on a small volume such as a TmpfsMount
// with a size limit. The flush is needed because QFile buffers, and a full disk may show only when
// the buffer is written out.
void fillVolume(const QString& folder)
{
    QFile filler(folder + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly)) << filler.errorString().toStdString();
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) { }
}

// Starts this same test program again with a filter. The link is resolved here, in the parent,
// because in the child /proc/self would mean setpriv.
CommandOutput runTestsAsNobody(const QString& gtestFilter, const Environment& environment, int timeoutMs)
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return runAsNobody(self, {QStringLiteral("--gtest_filter=") + gtestFilter}, timeoutMs, environment);
}

LoopbackListener::LoopbackListener()
{
    // Non-blocking, so accepted() returns at once when nobody has connected.
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The port stays 0 from the initialisation, which lets the system choose a free one.
    // getsockname then tells which it was.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(m_socket, 4), 0);
    EXPECT_EQ(::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
    m_port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

// Takes one waiting connection off the queue and closes it, so each connection is counted once.
// False also covers any failure of accept4.
bool LoopbackListener::accepted()
{
    const int peer = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        return false;
    ::close(peer);
    return true;
}

} // namespace tarnwick::test
