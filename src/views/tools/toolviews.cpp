/*
 * Maps a tool request to a newly built view, handing each view just the parts of the window and
 * request that it needs. A null result covers both a kind that is not handled here and a tool that
 * needs settings when the window has none, so callers have to check it.
 */
#include "views/tools/toolviews.h"

#include "model/system/wallpaperslideshow.h"
#include "model/tools/shelfstore.h"
#include "platform/paths.h"
#include "model/window/mainpageviewmodel.h"
#include "views/cloud/cloudprovidersview.h"
#include "views/cloud/cloudstatusview.h"
#include "views/settings/wallpaperslideshowview.h"
#include "views/settings/settingsfileview.h"
#include "views/tools/advancedsearchview.h"
#include "views/tools/attributesview.h"
#include "views/tools/bulkrenameview.h"
#include "views/tools/commandpaletteview.h"
#include "views/tools/compressview.h"
#include "views/tools/diagnosticsview.h"
#include "views/tools/fileshelfview.h"
#include "views/tools/metadatatoolview.h"
#include "views/tools/tagbrowserview.h"

namespace tarnwick::views::ToolViews {

// No parent is passed to the views, so the caller has to take ownership of the result, for example
// by placing it in a layout.
QWidget* make(model::MainPageViewModel& window, const model::ToolRequest& request)
{
    switch (request.kind) {
    case model::ToolKind::palette:
        return new CommandPaletteView(window);
    case model::ToolKind::diagnostics:
        return new DiagnosticsView;
    case model::ToolKind::attributes:
        // Only the first URL of the request is used; a request without URLs gives the view
        // nullopt.
        return new AttributesView(
            request.urls.empty() ? std::nullopt : std::optional(request.urls.front()), window.services().dialogs);
    case model::ToolKind::search:
        return new AdvancedSearchView(window, request);
    case model::ToolKind::shelf:
        return new FileShelfView(window, model::ShelfStore::shared(), request.directory);
    case model::ToolKind::tagBrowser:
        return new TagBrowserView(window, QString());
    case model::ToolKind::settingsFile:
        return window.settings() ? new SettingsFileView(*window.settings(), JsonPanels::standard()) : nullptr;
    case model::ToolKind::compress:
        return new CompressView(window, request);
    case model::ToolKind::rename:
        return new BulkRenameView(window, request);
    case model::ToolKind::tags:
    // The three kinds share one view, which receives the whole request because its kind chooses
    // the page.
    case model::ToolKind::hashes:
    case model::ToolKind::permissions:
        return new MetadataToolView(window, request, window.settings());
    case model::ToolKind::slideshow:
        // The view gets a function that asks for images and answers later through a callback. The
        // function holds its own copy of dialogs and does not refer to the window.
        return new WallpaperSlideshowView(model::WallpaperSlideshow::shared(),
            [dialogs = window.services().dialogs](auto answer) {
                // Without a dialog service the answer is the same as for a cancelled choice, so
                // the view still gets a reply.
                if (!dialogs)
                    return answer(std::nullopt);
                dialogs->chooseImages([answer](std::optional<std::vector<QUrl>> urls) {
                    if (!urls)
                        return answer(std::nullopt);
                    QStringList paths;
                    for (const QUrl& url : *urls) {
                        // URLs that are not local files are dropped. If none is left, the answer
                        // is an empty list, which differs from the nullopt of a cancelled choice.
                        if (url.isLocalFile())
                            paths << platform::Paths::localPath(url);
                    }
                    answer(paths);
                });
            });
    case model::ToolKind::providers:
        if (!window.settings())
            return nullptr;
        return new CloudProvidersView(window, *window.settings());
    case model::ToolKind::cloud:
        // With nothing selected, the tool reports on the request's directory itself.
        return new CloudStatusView(
            window, request.urls.empty() ? std::vector<QUrl>{request.directory} : request.urls);
    default:
        return nullptr;
    }
}

} // namespace tarnwick::views::ToolViews
