// How the window and its active pane look: toggling the focused item,
// stepping layout sizes, the background image; and what the commands of
// the File actions menu can act on now.

#include "model/window/mainpageviewmodel.h"

#include "archive/archiveservice.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "platform/contenttypes.h"
#include "platform/paths.h"
#include "shared/layoutsizing.h"
#include "shared/nativelocalization.h"

#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace tarnwick::model {

void MainPageViewModel::toggleFocusedSelection()
{
    // While a text field is being edited, the key belongs to the field and the selection stays as
    // it is.
    const auto& field = m_env.services.textEditing;
    if (field && field->isEditing())
        return;
    auto& pane = activePane();
    const auto focused = pane.focusedItemUrl();
    if (!focused)
        return;
    auto selection = pane.selection();
    // remove() returns false when the URL was not in the set, so one call both tests and
    // deselects. With a and b selected and b focused the result is a; toggling again brings b
    // back.
    if (!selection.remove(*focused))
        selection.insert(*focused);
    // A virtual pane keeps a selection in its session as well, so it is synchronized after each
    // change made here.
    pane.setSelection(selection);
    if (pane.isVirtual())
        pane.synchronizeVirtualSelection();
}

// Works on a copy of the stored sizes, which is saved back once the layout has been set; the icons
// are reloaded last, when both are in place. Just the sign of step counts: 3 steps up once, while
// 0 and -3 both go down.
void MainPageViewModel::changeLayoutSize(int step, bool cycle)
{
    if (!m_env.settings)
        return;
    auto& pane = activePane();
    auto sizes = m_env.settings->layoutSizes();
    const auto layout = shared::LayoutSizing::step(pane.effectiveLayout(), sizes, step > 0, cycle);
    pane.setLayout(layout);
    m_env.settings->setLayoutSizes(std::move(sizes));
    reloadIcons();
}

// Takes the selected item directly when it is the only one, local, not a folder and of an image
// format Qt recognizes. Every other case falls through to the file panel.
void MainPageViewModel::chooseAppBackground()
{
    if (!m_env.settings)
        return;
    const auto items = activePane().selectedItems();
    if (items.size() == 1 && items.front().url().isLocalFile() && !items.front().isDirectory()) {
        const QString path = platform::Paths::localPath(items.front().url());
        // Only the picture's header is read here; it is drawn later like any other.
        if (!QImageReader::imageFormat(path).isEmpty()) {
            m_env.settings->setBackgroundImagePath(path);
            return;
        }
    }
    if (!m_env.services.dialogs)
        return;
    // The answer may come after the window is gone, so self and the settings are tested again
    // before the path is stored.
    m_env.services.dialogs->choose(shared::NativeLocalization::text(QStringLiteral("SetAsAppBackground")), false,
        std::nullopt, [self = QPointer(this)](std::optional<QUrl> chosen) {
            if (self && chosen && self->m_env.settings)
                self->m_env.settings->setBackgroundImagePath(platform::Paths::localPath(*chosen));
        });
}

// The job gets copies of the URLs and the folder, so changing the selection or leaving the folder
// afterwards does not alter what is compressed or where the archive goes.
void MainPageViewModel::quickCompress(archive::ArchiveFormat format)
{
    const auto& pane = activePane();
    const auto folder = pane.operationDirectory();
    if (running() || pane.isVirtual() || !folder)
        return;
    const auto urls = selectedUrls();
    queueJob(
        QStringLiteral("Compressing"), true, [urls, folder = *folder, format](const platform::CancelToken& cancel) {
            // One item gives its name without the extension, several the folder's.
            const QString folderPath = platform::Paths::localPath(folder);
            // completeBaseName() cuts at the last dot: "report.txt" gives "report", and
            // "photos.tar.gz" gives "photos.tar".
            QString base = urls.size() == 1 ? QFileInfo(platform::Paths::localPath(urls.front())).completeBaseName()
                                            : platform::Paths::lastComponent(folderPath);
            // A name such as ".profile" has nothing before its last dot, and the root folder has
            // no usable name. Both would make a bad file name, so a fixed one is used.
            if (base.isEmpty() || base == u"/")
                base = QStringLiteral("Archive");
            const QString extension = archive::extensionName(format);
            QString target = folderPath + u'/' + base + u'.' + extension;
            // By the name's bytes: QFileInfo would miss a name that is not UTF-8.
            auto taken = [](const QString& path) {
                // lstat also finds a link whose target is missing, so such a name counts as taken
                // too.
                struct stat status { };
                return ::lstat(platform::Paths::encode(path).constData(), &status) == 0;
            };
            // Counting starts at 2, as the plain name is the first: if "report.zip" exists,
            // "report (2).zip" is tried, then "report (3).zip".
            for (int n = 2; taken(target); ++n)
                target = folderPath + u'/' + base + QStringLiteral(" (%1).").arg(n) + extension;
            // The work may go on after this function returns. The continuation below captures the
            // pointer, which keeps the service alive until the report is there.
            auto service = std::make_shared<archive::ArchiveService>();
            return service
                ->compress(
                    QList<QUrl>(urls.begin(), urls.end()), platform::Paths::fileUrl(target), format, {}, {}, {}, cancel)
                .then([service](const storage::OperationReport& report) { return report; });
        });
}

// Nothing is extracted here. The request is filled in and handed to setTool(), which takes it from
// there.
void MainPageViewModel::extractSelection(archive::ExtractionPlacement placement, bool chooseDestination)
{
    const auto& pane = activePane();
    const auto folder = pane.operationDirectory();
    const auto urls = selectedUrls();
    if (running() || pane.isVirtual() || !folder || urls.empty())
        return;
    // One unsupported file stops the whole request, so a mixed selection is not extracted in part.
    // canRun() applies the same test to the extract commands.
    for (const QUrl& url : urls)
        if (!archive::ArchiveService::supports(url))
            return;
    ToolRequest request;
    // A new id for each request tells two requests for the same files apart.
    request.id = QUuid::createUuid();
    request.kind = ToolKind::extract;
    request.urls = urls;
    request.directory = *folder;
    request.initialPage = QStringLiteral("General");
    request.extractionPlacement = placement;
    request.chooseExtractionDestination = chooseDestination;
    setTool(request);
}

// Tells whether a command can act now, and changes nothing. Most answers combine three facts: the
// pane is a local folder, something is selected, no job is running. Conditions on the items come
// last, so && skips reading them when a cheaper one already fails.
bool MainPageViewModel::canRun(const QString& command) const
{
    const auto& pane = activePane();
    const bool local = !pane.isVirtual() && pane.operationDirectory().has_value();
    const bool selected = !pane.selection().isEmpty();
    const bool idle = !running();
    // Every selected item passes; a selection whose items are not listed
    // (yet) leaves the decision to the command. The items are read only for
    // the commands that look at them: menus ask for every command at once.
    std::optional<PaneViewModel::ItemList> items;
    // Returns false without a selection, so a command that also works with nothing selected must
    // test that case itself, as pinFolders does.
    auto every = [&](const std::function<bool(const shared::ListedItem&)>& test) {
        if (!selected)
            return false;
        if (!items)
            items = pane.selectedItems();
        // all_of is true for an empty list, which is how a selection that is not listed yet
        // passes.
        return std::all_of(items->begin(), items->end(), test);
    };
    // The inner function outlives this call, so it keeps its own copy of the list. The suffix is
    // lowered before the search, so the list must be in lower case: "Sans.TTF" is looked up as
    // "ttf".
    auto extensionIn = [](const QStringList& list) {
        return [list](const shared::ListedItem& item) {
            return !item.isDirectory() && list.contains(QFileInfo(item.name()).suffix().toLower());
        };
    };

    if (command == u"compressZip" || command == u"compress7z")
        return local && selected && idle;
    // Matches by prefix, so every command whose name begins with "extract" gets this answer.
    if (command.startsWith(u"extract"))
        return local && idle && every([](const auto& item) {
            return !item.isDirectory() && archive::ArchiveService::supports(item.url());
        });
    if (command == u"textEdit")
        return local && selected;
    if (command == u"openIDE" || command == u"repoIDE" || command == u"chooseIDE")
        return local;
    if (command == u"playAll") {
        // One content-type lookup per extension, not per item.
        QHash<QString, bool> playable;
        // The table is captured by reference, which holds because every() finishes before this
        // block ends. For "a.mp3" and "b.mp3" the type is worked out once, and the second item
        // finds the stored answer.
        return local && every([&playable](const auto& item) {
            if (item.isDirectory())
                return false;
            const QString suffix = QFileInfo(item.name()).suffix().toLower();
            auto known = playable.constFind(suffix);
            if (known == playable.constEnd()) {
                const QString type = platform::ContentTypes::mimeTypeForFileName(item.name());
                known = playable.insert(
                    suffix, platform::ContentTypes::isAudio(type) || platform::ContentTypes::isVideo(type));
            }
            return *known;
        });
    }
    if (command == u"installFont")
        return local && every(extensionIn(installableExtensions(true)));
    if (command == u"installCertificate")
        return local && every(extensionIn(installableExtensions(false)));
    if (command == u"alias" || command == u"createFolderWithSelection")
        return local && idle && selected;
    if (command == u"aliasDialog")
        return local && idle;
    if (command == u"pasteAliases")
        return local && idle && canPaste();
    if (command == u"permanentDelete" || command == u"removeTags")
        return local && idle && selected;
    // With nothing selected a local folder is enough; otherwise each selected item must be
    // browsable. The first test is needed because every() is false for an empty selection.
    if (command == u"pinFolders" || command == u"unpinFolders")
        return local && (!selected || every([](const auto& item) { return item.isBrowsable(); }));
    // Unlike most commands this one also works inside an archive. Other virtual panes, such as a
    // server folder, are refused.
    if (command == u"openWith")
        return selected && (!pane.isVirtual() || pane.archiveUrl());
    if (command == u"enterCompact")
        return !m_compactOverlay;
    if (command == u"exitCompact")
        return m_compactOverlay;
    // A command not named above is allowed, so a new one that needs a condition must be added
    // here, and a misspelled name comes out as allowed.
    return true;
}

} // namespace tarnwick::model
