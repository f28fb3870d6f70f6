#pragma once
// The snapshot of a working tree that GitService::inspect returns, and the
// parser of git's machine-readable status. Values; any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace tarnwick::git {

// One entry of the working-tree status, identified by its path.
struct GitChange {
    // Relative to the repository root, as git printed it; for a rename or copy
    // the new path. Invalid UTF-8 shows as U+FFFD.
    QString path;
    QChar index; // first status column: the state in the index
    QChar worktree; // second column: the state in the working tree

    const QString& id() const { return path; }
    QString status() const { return QString(index) + worktree; }
    bool operator==(const GitChange&) const = default;
};

struct GitRepository {
    // Top-level folder of the working tree, exactly as git named it.
    QString root;
    // Short name of the current branch, or "Detached HEAD".
    QString branch;
    // Local branches in git's order.
    QStringList branches;
    std::vector<GitChange> changes;
    // `git remote -v` as git printed it, with passwords in addresses hidden.
    QString remotes;
    // The last 30 commits, or "No commits yet".
    QString log;
};

// The entries of `git status --porcelain=v1 -z` output. Pure.
std::vector<GitChange> parseStatus(const QByteArray& bytes);

// `text` with the password of every address "scheme://user:password@…"
// written as "***", so that a remote's credentials are never shown or logged.
QString maskedCredentials(const QString& text);

} // namespace tarnwick::git
