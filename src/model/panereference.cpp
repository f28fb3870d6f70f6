// The references of a pane's items for transfers.

#include "model/paneviewmodel.h"

#include "model/clipboardstaging.h"
#include "platform/serialexecutor.h"

namespace tarnwick::model {

std::optional<VirtualFileReference> PaneViewModel::reference(const shared::ListedItem& item) const
{
    const QUrl url = item.url();
    if (url.isLocalFile())
        return VirtualFileReference::local(item);
    const auto archive = archiveUrl();
    if (!archive || url.host() != m_id.toString(QUuid::WithoutBraces))
        return std::nullopt;
    QString path = url.path();
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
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
            member.path = listed.path;
            member.size = listed.size;
            member.directory = listed.directory;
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
    return platform::runDetached([reference = std::move(*found)] {
        ClipboardStaging::Filling folder;
        const QUrl copy = platform::await(reference.materialize(folder.url()));
        folder.finish();
        return copy;
    });
}

} // namespace tarnwick::model
