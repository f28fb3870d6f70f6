#pragma once
// Dragging files into the file views: what a drag carries, which operation
// a drop performs, and handing the dropped files to the window's queue.
//
// The operation follows the desktop's rule: Ctrl+Shift links, Ctrl copies,
// Shift moves; without a modifier a drop moves within one file system and
// copies across file systems, into an archive or server folder, and
// whenever the drag does not allow a move. Staged copies of the clipboard
// are only ever copied. Dragged items that already lie in the destination
// folder (unless copied with Ctrl), that are gone, or that are the
// destination itself are left out; a drop is refused when none is left,
// without a destination, and when the destination lies inside a dragged
// item.
//
// Thread: main thread. operation() reads the destination's status once and
// one or two per dragged item, without a cache.

#include <QMimeData>
#include <QUrl>
#include <QUuid>

class QDropEvent;

#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::model {
class MainPageViewModel;
class PaneViewModel;
} // namespace tarnwick::model
namespace tarnwick::shared {
class ListedItem;
}

namespace tarnwick::views::FileDrag {

// The drag data of items of a pane: their file URLs, or for items of an
// archive a promise that stages them (in the clipboard staging folders) the
// first time their file URLs are asked for, by another program at the drop
// or by our own drop handler, and then offers the staged copies. Nothing is
// extracted while the drag only moves. Items without a reference are left
// out; none left: null.
QMimeData* dragData(const std::vector<shared::ListedItem>& items, const model::PaneViewModel& pane);
// Whether the data is such a promise of items of the pane with this id.
bool promisesItemsOf(const QMimeData* data, const QUuid& pane);

// The types the file views accept.
QStringList types();
// The local file URLs a drag carries, in order. A promise is read, and so
// staged, only when `dropped`: at the drop itself, never while the drag
// passes over.
std::vector<QUrl> fileUrls(const QMimeData* data, bool dropped = false);
// Whether the drag carries files, promised ones too; stages nothing.
bool carriesFiles(const QMimeData* data);
// In a virtual pane (an archive or a server folder) a drop copies, also
// into the pane's own folder (no destination).
Qt::DropAction operation(const QMimeData* data, Qt::DropActions allowed, const std::optional<QUrl>& destination,
    Qt::KeyboardModifiers modifiers, bool virtualPane = false);
// A refused drag enter that carries files is let in with no action: a drag
// of items of this folder starts over their own rows, where it cannot drop,
// and only when it enters do the rows it then passes (a folder beside them)
// get their say.
void enterAnyway(QDropEvent* event);
// The dragged items that make sense to drop into the destination, in order
// (all of them for a destination that is not a local folder).
std::vector<QUrl> localSources(const std::vector<QUrl>& urls, const std::optional<QUrl>& destination, bool explicitCopy);
// Hands the dropped files to the window's receiving of files ("Copying
// files", "Moving files"), or queues "Making aliases"; arriving items never
// replace existing ones (numbered names). A virtual pane receives through
// its paste hook; a move there removes the dropped files once they arrived
// whole. False when nothing was queued.
bool receive(const QMimeData* data, model::MainPageViewModel& model, const std::shared_ptr<model::PaneViewModel>& pane,
    const std::optional<QUrl>& destination, Qt::DropAction operation);

} // namespace tarnwick::views::FileDrag
