/*
 * Steps pane layouts through their size levels and picks a layout for a folder from the share of
 * media among its items. An icon-size layout carries its level in the mode itself, while the other
 * families read theirs from the caller's map. step() finds the family, moves the level or changes
 * family, and writes the result through store(), which also turns an icon level back into a
 * concrete layout.
 */
#include "shared/layoutsizing.h"

#include "platform/contenttypes.h"


#include <algorithm>

namespace tarnwick::shared {

namespace LayoutSizing {

namespace {

// The position found is also the layout's level, so the order of grids matters: mediumIcons gives
// 1.
int gridIndex(LayoutMode mode)
{
    const auto it = std::find(grids.begin(), grids.end(), mode);
    return it == grids.end() ? -1 : int(it - grids.begin());
}

int familyIndex(LayoutMode mode)
{
    const auto it = std::find(families.begin(), families.end(), family(mode));
    return it == families.end() ? -1 : int(it - families.begin());
}

// newLevel must lie within the family's count, because for icons it indexes grids unchecked;
// step() passes only such values.
LayoutMode store(LayoutMode familyMode, int newLevel, LayoutSizes& sizes)
{
    sizes[platform::titleOf(familyMode)] = newLevel;
    return familyMode == LayoutMode::icons ? grids[size_t(newLevel)] : familyMode;
}

} // namespace

LayoutMode family(LayoutMode mode)
{
    return gridIndex(mode) >= 0 ? LayoutMode::icons : mode;
}

int count(LayoutMode mode)
{
    const LayoutMode owner = family(mode);
    // The 4 for icons has to match the size of grids, which store() indexes by level.
    return owner == LayoutMode::icons || owner == LayoutMode::tiles ? 4 : 5;
}

int level(LayoutMode mode, const LayoutSizes& sizes)
{
    if (const int index = gridIndex(mode); index >= 0)
        return index;
    const auto it = sizes.find(platform::titleOf(family(mode)));
    const std::int64_t stored = it == sizes.end() ? 1 : it->second;
    // Clamped while still 64 bits wide, so that a huge stored value cannot wrap when narrowed. A
    // stored 9 reads as 4 for details and 3 for tiles.
    return int(std::clamp<std::int64_t>(stored, 0, count(mode) - 1));
}

LayoutMode step(LayoutMode mode, LayoutSizes& sizes, bool forward, bool cycle)
{
    const int index = familyIndex(mode);
    if (index < 0)
        return mode;
    const LayoutMode current = families[size_t(index)];
    if (!cycle) {
        // Asks for the level of mode, not of current: mediumIcons knows its own level, whereas
        // `icons` would read the map.
        const int next = level(mode, sizes) + (forward ? 1 : -1);
        if (next >= 0 && next < count(current))
            return store(current, next, sizes);
    }
    const int familyCount = int(families.size());
    // Adding familyCount - 1 steps back without a negative remainder: from details, (0 + 4) % 5
    // gives columns, entered at its last level, 4.
    const LayoutMode neighbour = families[size_t((index + (forward ? 1 : familyCount - 1)) % familyCount)];
    return store(neighbour, forward ? 0 : count(neighbour) - 1, sizes);
}

int rowHeight(std::int64_t level)
{
    return rowHeights[size_t(std::clamp<std::int64_t>(level, 0, std::int64_t(rowHeights.size()) - 1))];
}

} // namespace LayoutSizing

namespace AdaptiveLayout {

namespace {

bool isMedia(const ListedItem& item)
{
    if (item.isBrowsable())
        return false;
    const QString extension = pathExtension(item.name());
    if (extension.isEmpty())
        return false;
    // By the extension alone: the content of the file is never read here.
    const QString name = platform::ContentTypes::mimeTypeForFileName(QStringLiteral("item.") + extension);
    return platform::ContentTypes::isImage(name) || platform::ContentTypes::isAudio(name)
        || platform::ContentTypes::isVideo(name);
}

} // namespace

LayoutMode resolve(const std::vector<ListedItem>& items)
{
    if (items.empty())
        return LayoutMode::details;
    // With five items, three media files give 15 > 15, which is false, so `details`; four give 20
    // > 15, so `icons`.
    const auto media = std::count_if(items.begin(), items.end(), [](const ListedItem& item) { return isMedia(item); });
    // media / total > 0.6, kept in integers so that exactly 60 % is not more.
    return media * 5 > std::ptrdiff_t(items.size()) * 3 ? LayoutMode::icons : LayoutMode::details;
}

} // namespace AdaptiveLayout

} // namespace tarnwick::shared
