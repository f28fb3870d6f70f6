#pragma once
// What the provider's edits and transfers share; not for other callers.

#include "platform/cancel.h"
#include "platform/processservice.h"
#include "remote/remotelisting.h"
#include "remote/remoterecords.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tarnwick::remote {
class RemoteProvider;
}

namespace tarnwick::remote::detail {

// The folder of a remote path as text: /a/b gives /a, /a gives "/", a path
// without a slash gives "".
QString remoteParent(const QString& path);

// Lists `folder` and throws StorageError::alreadyExists when `name` is
// listed (exact, case-sensitive).
void refuseListedName(
    const RemoteProvider& provider, const QString& folder, const QString& name, const platform::CancelToken& cancel);

// Settles the names of an sftp listing of `folder` (its items in the order
// sftp printed them) that its escapes leave open: each reading is looked up
// on the server in one more session. A name whose reading can't be found
// for certain throws CommandFailure unsafeNameMessage.
void settleSftpNames(const RemoteProvider& provider, const QString& folder, std::vector<RemoteItem>& items,
    const platform::CancelToken& cancel);

// One way to ask an FTP server for listings: MLSD first, unless the
// provider found its server lacks it (asked whether it has it while
// unknown), then LIST -a.
struct FtpListingAttempt {
    RemoteListing::Form form;
    // What asks for the form, before the URLs.
    QStringList arguments;
    // Statuses other than 0 that mean the server lacks MLSD.
    QList<int> accepted;

    // Whether the run listed; else the server lacks MLSD, now remembered.
    bool ran(const RemoteProvider& provider, const platform::CommandResult& result) const;
    // The listing was understood: an MLSD one tells the server has it.
    void understood(const RemoteProvider& provider) const;
};
std::vector<FtpListingAttempt> ftpListingAttempts(const RemoteProvider& provider);

// The sorted listings of several folders, as few tool runs as the tools
// allow (one sftp session, or one curl run, per thousands of folders).
std::vector<std::vector<RemoteItem>> listings(
    const RemoteProvider& provider, const QStringList& folders, const platform::CancelToken& cancel);

// Every entry below the remote folder `top`, level by level so that one tool
// run lists all folders of a depth; folders that are not links are entered.
// `relative` is the entry's path below `top` ("a", "a/b").
void walkRemoteTree(const RemoteProvider& provider, const QString& top,
    const std::function<void(const RemoteItem& item, const QString& remote, const QString& relative)>& visit,
    const platform::CancelToken& cancel);

// A local tree read whole before anything is sent, so that an entry we
// can't send stops the upload before it begins.
struct LocalTree {
    QStringList folders; // remote paths, parents first
    std::vector<std::pair<QString, QString>> files; // local, remote
    std::vector<std::pair<QString, QString>> links; // target, remote
};
// Adds the item at `local` to `tree`, as the remote path `remote`. Refuses
// entries of other kinds, and links over FTP.
void readLocal(const QString& local, const QString& remote, bool ftp, LocalTree& tree);

// A local item sent to a new remote path whose name may differ from its
// own, and read back from there for a check. Over SFTP a folder's top-level
// entries are dealt out to up to `sessions` sessions at once, each share
// going through sftp's own walk (no round trip per file for its name); over
// FTP as an upload goes. Blocking; holds `provider` by reference.
class ItemSender {
public:
    // Reads the local tree whole.
    ItemSender(const RemoteProvider& provider, const QString& local, const QString& remote);

    bool isFolder() const { return !m_tree.folders.isEmpty(); }
    // To a path that is free, or a folder the caller just made there. Over
    // FTP `foldersRefused` runs when the server refuses to make the folders
    // (the item's own folder first), before that failure is thrown.
    void send(int sessions, const platform::CancelToken& cancel,
        const std::function<void()>& foldersRefused = {}) const;
    // SFTP only: the batches send() runs at once, one per session.
    std::vector<QList<QByteArray>> sftpBatches(int sessions) const;
    // SFTP only: what arrived, copied into the new local path `copy`.
    // Links are left out: sftp names no link targets.
    void fetchBack(const QString& copy, int sessions, const platform::CancelToken& cancel) const;

private:
    // The top-level name of every entry below a sent folder.
    QStringList topNames() const;

    const RemoteProvider& m_provider;
    QString m_local;
    QString m_remote;
    LocalTree m_tree;
};

// A rename without a listing first, between the move test points: the
// caller knows the name is free. sftp refuses a taken name itself.
void renameOnServer(const RemoteProvider& provider, const QString& from, const QString& to, const QString& folder,
    const platform::CancelToken& cancel);

// Raw FTP commands sent before a listing of `folder` whose output is dropped.
void ftpQuoted(const RemoteProvider& provider, const QStringList& commands, const QString& folder,
    const platform::CancelToken& cancel);
// An sftp rename that never replaces an existing item.
QByteArray sftpRename(const QString& from, const QString& to);

// A digest of the listed entry `item` of `folder`, and of everything below
// it for a folder: what an item in a recovery folder is checked against.
QString recordedState(
    const RemoteProvider& provider, const QString& folder, const RemoteItem& item, const platform::CancelToken& cancel);
// The same for the item at `path`; StorageError::changedItem when it is not
// listed.
QString recordedState(const RemoteProvider& provider, const QString& path, const platform::CancelToken& cancel);

// Makes the recovery folder of `folder` when the listing lacks it (refused
// when a file has its name, or when the server lists another owner for it
// than for a folder this account makes) and gives a fresh path in it for
// `name`.
QString recoveryPathIn(const RemoteProvider& provider, const QString& folder, const std::vector<RemoteItem>& listed,
    const QString& name, const platform::CancelToken& cancel);
// A fresh "<UUID>-<name>" path in the recovery folder of `folder`, the name
// cut short where the whole would pass 255 bytes.
QString recoveryEntry(const QString& folder, const QString& name);

// The old item into the recovery folder and the staged one to its name, in
// one tool run.
void swapIntoPlace(const RemoteProvider& provider, const QString& folder, const QString& existing,
    const QString& displaced, const QString& staged, const QString& target, const platform::CancelToken& cancel);

// Over FTP: whether a path holds a control character, which curl takes in
// no URL; such a file is fetched with fetchUnderPlainName.
bool needsPlainName(const QString& path);
// Fetches the file at `remote` (whose folder's path holds no control
// character) to `local` under a hidden plain name that it takes on the
// server for the run and gives back in the same run.
void fetchUnderPlainName(
    const RemoteProvider& provider, const QString& remote, const QString& local, const platform::CancelToken& cancel);

// Removes the entry `name` of `folder`, with everything below it for a
// folder, in one tool run that goes on past what it can't remove: what an
// upload staged and never placed. Gone already is no failure.
void removeTree(
    const RemoteProvider& provider, const QString& folder, const QString& name, const platform::CancelToken& cancel);

} // namespace tarnwick::remote::detail
