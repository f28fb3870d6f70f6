#pragma once
// The Trash browser of one window: the items of the home Trash and of the
// user's Trash folders on every mounted volume, where each came from and
// when it was deleted, in the order and groups the user picks, and the
// actions that put them back (to where they came from or into a chosen
// folder, with undo) or delete them for good.
//
// Where an item came from: the newest Trash record this program made for it
// (TrashRegistry, identity checked), else its ".trashinfo" file, which any
// program that trashed it wrote. An item with neither can only be restored
// to a chosen folder.
//
// Thread: main thread. load() reads the folders on a worker and applies
// what it found here, the first rows at once and the rest in batches; every action is one job of the window's queue. The list is
// read again when the window's queue becomes idle. Nothing is stored: the
// presentation lasts as long as the object.

#include "model/pane/itemorder.h"
#include "model/queue/operationqueue.h"
#include "model/trash/trashregistry.h"
#include "shared/itemgrouping.h"
#include "shared/listeditem.h"
#include "shared/sorting.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick::model {

class MainPageViewModel;

class TrashBrowser : public QObject {
    Q_OBJECT
public:
    static constexpr const char* rememberedNote
        = "Original locations are remembered for items deleted by Vostrel, including across launches.";
    static constexpr const char* missingOriginNote
        = "Some items have no recorded original location. Select them and use Restore to…";

    struct Presentation {
        shared::SortField sort = shared::SortField::name;
        bool ascending = true;
        shared::GroupField group = shared::GroupField::none;
        bool groupAscending = true;
        shared::GroupDateUnit dateUnit = shared::GroupDateUnit::relative;
    };

    // `trashFolders` gives the Trash folders to read for the window's
    // volumes (tests point it at their own); by default the home Trash and
    // the user's Trash folders on each volume.
    using TrashFolders = std::function<QStringList(const std::vector<QUrl>& volumes)>;
    explicit TrashBrowser(MainPageViewModel& window, TrashFolders trashFolders = {}, QObject* parent = nullptr);
    ~TrashBrowser() override;

    // Reads every Trash folder again; does nothing while a read runs. The
    // first batch replaces the list; changed() follows each batch applied.
    void load();
    bool loading() const { return m_loading; }

    // Every listed item, sorted by name; originalLocation and deleted filled
    // in where known.
    const std::vector<shared::ListedItem>& items() const { return m_items; }
    // English; localized where shown.
    const QString& message() const { return m_message; }

    const Presentation& presentation() const { return m_presentation; }
    void setPresentation(const Presentation& presentation);

    // The groups of the presentation, and their items in row order.
    const std::vector<shared::ItemGroup>& groups() const { return m_groups; }
    const std::vector<shared::ListedItem>& rows() const { return m_rows; }
    // The group title of a row's item (empty without grouping).
    QString groupTitle(const QUrl& url) const;

    const QSet<QUrl>& selected() const { return m_selected; }
    void setSelected(const QSet<QUrl>& urls);
    // The listed items whose URL is selected, in list order.
    std::vector<shared::ListedItem> selection() const;

    // Where the item goes back to, and the identity it must still have.
    std::optional<TrashRecord> origin(const QUrl& url) const;

    bool canRestoreAll() const;
    bool canRestoreSelected() const;
    bool canRestoreTo() const;
    bool canDeleteSelected() const;
    bool canEmpty() const;

    // Puts the items (all, or the selected ones) back where they came from;
    // those without an origin stay and the note says so.
    void restoreOriginal(bool all);
    // Asks for a folder, then moves the selected items into it, keeping both
    // where a name is taken.
    void restoreTo();
    // Asks, then deletes the items for good.
    void permanentlyDelete(const std::vector<QUrl>& urls);
    void deleteSelected();
    void emptyTrash();

    // What one read of the Trash folders found (worker side).
    struct Listing;

signals:
    // Items, presentation, note, loading or the queue's state changed.
    void changed();
    // Only the selection changed.
    void selectionChanged();

private:
    bool idle() const;
    void apply(Listing batch);
    void finish();
    void publish();
    void regroup();
    void queueChanged();
    void enqueue(const QString& title, bool recordingUndo, PendingOperation::Action action);

    MainPageViewModel& m_window;
    TrashFolders m_trashFolders;
    std::vector<shared::ListedItem> m_items;
    QHash<QUrl, TrashRecord> m_origins;
    QSet<QUrl> m_selected;
    QString m_message;
    bool m_loading = false;
    // Of the running read: batches applied, Trash folders that failed.
    int m_batches = 0;
    int m_failures = 0;
    QElapsedTimer m_published;
    QFutureWatcher<Listing>* m_watcher = nullptr;
    bool m_wasRunning = false;
    Presentation m_presentation;
    std::vector<shared::ItemGroup> m_groups;
    std::vector<shared::ListedItem> m_rows;
    QHash<QUrl, QString> m_groupTitles;
};

} // namespace tarnwick::model
