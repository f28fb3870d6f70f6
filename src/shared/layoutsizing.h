#pragma once
// Size levels of the pane layouts, the adaptive layout rule and the window
// background presets.
//
// Every layout belongs to a size family whose level the user steps up and
// down (zooming a pane). The levels of all families live in one map keyed by
// the family's title ("Details", "List", "Tiles", "Icons", "Columns"), which
// the settings service stores under the user default "layoutSizes"; a
// missing key means level 1, and values out of range are clamped when read.
//
// Pure functions over values and constant tables; any thread.

#include "shared/listeditem.h"
#include "shared/sorting.h"

#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace tarnwick::shared {

using LayoutSizes = std::map<QString, std::int64_t>;

namespace LayoutSizing {

// The size families in step order; after the last comes the first again.
inline constexpr std::array<LayoutMode, 5> families{
    LayoutMode::details, LayoutMode::list, LayoutMode::tiles, LayoutMode::icons, LayoutMode::columns};
// The icon-size layouts by level; all of them belong to the family `icons`.
inline constexpr std::array<LayoutMode, 4> grids{
    LayoutMode::smallIcons, LayoutMode::mediumIcons, LayoutMode::largeIcons, LayoutMode::extraLargeIcons};
// Row heights in points by level.
inline constexpr std::array<int, 5> rowHeights{26, 34, 42, 50, 60};

// `icons` for the icon-size layouts, else the mode itself.
LayoutMode family(LayoutMode mode);
// Levels of the mode's family: 4 for icons and tiles, 5 for the others.
int count(LayoutMode mode);
// An icon-size layout's own level; otherwise the stored level of its family
// (1 when absent), clamped to the family's range.
int level(LayoutMode mode, const LayoutSizes& sizes);
// Steps the level one up (forward) or down, moving on to the neighbouring
// family past either end or always with cycle; stores the new level in sizes
// and returns the layout to show. `adaptive` and `gallery` change nothing.
LayoutMode step(LayoutMode mode, LayoutSizes& sizes, bool forward, bool cycle);
// The row height of a level, clamped to the known levels.
int rowHeight(std::int64_t level);

} // namespace LayoutSizing

namespace AdaptiveLayout {

// `icons` when more than 60 % of the items are pictures, sound or movies (by
// their file-name extension; plain folders never count), else `details`. An
// empty list gives `details`.
LayoutMode resolve(const std::vector<ListedItem>& items);

} // namespace AdaptiveLayout

// A window background choice: a name and the colour as eight hexadecimal
// digits, alpha first; empty for the system background.
struct BackgroundPreset {
    std::string_view name;
    std::string_view hex;
};

namespace BackgroundPresets {

// In the order the settings offer them.
inline constexpr std::array<BackgroundPreset, 20> values{{
    {"Default", ""},
    {"YellowGold", "32FFB900"},
    {"OrangeBright", "32F7630C"},
    {"BrickRed", "32D13438"},
    {"ModRed", "32FF4343"},
    {"Red", "32EA005E"},
    {"RoseBright", "32EA005E"},
    {"Blue", "320078D7"},
    {"IrisPastel", "328764B8"},
    {"VioletRedLight", "32B146C2"},
    {"CoolBlueBright", "320099BC"},
    {"Seafoam", "3200B7C3"},
    {"MintLight", "3200B294"},
    {"Gray", "327A7574"},
    {"Green", "32107C10"},
    {"Overcast", "32767676"},
    {"Storm", "324C4A48"},
    {"BlueGray", "3269797E"},
    {"GrayDark", "324A5459"},
    {"Camouflage", "327E735F"},
}};

} // namespace BackgroundPresets

} // namespace tarnwick::shared
