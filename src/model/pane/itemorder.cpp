#include "model/pane/itemorder.h"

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
    const ListedItem* item;
    bool folder;
    // The compared value: a text's sort key, or a number (bytes, or
    // milliseconds with the most distant past for a missing date).
    QByteArray text;
    qint64 number = 0;
    QByteArrayView name;
};

qint64 dateValue(const std::optional<QDateTime>& date)
{
    return date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

QString tagText(const ListedItem& item)
{
    QStringList tags = item.tags();
    std::sort(tags.begin(), tags.end());
    return tags.join(QStringLiteral(", "));
}

QString pathOf(const QUrl& url)
{
    return url.isLocalFile() ? platform::Paths::localPath(url) : url.path();
}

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
        key.text = localizedStandardSortKey(item.originalLocation()
                ? platform::Paths::parentOf(platform::Paths::trimmed(pathOf(*item.originalLocation())))
                : QString());
        break;
    }
}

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
        if (item.name().startsWith(QLatin1Char('.'))) {
            if (!rules.showDotfiles)
                return false;
        } else if (item.isHidden() && !rules.showHidden) {
            return false;
        }
    }
    return rules.filter.isEmpty() || platform::TextMatching::localizedStandardContains(item.name(), rules.filter);
}

// Negative when a goes before b, 0 when every step finds them equal.
int compare(const Key& a, const Key& b, const OrderRules& rules)
{
    if (a.folder != b.folder) {
        if (rules.foldersFirst)
            return a.folder ? -1 : 1;
        if (rules.filesFirst)
            return b.folder ? -1 : 1;
    }
    int result = 0;
    if (isTextField(rules.sort) && rules.sort != SortField::name)
        result = compareKeys(a.text, b.text);
    else if (rules.sort != SortField::name)
        result = a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    if (result == 0)
        result = compareKeys(a.name, b.name);
    return rules.ascending ? result : -result;
}

Key keyOf(const ListedItem& item, const OrderRules& rules)
{
    Key key{&item, item.isDirectory() && !item.isPackage(), {}, 0, item.nameSortKey()};
    fillValue(key, rules.sort);
    return key;
}

// The kept items of [first, last), keyed and sorted.
std::vector<Key> sortedKeys(
    std::vector<ListedItem>::const_iterator first, std::vector<ListedItem>::const_iterator last, const OrderRules& rules)
{
    std::vector<Key> keys;
    keys.reserve(size_t(last - first));
    for (auto item = first; item != last; ++item)
        if (kept(*item, rules))
            keys.push_back(keyOf(*item, rules));
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        const int result = compare(a, b, rules);
        // Equal in every step: keep the listing's order.
        return result != 0 ? result < 0 : a.item < b.item;
    });
    return keys;
}

} // namespace

std::vector<ListedItem> orderItems(const std::vector<ListedItem>& items, const OrderRules& rules)
{
    const std::vector<Key> keys = sortedKeys(items.begin(), items.end(), rules);
    std::vector<ListedItem> ordered;
    ordered.reserve(keys.size());
    for (const Key& key : keys)
        ordered.push_back(*key.item);
    return ordered;
}

bool canMergeOrder(const OrderRules& rules)
{
    // Other fields' keys are costly to make again for the ordered items.
    return !isTextField(rules.sort) || rules.sort == SortField::name;
}

std::vector<ListedItem> mergeOrder(
    const std::vector<ListedItem>& ordered, const std::vector<ListedItem>& added, const OrderRules& rules)
{
    Q_ASSERT(canMergeOrder(rules));
    const std::vector<Key> keys = sortedKeys(added.begin(), added.end(), rules);
    std::vector<ListedItem> merged;
    merged.reserve(ordered.size() + keys.size());
    auto next = keys.begin();
    for (const ListedItem& item : ordered) {
        const Key key = keyOf(item, rules);
        // On a tie the earlier listed item, the one ordered before, goes first.
        for (; next != keys.end() && compare(*next, key, rules) < 0; ++next)
            merged.push_back(*next->item);
        merged.push_back(item);
    }
    for (; next != keys.end(); ++next)
        merged.push_back(*next->item);
    return merged;
}

} // namespace tarnwick::model
