// The edits of a remote folder: one call on a session each (FTP's raw
// commands name absolute paths, as its URLs do).

#include "remote/remoteprovider.h"

#include "platform/testhooks.h"
#include "remote/remotedetail.h"
#include "shared/storageerror.h"

namespace tarnwick::remote {

using platform::CancelToken;

namespace detail {

QString remoteParent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    // A child of the root needs its own case: left(0) would give an empty text, which move takes
    // for a path without a slash.
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

void refuseListedName(
    const RemoteProvider& provider, const QString& folder, const QString& name, const CancelToken& cancel)
{
    // An entry of any kind counts, so a link or a folder with that name refuses it as well.
    for (const RemoteItem& item : provider.listBlocking(folder, cancel))
        if (item.name == name)
            throw shared::StorageError::alreadyExists(name);
}

} // namespace detail

void RemoteProvider::mkdir(const QString& name, const QString& folder, const CancelToken& cancel) const
{
    session(cancel)->makeFolder(child(folder, name));
}

void RemoteProvider::rename(
    const RemoteItem& item, const QString& newName, const QString& folder, const CancelToken& cancel) const
{
    const QString from = child(folder, item.name);
    const QString to = child(folder, newName);
    // The item's own entry is in this listing too, so a rename to the name it already has is
    // refused.
    detail::refuseListedName(*this, folder, newName, cancel);
    session(cancel)->rename(from, to);
}

void RemoteProvider::setPermissions(quint16 mode, const QString& path, const CancelToken& cancel) const
{
    // Only the nine rwx bits pass: 01000 (sticky) and above is refused before a session is taken.
    if (mode > 0777)
        throw shared::StorageError::invalidName();
    validatePath(path);
    session(cancel)->setPermissions(path, mode);
}

void RemoteProvider::remove(const RemoteItem& item, const QString& folder, const CancelToken& cancel) const
{
    const QString path = child(folder, item.name);
    const auto lease = session(cancel);
    // An entry that unixItem read from an "l" line has `directory` false, so a link goes through
    // removeFile.
    if (item.directory)
        lease->removeFolder(path);
    else
        lease->removeFile(path);
}

void RemoteProvider::move(const QString& from, const QString& to, const CancelToken& cancel) const
{
    validatePath(from);
    validatePath(to);
    QString parent = detail::remoteParent(to);
    if (parent.isEmpty())
        parent = QStringLiteral("/");
    // For "/a/b" this looks for "b" in "/a". Without a slash lastIndexOf gives -1, so mid(0) takes
    // the whole path as the name, looked for in "/".
    detail::refuseListedName(*this, parent, to.mid(to.lastIndexOf(QLatin1Char('/')) + 1), cancel);
    detail::renameOnServer(*this, from, to, parent, cancel);
}

void detail::renameOnServer(
    const RemoteProvider& provider, const QString& from, const QString& to, const QString& folder, const CancelToken& cancel)
{
    Q_UNUSED(folder);
    // The session is in hand before the first test point, so nothing but the rename itself lies
    // between the two points.
    auto lease = provider.session(cancel);
    platform::TestHooks::reach("remote.move");
    lease->rename(from, to);
    platform::TestHooks::reach("remote.moved");
}

} // namespace tarnwick::remote
