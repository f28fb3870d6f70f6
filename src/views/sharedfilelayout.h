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

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::model {
class MainPageViewModel;
class PaneViewModel;
class SettingsService;
} // namespace tarnwick::model

namespace tarnwick::views {

// Drops onto the empty space of a layout: into the pane's folder (the
// column browser's last folder when it shows one).
class FileDropHost : public QWidget {
public:
    FileDropHost(
        model::MainPageViewModel& window, std::shared_ptr<model::PaneViewModel> pane, QWidget* parent = nullptr);

    // The layout view; the host takes ownership and deletes the one before.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    Qt::DropAction operation(QDropEvent* event, const std::optional<QUrl>& destination) const;

    model::MainPageViewModel& m_window;
    std::shared_ptr<model::PaneViewModel> m_pane;
    QPointer<QWidget> m_content;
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
