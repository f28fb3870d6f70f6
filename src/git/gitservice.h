#pragma once
// The git tool at /usr/bin/git, run for one folder's repository: reading a
// working tree (inspect, diff) and the changes the user asks for (stage,
// unstage, commit, remote operations, switching branches, cloning).
//
// A repository is a stranger's data: its configuration names commands that
// git runs (fsmonitor, hooks, filters). Every command that only reads runs
// with those switched off, so that opening a folder runs nothing of the
// repository's. What the user asks for (commit, pull, switch, …) runs the
// repository's hooks and filters as git itself does. git's ownership check
// (safe.directory) stays as git keeps it.
//
// Every command runs without a terminal and without a shell; paths are
// literal (never pathspec patterns) and follow "--".
//
// Stateless: each call runs its git commands one after another on a worker
// thread and returns a future at once; calls may run at the same time. The
// token cancels the running git (terminated and reaped) and keeps the rest
// from starting; the future then carries platform::Cancelled. Failures are
// CommandFailure with git's own output (passwords in addresses hidden) or one
// of the fixed texts below.

#include "git/gitrecords.h"

#include "platform/cancel.h"
#include "platform/processservice.h"

#include <QFuture>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarnwick::git {

class GitService {
public:
    // Fixed texts, English source and localization keys.
    static const QString noDiffMessage; // "No tracked diff. New files appear after staging."
    static const QString emptyMessageMessage; // "Enter a commit message."
    static const QString unsupportedMessage; // "Unsupported Git action."
    static const QString cloneTargetMessage; // "Choose a new destination and a repository URL."
    static const QString detachedHead; // "Detached HEAD"
    static const QString noCommits; // "No commits yet"

    // The credential options in front of every command (GitHubCredentials::
    // gitArguments by default) and the git program; tests replace them.
    struct Setup {
        QString executable = u"/usr/bin/git"_qs;
        std::function<QStringList()> credentialArguments;
    };
    GitService();
    explicit GitService(Setup setup);

    // The working tree that holds `folder`.
    QFuture<GitRepository> inspect(const QString& folder, const platform::CancelToken& cancel = {}) const;
    // The diff of one path (relative to `folder`), staged or not.
    QFuture<QString> diff(const QString& path, const QString& folder, bool staged,
        const platform::CancelToken& cancel = {}) const;
    QFuture<void> stage(const QStringList& paths, const QString& folder, const platform::CancelToken& cancel = {}) const;
    QFuture<void> unstage(
        const QStringList& paths, const QString& folder, const platform::CancelToken& cancel = {}) const;
    QFuture<void> commit(const QString& message, const QString& folder, const platform::CancelToken& cancel = {}) const;
    // "Sync", "Fetch", "Pull", "Push" or "Initialize" (case counts).
    QFuture<QString> operation(
        const QString& action, const QString& folder, const platform::CancelToken& cancel = {}) const;
    QFuture<void> switchBranch(
        const QString& name, const QString& folder, bool create, const platform::CancelToken& cancel = {}) const;
    QFuture<void> clone(
        const QString& address, const QString& destination, const platform::CancelToken& cancel = {}) const;

    // The same calls on the caller's thread.
    GitRepository inspectNow(const QString& folder, const platform::CancelToken& cancel) const;
    QString diffNow(const QString& path, const QString& folder, bool staged, const platform::CancelToken& cancel) const;
    void stageNow(const QStringList& paths, const QString& folder, const platform::CancelToken& cancel) const;
    void unstageNow(const QStringList& paths, const QString& folder, const platform::CancelToken& cancel) const;
    void commitNow(const QString& message, const QString& folder, const platform::CancelToken& cancel) const;
    QString operationNow(const QString& action, const QString& folder, const platform::CancelToken& cancel) const;
    void switchBranchNow(const QString& name, const QString& folder, bool create, const platform::CancelToken& cancel) const;
    void cloneNow(const QString& address, const QString& destination, const platform::CancelToken& cancel) const;

    // The environment entries every repository command adds.
    static QMap<QString, QString> environment();

    // How a command runs: `reading` switches off what the repository's
    // configuration would run (fsmonitor everywhere; hooks and the filter
    // drivers named in `filters` when reading).
    struct Mode {
        bool reading = false;
        QMap<QString, QString> filters;
    };
    // The configuration entries that empty every filter driver the
    // configuration of `folder`'s repository names, as GIT_CONFIG_* entries
    // (a driver's name may hold "=", which "-c" could not carry).
    QMap<QString, QString> filterOverrides(const QString& folder, const platform::CancelToken& cancel) const;

private:
    platform::CommandResult git(const QStringList& arguments, const QString& folder, bool check, const Mode& mode,
        const platform::CancelToken& cancel) const;

    Setup m_setup;
};

} // namespace tarnwick::git
