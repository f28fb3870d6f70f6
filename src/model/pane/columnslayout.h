#pragma once
// The state of a pane's column browser: the path of chosen items from the
// pane's folder down, and the listed children of each chosen folder. Column
// 0 is the pane's visible items; column k + 1 lists the folder chosen in
// column k. Choosing a folder opens its column to the right (at once when
// the preference `singleClickColumns` is on, else on a double click);
// choosing a file or package ends the path there.
//
// The browser writes its position into the pane (columnItems: the column of
// the last selection, empty for the pane's own column; columnDirectory; the
// selection) and makes its pane the window's active pane. It follows the
// pane: moving to another location empties the path; a new listing, new
// order or new session contents list every chosen folder again and cut the
// path where a chosen item has gone.
//
// When the browser goes (the pane shows another layout), the pane's column
// fields are cleared, so that the next layout acts on the pane's folder.
//
// Stale answers never apply: a column opening whose choice changed in the
// meantime is dropped whether it succeeded or failed, and a reload gives
// way to a selection made while it ran (it starts again from the new path)
// instead of putting the old path back.
//
// Thread: main thread. Listings run on the pane's workers; the answers come
// back on the main thread. The pane, the window and the settings must
// outlive the browser.

#include "model/pane/paneviewmodel.h"

#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::model {

class MainPageViewModel;
class SettingsService;

class ColumnsLayout : public QObject {
    Q_OBJECT
public:
    using ItemList = PaneViewModel::ItemList;
    using Column = std::shared_ptr<const ItemList>;

    ColumnsLayout(std::shared_ptr<PaneViewModel> pane, MainPageViewModel& window, SettingsService& settings,
        QObject* parent = nullptr);
    ~ColumnsLayout() override;

    PaneViewModel& pane() const { return *m_pane; }
    const std::shared_ptr<PaneViewModel>& sharedPane() const { return m_pane; }

    // Entry k: the ordered children of the folder chosen in column k.
    const std::vector<Column>& descendants() const { return m_descendants; }
    // Entry k: the URL of the item chosen in column k. As many entries as
    // descendants, or one more when the last choice has no open column.
    const std::vector<QUrl>& choices() const { return m_choices; }
    // The message of the last listing that failed; cleared by select and
    // reset.
    const std::optional<QString>& error() const { return m_error; }
    // True while a reload lists the chosen folders.
    bool reloading() const { return m_reload != nullptr; }

    // The column list: the pane's visible items, then the descendants.
    int columnCount() const { return int(m_descendants.size()) + 1; }
    Column column(int index) const;
    // Drawn highlighted: selected, or chosen in a column whose child column
    // is open (the path stays marked while the selection is further right).
    bool isHighlighted(const QUrl& url, int column) const;
    bool isChosenOnPath(const QUrl& url, int column) const;
    // The file or package chosen last when it can be previewed; none for a
    // folder, an empty path or an item no column holds.
    std::optional<shared::ListedItem> previewItem() const;

    // The user chose item in column `column` (0: the pane's column).
    // expandFolder true opens a folder's column, false only selects, none
    // decides by the preference and clickCount (2 for a double click). A
    // column outside the column list (a row drawn before the state changed)
    // is ignored.
    void select(const shared::ListedItem& item, int column, std::optional<bool> expandFolder, int clickCount = 1);
    // Lists every chosen folder again, in order, and applies the path that
    // still exists; cancels the reload before.
    void reloadColumns();
    // Back to the pane's column alone; cancels a running reload.
    void reset();

signals:
    // descendants, choices or error changed.
    void changed();

private:
    struct Reload;

    void open(const shared::ListedItem& item, int column);
    // The folder's children in the pane's order, ordered on the thread the
    // listing ends on, so that a long folder never holds up the main thread.
    QFuture<Column> listOrdered(const shared::ListedItem& folder) const;
    void walk(const std::shared_ptr<Reload>& reload);
    void finish(const std::shared_ptr<Reload>& reload);
    void setError(const std::optional<QString>& error);
    // Runs reloadColumns() once on the next turn, however often asked.
    void scheduleReload();
    void locationMaybeChanged();

    std::shared_ptr<PaneViewModel> m_pane;
    MainPageViewModel& m_window;
    SettingsService& m_settings;
    std::vector<Column> m_descendants;
    std::vector<QUrl> m_choices;
    std::optional<QString> m_error;
    std::shared_ptr<Reload> m_reload;
    // Counts selections, so that a reload sees one made while it ran.
    quint64 m_selects = 0;
    bool m_reloadQueued = false;

    // Previous values of the reactions (a change runs only when different).
    std::optional<QUrl> m_lastLocation;
    Column m_lastVisible;
    shared::SortField m_lastSort;
    bool m_lastAscending;
    std::vector<ArchiveMember> m_lastEntries;
    std::vector<RemoteItem> m_lastRemote;
};

} // namespace tarnwick::model
