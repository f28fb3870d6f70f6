#include "model/pane/itemorder.h"

#include "platform/json.h"
#include "platform/paths.h"
#include "platform/serialexecutor.h"
#include "platform/textmatching.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstring>
#include <optional>
#include <variant>

namespace tarnwick::model {

using shared::ListedItem;
using shared::SortField;

namespace {

using platform::TextMatching::localizedStandardSortKey;

// 24 bytes, since a big folder is ordered by a million of these.
struct Key {
    Key(const ListedItem& of, bool isFolder, const char* nameKey)
        : itemAndFolder(reinterpret_cast<std::uintptr_t>(&of) | std::uintptr_t(isFolder))
        , name(nameKey)
    {
    }
    const ListedItem* item() const { return reinterpret_cast<const ListedItem*>(itemAndFolder & ~std::uintptr_t(1)); }
    bool folder() const { return itemAndFolder & 1; }

    // The item, whose alignment leaves its lowest bit for whether it
    // sorts as a folder.
    std::uintptr_t itemAndFolder;
    // The name's sort key, which a NUL ends and no other byte is.
    const char* name;
    // The compared value: a number (bytes, or milliseconds with the most
    // distant past for a missing date), or for a text the position of its
    // sort key among the texts.
    qint64 number = 0;
};
static_assert(sizeof(Key) == 24 && alignof(ListedItem) > 1);

// The sort keys of a text field's values, where keys' numbers point.
using Texts = std::vector<QByteArray>;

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

// The sort key of a text field's value.
QByteArray textValue(const ListedItem& item, SortField sort)
{
    switch (sort) {
    case SortField::kind:
        return localizedStandardSortKey(item.kind());
    case SortField::tags:
        return localizedStandardSortKey(tagText(item));
    case SortField::path:
        return localizedStandardSortKey(pathOf(item.url()));
    case SortField::cloud:
        return localizedStandardSortKey(platform::titleOf(item.cloud().availability));
    case SortField::originalFolder:
        return localizedStandardSortKey(item.originalLocation()
                ? platform::Paths::parentOf(platform::Paths::trimmed(pathOf(*item.originalLocation())))
                : QString());
    default:
        return {};
    }
}

qint64 numberValue(const ListedItem& item, SortField sort)
{
    switch (sort) {
    case SortField::size:
        return item.size();
    case SortField::modified:
        return dateValue(item.modified());
    case SortField::created:
        return dateValue(item.created());
    case SortField::deleted:
        return dateValue(item.deleted());
    default:
        return 0;
    }
}

void fillValue(Key& key, SortField sort, Texts& texts)
{
    if (sort == SortField::name)
        return; // the name key serves
    if (!isTextField(sort)) {
        key.number = numberValue(*key.item(), sort);
        return;
    }
    key.number = qint64(texts.size());
    texts.push_back(textValue(*key.item(), sort));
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
int compare(const Key& a, const Key& b, const OrderRules& rules, const Texts& texts)
{
    if (a.folder() != b.folder()) {
        if (rules.foldersFirst)
            return a.folder() ? -1 : 1;
        if (rules.filesFirst)
            return b.folder() ? -1 : 1;
    }
    int result = 0;
    if (isTextField(rules.sort) && rules.sort != SortField::name)
        result = compareKeys(texts[size_t(a.number)], texts[size_t(b.number)]);
    else if (rules.sort != SortField::name)
        result = a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    if (result == 0)
        result = std::strcmp(a.name, b.name);
    return rules.ascending ? result : -result;
}

Key keyOf(const ListedItem& item, const OrderRules& rules, Texts& texts)
{
    Key key(item, item.isDirectory() && !item.isPackage(), item.nameSortKey().constData());
    fillValue(key, rules.sort, texts);
    return key;
}

// The kept items of [first, last), keyed and sorted.
std::vector<Key> sortedKeys(std::vector<ListedItem>::const_iterator first,
    std::vector<ListedItem>::const_iterator last, const OrderRules& rules, Texts& texts)
{
    std::vector<Key> keys;
    keys.reserve(size_t(last - first));
    for (auto item = first; item != last; ++item)
        if (kept(*item, rules))
            keys.push_back(keyOf(*item, rules, texts));
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        const int result = compare(a, b, rules, texts);
        // Equal in every step: keep the listing's order.
        return result != 0 ? result < 0 : a.item() < b.item();
    });
    return keys;
}

} // namespace

std::vector<ListedItem> orderItems(const std::vector<ListedItem>& items, const OrderRules& rules)
{
    Texts texts;
    const std::vector<Key> keys = sortedKeys(items.begin(), items.end(), rules, texts);
    std::vector<ListedItem> ordered;
    ordered.reserve(keys.size());
    for (const Key& key : keys)
        ordered.push_back(*key.item());
    return ordered;
}

bool canMergeOrder(const OrderRules& rules)
{
    // Other fields' keys are costly to make again for the ordered items.
    return !isTextField(rules.sort) || rules.sort == SortField::name;
}

namespace {

// Merges ordered[first, last) with sorted[from, to), which go before
// ordered[last] (or all of them for the last piece), writing to out.
template <typename Out>
void mergePiece(const std::vector<ListedItem>& ordered, size_t first, size_t last,
    const std::vector<const ListedItem*>& sorted, size_t from, size_t to, const OrderRules& rules, Texts& texts,
    Out out)
{
    size_t next = from;
    // The next added item's key, made once it is next.
    std::optional<Key> nextKey;
    for (size_t i = first; i < last; ++i) {
        const Key key = keyOf(ordered[i], rules, texts);
        // On a tie the earlier listed item, the one ordered before, goes first.
        for (; next != to; ++next) {
            if (!nextKey)
                nextKey = keyOf(*sorted[next], rules, texts);
            if (compare(*nextKey, key, rules, texts) >= 0)
                break;
            *out++ = *sorted[next];
            nextKey.reset();
        }
        *out++ = ordered[i];
    }
    for (; next != to; ++next)
        *out++ = *sorted[next];
}

// Lists from this size are merged in pieces on several threads: the merge
// reads every item's block, which is what takes its time.
constexpr size_t parallelMergeSize = 16384;
constexpr size_t mergePieces = 4;

} // namespace

std::vector<ListedItem> mergeOrder(
    const std::vector<ListedItem>& ordered, const std::vector<ListedItem>& added, const OrderRules& rules)
{
    Q_ASSERT(canMergeOrder(rules));
    // Only numbers and dates merge: no texts are keyed.
    Texts texts;
    // The added items in order, without their keys: the merge makes each
    // key again when it comes to it, so that a big batch is merged holding a
    // third of the memory.
    std::vector<const ListedItem*> sorted;
    {
        const std::vector<Key> keys = sortedKeys(added.begin(), added.end(), rules, texts);
        sorted.reserve(keys.size());
        for (const Key& key : keys)
            sorted.push_back(key.item());
    }
    std::vector<ListedItem> merged;
    merged.reserve(ordered.size() + sorted.size());
    if (ordered.size() < parallelMergeSize) {
        mergePiece(ordered, 0, ordered.size(), sorted, 0, sorted.size(), rules, texts, std::back_inserter(merged));
        return merged;
    }
    // Piece n takes the ordered items from the nth boundary and the added
    // ones that go before the next boundary's item, as the whole merge
    // would place them.
    struct Piece {
        size_t first, last, from, to;
    };
    std::vector<Piece> pieces(mergePieces);
    for (size_t n = 0; n < mergePieces; ++n) {
        pieces[n].first = ordered.size() * n / mergePieces;
        pieces[n].last = ordered.size() * (n + 1) / mergePieces;
    }
    for (size_t n = 0; n < mergePieces; ++n) {
        pieces[n].from = n == 0 ? 0 : pieces[n - 1].to;
        if (n + 1 == mergePieces) {
            pieces[n].to = sorted.size();
            continue;
        }
        const Key boundary = keyOf(ordered[pieces[n].last], rules, texts);
        pieces[n].to = size_t(
            std::partition_point(sorted.begin() + std::ptrdiff_t(pieces[n].from), sorted.end(),
                [&](const ListedItem* item) { return compare(keyOf(*item, rules, texts), boundary, rules, texts) < 0; })
            - sorted.begin());
    }
    // Each piece fills its own places of the one list, so that the merge
    // never holds the merged items twice. A record moved from holds nothing
    // and is copied for free: it stands in those places until then.
    ListedItem empty = ordered.front();
    const ListedItem taken = std::move(empty);
    merged.resize(ordered.size() + sorted.size(), empty);
    // Not Qt's global pool: the raster engine waits on it while painting.
    QtConcurrent::blockingMap(platform::workPool(), pieces, [&](const Piece& piece) {
        Texts none;
        mergePiece(ordered, piece.first, piece.last, sorted, piece.from, piece.to, rules, none,
            merged.begin() + std::ptrdiff_t(piece.first + piece.from));
    });
    return merged;
}

} // namespace tarnwick::model
