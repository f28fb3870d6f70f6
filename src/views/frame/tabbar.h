#pragma once
// The strip at the top of a window: one tab per tab of the window model,
// then the tab actions menu, the shelf button and the new-tab button, and in
// the "windows" control style the window buttons at the right end. A tab is
// selected by a click, closed by its close button or a middle click, moved
// by dragging it onto another tab (it lands before that tab), and offers
// duplicate and close commands in its context menu. Vertical scrolling over
// the bar steps from tab to tab without wrapping.
//
// Thread: main thread. Every command goes to the window model; the bar
// redraws from the model and the settings on every change. Tab titles are
// names from the disk and are shown with their control characters visible.

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QMenu;
class QMimeData;
class QScrollArea;
class QToolButton;

namespace tarnwick::model {
class MainPageViewModel;
class PaneViewModel;
class SettingsService;
struct ExplorerTab;
}

namespace tarnwick::views {

class Artwork;
class TabBar;
class TabWheel;
class ToolButton;
class WindowButtons;

class TabView : public QWidget {
    Q_OBJECT
public:
    static constexpr int tabWidth = 240;
    static constexpr int tabHeight = 32;

    TabView(TabBar& bar, const QUuid& id, QWidget* parent);

    const QUuid& id() const { return m_id; }
    QString title() const;
    QString symbol() const;
    bool isSelected() const { return m_selected; }
    bool showsSplit() const;
    QToolButton* closeButton() const { return m_close; }

    // What a drag of this tab offers: its id as text.
    QMimeData* dragData() const;
    // The context menu, built anew; the caller owns it.
    QMenu* contextMenu();
    void refresh();
    void refresh(const model::ExplorerTab& tab);
    // Draws everything again (the look changed).
    void restyle();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Shown {
        QString symbol;
        QString title;
        bool selected = false;
        bool split = false;
        bool dark = false;
        bool operator==(const Shown&) const = default;
    };

    const model::ExplorerTab* tab() const;
    const model::PaneViewModel& shownPane(const model::ExplorerTab& tab) const;
    QString symbolOf(const model::ExplorerTab& tab) const;
    QString titleOf(const model::ExplorerTab& tab) const;

    TabBar& m_bar;
    QUuid m_id;
    bool m_selected = false;
    QPoint m_pressAt;
    bool m_pressed = false;
    Artwork* m_icon;
    QLabel* m_title;
    QLabel* m_split;
    QToolButton* m_close;
    std::optional<Shown> m_shown;
};

class TabBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int tabPitch = 243;

    TabBar(model::MainPageViewModel& window, model::SettingsService& settings, QWidget* parent = nullptr);
    ~TabBar() override;

    model::MainPageViewModel& window() const { return m_window; }
    model::SettingsService& settings() const { return m_settings; }

    std::vector<TabView*> tabViews() const;
    TabView* tabView(const QUuid& id) const;
    QToolButton* actionsButton() const { return m_actions; }
    ToolButton* shelfButton() const { return m_shelf; }
    ToolButton* newTabButton() const { return m_newTab; }
    WindowButtons* windowButtons() const { return m_windowButtons; }
    QScrollArea* strip() const { return m_strip; }
    // The tab actions menu, built anew; the caller owns it.
    QMenu* actionsMenu();

    // Steps from the selected tab by the sign of amount (reversed by the
    // preference), stopping at the ends.
    void step(qreal amount);
    // A drop of text onto the tab `target`: moves the tab the text names
    // before it; false (and nothing changed) when the text names no tab of
    // this window.
    bool dropTab(const QMimeData* data, const QUuid& target);
    // Runs a drag of a tab's data; replaceable so that tests can follow a
    // drag without a pointer device.
    std::function<void(TabView& source, QMimeData* data)> runDrag;

    // The close button's action: closes the settings page of the selected
    // tab when it is open, else the tab.
    void closeClicked(const QUuid& id);

protected:
    void changeEvent(QEvent* event) override;

private:
    void sync();
    void updateChrome();

    model::MainPageViewModel& m_window;
    model::SettingsService& m_settings;
    QHBoxLayout* m_row;
    QScrollArea* m_strip;
    QWidget* m_tabs;
    QHBoxLayout* m_tabRow;
    QToolButton* m_actions;
    ToolButton* m_shelf;
    ToolButton* m_newTab;
    WindowButtons* m_windowButtons;
    TabWheel* m_wheel;
    std::vector<QPointer<TabView>> m_views;
    QHash<QUuid, QPointer<TabView>> m_index;
};

} // namespace tarnwick::views
