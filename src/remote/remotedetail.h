#pragma once
// What the provider's edits and transfers share; not for other callers.

#include "platform/cancel.h"
#include "platform/processservice.h"
#include "remote/remotelisting.h"
#include "remote/remoterecords.h"
#include "remote/remotesession.h"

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

// The sorted listings of several folders, spread over a few sessions when
// there are many.
std::vector<std::vector<RemoteItem>> listings(
    const RemoteProvider& provider, const QStringList& folders, const platform::CancelToken& cancel);

// Every entry below the remote folder `top`, level by level so that the
// folders of a depth are listed at once; folders that are not links are
// entered.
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
// Called with each local item readLocal has looked at, before it reads it
// further: tests change the item there.
extern void (*afterLocalLook)(const QString& local);

// Runs job(session, i) for i in 0 ... count - 1 over up to `sessions`
// sessions of the provider at once, each taking the next index; the first
// failure stops the others from taking more and is thrown once all ended.
void inSessions(const RemoteProvider& provider, std::size_t count, int sessions, const platform::CancelToken& cancel,
    const std::function<void(RemoteSession& session, std::size_t index)>& job);

// A local item sent to a new remote path whose name may differ from its
// own, and read back from there for a check: its folders made in order,
// its files over up to `sessions` sessions at once, its links last.
// Blocking; holds `provider` by reference.
class ItemSender {
public:
    // Reads the local tree whole.
    ItemSender(const RemoteProvider& provider, const QString& local, const QString& remote);

    bool isFolder() const { return !m_tree.folders.isEmpty(); }
    // To a path that is free. Making the item's own folder is the check
    // that the name is free: when the server refuses it, `foldersRefused`
    // runs before that failure is thrown.
    void send(int sessions, const platform::CancelToken& cancel,
        const std::function<void()>& foldersRefused = {}) const;
    // What arrived, copied into the new local path `copy`. Links are left
    // out.
    void fetchBack(const QString& copy, int sessions, const platform::CancelToken& cancel) const;

private:
    const RemoteProvider& m_provider;
    QString m_local;
    QString m_remote;
    LocalTree m_tree;
};

// A rename without a listing first, between the move test points: the
// caller knows the name is free. The server refuses a taken name itself.
void renameOnServer(const RemoteProvider& provider, const QString& from, const QString& to, const QString& folder,
    const platform::CancelToken& cancel);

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

// The old item into the recovery folder and the staged one to its name, one
// right after the other on one session.
void swapIntoPlace(const RemoteProvider& provider, const QString& folder, const QString& existing,
    const QString& displaced, const QString& staged, const QString& target, const platform::CancelToken& cancel);

// Over FTP: whether a path holds a control character, which curl takes in
// no URL; such a file is fetched under a plain name it takes for the
// transfer.
bool needsPlainName(const QString& path);

// Removes the entry `name` of `folder`, with everything below it for a
// folder, going on past what it can't remove: what an upload staged and
// never placed. Gone already is no failure.
void removeTree(
    const RemoteProvider& provider, const QString& folder, const QString& name, const platform::CancelToken& cancel);

} // namespace tarnwick::remote::detail
