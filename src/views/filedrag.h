#pragma once
// Dragging files into the file views: what a drag carries, which operation
// a drop performs, and handing the dropped files to the window's queue.
//
// The operation follows the desktop's rule: Ctrl+Shift links, Ctrl copies,
// Shift moves; without a modifier a drop moves within one file system and
// copies across file systems (and copies whenever the drag does not allow a
// move). A drop is refused without a destination, when the destination is
// one of the dragged items or lies inside one, and when every dragged item
// already lies in the destination folder and would only move onto itself.
//
// Thread: main thread. operation() reads the device of the destination
// and of the first dragged item (one stat each).

#include <QMimeData>
#include <QUrl>

class QDropEvent;

#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::model {
class MainPageViewModel;
class PaneViewModel;
} // namespace tarnwick::model

namespace tarnwick::views::FileDrag {

// The types the file views accept.
QStringList types();
// The local file URLs a drag carries, in order.
std::vector<QUrl> fileUrls(const QMimeData* data);
// In a virtual pane (an archive or a server folder) a drop copies, also
// into the pane's own folder (no destination).
Qt::DropAction operation(const QMimeData* data, Qt::DropActions allowed, const std::optional<QUrl>& destination,
    Qt::KeyboardModifiers modifiers, bool virtualPane = false);
// A refused drag enter that carries files is let in with no action: a drag
// of items of this folder starts over their own rows, where it cannot drop,
// and only when it enters do the rows it then passes (a folder beside them)
// get their say.
void enterAnyway(QDropEvent* event);
// Queues the transfer ("Copying files", "Moving files", "Making aliases")
// into destination; arriving items never replace existing ones (numbered
// names). A virtual pane receives through its paste hook. False when
// nothing was queued.
bool receive(const QMimeData* data, model::MainPageViewModel& model, const std::shared_ptr<model::PaneViewModel>& pane,
    const std::optional<QUrl>& destination, Qt::DropAction operation);

} // namespace tarnwick::views::FileDrag
