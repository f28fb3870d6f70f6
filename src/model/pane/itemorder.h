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

    bool operator==(const OrderRules&) const = default;
};

// The items kept by the rules, in order. Cost: an ordinary sort over the
// items' name sort keys, which each record makes once and keeps (a big folder
// listed in batches is not keyed again for every batch), and for another
// field than the name one key per item.
std::vector<shared::ListedItem> orderItems(
    const std::vector<shared::ListedItem>& items, const OrderRules& rules);

// Whether mergeOrder can merge under these rules rather than order all
// items again (the name, a number or a date decides).
bool canMergeOrder(const OrderRules& rules);

// orderItems(earlier + added, rules), given `ordered` = orderItems(earlier,
// rules): only the added items are sorted, then merged in. A folder listed
// in batches is ordered once in all, not once per batch. Only for rules
// canMergeOrder accepts.
std::vector<shared::ListedItem> mergeOrder(const std::vector<shared::ListedItem>& ordered,
    const std::vector<shared::ListedItem>& added, const OrderRules& rules);

} // namespace tarnwick::model
