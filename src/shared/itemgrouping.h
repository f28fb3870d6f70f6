#pragma once
// Groups of listed items under titled headings: by a date, cloud status,
// parent folder, kind, size band, tag or first letter.
//
// The caller passes the items in the pane's sort order; every group keeps
// that order (items are copied into their groups, never sorted). Group
// titles are keys: English source texts, or values taken from the items (a
// path, a kind text, a tag, a letter, a date text); localizedTitle() gives
// the heading shown.
//
// Pure functions over values; any thread. The system calendar, time zone and
// locale are read at each call. Cost: one pass over the items, then a sort of
// the distinct keys.

#include "shared/listeditem.h"
#include "shared/sorting.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace tarnwick::shared {

class ItemGroup {
public:
    ItemGroup(QString title, std::vector<ListedItem> items)
        : m_title(std::move(title))
        , m_items(std::move(items))
    {
    }

    const QString& title() const { return m_title; }
    const std::vector<ListedItem>& items() const { return m_items; }

    // The heading of this group when grouped by field.
    QString localizedTitle(GroupField field) const;

    friend bool operator==(const ItemGroup&, const ItemGroup&) = default;

private:
    QString m_title;
    std::vector<ListedItem> m_items;
};

namespace ItemGrouping {

// `none` gives one untitled group of all items (also of none). Otherwise one
// group per distinct key, an empty list giving no groups; relative date
// periods and size bands keep their natural order, other keys follow the
// localized standard order; descending reverses the whole order. dateUnit
// matters only for the three date fields; now is the reference of the
// relative periods.
std::vector<ItemGroup> groups(const std::vector<ListedItem>& items, GroupField field, const QDateTime& now,
    bool ascending, GroupDateUnit dateUnit);

} // namespace ItemGrouping

} // namespace tarnwick::shared
