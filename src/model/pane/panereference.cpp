// The references of a pane's items for transfers.

#include "model/pane/paneviewmodel.h"

#include "model/transfer/clipboardstaging.h"
#include "model/remote/networkbrowsersession.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "remote/remoteprovider.h"

namespace tarnwick::model {

// An item becomes a local, archive or server reference according to its URL. Nothing comes back
// when the item belongs to another pane or, on a server, cannot be matched to an entry.
std::optional<VirtualFileReference> PaneViewModel::reference(const shared::ListedItem& item) const
{
    const QUrl url = item.url();
    if (url.isLocalFile())
        return VirtualFileReference::local(item);
    // virtualUrl puts the pane's own id in the host, so a virtual item of another pane is refused
    // here instead of being looked up in this pane's sessions.
    if (url.host() != m_id.toString(QUuid::WithoutBraces))
        return std::nullopt;
    const auto archive = archiveUrl();
    if (!archive)
        return remoteReference(item);
    QString path = url.path();
    // Member paths have no leading slash, URL paths do: "/docs/a.txt" has to become "docs/a.txt"
    // before the two can match.
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    // Built from what the item shows, for a folder that only deeper members imply and that
    // therefore has no member of its own to find below.
    archive::ArchiveMember member;
    member.path = item.isDirectory() ? path + QLatin1Char('/') : path;
    member.size = item.size();
    member.directory = item.isDirectory();
    member.link = item.isSymbolicLink();
    member.modified = item.modified().value_or(archive::ArchiveMember::distantPast());
    for (const ArchiveMember& listed : m_archiveSession->entries()) {
        QString trimmed = listed.path;
        while (trimmed.endsWith(QLatin1Char('/')))
            trimmed.chop(1);
        if (trimmed == path) {
            // The listed member with its flags and permissions.
            member = listed;
            break;
        }
    }
    return VirtualFileReference{item, VirtualFileReference::Archive{*archive, m_archiveSession->password(), member}, {}};
}

// Only archive members are staged. The reference is moved into the detached job, which therefore
// never reads the pane and may outlast it.
std::optional<QFuture<QUrl>> PaneViewModel::stagedCopy(const shared::ListedItem& item) const
{
    auto found = reference(item);
    if (!found || !found->archive())
        return std::nullopt;
    return platform::runDetached([reference = std::move(*found)] {
        ClipboardStaging::Filling folder;
        const QUrl copy = platform::await(reference.materialize(folder.url()));
        // Marked finished only after the awaited copy has arrived, so a folder still filling is
        // not taken for a complete one.
        folder.finish();
        return copy;
    });
}

// Needs a server location with a provider, and an item whose URL path agrees with its folder and
// name.
std::optional<VirtualFileReference> PaneViewModel::remoteReference(const shared::ListedItem& item) const
{
    const NetworkBrowserSession& session = *m_networkSession;
    if (!isVirtual() || !session.provider())
        return std::nullopt;
    const QString path = platform::Paths::urlPath(item.url());
    QString folder = platform::Paths::parentOf(path);
    if (folder.isEmpty() || folder == u".")
        folder = QStringLiteral("/");
    // A name the server's path rules refuse has no path of its own to name.
    try {
        if (remote::RemoteProvider::child(folder, item.name()) != path)
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    RemoteItem entry;
    entry.name = item.name();
    entry.directory = item.isDirectory();
    entry.size = item.size();
    // The folder shown gives the entry as listed, with all its facts; an
    // item of another folder (the columns layout) carries what it shows.
    QString shown = session.path();
    // Trailing slashes go so that "/srv/" equals the parent "/srv"; the size check keeps the root
    // "/" from becoming empty.
    while (shown.size() > 1 && shown.endsWith(QLatin1Char('/')))
        shown.chop(1);
    if (folder == shown) {
        const auto& items = session.items();
        const auto listed = std::find_if(
            items.begin(), items.end(), [&](const RemoteItem& candidate) { return candidate.name == entry.name; });
        // An item that has left the listing since it was shown gets no reference, rather than one
        // with outdated facts.
        if (listed == items.end())
            return std::nullopt;
        entry = *listed;
    }
    return VirtualFileReference{
        item, VirtualFileReference::Remote{session.provider(), session.connection(), folder, entry}, {}};
}

} // namespace tarnwick::model
