#pragma once
// The one view a pane embeds to show its items. It picks the layout view
// from the pane's effective layout (the details table; the icon grid for
// the icon, list and tile layouts; the column browser; the gallery) and
// wraps it in the drop host, which takes files dropped on the empty space
// of any layout into the pane's folder. Switching among the grid layouts
// keeps the grid; switching to or from the table, the columns or the
// gallery replaces the view. A layout without a registered view shows the
// details table.
//
// Thread: main thread. It keeps the pane alive by shared pointer; the
// window model and the settings outlive it.

#include "shared/sorting.h"
#include "views/files/filetouchgestures.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::model {
class MainPageViewModel;
class PaneViewModel;
class SettingsService;
} // namespace tarnwick::model

class QAbstractScrollArea;

namespace tarnwick::views {

// The translucent accent box a finger draws; it never takes input.
class FingerSelectionBox : public QWidget {
public:
    explicit FingerSelectionBox(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Drops onto the empty space of a layout: into the pane's folder (the
// column browser's last folder when it shows one).
//
// On a touch screen a one-finger pan that starts on the empty space of the
// layout draws the finger box and selects the items under it: in the
// details table beside a name, on a group title or below the rows; in the
// grid where no item is; in the column browser anywhere but on an item; in
// the gallery only on its strip. Near the top or bottom edge the view
// scrolls, up to 18 px per tick, 30 ticks a second, and the box follows.
// With the preference to scroll on empty space, such a pan scrolls the view
// instead.
class FileDropHost : public QWidget, public TouchPanReceiver {
public:
    FileDropHost(model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane,
        model::SettingsService& settings, QWidget* parent = nullptr);

    // The layout view; the host takes ownership and deletes the one before.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    // A pan the file views refused; global points.
    bool beginTouchPan(const QPoint& global) override;
    void moveTouchPan(const QPoint& global) override;
    void endTouchPan() override;

    bool boxRunning() const { return m_running; }
    FingerSelectionBox* selectionBox() const { return m_box; }
    bool edgeScrolling() const { return m_edgeTimer.isActive(); }
    // One tick of edge scrolling; the edge timer runs it while a box runs,
    // every 1/30 s unless set otherwise (tests tick by hand).
    void scrollAtEdge();
    void setEdgeTickInterval(int ms) { m_edgeTimer.setInterval(ms); }

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    Qt::DropAction operation(QDropEvent* event, const std::optional<QUrl>& destination) const;
    bool admit(const QPoint& point);
    void startPan();
    void panTo(const QPoint& point);
    void endBox();
    void updateBox();
    bool scrollBy(double dy);
    QPoint documentOffset() const;
    std::vector<shared::ListedItem> boxedItems(const QRect& rect) const;

    model::MainPageViewModel& m_window;
    std::shared_ptr<model::PaneViewModel> m_pane;
    model::SettingsService& m_settings;
    QPointer<QWidget> m_content;

    // The finger box: the viewport of the scroll area under the finger,
    // where it started (in content coordinates) and the finger (in host
    // coordinates).
    QPointer<QWidget> m_document;
    QPointer<QAbstractScrollArea> m_area;
    QPoint m_anchor;
    QPoint m_finger;
    QSet<QUrl> m_initialSelection;
    QTimer m_edgeTimer;
    double m_edgeRemainder = 0;
    bool m_running = false;
    bool m_scrolling = false;
    FingerSelectionBox* m_box;
    // A touch that reached the host itself: where it began, and whether it
    // moved far enough to pan.
    bool m_touchTaken = false;
    bool m_touchPanning = false;
    QPoint m_touchStart;
};

class SharedFileLayout : public QWidget {
    Q_OBJECT
public:
    enum class Kind {
        table,
        grid,
        columns,
        gallery
    };
    using Factory = std::function<QWidget*(
        model::MainPageViewModel&, std::shared_ptr<model::PaneViewModel>, model::SettingsService&, QWidget* parent)>;

    SharedFileLayout(model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane,
        model::SettingsService& settings, QWidget* parent = nullptr);

    static Kind kindOf(shared::LayoutMode effective);
    // The view of a layout kind; the table needs none.
    static void registerLayout(Kind kind, Factory factory);

    Kind kind() const { return m_kind; }
    QWidget* view() const { return m_host->content(); }
    FileDropHost& dropHost() const { return *m_host; }

private:
    void choose();

    model::MainPageViewModel& m_window;
    std::shared_ptr<model::PaneViewModel> m_pane;
    model::SettingsService& m_settings;
    FileDropHost* m_host;
    Kind m_kind = Kind::table;
    bool m_chosen = false;
    bool m_tableStandsIn = false;
};

} // namespace tarnwick::views
