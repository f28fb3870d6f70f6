#pragma once
// The folder search behind the advanced search and the natural-language
// search: every entry below the roots that passes all filters of a
// SearchOptions value.
//
// Stateless; one blocking call for a worker thread, stopped by its token
// (checked before every entry and inside the content search); any number may
// run at once. Folders are read on several threads (storage/treesearch.h);
// results come in the order of a plain walk (roots in the given order, each
// in pre-order, a folder before its contents), each entry once even when
// roots overlap; no sorting, no limit.
//
// Filters run cheapest first and the content search last: name or name
// pattern, name terms, extensions (these need only the name, so entries they
// drop are never examined), then kind words, dates, files or folders, tag,
// size bounds, content. Entries whose item cannot be built, subfolders that
// cannot be read and files whose content cannot be searched are counted in
// `skipped`.

#include "platform/cancel.h"
#include "storage/directoryservice.h"
#include "storage/searchoptions.h"

#include <QUrl>

#include <vector>

namespace tarnwick::storage::SearchService {

// Throws platform::Error ("The value “<pattern>” is invalid.") for a name
// pattern that does not compile, before any folder is visited; SystemError
// when a root cannot be examined; StorageError::notDirectory when a root is
// not a folder or cannot be walked (results of earlier roots are dropped);
// Cancelled.
DirectoryListing search(
    const std::vector<QUrl>& roots, const SearchOptions& options, const platform::CancelToken& cancel = {});

} // namespace tarnwick::storage::SearchService
