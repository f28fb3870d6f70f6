#pragma once
// Makes one drawn item of the column browser or the gallery behave like a
// row of the details table: it holds the item's view and takes every mouse
// event itself (selecting through the owning layout's callback, opening on
// a double click or, as the preferences say, on one click), shows the
// selection checkbox, selects on hover, drags the item (or the selection it
// belongs to) out, takes files dropped on it and shows the item menu.
//
// Before update() gave it an item, a pane and a window, every action does
// nothing. Thread: main thread.

#include "shared/listeditem.h"
#include "views/files/itemmenu.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QHBoxLayout;

namespace tarnwick::model {
class MainPageViewModel;
class PaneViewModel;
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

class FileTouchGestures;
class HoverSelection;

class FileInteractionHost : public QWidget {
    Q_OBJECT
public:
    // Asks the owning layout to select the item; the flag is the column
    // browser's request to open a folder in a new column (none for a
    // click).
    using Select = std::function<void(std::optional<bool> expandFolder)>;

    FileInteractionHost(QWidget* content, model::SettingsService& settings, QWidget* parent = nullptr);
    ~FileInteractionHost() override;

    void update(const shared::ListedItem& item, std::shared_ptr<model::PaneViewModel> pane,
        model::MainPageViewModel* window, Select select);

    const std::optional<shared::ListedItem>& item() const { return m_item; }
    QCheckBox* checkbox() const { return m_checkbox; }
    HoverSelection& hover() const { return *m_hover; }
    FileTouchGestures& touchGestures() const { return *m_touch; }
    // Shows a built menu; replaceable (tests).
    std::function<void(const std::vector<MenuEntry>& menu, const QPoint& global)> showMenu;
    // The item menu as the host shows it (the item must be selected).
    std::vector<MenuEntry> menu() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool ready() const { return m_item && m_pane && m_window; }
    bool columns() const;
    void activate();
    void popUpMenu(const QPoint& global);
    std::optional<QUrl> dropFolder() const;
    Qt::DropAction operation(QDropEvent* event) const;

    model::SettingsService& m_settings;
    QWidget* m_content;
    QHBoxLayout* m_layout;
    QCheckBox* m_checkbox;
    HoverSelection* m_hover;
    FileTouchGestures* m_touch;
    std::optional<shared::ListedItem> m_item;
    std::shared_ptr<model::PaneViewModel> m_pane;
    model::MainPageViewModel* m_window = nullptr;
    Select m_select;
    bool m_dragged = false;
    bool m_doubleClicked = false;
    QPoint m_pressPoint;
};

} // namespace tarnwick::views
