#pragma once
// The expandable folder row of the sidebar: a sidebar button for the folder
// with a disclosure button after it; expanding lists the folder's
// subfolders, each again a row one level deeper.
//
// The listing runs on a worker thread; the row never waits for it. A
// collapse, a new expansion or the row's end cancels the running listing,
// and a cancelled listing's result is dropped. A failed listing shows
// "Folder unavailable" under the row. Nothing is cached: every expansion
// lists again, showing the earlier children until the new ones arrive.
// Main thread.

#include "platform/cancel.h"
#include "shared/listeditem.h"
#include "storage/directoryservice.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace tarnwick::views {

class SidebarButton;

// What every row of one sidebar shares.
struct FolderTreeContext {
    // Shows a folder in the window's active pane.
    std::function<void(const QUrl& folder)> navigate;
    // The active pane's location (none: the home page).
    std::function<std::optional<QUrl>()> current;
    // showHidden and showDotfiles, read when a listing starts and ends.
    std::function<bool()> showHidden;
    std::function<bool()> showDotfiles;
    // Lists a folder; runs on a worker thread. DirectoryService::list when
    // not given.
    std::function<storage::DirectoryListing(const QUrl&, bool hidden, const platform::CancelToken&)> list;
};

class FolderTreeRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int indentPerLevel = 12;

    FolderTreeRow(std::shared_ptr<const FolderTreeContext> context, const QString& title, const QUrl& url,
        const QString& symbol, int depth, QWidget* parent = nullptr);
    ~FolderTreeRow() override;

    const QUrl& url() const { return m_url; }
    int depth() const { return m_depth; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    bool isLoading() const { return m_loading; }
    const std::optional<QString>& failure() const { return m_failure; }
    const std::vector<shared::ListedItem>& children() const { return m_children; }
    std::vector<FolderTreeRow*> childRows() const { return m_rows; }

    SidebarButton* button() const { return m_button; }
    QAbstractButton* disclosure() const { return m_disclosure; }
    QProgressBar* progress() const { return m_progress; }
    QLabel* failureLabel() const { return m_failureLabel; }

    // Re-reads the highlight of this row and every row below it.
    void refreshSelection();

    // The subfolders a listing shows: folders that are not packages or
    // links, by the visibility rule, in the standard name order (stable).
    static std::vector<shared::ListedItem> subfolders(
        const std::vector<shared::ListedItem>& items, bool showHidden, bool showDotfiles);

signals:
    // A listing was applied (children or failure); not sent for a dropped one.
    void loaded();

private:
    void load();
    void apply(const std::optional<storage::DirectoryListing>& listing);
    void rebuildChildren();
    void updateParts();

    std::shared_ptr<const FolderTreeContext> m_context;
    QUrl m_url;
    QString m_symbol;
    int m_depth;
    bool m_expanded = false;
    bool m_loading = false;
    std::optional<QString> m_failure;
    std::vector<shared::ListedItem> m_children;
    std::vector<FolderTreeRow*> m_rows;
    platform::CancelToken m_cancel;
    quint64 m_generation = 0;

    SidebarButton* m_button;
    QAbstractButton* m_disclosure;
    QProgressBar* m_progress;
    QLabel* m_failureLabel;
    QWidget* m_childBox;
    QVBoxLayout* m_childLayout;
};

} // namespace tarnwick::views
