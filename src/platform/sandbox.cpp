/*
 * Rewrites a request so that it starts bubblewrap, which starts the launcher, which sets the
 * limits and starts the wanted program. wrap first asks for the verdict, found once by a trial run
 * and then kept under a mutex until recheck drops it. The trial's command line is put together by
 * the same function as that of real requests, so it tries the same chain. Nothing here runs the
 * wrapped request; that is left to the caller.
 */
#include "platform/sandbox.h"

#include "platform/modules.h"
#include "platform/paths.h"

#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <optional>

#include <cerrno>
#include <unistd.h>

namespace tarnwick::platform::Sandbox {

namespace {

const QString bwrap = QStringLiteral("/usr/bin/bwrap");

// One of the two is always filled: the launcher's path when a sandbox can start, else the reason
// why not.
struct Verdict {
    QString launcher;
    QString reason;
};

bool insideUsr(const QString& path)
{
    return path.startsWith(QLatin1String("/usr/"));
}

// bwrap's options for what the program sees besides the binds.
QStringList systemArguments()
{
    QStringList arguments { QStringLiteral("--unshare-all"), QStringLiteral("--die-with-parent"),
        QStringLiteral("--new-session"), QStringLiteral("--clearenv"), QStringLiteral("--ro-bind"),
        QStringLiteral("/usr"), QStringLiteral("/usr") };
    // Merged /usr keeps the old top folders as links into it.
    for (const char* top : { "bin", "sbin", "lib", "lib32", "lib64" }) {
        // With /bin a link to usr/bin this gives "--symlink /usr/bin /bin"; a real folder is bound
        // instead, and a missing one, often lib32, adds nothing.
        const QString path = QLatin1Char('/') + QLatin1String(top);
        const QFileInfo info(path);
        if (info.isSymLink())
            arguments << QStringLiteral("--symlink") << info.symLinkTarget() << path;
        else if (info.isDir())
            arguments << QStringLiteral("--ro-bind") << path << path;
    }
    // What the libraries read at start: the linker's cache, fonts and their
    // cache (a missing cache makes every start scan all fonts).
    for (const char* shared : { "/etc/ld.so.cache", "/etc/fonts", "/var/cache/fontconfig", "/etc/alternatives" })
        arguments << QStringLiteral("--ro-bind-try") << QLatin1String(shared) << QLatin1String(shared);
    // No /proc: through /proc/self/fd a read-only descriptor reopens for
    // writing, and through /proc/<pid> a process reaches its neighbours.
    arguments << QStringLiteral("--dev") << QStringLiteral("/dev") << QStringLiteral("--size")
              << QString::number(qint64(tmpMB) << 20) << QStringLiteral("--tmpfs") << QStringLiteral("/tmp")
              << QStringLiteral("--setenv")
              << QStringLiteral("PATH") << QStringLiteral("/usr/bin") << QStringLiteral("--setenv")
              << QStringLiteral("HOME") << QStringLiteral("/nonexistent");
    // The shift turns megabytes into bytes: 16 becomes 16777216. bwrap applies --size to the next
    // --tmpfs, so the two must stay together in this order.
    return arguments;
}

// The added slash makes the match end at a folder name: "/data/in" covers "/data/in/x" but not
// "/data/input".
bool within(const QString& folder, const QStringList& binds)
{
    for (const QString& bind : binds) {
        const QString root = bind.endsWith(QLatin1Char('/')) ? bind : bind + QLatin1Char('/');
        if (folder == bind || folder.startsWith(root))
            return true;
    }
    return false;
}

// The launcher's options that set the limits before the program runs.
QStringList limitArguments(const SandboxLimits& limits)
{
    // The default 1024 leaves 1008 for the address space. A limit of 16 or less still gives 1,
    // never zero or a negative number.
    QStringList arguments { QStringLiteral("--address-space-mb=%1").arg(std::max(limits.memoryMB - tmpMB, 1)) };
    if (limits.cpuSeconds > 0)
        arguments << QStringLiteral("--cpu-seconds=%1").arg(limits.cpuSeconds);
    if (limits.fileSizeBytes > 0)
        arguments << QStringLiteral("--file-size=%1").arg(limits.fileSizeBytes);
    if (limits.childPerInput)
        arguments << QStringLiteral("--signals-children");
    return arguments;
}

// Starts from a copy, so fields not set here, such as the input and output file, pass through to
// bwrap. It does not ask for the verdict, because check calls it while verdictMutex is held and
// asking would lock that mutex twice.
SubprocessRequest build(
    const SubprocessRequest& request, const SandboxBinds& binds, const SandboxLimits& limits, const QString& launcher)
{
    SubprocessRequest wrapped = request;
    wrapped.program = bwrap;
    // The sandboxed child outlives bwrap by a moment; what it may write to
    // is cleaned up only once it is gone.
    wrapped.awaitOutputEnd = true;
    // The variables move to --setenv below: left here they would be meant for bwrap itself, and
    // --clearenv would drop them before the program starts.
    wrapped.environment.clear();
    // bwrap carries out its mounts in the order given. The system's come first so that a caller's
    // bind below /tmp lies on top of the tmpfs instead of being hidden by it.
    QStringList arguments = systemArguments();
    if (limits.childPerInput)
        arguments << QStringLiteral("--proc") << QStringLiteral("/proc");
    // These follow the default PATH and HOME, so a request that names either one replaces it.
    for (const auto& [name, value] : request.environment)
        arguments << QStringLiteral("--setenv") << name << value;
    for (const QString& path : binds.readOnly)
        arguments << QStringLiteral("--ro-bind") << path << path;
    // After the read-only binds, so a writable folder inside a read-only one stays writable.
    for (const QString& path : binds.writable)
        arguments << QStringLiteral("--bind") << path << path;
    for (const QString& file : { launcher, request.program })
        if (!insideUsr(file))
            arguments << QStringLiteral("--ro-bind") << file << file;
    // bwrap fails when told to change to a folder that does not exist inside, hence "/" for one
    // outside the binds.
    const bool keepFolder = !request.workingDirectory.isEmpty()
        && (within(request.workingDirectory, binds.readOnly) || within(request.workingDirectory, binds.writable));
    arguments << QStringLiteral("--chdir") << (keepFolder ? request.workingDirectory : QStringLiteral("/"));
    arguments << QStringLiteral("--") << launcher << limitArguments(limits) << request.program;
    arguments += request.arguments;
    wrapped.arguments = arguments;
    return wrapped;
}

Verdict check()
{
    if (::access("/usr/bin/bwrap", X_OK) != 0)
        return { {}, QStringLiteral("Previews are off: bubblewrap (bwrap) is not installed.") };
    const QString launcher = Modules::find(launcherName());
    if (launcher.isEmpty())
        return { {}, QStringLiteral("Previews are off: the sandbox launcher is missing or others can change it.") };
    // Even /usr/bin/true goes through bwrap and the launcher, so refused namespaces or a failing
    // launcher show up as a non-zero status.
    SubprocessRequest trial;
    trial.program = QStringLiteral("/usr/bin/true");
    try {
        const SubprocessResult result = Subprocess::run(build(trial, {}, {}, launcher));
        if (result.status == 0)
            return { launcher, {} };
        // Only the first line of the output goes into the reason, which is shown as a single text.
        const QString said = QString::fromLocal8Bit(result.output).trimmed().section(QLatin1Char('\n'), 0, 0);
        return { {}, QStringLiteral("Previews are off: the sandbox cannot start here (%1).").arg(said) };
    } catch (const std::exception& error) {
        return { {}, QStringLiteral("Previews are off: the sandbox cannot start here (%1).")
                         .arg(QString::fromLocal8Bit(error.what())) };
    }
}

std::mutex verdictMutex;
std::optional<Verdict> knownVerdict;

// The mutex stays locked during the trial, so callers arriving together wait for one trial instead
// of each starting their own. The answer is copied out, so a later recheck cannot pull it away.
Verdict verdict()
{
    const std::lock_guard lock(verdictMutex);
    if (!knownVerdict)
        knownVerdict = check();
    return *knownVerdict;
}

} // namespace

bool available()
{
    return !verdict().launcher.isEmpty();
}

QString unavailableReason()
{
    return verdict().reason;
}

void recheck()
{
    const std::lock_guard lock(verdictMutex);
    knownVerdict.reset();
}

SubprocessRequest wrap(const SubprocessRequest& request, const SandboxBinds& binds, const SandboxLimits& limits)
{
    // One copy serves both the test and the build, so a recheck in between cannot leave an empty
    // launcher.
    const Verdict known = verdict();
    if (known.launcher.isEmpty())
        throw SystemError(ENOSYS, known.reason);
    return build(request, binds, limits, known.launcher);
}

} // namespace tarnwick::platform::Sandbox
