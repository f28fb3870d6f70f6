#pragma once
// The touch side of every file view. On a touch screen a tap selects an
// item, a double tap selects and opens it (the single tap's action does not
// also run), a press held for the user's hold duration selects the item
// unless it is part of the selection already and shows its menu, and a
// one-finger pan that starts on an item drags it, or the selection it
// belongs to, out as files.
//
// The set watches the touch events of one widget (a scroll area's
// viewport, or an item's own widget) and asks the view's hit test what lies
// under a touch. What it refuses (no item there, a button or a text editor
// under the finger, a pan on the view's box-selection background, a pan on
// an unselected item when only selected items may be dragged) goes on: a
// touch refused at once reaches the widgets below it and Qt's mouse events
// made of unhandled touches; a refused pan of an accepted touch is offered
// to the nearest enclosing TouchPanReceiver (the drop host's finger box).
// Mouse and touchpad input never reach it.
//
// Thread: main thread. Owned by its view (a Qt child); the settings
// outlive it.

#include "shared/listeditem.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class QDrag;
class QTouchEvent;
class QWidget;

namespace tarnwick::model {
class PaneViewModel;
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

// What lies under a touch: the item, its pane and what the view does with
// it in its own way (selecting also makes the pane the active one).
struct FileTouchTarget {
    shared::ListedItem item;
    model::PaneViewModel* pane = nullptr;
    std::function<void()> select;
    std::function<void()> open;
    // Shows the item's menu at a global position.
    std::function<void(const QPoint& global)> menu;
};

// A widget that takes the one-finger pans the file views inside it refuse.
class TouchPanReceiver {
public:
    virtual ~TouchPanReceiver() = default;
    // A pan that began at a global point; false when it is not taken.
    virtual bool beginTouchPan(const QPoint& global) = 0;
    virtual void moveTouchPan(const QPoint& global) = 0;
    virtual void endTouchPan() = 0;
};

class FileTouchGestures : public QObject {
    Q_OBJECT
public:
    // Hit test in the watched widget's coordinates.
    using TargetAt = std::function<std::optional<FileTouchTarget>(const QPoint& point)>;
    using Background = std::function<bool(const QPoint& point)>;

    // One dragged item: its file URL, the symbol drawn for it and its frame
    // in the drag image, 4 px further right and down per item.
    struct DraggingItem {
        QUrl url;
        QString symbol;
        QRect frame;
    };

    FileTouchGestures(model::SettingsService& settings, QObject* parent = nullptr);

    // Watches `view`'s touches. A pan that begins where `panBackground`
    // answers true is left to the finger box.
    void install(QWidget* view, TargetAt targetAt, Background panBackground = {});
    void setSettings(model::SettingsService& settings) { m_settings = &settings; }

    // The desktop's press-and-hold duration, read at install (tests set a
    // short one); the hold the user chose is 0.65 or 1.6 times it.
    void setSystemHoldDuration(int ms) { m_systemHold = ms; }
    int holdDuration() const;
    // How long a tap waits for a second one; the desktop's double-click
    // interval unless set.
    void setDoubleTapInterval(int ms) { m_tapWait.setInterval(ms); }

    // The pane's selected items when the item is one of them, else the item
    // alone; items that cannot travel as files (archive and server items)
    // are left out but keep their place in the stack.
    static std::vector<DraggingItem> draggingItems(
        const shared::ListedItem& item, const model::PaneViewModel& pane, const QPoint& at);
    // A drag carrying those items' URLs, with their symbols stacked as its
    // image; none when there is nothing to carry.
    static QDrag* makeDrag(const std::vector<DraggingItem>& items, QObject* source, const QPoint& at);

    // Runs a drag until it ends; replaceable (tests).
    std::function<void(QDrag& drag, Qt::DropActions offered)> runDrag;
    // Ends a touch drag: unless `keep`, what was selected when it began is
    // no longer selected in its pane.
    void finishSelection(bool keep);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool onControl(const QPoint& point) const;
    bool begin(QTouchEvent* event);
    void moved(QTouchEvent* event);
    void ended();
    void held();
    void pan();
    void reset();

    model::SettingsService* m_settings;
    QPointer<QWidget> m_view;
    TargetAt m_targetAt;
    Background m_background;
    int m_systemHold = 0;
    QTimer m_hold;
    QTimer m_tapWait;

    // The running touch.
    bool m_active = false;
    bool m_panAllowed = false;
    bool m_moved = false;
    bool m_held = false;
    // A touch drag runs: the rest of the touch goes on as the mouse events
    // Qt makes of it, which move the drag and drop it.
    bool m_passOn = false;
    QPoint m_start;
    QPoint m_startGlobal;
    TouchPanReceiver* m_receiver = nullptr;
    QPointer<QObject> m_receiverObject;
    // A tap waiting to learn whether a second one follows.
    std::optional<QPoint> m_pendingTap;
    std::optional<QUrl> m_pendingTapUrl;

    // The pane and selection of the running touch drag.
    QPointer<model::PaneViewModel> m_sourcePane;
    QSet<QUrl> m_sourceSelection;
};

} // namespace tarnwick::views
