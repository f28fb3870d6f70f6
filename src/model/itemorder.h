#pragma once
// The order a pane shows its items in: which items are left out (hidden
// names, the filter text) and how the rest sort. Pure computation on values;
// any thread, so that large lists are ordered off the main thread.

#include "shared/listeditem.h"
#include "shared/sorting.h"

#include <QString>

#include <vector>

namespace tarnwick::model {

struct OrderRules {
    bool includeHidden = false;
    bool showDotfiles = false;
    bool showHidden = false;
    bool foldersFirst = true;
    bool filesFirst = false;
    shared::SortField sort = shared::SortField::name;
    bool ascending = true;
    // Keep only names containing this text; empty keeps all.
    QString filter;
};

// The name sort keys of the last list ordered, by position. A list that grew
// by a batch, or changed in a few places, reuses the keys of the names that
// stayed where they were: a big folder listed in batches is not keyed again
// for every batch.
struct NameKeys {
    std::vector<QString> names;
    std::vector<QByteArray> keys;
};

// The items kept by the rules, in order. Cost: one sort key per item (from
// `cache` where it has one, which is brought up to date), then an ordinary
// sort.
std::vector<shared::ListedItem> orderItems(
    const std::vector<shared::ListedItem>& items, const OrderRules& rules, NameKeys* cache = nullptr);

} // namespace tarnwick::model
