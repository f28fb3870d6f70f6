/*
 * Runs git as a child process for each request and turns its output into values or a
 * CommandFailure. The public calls copy their arguments into a detached task that runs the
 * matching ...Now method, and those methods build an argument list for git(), which adds the
 * credential, configuration and path options and the environment. Reading calls pass a Mode that
 * silences hooks and, where content may be filtered, the drivers found by filterOverrides(), which
 * must therefore run first. Cloning builds its own command, since there is no repository folder to
 * run in yet. The only state is the setup, which is not changed after construction.
 */
#include "git/gitservice.h"

#include "git/githubcredentials.h"

#include "platform/serialexecutor.h"

#include <QFile>
#include <QSet>

#include <future>

#include <sys/stat.h>

namespace tarnwick::git {

using platform::CancelToken;
using platform::CommandFailure;
using platform::CommandResult;
using platform::ProcessService;

const QString GitService::noDiffMessage = u"No tracked diff. New files appear after staging."_qs;
const QString GitService::emptyMessageMessage = u"Enter a commit message."_qs;
const QString GitService::unsupportedMessage = u"Unsupported Git action."_qs;
const QString GitService::cloneTargetMessage = u"Choose a new destination and a repository URL."_qs;
const QString GitService::detachedHead = u"Detached HEAD"_qs;
const QString GitService::noCommits = u"No commits yet"_qs;

namespace {

// Strips only CR and LF at both ends; other blanks stay.
QString trimmedLineBreaks(QString text)
{
    while (text.startsWith(u'\n') || text.startsWith(u'\r'))
        text.remove(0, 1);
    while (text.endsWith(u'\n') || text.endsWith(u'\r'))
        text.chop(1);
    return text;
}

// git's own words are preferred, with passwords masked because they can quote a remote's address;
// the status text stands in when git printed nothing.
[[noreturn]] void fail(const CommandResult& result)
{
    const QString output = result.output();
    throw CommandFailure(
        output.isEmpty() ? ProcessService::failedStatusMessage(result.status) : maskedCredentials(output));
}

} // namespace

GitService::GitService()
    : GitService(Setup{})
{
}

GitService::GitService(Setup setup)
    : m_setup(std::move(setup))
{
    // The function is called anew for each command, so an account saved or removed later takes
    // effect with the next command, without a new service.
    if (!m_setup.credentialArguments)
        m_setup.credentialArguments = [] { return GitHubCredentials::gitArguments(); };
}

// LC_ALL=C keeps git's messages untranslated whatever the user's language. With
// GIT_TERMINAL_PROMPT=0 git fails instead of waiting for a password that nobody could type.
QMap<QString, QString> GitService::environment()
{
    return {{u"GIT_TERMINAL_PROMPT"_qs, u"0"_qs}, {u"GCM_INTERACTIVE"_qs, u"never"_qs}, {u"LC_ALL"_qs, u"C"_qs},
        {u"GIT_PAGER"_qs, u"cat"_qs}};
}

// With `check` a non-zero status throws git's output; without it the caller reads the status, for
// commands where failure is an answer, such as a detached HEAD.
CommandResult GitService::git(const QStringList& arguments, const QString& folder, bool check, const Mode& mode,
    const CancelToken& cancel) const
{
    cancel.check();
    // The "-c" options belong to git itself and must stand before the subcommand, so the caller's
    // arguments go last.
    QStringList all = m_setup.credentialArguments();
    // A file system monitor is only a cache: switching it off never changes
    // what git reports, and it is a command the repository names.
    all << u"-c"_qs << u"core.fsmonitor=false"_qs;
    // git looks for hooks as files inside this folder; /dev/null is not a folder, so it finds
    // none.
    if (mode.reading)
        all << u"-c"_qs << u"core.hooksPath=/dev/null"_qs;
    // Paths are names from disk, never patterns: a file named "*" is that file.
    all << u"--no-optional-locks"_qs << u"--literal-pathspecs"_qs << u"-C"_qs << folder << arguments;
    QMap<QString, QString> entries = environment();
    if (mode.reading)
        entries.insert(mode.filters);
    const CommandResult result
        = ProcessService::runBlocking(m_setup.executable, all, std::nullopt, std::nullopt, entries, false, std::nullopt, cancel);
    if (check && result.status != 0)
        fail(result);
    return result;
}

QMap<QString, QString> GitService::filterOverrides(const QString& folder, const CancelToken& cancel) const
{
    // No filters can be passed yet, as this call is what finds them. Listing configuration keys
    // reads no file content, so no filter would run.
    const Mode plain{true, {}};
    const CommandResult listed
        = git({u"config"_qs, u"-z"_qs, u"--name-only"_qs, u"--get-regexp"_qs, u"^filter\\."_qs}, folder, false, plain, cancel);
    QMap<QString, QString> entries;
    // git config exits with 1 when no key matches, the usual case of a repository without filters;
    // the map then stays empty.
    if (listed.status != 0)
        return entries;
    QStringList drivers;
    for (const QByteArray& key : listed.data.split('\0')) {
        // The last dot ends the driver's name, since the name may hold dots but the variable after
        // it cannot. In "filter.lfs.clean" it is at 10, so mid(7, 3) gives "lfs";
        // "filter.a.b.clean" gives "a.b". The empty piece after the final NUL has -1 and is
        // skipped.
        const qsizetype last = key.lastIndexOf('.');
        if (last <= 7)
            continue;
        const QString driver = QString::fromUtf8(key.mid(7, last - 7));
        // A driver is listed once for each variable it sets, but needs its overrides only once.
        if (!drivers.contains(driver))
            drivers << driver;
    }
    int count = 0;
    // git reads these entries as numbered pairs from 0 without gaps, so key and value share one
    // number and the counter moves only after both. One driver takes the pairs 0 to 3.
    const auto add = [&](const QString& key, const QString& value) {
        entries.insert(u"GIT_CONFIG_KEY_"_qs + QString::number(count), key);
        entries.insert(u"GIT_CONFIG_VALUE_"_qs + QString::number(count), value);
        ++count;
    };
    for (const QString& driver : drivers) {
        // An empty command is no filter; a required one would then fail.
        for (const char* variable : {"clean", "smudge", "process"})
            add(u"filter."_qs + driver + u'.' + QLatin1String(variable), QString());
        add(u"filter."_qs + driver + u".required"_qs, u"false"_qs);
    }
    // git reads only as many pairs as this count says; with two drivers it is 8.
    if (count > 0)
        entries.insert(u"GIT_CONFIG_COUNT"_qs, QString::number(count));
    return entries;
}

GitRepository GitService::inspectNow(const QString& folder, const CancelToken& cancel) const
{
    // Every command only reads and takes no lock, so the short ones run
    // beside the ones that take time (the filter list beside rev-parse, the
    // branch, remote and log reads beside status); failures still count in
    // the order the commands are listed.
    auto filters = std::async(std::launch::async, [&] { return filterOverrides(folder, cancel); });
    GitRepository repository;
    const CommandResult top = git({u"rev-parse"_qs, u"--show-toplevel"_qs}, folder, true, Mode{true, {}}, cancel);
    // Waits for the filter list, which all commands from here on use; an exception from its thread
    // is thrown again here.
    const Mode reading{true, filters.get()};
    // Only git's final line feed goes: a folder name may end in blanks.
    QByteArray rootBytes = top.data;
    if (rootBytes.endsWith('\n'))
        rootBytes.chop(1);
    repository.root = QFile::decodeName(rootBytes);
    const QString& root = repository.root;

    // The task refers to `root` and `reading` on this stack. A future from std::async waits in its
    // destructor, and this one is declared after both, so an exception further down cannot leave
    // the thread with dangling references.
    auto status = std::async(std::launch::async, [&] {
        return git({u"status"_qs, u"--porcelain=v1"_qs, u"-z"_qs, u"--untracked-files=all"_qs}, root, true, reading,
            cancel);
    });
    const CommandResult head = git({u"symbolic-ref"_qs, u"--short"_qs, u"HEAD"_qs}, root, false, reading, cancel);
    // symbolic-ref fails when HEAD names a commit instead of a branch, so a non-zero status is
    // read as a detached HEAD. A new repository without commits still gives its branch name.
    repository.branch = head.status == 0 ? trimmedLineBreaks(head.output()) : detachedHead;

    const CommandResult heads
        = git({u"for-each-ref"_qs, u"--format=%(refname:short)"_qs, u"refs/heads"_qs}, root, true, reading, cancel);
    // Dropping empty parts removes the piece after the last line feed; without any commit the list
    // is empty.
    repository.branches = heads.output().split(u'\n', Qt::SkipEmptyParts);

    const CommandResult remotes = git({u"remote"_qs, u"-v"_qs}, root, false, reading, cancel);
    const CommandResult log = git(
        {u"log"_qs, u"-30"_qs, u"--date=short"_qs, u"--format=%h  %ad  %s"_qs}, root, false, reading, cancel);

    // Status is collected before the remotes are judged, so when both fail the status error is the
    // one thrown.
    repository.changes = parseStatus(status.get().data);
    if (remotes.status != 0)
        fail(remotes);
    repository.remotes = maskedCredentials(remotes.output());
    // git log fails on a branch without commits, so a failure here is shown as text and does not
    // spoil the snapshot.
    repository.log = log.status == 0 ? log.output() : noCommits;
    return repository;
}

QString GitService::diffNow(const QString& path, const QString& folder, bool staged, const CancelToken& cancel) const
{
    const Mode reading{true, filterOverrides(folder, cancel)};
    // Both options keep git from running diff or text conversion programs that the configuration
    // names, which the filter overrides do not cover.
    QStringList arguments{u"diff"_qs, u"--no-ext-diff"_qs, u"--no-textconv"_qs};
    if (staged)
        arguments << u"--cached"_qs;
    arguments << u"--"_qs << path;
    const QString output = git(arguments, folder, true, reading, cancel).output();
    return output.isEmpty() ? noDiffMessage : output;
}

void GitService::stageNow(const QStringList& paths, const QString& folder, const CancelToken& cancel) const
{
    if (paths.isEmpty())
        return;
    // The default Mode leaves the filters on, so the index gets the content as the repository's
    // clean filters write it.
    git(QStringList{u"add"_qs, u"--"_qs} + paths, folder, true, {}, cancel);
}

void GitService::unstageNow(const QStringList& paths, const QString& folder, const CancelToken& cancel) const
{
    // Needed for more than speed: a reset without paths would take everything out of the index.
    if (paths.isEmpty())
        return;
    const Mode reading{true, {}};
    // Asks whether HEAD resolves to a commit, because "reset HEAD" fails in a repository that has
    // none.
    const bool hasCommit = git({u"rev-parse"_qs, u"--verify"_qs, u"HEAD"_qs}, folder, false, reading, cancel).status == 0;
    // Without a commit, reset takes the paths out of the index all the same,
    // where "rm --cached" would refuse a file edited since it was staged and
    // fail the whole call for one untracked path of the selection.
    QStringList arguments = hasCommit ? QStringList{u"reset"_qs, u"HEAD"_qs} : QStringList{u"reset"_qs, u"-q"_qs};
    arguments << u"--"_qs << paths;
    git(arguments, folder, true, {}, cancel);
}

void GitService::commitNow(const QString& message, const QString& folder, const CancelToken& cancel) const
{
    // Trimming serves only this test; the message goes to git as typed. Passing it with "-m" also
    // keeps git from opening an editor.
    if (message.trimmed().isEmpty())
        throw CommandFailure(emptyMessageMessage);
    git({u"commit"_qs, u"-m"_qs, message}, folder, true, {}, cancel);
}

QString GitService::operationNow(const QString& action, const QString& folder, const CancelToken& cancel) const
{
    // Runs both halves through this same method. A failed pull throws, so nothing is pushed then,
    // and the check between them stops a cancelled sync before the push. The result is the pull's
    // output, a line feed and the push's output.
    if (action == u"Sync") {
        const QString pulled = operationNow(u"Pull"_qs, folder, cancel);
        cancel.check();
        return pulled + u'\n' + operationNow(u"Push"_qs, folder, cancel);
    }
    // "Pull" takes only fast-forwards: when local and remote history have diverged, git fails
    // instead of making a merge commit.
    QStringList arguments;
    if (action == u"Fetch")
        arguments = {u"fetch"_qs, u"--all"_qs, u"--prune"_qs};
    else if (action == u"Pull")
        arguments = {u"pull"_qs, u"--ff-only"_qs};
    else if (action == u"Push")
        arguments = {u"push"_qs};
    else if (action == u"Initialize")
        arguments = {u"init"_qs};
    else
        throw CommandFailure(unsupportedMessage);
    return maskedCredentials(git(arguments, folder, true, {}, cancel).output());
}

void GitService::switchBranchNow(const QString& name, const QString& folder, bool create, const CancelToken& cancel) const
{
    // An invalid branch name throws here, before anything is switched. In the next command "-c"
    // takes the name as its value, while "--" ends the options before an existing branch.
    git({u"check-ref-format"_qs, u"--branch"_qs, name}, folder, true, Mode{true, {}}, cancel);
    git({u"switch"_qs, create ? u"-c"_qs : u"--"_qs, name}, folder, true, {}, cancel);
}

void GitService::cloneNow(const QString& address, const QString& destination, const CancelToken& cancel) const
{
    struct stat info {};
    // lstat does not follow links, so even a symbolic link whose target is gone counts as an
    // existing destination.
    if (address.isEmpty() || address.contains(u'\n') || destination.isEmpty()
        || ::lstat(QFile::encodeName(destination).constData(), &info) == 0)
        throw CommandFailure(cloneTargetMessage);
    // git() is not used here, so the check before the start and the credential options are
    // repeated by hand.
    cancel.check();
    QStringList all = m_setup.credentialArguments();
    all << u"clone"_qs << u"--"_qs << address << destination;
    const CommandResult result = ProcessService::runBlocking(m_setup.executable, all, std::nullopt, std::nullopt,
        {{u"GIT_TERMINAL_PROMPT"_qs, u"0"_qs}, {u"GCM_INTERACTIVE"_qs, u"never"_qs}}, false, std::nullopt, cancel);
    if (result.status != 0)
        fail(result);
}

// The task holds copies of the service and of the arguments, so both may go away before it ends.
// The other calls below do the same.
QFuture<GitRepository> GitService::inspect(const QString& folder, const CancelToken& cancel) const
{
    return platform::runDetached([self = *this, folder, cancel] { return self.inspectNow(folder, cancel); });
}

QFuture<QString> GitService::diff(const QString& path, const QString& folder, bool staged, const CancelToken& cancel) const
{
    return platform::runDetached(
        [self = *this, path, folder, staged, cancel] { return self.diffNow(path, folder, staged, cancel); });
}

QFuture<void> GitService::stage(const QStringList& paths, const QString& folder, const CancelToken& cancel) const
{
    return platform::runDetached([self = *this, paths, folder, cancel] { self.stageNow(paths, folder, cancel); });
}

QFuture<void> GitService::unstage(const QStringList& paths, const QString& folder, const CancelToken& cancel) const
{
    return platform::runDetached([self = *this, paths, folder, cancel] { self.unstageNow(paths, folder, cancel); });
}

QFuture<void> GitService::commit(const QString& message, const QString& folder, const CancelToken& cancel) const
{
    return platform::runDetached([self = *this, message, folder, cancel] { self.commitNow(message, folder, cancel); });
}

// A sync is a single task, so one token covers its pull and its push.
QFuture<QString> GitService::operation(const QString& action, const QString& folder, const CancelToken& cancel) const
{
    return platform::runDetached(
        [self = *this, action, folder, cancel] { return self.operationNow(action, folder, cancel); });
}

QFuture<void> GitService::switchBranch(
    const QString& name, const QString& folder, bool create, const CancelToken& cancel) const
{
    return platform::runDetached(
        [self = *this, name, folder, create, cancel] { self.switchBranchNow(name, folder, create, cancel); });
}

QFuture<void> GitService::clone(const QString& address, const QString& destination, const CancelToken& cancel) const
{
    // The destination is tested when the task runs, not when it is queued, so a refusal comes
    // through the future.
    return platform::runDetached(
        [self = *this, address, destination, cancel] { self.cloneNow(address, destination, cancel); });
}

} // namespace tarnwick::git
