#pragma once
// Local folders as ListedItem values for the panes: the direct entries of one
// folder, the entries of a whole tree whose names contain a text, and either
// of the two over several folders merged (a pane's refresh, a library).
//
// Stateless; every call blocks on the file system and is meant for a worker
// thread; any number may run at once. list() builds the items of a large
// folder on a private pool of worker threads (the items stay in the folder's
// order); search() reads the tree's folders on several threads
// (storage/treesearch.h), its items in the order of a plain walk. Entries are
// not sorted: the pane sorts. The token is checked before
// each entry; a cancelled call throws Cancelled and returns nothing.
//
// Hidden entries are those of the platform's rule (a leading "." or a name
// in the folder's ".hidden" list); when they are left out, a hidden folder's
// contents are not visited either. Packages do not exist on Linux; the rule
// that a package is one entry whose contents are never searched is kept
// behind platform::isPackage.

#include "platform/cancel.h"
#include "shared/listeditem.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tarnwick::storage {

// The result of every listing and search: the items found and how many
// entries, or whole locations, could not be read and are missing.
struct DirectoryListing {
    std::vector<shared::ListedItem> items;
    std::int64_t skipped = 0;
};

namespace DirectoryService {

// The folder's direct entries in the order the file system gives them. An
// entry whose item cannot be built (it vanished meanwhile, it cannot be
// examined) is counted in `skipped`. Throws SystemError when the folder
// cannot be read.
DirectoryListing list(const QUrl& folder, bool hidden, const platform::CancelToken& cancel = {});

// Every entry below root (root itself excluded), a folder before its
// contents, whose name on disk contains query by the localized standard
// containment; an empty query matches nothing. Subfolders that cannot be
// read and entries whose item cannot be built are counted in `skipped`.
// Throws StorageError::notDirectory when root is missing or not a folder.
DirectoryListing search(const QUrl& root, const QString& query, bool hidden, const platform::CancelToken& cancel = {});

// search() of every location when query is present, else list(), merged in
// the given order with duplicate URLs dropped (the first wins). A location
// that fails adds one to `skipped`; only when every location failed is the
// last error thrown. No locations give an empty listing.
DirectoryListing listLocations(const std::vector<QUrl>& locations, const std::optional<QString>& query, bool hidden,
    const platform::CancelToken& cancel = {});

// Receives the items of a listing in order, a batch at a time, on the
// listing's thread.
using ItemBatches = std::function<void(std::vector<shared::ListedItem>&& batch)>;

// list() and listLocations() handing the items over as they are built, so
// that the first ones can be shown long before a big folder is done. The
// batches together are what the other form returns; the result is its
// `skipped`. Errors are thrown as there, a folder's before any of its items.
std::int64_t list(const QUrl& folder, bool hidden, const platform::CancelToken& cancel, const ItemBatches& batches);
std::int64_t listLocations(const std::vector<QUrl>& locations, const std::optional<QString>& query, bool hidden,
    const platform::CancelToken& cancel, const ItemBatches& batches);

} // namespace DirectoryService

} // namespace tarnwick::storage
