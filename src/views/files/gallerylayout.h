#pragma once
// The gallery layout of a pane: a large stage for the current item above a
// strip of tiles, one per visible item. The stage shows a folder card with
// an "Open folder" button, the item's preview, or, for a cloud item that is
// not on the disk yet, a download card; a line of facts (name, kind, size)
// follows. The current item is the first selected item in list order, else
// the first visible item.
//
// The window's actions come in as callbacks, so the gallery needs nothing
// of the window but them. Main thread; the pane and the item model must
// outlive it.

#include "model/pane/paneviewmodel.h"
#include "views/preview/filepreview.h"
#include "views/files/paneitemmodel.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;
class QFrame;

namespace tarnwick::views {

class FileIcon;
class IconGrid;

class GalleryLayout : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        // Opens a folder of the pane (the folder card's button).
        std::function<void(const shared::ListedItem&)> openFolder;
        // Makes this pane the window's active pane.
        std::function<void()> activatePane;
        // Downloads the active pane's selected cloud files.
        std::function<void()> downloadSelection;
        // Local copies of archive and server items for the preview.
        FilePreview::Materializer materializer;
    };

    GalleryLayout(model::PaneViewModel& pane, PaneItemModel& items, Actions actions, QWidget* parent = nullptr);
    ~GalleryLayout() override;

    // The item on the stage; none when the pane shows no items.
    std::optional<shared::ListedItem> current() const;

    enum class Stage {
        none,
        folder,
        preview,
        download,
    };
    Stage stage() const { return m_stage; }
    IconGrid* strip() const { return m_strip; }
    FilePreview* preview() const { return m_preview; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void colour();

    model::PaneViewModel& m_pane;
    Actions m_actions;
    Stage m_stage = Stage::none;
    QWidget* m_top = nullptr;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_folderCard = nullptr;
    FileIcon* m_folderIcon = nullptr;
    QLabel* m_folderName = nullptr;
    QWidget* m_downloadCard = nullptr;
    QLabel* m_downloadSymbol = nullptr;
    QLabel* m_downloadLabel = nullptr;
    FilePreview* m_preview = nullptr;
    QLabel* m_factName = nullptr;
    QLabel* m_factKind = nullptr;
    QLabel* m_factSize = nullptr;
    QFrame* m_divider = nullptr;
    IconGrid* m_strip = nullptr;
    std::optional<shared::ListedItem> m_shown;
};

} // namespace tarnwick::views
