/*
 * Carries out the two operations of a transfer on one item by branching on what its origin holds:
 * an archive member, a server entry or, once both tests have failed, a local file. Archive work
 * and local copies run detached, server work is started through the entry's provider, and a local
 * removal goes through the storage service as an undo step. The jobs capture copies of the
 * origin's data, so the reference itself may be gone before they run. An item that can't be found
 * or has changed fails the returned future.
 */
#include "model/properties/virtualfilereference.h"

#include "archive/archiveservice.h"
#include "model/remote/networkbrowser.h"
#include "platform/paths.h"
#include "storage/cancellablecopy.h"
#include "storage/storageservice.h"

#include "platform/serialexecutor.h"

#include <memory>

namespace tarnwick::model {

namespace {

// Strips every slash at both ends, so "/a/b/" becomes "a/b" and a text of slashes alone becomes
// empty. materialize puts exactly one slash of its own in front of the result.
QString trimmedSlashes(QString path)
{
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

VirtualFileReference VirtualFileReference::local(const shared::ListedItem& item)
{
    const QUrl url = item.url();
    // The identity is read here and again in remove, which compares the two moments.
    return {item, Local{url}, storage::FileIdentity::of(url)};
}

QFuture<QUrl> VirtualFileReference::materialize(const QUrl& folder, platform::CancelToken cancel) const
{
    if (const Archive* entry = archive()) {
        // Each extraction runs on its own, so that references never wait
        // for each other.
        return platform::runDetached([entry = *entry, folder, cancel] {
            const storage::OperationReport report = archive::Archives::extract(platform::Paths::localPath(entry.archive),
                platform::Paths::localPath(folder), {entry.member.path}, entry.password, cancel);
            // front() below needs at least one completed entry, so an empty report is turned into
            // a failed future.
            if (report.completed.empty())
                throw archive::ArchiveFailure(QStringLiteral("No archive entry was extracted."));
            // The first completed URL is the extraction folder: with /tmp/x and the member
            // "docs/a/" the result is /tmp/x/docs/a.
            return platform::Paths::fileUrl(platform::Paths::localPath(report.completed.front()) + QLatin1Char('/')
                + trimmedSlashes(entry.member.path));
        });
    }
    if (const Remote* entry = remoteOrigin()) {
        return entry->provider->start([entry = *entry, folder, cancel](const remote::RemoteProvider& provider) {
            // Listed afresh, so that the current size and kind are fetched.
            const auto listed = provider.listBlocking(entry.folder, cancel);
            // Only the name is matched; the download then gets the fresh record, not the one
            // stored in the reference.
            const auto found = std::find_if(listed.begin(), listed.end(),
                [&](const remote::RemoteItem& item) { return item.name == entry.entry.name; });
            if (found == listed.end())
                throw storage::StorageError::changedItem(entry.entry.name);
            return platform::Paths::fileUrl(
                provider.download(*found, entry.folder, platform::Paths::localPath(folder), cancel).path);
        });
    }
    // The other two origins have returned by now, so this std::get can't throw.
    const QUrl source = std::get<Local>(origin).url;
    const QUrl target
        = platform::Paths::fileUrl(platform::Paths::localPath(folder) + QLatin1Char('/') + item.name());
    return platform::runDetached([source, target, cancel] {
        storage::CancellableCopy::copy(source, target, cancel);
        return target;
    });
}

QFuture<storage::OperationReport> VirtualFileReference::remove(storage::StorageService& storage) const
{
    if (const Archive* entry = archive())
        return removeMembers(entry->archive, entry->password, {entry->member.path}, storage);
    if (const Remote* entry = remoteOrigin()) {
        // The undo step carries this token along with what the provider's trash call returned.
        const QUuid token = registerRemoteUndo(entry->provider);
        return entry->provider->start([entry = *entry, url = item.url(), token](const remote::RemoteProvider& provider) {
            storage::OperationReport report;
            report.undo.push_back(storage::UndoStep::remote(token, provider.trash(entry.entry, entry.folder).undo));
            report.completed.push_back(url);
            return report;
        });
    }
    const QUrl url = std::get<Local>(origin).url;
    const auto current = storage::FileIdentity::of(url);
    // Two known identities are compared with matches(). If either is missing, the optionals are
    // equal only when both are empty, so an item that appeared or vanished since counts as
    // changed.
    const bool same = current && localIdentity ? localIdentity->matches(*current) : current == localIdentity;
    if (!same)
        return QtFuture::makeExceptionalFuture<storage::OperationReport>(
            std::make_exception_ptr(storage::StorageError::changedItem(item.name())));
    // The Trash move runs as an undo step itself, so its inverse is what puts the file back and
    // becomes this report's undo.
    return storage.undo({storage::UndoStep::trash(url, current)}).then([](const storage::OperationReport& trashed) {
        storage::OperationReport report;
        report.completed = trashed.completed;
        report.undo = trashed.inverse;
        report.errors = trashed.errors;
        report.renamedCount = trashed.renamedCount;
        return report;
    });
}

QFuture<storage::OperationReport> VirtualFileReference::removeMembers(
    const QUrl& archive, const QString& password, QSet<QString> paths, storage::StorageService& storage)
{
    // The storage service is captured by reference and must outlive the job; the other values are
    // copied or moved in.
    return platform::runDetached([archive, password, paths = std::move(paths), &storage] {
        return archive::Archives::edit(
            platform::Paths::localPath(archive), {archive::ArchiveEdit::Remove{paths}}, password, storage);
    });
}

} // namespace tarnwick::model
