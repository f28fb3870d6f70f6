/*
 * Finds icon grid measures by using a layout's distance from smallIcons as the index into three
 * parallel tables.
 */
#include "shared/sorting.h"

namespace tarnwick::shared {

namespace {

// Rows from smallIcons to tiles, in declaration order.
constexpr LayoutMode firstMeasured = LayoutMode::smallIcons;
// Adding or moving a mode between smallIcons and tiles means changing all three tables alike.
constexpr std::array<int, 6> iconSizes{24, 48, 104, 160, 24, 48};
constexpr std::array<int, 6> cellWidths{110, 110, 159, 215, 230, 300};
constexpr std::array<int, 6> cellHeights{88, 112, 168, 224, 34, 78};

int measure(LayoutMode mode, const std::array<int, 6>& table, int fallback)
{
    // largeIcons gives 5 - 3 = 2, so icon size 104; details (-2) and columns (6) take the
    // fallback.
    const int index = int(mode) - int(firstMeasured);
    if (index < 0 || index >= int(table.size()))
        return fallback;
    return table[size_t(index)];
}

} // namespace

int iconSize(LayoutMode mode)
{
    return measure(mode, iconSizes, 68);
}

int cellWidth(LayoutMode mode)
{
    return measure(mode, cellWidths, 123);
}

int cellHeight(LayoutMode mode)
{
    return measure(mode, cellHeights, 132);
}

bool horizontal(LayoutMode mode)
{
    return mode == LayoutMode::list || mode == LayoutMode::tiles;
}

} // namespace tarnwick::shared
