// Copy, cut and paste, and files arriving in a pane.

#include "model/window/mainpageviewmodel.h"

#include "model/transfer/clipboardstaging.h"
#include "model/remote/networkbrowsersession.h"
#include "model/pane/paneviewmodel.h"
#include "model/window/taskfuture.h"
#include "model/transfer/transferclipboard.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "shared/nativelocalization.h"
#include "storage/processservice.h"
#include "storage/storageservice.h"

#include <QCoroFuture>

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::model {

namespace {

using storage::OperationReport;

// What a receive acts on, as the pane was when the transfer was queued.
struct ReceiveSnapshot {
    // Shared ownership keeps the pane alive while the job waits and runs, even if its tab is
    // closed.
    std::shared_ptr<PaneViewModel> pane;
    // The folder the storage service writes to; without it a local receive fails. When set,
    // transferDestination holds the same URL. Otherwise that field may hold a column folder or a
    // virtual URL, which is what the location checks and the virtual paste work with.
    std::optional<QUrl> localDestination;
    std::optional<QUrl> transferDestination;
    bool isVirtual = false;
    std::optional<QUrl> archiveUrl;
    // The server session's live connection; a receive runs only through
    // this very one.
    std::shared_ptr<remote::RemoteProvider> provider;
    remote::RemoteConnection connection;
    // A copy of the pane's callback, so setting another one on the pane later does not affect a
    // queued transfer.
    decltype(PaneViewModel::virtualPaste) paste;
};

QString line(const std::exception& error)
{
    return shared::NativeLocalization::text(platform::describe(error));
}

// Makes paths comparable whatever slashes surround them: "/a/b/" and "a/b" both give "a/b", and a
// root gives an empty string.
QString trimmedPath(const QString& path)
{
    QString trimmed = path;
    while (trimmed.startsWith(QLatin1Char('/')))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed;
}

// Device and inode together name a file whatever path leads to it. No value means the status could
// not be read, so callers must test for that before comparing two results.
std::optional<std::pair<std::uint64_t, std::uint64_t>> identityOf(const QString& path, platform::FollowLinks follow)
{
    const auto status = platform::tryFileStatus(path, follow);
    if (!status)
        return std::nullopt;
    return std::pair(status->device, status->inode);
}

// Whether the server entry comes from the server account the pane shows.
bool fromReceivingServer(const VirtualFileReference::Remote& origin, const ReceiveSnapshot& snapshot)
{
    const remote::RemoteConnection& a = origin.connection;
    const remote::RemoteConnection& b = snapshot.connection;
    // An archive pane is virtual too, so it is ruled out explicitly before the account fields are
    // compared.
    return snapshot.isVirtual && !snapshot.archiveUrl && a.kind == b.kind && a.host == b.host && a.port == b.port
        && a.username == b.username;
}

// Whether the item would arrive in the folder that already holds it: it is
// left where it is rather than duplicated and then removed.
bool arrivesWhereItIs(const VirtualFileReference& reference, const ReceiveSnapshot& snapshot)
{
    const auto& destination = snapshot.transferDestination;
    if (!destination)
        return false;
    if (const auto* entry = reference.remoteOrigin())
        return fromReceivingServer(*entry, snapshot)
            && trimmedPath(entry->folder) == trimmedPath(platform::Paths::urlPath(*destination));
    if (const auto* local = reference.localOrigin()) {
        if (snapshot.isVirtual || !destination->isLocalFile())
            return false;
        const QString path = platform::Paths::trimmed(platform::Paths::localPath(local->url));
        const auto parent = identityOf(platform::Paths::parentOf(path), platform::FollowLinks::yes);
        // The test of parent comes first because two unreadable folders would both have no value
        // and compare equal. Links are followed on both sides, so a destination reached through a
        // link still matches the real parent folder.
        return parent && parent == identityOf(platform::Paths::localPath(*destination), platform::FollowLinks::yes);
    }
    const auto* member = reference.archive();
    // A pane that shows no archive has no archiveUrl, which differs from every URL, so this also
    // turns away local and server destinations.
    if (!member || snapshot.archiveUrl != member->archive)
        return false;
    const QString path = trimmedPath(member->member.path);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // The member's folder is the part before its last slash: "docs/a.txt" gives "docs". A member
    // without a slash lies at the archive's root and gives an empty string, which equals a trimmed
    // root destination.
    return (slash < 0 ? QString() : path.left(slash)) == trimmedPath(destination->path());
}

// A folder may not arrive in itself or below itself. Local folders are
// compared by identity along the destination's real ancestors, so that a
// destination reached through a link into the folder is caught.
void checkNotInsideItself(const VirtualFileReference& reference, const ReceiveSnapshot& snapshot)
{
    const auto& destination = snapshot.transferDestination;
    if (!destination || !reference.item.isDirectory())
        return;
    if (const auto* entry = reference.remoteOrigin()) {
        if (!fromReceivingServer(*entry, snapshot))
            return;
        const QString item = trimmedPath(platform::Paths::urlPath(reference.item.url()));
        const QString target = trimmedPath(platform::Paths::urlPath(*destination));
        // The added slash keeps the match to whole path components: with item "a/b", the target
        // "a/b/c" is refused while "a/bc" is allowed.
        if (target == item || target.startsWith(item + QLatin1Char('/')))
            throw storage::StorageError::recursiveDestination();
        return;
    }
    if (const auto* local = reference.localOrigin()) {
        if (snapshot.isVirtual || !destination->isLocalFile())
            return;
        // Links are not followed here: a link that is moved counts as itself, not as the folder it
        // points to.
        const auto source = identityOf(platform::Paths::localPath(local->url), platform::FollowLinks::no);
        QString folder = platform::Paths::canonical(platform::Paths::localPath(*destination));
        if (!source || folder.isEmpty())
            return;
        // Climbs from the real destination to the root, comparing before the end test so that "/"
        // is compared as well. The canonical path matters: climbing a path that still held links
        // would miss the folders they lead into.
        for (;;) {
            if (identityOf(folder, platform::FollowLinks::no) == source)
                throw storage::StorageError::recursiveDestination();
            if (folder == QLatin1String("/"))
                return;
            folder = platform::Paths::parentOf(folder);
        }
    }
    const auto* member = reference.archive();
    if (!member || snapshot.archiveUrl != member->archive)
        return;
    const QString item = trimmedPath(member->member.path);
    const QString target = trimmedPath(destination->path());
    if (target == item || target.startsWith(item + QLatin1Char('/')))
        throw storage::StorageError::recursiveDestination();
}

// What arrived is on disk before any source goes.
QFuture<void> syncFileSystem(const QUrl& folder)
{
    return platform::runDetached([path = platform::Paths::localPath(folder)] {
        // The descriptor only tells syncfs which file system to flush; O_DIRECTORY makes the open
        // fail if the path is not a folder.
        const int fd = ::open(platform::Paths::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            platform::SystemError::throwErrno(path);
        const int result = ::syncfs(fd);
        // Kept before close, which may overwrite errno.
        const int code = errno;
        ::close(fd);
        if (result != 0)
            throw platform::SystemError(code, path);
    });
}

// Carries out one queued transfer. It settles which receipt governs the sources, drops items that
// are already in place, copies, checks the copies and only then removes the sources. All but the
// storage service is taken by value, because the coroutine outlives the call that starts it and
// references to the caller's objects could dangle after an await.
QCoro::Task<OperationReport> receive(storage::StorageService& storage, ReceiveSnapshot snapshot,
    std::vector<QUrl> files, std::shared_ptr<TransferCutReceipt> cut, bool moveSources, platform::CancelToken cancel)
{
    // The job may have waited in the queue while the pane moved on to another archive or
    // connection, and the saved callback would then act on the wrong place. Local destinations
    // need no such check, as their folder is fixed in the snapshot.
    if (snapshot.isVirtual
        && (!snapshot.pane->isVirtual() || snapshot.pane->archiveUrl() != snapshot.archiveUrl
            || snapshot.pane->networkSession().provider() != snapshot.provider))
        throw storage::CommandFailure(QStringLiteral("The destination connection changed. Paste the files again."));

    bool ownReceipt = false;
    if (moveSources && !cut) {
        // A move between local folders without a receipt goes to the storage service whole, so no
        // fingerprints are taken.
        if (!snapshot.isVirtual && snapshot.localDestination)
            co_return co_await storage.perform(storage::FileOperation::move, files, *snapshot.localDestination,
                storage::ConflictPolicy::keepBoth, {}, cancel);
        // The files themselves are the sources: they go once their copies
        // arrived whole. Their fingerprints are read once here; the upload's
        // check and the check before removal reuse them while the files
        // keep their stamps.
        std::vector<VirtualFileReference> references;
        std::vector<QByteArray> fingerprints;
        std::vector<QByteArray> stamps;
        for (const QUrl& file : files) {
            references.push_back(VirtualFileReference::local(shared::ListedItem::fromUrl(file)));
            auto taken = co_await fingerprintTaken(file, cancel);
            fingerprints.push_back(std::move(taken.digest));
            stamps.push_back(std::move(taken.stamp));
        }
        cut = std::make_shared<TransferCutReceipt>(std::move(references), std::move(fingerprints), std::move(stamps));
        // Marks a receipt made here from the files themselves, as opposed to one from the
        // clipboard. It decides below which payload checks are needed.
        ownReceipt = true;
    }

    if (cut) {
        const auto& references = cut->references();
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < references.size(); ++i) {
            // This test comes before the one for recursion, so an item that stays where it is does
            // not raise an error. A recursive item throws here, before anything has been copied.
            if (arrivesWhereItIs(references[i], snapshot))
                continue;
            checkNotInsideItself(references[i], snapshot);
            kept.push_back(i);
        }
        // Positions in the receipt stand for positions in files only while both lists are equally
        // long. With files a, b, c and b already in place, kept is 0 and 2, files becomes a and c,
        // and the receipt is narrowed to the same two so that b is not removed as a source.
        if (kept.size() != references.size() && files.size() == references.size()) {
            std::vector<QUrl> keptFiles;
            for (std::size_t i : kept)
                keptFiles.push_back(files[i]);
            files = std::move(keptFiles);
            cut = cut->subset(kept);
            // Everything is already in place, so the job ends with an empty report and no source
            // is touched.
            if (files.empty())
                co_return OperationReport();
        }
        // A receipt made above has just read these very files, so only one from the clipboard has
        // its payload checked before copying.
        if (!ownReceipt)
            co_await cut->validatePayload(files);
    }

    OperationReport report;
    if (snapshot.isVirtual) {
        if (!snapshot.paste)
            throw storage::CommandFailure(QStringLiteral("This location is not ready for transfers."));
        PasteCheck check{bool(cut), {}};
        // Hands over the fingerprints already taken, in the order of files; the receipt was
        // narrowed along with the list, so the positions still agree.
        if (ownReceipt)
            for (std::size_t i = 0; i < files.size(); ++i)
                check.known.push_back(cut->taken(i));
        report = co_await snapshot.paste(files, snapshot.transferDestination, check);
    } else {
        if (!snapshot.localDestination)
            throw storage::StorageError::notDirectory();
        // With a receipt the files are copied: the receipt removes the
        // sources once the copies are checked.
        report = co_await storage.perform(
            storage::FileOperation::copy, files, *snapshot.localDestination, storage::ConflictPolicy::keepBoth, {}, cancel);
    }
    // Sources go only after a complete and error-free copy. If two of three files completed, all
    // three sources stay and the report is returned as it is.
    if (!cut || !report.errors.isEmpty() || report.completed.size() != files.size())
        co_return report;

    try {
        if (!snapshot.isVirtual) {
            // Flushed before the check and the removal, so that a crash after the sources are gone
            // does not find their copies unwritten.
            co_await syncFileSystem(*snapshot.localDestination);
            co_await cut->validatePayload(report.completed);
        } else if (!ownReceipt) {
            co_await cut->validatePayload(files);
        }
    } catch (const std::exception& error) {
        // The copies have been made by now, so the failure joins the report instead of being
        // thrown. Their undo steps survive that way, and the sources stay.
        report.errors.append(line(error));
        co_return report;
    }
    // The point where the sources are removed; each earlier return or exception leaves this call
    // out.
    const OperationReport removal = co_await cut->consume(storage);
    std::vector<storage::UndoStep> steps = report.undo;
    steps.insert(steps.end(), removal.undo.begin(), removal.undo.end());
    report.undo.clear();
    // Copying and removal become one compound step, copy steps first, so a single undo covers the
    // whole move. With no steps at all no entry is added, as an empty compound would undo nothing.
    if (!steps.empty())
        report.undo.push_back(storage::UndoStep::compound(std::move(steps)));
    report.errors.append(removal.errors);
    co_return report;
}

std::vector<QUrl> urlsOf(const PaneViewModel::ItemList& items)
{
    std::vector<QUrl> urls;
    for (const auto& item : items)
        urls.push_back(item.url());
    return urls;
}

} // namespace

// A text field gets the command first. A local selection is then written to the pasteboard at
// once, while a virtual one has to be prepared in a queued job.
void MainPageViewModel::copy(bool cut)
{
    if (handOverToTextField(cut ? TextEditing::Action::cut : TextEditing::Action::copy))
        return;
    auto pane = activePaneShared();
    const auto& pasteboard = m_env.services.pasteboard;
    if (!pasteboard)
        return;
    if (!pane->isVirtual()) {
        const auto urls = urlsOf(pane->selectedItems());
        if (urls.empty())
            return;
        pasteboard->writeUrls(urls, cut);
        setStatusMessage(QString::number(urls.size()) + QStringLiteral(" item(s) ready to ")
            + (cut ? QStringLiteral("move") : QStringLiteral("copy")));
        return;
    }
    std::vector<VirtualFileReference> references;
    // Items for which the pane gives no reference are left out, and nothing is queued if none
    // remain.
    for (const auto& item : pane->selectedItems())
        if (auto reference = pane->reference(item))
            references.push_back(std::move(*reference));
    if (references.empty())
        return;
    queueJob(cut ? QStringLiteral("Preparing move") : QStringLiteral("Preparing copy"), false,
        [references, cut, pasteboard](const platform::CancelToken& cancel) {
            return futureOf(TransferClipboard::prepare(references, cut, pasteboard, cancel));
        });
}

// A given destination skips the text field, as the paste is then meant for a folder. Local panes
// without a receipt take the direct route through perform; a virtual pane or a receipt needs the
// checks of receive.
void MainPageViewModel::paste(bool forceMove, const std::optional<QUrl>& destination)
{
    if (!destination && handOverToTextField(TextEditing::Action::paste))
        return;
    const auto& pasteboard = m_env.services.pasteboard;
    if (!pasteboard)
        return;
    const auto urls = pasteboard->fileUrls();
    if (urls.empty())
        return;
    auto pane = activePaneShared();
    auto receipt = TransferClipboard::currentReceipt(pasteboard);
    // Items another window or program cut move with the first paste only.
    const bool cut = !receipt && TransferClipboard::holdsUnpastedCut(pasteboard);
    if (!pane->isVirtual() && !receipt) {
        const auto folder = destination ? destination : pane->operationDirectory();
        // Returns before the cut is marked as pasted, so a paste that has nowhere to go does not
        // use it up.
        if (!folder)
            return;
        // Marked before the transfer starts, so a second paste copies even while the first is
        // still running.
        if (cut)
            TransferClipboard::markCutPasted(pasteboard);
        perform(forceMove || cut ? storage::FileOperation::move : storage::FileOperation::copy, urls, folder);
        return;
    }
    if (cut)
        TransferClipboard::markCutPasted(pasteboard);
    receiveFiles(urls, pane, destination, std::move(receipt), forceMove || cut);
}

// Records the destination now, not when the job runs, so that browsing on in the pane does not
// redirect the files.
void MainPageViewModel::receiveFiles(std::vector<QUrl> files, std::shared_ptr<PaneViewModel> pane,
    std::optional<QUrl> destination, std::shared_ptr<TransferCutReceipt> cut, bool moveSources)
{
    ReceiveSnapshot snapshot;
    snapshot.pane = pane;
    snapshot.localDestination = destination ? destination : pane->operationDirectory();
    // Without an operation directory the column's folder stands in, but localDestination stays
    // empty.
    snapshot.transferDestination = snapshot.localDestination ? snapshot.localDestination : pane->columnDirectory();
    snapshot.isVirtual = pane->isVirtual();
    snapshot.archiveUrl = pane->archiveUrl();
    snapshot.provider = pane->networkSession().provider();
    snapshot.connection = pane->networkSession().connection();
    snapshot.paste = pane->virtualPaste;
    // Last resort for a virtual pane: a URL built from the folder it shows, which is the prefix
    // within an archive or the path on a server.
    if (!snapshot.transferDestination && snapshot.isVirtual)
        snapshot.transferDestination = pane->virtualUrl(
            snapshot.archiveUrl ? pane->archiveSession().prefix() : pane->networkSession().path());
    const QString title = cut || moveSources ? QStringLiteral("Moving files") : QStringLiteral("Copying files");
    // The storage service is captured by reference and must outlive the queued job; the rest is
    // held by value or shared ownership.
    queueJob(title, true,
        [&storage = *m_env.storage, snapshot, files = std::move(files), cut, moveSources](
            const platform::CancelToken& cancel) {
            return futureOf(receive(storage, snapshot, files, cut, moveSources, cancel));
        });
}

} // namespace tarnwick::model
