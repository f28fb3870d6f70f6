#pragma once
// The running work of one pane: its listing, size measurement, timers and
// watchers. Private to the pane model's sources.

#include "model/pane/itemorder.h"
#include "model/pane/paneviewmodel.h"
#include "platform/cancel.h"
#include "storage/directorywatcher.h"

#include <QHash>
#include <QUrl>

#include <memory>
#include <vector>

namespace tarnwick::model {

struct PaneViewModel::Work {
    // The newest listing; cancelled when superseded or shut down.
    platform::CancelToken load;
    bool loadRunning = false;
    // Listings of single folders (children()); cancelled when the pane
    // moves or shuts down.
    platform::CancelToken children;
    // Batches go straight into items (an empty pane fills as they come);
    // otherwise they wait in `pending` and replace items at the end.
    bool publishBatches = false;
    ItemList pending;

    platform::CancelToken sizes;
    bool sizesRunning = false;
    std::vector<QUrl> sizeQueue;
    size_t sizeNext = 0;
    // Folder sizes measured for the folders now listed; kept across the
    // automatic re-lists of the same folders.
    QHash<QUrl, std::int64_t> knownSizes;
    std::vector<QUrl> sizedFolders;
    QHash<QUrl, int> indexOf;

    std::shared_ptr<PendingTimer> refreshTimer;
    std::shared_ptr<PendingTimer> cloudTimer;
    std::vector<std::unique_ptr<storage::DirectoryWatcher>> watchers;

    quint64 visibleRequest = 0;
    bool visibleRunning = false;
    bool visibleDirty = false;
    // Raised whenever items change other than by appending.
    quint64 itemsEpoch = 0;
    // The visible items are the first `orderedCount` items of that epoch
    // ordered under these rules (0: not known), so that a batch appended
    // since is merged in rather than all items ordered again.
    size_t orderedCount = 0;
    quint64 orderedEpoch = 0;
    OrderRules orderedRules;
    // The server folder and entries the visible items were last ordered
    // from.
    QString networkPath;
    std::vector<RemoteItem> networkItems;
};

namespace detail {
bool waitForOrdering(int timeoutMs);
} // namespace detail

} // namespace tarnwick::model
