// The references of a pane's items for transfers.

#include "model/paneviewmodel.h"

#include "model/clipboardstaging.h"
#include "model/networkbrowsersession.h"
#include "platform/serialexecutor.h"

namespace tarnwick::model {

// Turns a listed item into a reference that a transfer can read from, chosen by its URL: a local
// file, an entry of the network folder shown, or a member of the open archive. A URL that is not
// local must carry this pane's id as its host, so an item of another pane gives nullopt.
// stagedCopy() builds on that reference, but only for archive members, and copies the content out
// in a detached task.
std::optional<VirtualFileReference> PaneViewModel::reference(const shared::ListedItem& item) const
{
    const QUrl url = item.url();
    if (url.isLocalFile())
        return VirtualFileReference::local(item);
    if (url.host() != m_id.toString(QUuid::WithoutBraces))
        return std::nullopt;
    const auto archive = archiveUrl();
    if (!archive) {
        const NetworkBrowserSession& session = *m_networkSession;
        if (!isVirtual() || !session.provider())
            return std::nullopt;
        // Only what the folder shown lists: its entry carries the facts
        // the listing gave.
        const QString path = url.path();
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // For "/a.txt" the slash is at 0, and the minimum of 1 keeps "/" as the folder;
        // "/docs/a.txt" gives "/docs".
        QString folder = path.left(std::max<qsizetype>(slash, 1));
        QString shown = session.path();
        while (shown.size() > 1 && shown.endsWith(QLatin1Char('/')))
            shown.chop(1);
        if (folder != shown)
            return std::nullopt;
        const QString name = path.mid(slash + 1);
        for (const RemoteItem& entry : session.items())
            if (entry.name == name)
                return VirtualFileReference{
                    item, VirtualFileReference::Remote{session.provider(), session.connection(), shown, entry}, {}};
        return std::nullopt;
    }
    QString path = url.path();
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    archive::ArchiveMember member;
    // This member, built from the item alone, is what the reference carries when no listed entry
    // has the same path. A folder "docs" becomes "docs/", while the comparison below trims slashes
    // so that both spellings match.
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

std::optional<QFuture<QUrl>> PaneViewModel::stagedCopy(const shared::ListedItem& item) const
{
    auto found = reference(item);
    if (!found || !found->archive())
        return std::nullopt;
    // The reference is moved into the task, which therefore uses nothing of the pane while it
    // runs. finish() comes only after the copy has been awaited.
    return platform::runDetached([reference = std::move(*found)] {
        ClipboardStaging::Filling folder;
        const QUrl copy = platform::await(reference.materialize(folder.url()));
        folder.finish();
        return copy;
    });
}

} // namespace tarnwick::model
