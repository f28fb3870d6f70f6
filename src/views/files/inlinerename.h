#pragma once
// Renaming an item in place. Whoever wants a rename broadcasts a request
// (InlineRenameRequest::begin); the file view of that pane that shows the
// item takes it, opens a RenameField over the item's name, and hands the
// confirmed new name to the request's commit callback, which queues the
// rename as a window command. Nothing here touches the disk.
//
// Thread: main thread. Requests are shared between the broadcast and the
// view that took one; the first taker marks it handled.

#include "shared/listeditem.h"

#include <QLineEdit>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tarnwick::model {
class PaneViewModel;
}

namespace tarnwick::views {

class InlineRenameRequest {
public:
    InlineRenameRequest(
        QUuid paneID, shared::ListedItem item, std::function<void(QString)> commit, QString text = {})
        : paneID(paneID)
        , item(std::move(item))
        , commit(std::move(commit))
        , text(text.isEmpty() ? this->item.name() : std::move(text))
    {
    }

    const QUuid paneID;
    const shared::ListedItem item;
    // Called at most once, with a checked name that differs from the old.
    const std::function<void(QString)> commit;
    // What the field starts with: the item's name, or the name typed before
    // a rename was refused.
    const QString text;
    bool handled = false;

    // Announces the request (views bring the item's row into view), then
    // asks for a taker; when none took it, asks once more after the views
    // had a turn of the event loop. Untaken, it is dropped.
    static std::shared_ptr<InlineRenameRequest> begin(const model::PaneViewModel& pane,
        const shared::ListedItem& item, std::function<void(QString)> commit, const QString& text = {});
    // begin() in the form of the window model's inline-rename hook.
    static void open(model::PaneViewModel& pane, const shared::ListedItem& item, const QString& text,
        std::function<void(QString)> commit);
    // The part of the name selected when editing starts (start and length
    // in UTF-16 units): the name without its last extension, the whole name
    // of a folder or of a name without extension.
    static std::pair<int, int> initialSelection(const QString& name, bool directory);
};

// Where requests are announced.
class InlineRenameCenter : public QObject {
    Q_OBJECT
public:
    static InlineRenameCenter& shared();

signals:
    // The item is about to be edited: show its row.
    void prepare(const std::shared_ptr<InlineRenameRequest>& request);
    // The view showing the item should start editing.
    void request(const std::shared_ptr<InlineRenameRequest>& request);
};

// The one-line editor over an item's name: shows the full name with the
// initial selection. Return confirms a valid name, Escape and losing the
// focus cancel; an invalid name keeps the field open with the reason as its
// tooltip and a beep.
class RenameField : public QLineEdit {
    Q_OBJECT
public:
    RenameField(std::shared_ptr<InlineRenameRequest> request, QWidget* parent = nullptr);

    const std::shared_ptr<InlineRenameRequest>& request() const { return m_request; }
    // Selects the name without its extension (the view selects all when it
    // opens an editor).
    void selectInitial();
    // Ends editing; false (and still editing) when a commit meets an invalid
    // name.
    bool finish(bool commit);
    // Why a name cannot be one item's new name (the shown text); none
    // when it can.
    static std::optional<QString> problem(const QString& name);

signals:
    // Editing ended; the name to commit, or none.
    void finished(const std::optional<QString>& name);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::shared_ptr<InlineRenameRequest> m_request;
    bool m_done = false;
};

} // namespace tarnwick::views
