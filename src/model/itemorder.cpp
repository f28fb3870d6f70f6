/*
 * Filters a list and sorts what stays by keys worked out once per item, so that the comparisons
 * handle bytes and integers rather than locale rules. orderItems() drives it: kept() drops items,
 * fillValue() sets the value the chosen field needs, and the comparison goes by folder group,
 * value, name and finally position. Items are copied only after the sort.
 */
#include "model/itemorder.h"

#include "platform/json.h"
#include "platform/paths.h"
#include "platform/textmatching.h"

#include <algorithm>
#include <cstring>
#include <variant>

namespace tarnwick::model {

using shared::ListedItem;
using shared::SortField;

namespace {

using platform::TextMatching::localizedStandardSortKey;

struct Key {
    // Points into the caller's list, which must stay unchanged while the keys are in use; its
    // address also serves as the position in the list.
    const ListedItem* item;
    bool folder;
    // The compared value: a text's sort key, or a number (bytes, or
    // milliseconds with the most distant past for a missing date).
    QByteArray text;
    qint64 number = 0;
    QByteArrayView name;
};

// A missing date is the smallest number, so it comes first when ascending and last when
// descending, within its folder group.
qint64 dateValue(const std::optional<QDateTime>& date)
{
    return date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

QString tagText(const ListedItem& item)
{
    QStringList tags = item.tags();
    // Sorted so that the order of tags on an item doesn't matter: "work, blue" and "blue, work"
    // both become "blue, work".
    std::sort(tags.begin(), tags.end());
    return tags.join(QStringLiteral(", "));
}

QString pathOf(const QUrl& url)
{
    return url.isLocalFile() ? platform::Paths::localPath(url) : url.path();
}

// Must agree with fillValue(): a number field left out here would be compared by its empty text,
// and the list would fall back to name order.
bool isTextField(SortField sort)
{
    switch (sort) {
    case SortField::size:
    case SortField::modified:
    case SortField::created:
    case SortField::deleted:
        return false;
    default:
        return true;
    }
}

void fillValue(Key& key, SortField sort)
{
    const ListedItem& item = *key.item;
    switch (sort) {
    case SortField::name:
        break; // the name key serves
    case SortField::kind:
        key.text = localizedStandardSortKey(item.kind());
        break;
    case SortField::size:
        key.number = item.size();
        break;
    case SortField::modified:
        key.number = dateValue(item.modified());
        break;
    case SortField::created:
        key.number = dateValue(item.created());
        break;
    case SortField::deleted:
        key.number = dateValue(item.deleted());
        break;
    case SortField::tags:
        key.text = localizedStandardSortKey(tagText(item));
        break;
    case SortField::path:
        key.text = localizedStandardSortKey(pathOf(item.url()));
        break;
    case SortField::cloud:
        key.text = localizedStandardSortKey(platform::titleOf(item.cloud().availability));
        break;
    case SortField::originalFolder:
        // Items without an original location share one key, so the name decides among them.
        key.text = localizedStandardSortKey(item.originalLocation()
                ? platform::Paths::parentOf(platform::Paths::trimmed(pathOf(*item.originalLocation())))
                : QString());
        break;
    }
}

// Byte order over the common length, then the shorter key first: "ab" comes before "abc", as the
// first two bytes are equal and 2 < 3.
int compareKeys(QByteArrayView a, QByteArrayView b)
{
    const int common = std::memcmp(a.constData(), b.constData(), size_t(std::min(a.size(), b.size())));
    if (common != 0)
        return common;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool kept(const ListedItem& item, const OrderRules& rules)
{
    if (!rules.includeHidden) {
        // A dot name is judged by showDotfiles alone, even if the item is also flagged hidden;
        // showHidden covers the other hidden items. includeHidden skips both tests but not the
        // filter.
        if (item.name().startsWith(QLatin1Char('.'))) {
            if (!rules.showDotfiles)
                return false;
        } else if (item.isHidden() && !rules.showHidden) {
            return false;
        }
    }
    return rules.filter.isEmpty() || platform::TextMatching::localizedStandardContains(item.name(), rules.filter);
}

} // namespace

std::vector<ListedItem> orderItems(const std::vector<ListedItem>& items, const OrderRules& rules)
{
    std::vector<Key> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const ListedItem& item = items[i];
        if (!kept(item, rules))
            continue;
        // A package is a directory on disk but is grouped with the files.
        Key key{&item, item.isDirectory() && !item.isPackage(), {}, 0, item.nameSortKey()};
        fillValue(key, rules.sort);
        keys.push_back(std::move(key));
    }
    const bool text = isTextField(rules.sort) && rules.sort != SortField::name;
    const auto before = [&](const Key& a, const Key& b) {
        // Decided before the direction is applied, so folders stay on their side when descending.
        // With both flags set foldersFirst wins; with neither, folders and files mix.
        if (a.folder != b.folder) {
            if (rules.foldersFirst)
                return a.folder;
            if (rules.filesFirst)
                return b.folder;
        }
        int result = 0;
        if (text)
            result = compareKeys(a.text, b.text);
        else if (rules.sort != SortField::name)
            result = a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
        // The name tie-break follows the direction too: "a" and "b" of equal size come as a, b
        // ascending and b, a descending.
        if (result == 0)
            result = compareKeys(a.name, b.name);
        // std::sort doesn't keep equal elements in order by itself; the address does, in both
        // directions.
        if (result == 0)
            return a.item < b.item; // equal in every step: keep the listing's order
        return rules.ascending ? result < 0 : result > 0;
    };
    std::sort(keys.begin(), keys.end(), before);
    std::vector<ListedItem> ordered;
    ordered.reserve(keys.size());
    for (const Key& key : keys)
        ordered.push_back(*key.item);
    return ordered;
}

} // namespace tarnwick::model
