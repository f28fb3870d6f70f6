// Tool sheets, Terminal, the preview and opening the selection.

#include "model/window/mainpageviewmodel.h"

#include "model/cloud/clouddownloadrequest.h"
#include "model/pane/paneviewmodel.h"
#include "model/tools/shelfstore.h"
#include "shared/visiblename.h"
#include "platform/paths.h"

#include <QDir>

namespace tarnwick::model {

// Only cloud files are taken: folders in the selection are skipped, and a selection without a
// cloud file queues nothing.
void MainPageViewModel::downloadCloudSelection()
{
    std::vector<QUrl> urls;
    for (const auto& item : activePane().selectedItems())
        if (item.cloud().isCloud() && !item.isDirectory())
            urls.push_back(item.url());
    if (!urls.empty())
        CloudDownloadRequest::queue(*this, std::move(urls));
}

// Routes a tool by pane and kind. Virtual panes are dealt with first, then the network and archive
// kinds, which open a tab instead of a sheet. Whatever is left becomes a sheet through setTool.
void MainPageViewModel::present(ToolKind kind)
{
    auto& pane = activePane();
    ToolRequest request;
    request.id = QUuid::createUuid();
    request.kind = kind;
    for (const auto& item : pane.selectedItems())
        request.urls.push_back(item.url());
    const QUrl home = platform::Paths::fileUrl(QDir::homePath());

    if (pane.isVirtual()) {
        if (kind == ToolKind::attributes) {
            alert(QStringLiteral("Extended attributes"),
                QStringLiteral("This archive or server protocol does not expose macOS extended attributes. Extract "
                               "or download the item to manage attributes on its local copy."));
            return;
        }
        // These three kinds share one sheet in a virtual pane and differ only in the page it
        // starts on: hashes, for example, becomes virtualProperties opened at "Hashes". The other
        // kinds fall through to the code below.
        if (kind == ToolKind::properties || kind == ToolKind::hashes || kind == ToolKind::permissions) {
            request.kind = ToolKind::virtualProperties;
            request.directory = home;
            request.initialPage = kind == ToolKind::properties ? QStringLiteral("General")
                : kind == ToolKind::hashes                     ? QStringLiteral("Hashes")
                                                               : QStringLiteral("Security");
            setTool(request);
            return;
        }
    }
    if (kind == ToolKind::network) {
        newTab(std::nullopt, true);
        // The active pane is asked for again after newTab, because the reference taken at the top
        // was bound before the tab was added.
        activePane().openVirtual(shared::VirtualLocation::network(std::nullopt, QStringLiteral("/")));
        saveSession();
        return;
    }
    // Only the first selected item is opened as an archive. With nothing selected the kind goes on
    // to setTool like any other.
    if (kind == ToolKind::archive && !request.urls.empty()) {
        const QUrl archive = request.urls.front();
        newTab(std::nullopt, true);
        activePane().openVirtual(shared::VirtualLocation::archive(archive, QString()));
        saveSession();
        return;
    }
    // A pane without an operation directory gives the sheet the home folder, so the request's
    // directory is set either way.
    request.directory = pane.operationDirectory().value_or(home);
    setTool(request);
}

void MainPageViewModel::quickLook()
{
    auto& pane = activePane();
    if (pane.isVirtual()) {
        // The callback may be unset, in which case the request is dropped: the local preview below
        // is not tried for a virtual pane.
        if (pane.virtualAction)
            pane.virtualAction(QStringLiteral("quickLook"));
        return;
    }
    std::vector<QUrl> urls;
    for (const auto& item : pane.selectedItems())
        urls.push_back(item.url());
    if (urls.empty() || !m_env.services.desktop)
        return;
    m_env.services.desktop->preview(urls);
}

void MainPageViewModel::openSelection()
{
    auto& pane = activePane();
    if (pane.isVirtual()) {
        if (pane.virtualAction)
            pane.virtualAction(QStringLiteral("open"));
        return;
    }
    for (const auto& item : pane.selectedItems())
        open(item);
}

void MainPageViewModel::addSelectionToShelf()
{
    std::vector<QUrl> urls;
    for (const auto& item : activePane().selectedItems())
        urls.push_back(item.url());
    if (urls.empty())
        return;
    // add() answers with a value only when it refuses, and that value is the text shown.
    if (const auto refusal = ShelfStore::shared().add(urls))
        alert(QStringLiteral("File shelf"), *refusal);
}

void MainPageViewModel::transferFromShelf(const QSet<QUrl>& chosen, bool move, const QUrl& destination)
{
    setTool(std::nullopt);
    std::vector<QUrl> changed;
    // The shelf sorts the chosen items: those that still match come back, the others land in
    // changed. With three chosen and one replaced, two are transferred and one is named in the
    // alert, so a stale entry does not hold up the rest.
    std::vector<QUrl> urls = ShelfStore::shared().verified(chosen, &changed);
    if (!changed.empty()) {
        QStringList names;
        for (const QUrl& url : changed)
            names.push_back(shared::visibleName(url.fileName()));
        alert(QStringLiteral("File shelf"),
            QStringLiteral("These items are gone or were replaced since they were put on the shelf, and were left "
                           "out: %1")
                .arg(names.join(QStringLiteral(", "))));
    }
    if (!urls.empty())
        perform(move ? storage::FileOperation::move : storage::FileOperation::copy, std::move(urls), destination);
}

} // namespace tarnwick::model
