#pragma once
// The choices a pane offers for ordering, laying out and grouping its items.
//
// Every enumeration here is stored by its English title (JSON, user defaults,
// snapshots, folder presentations); the same title is the localization key of
// its menu text. Use platform::titleOf(), platform::enumFromTitle<E>() and
// platform::allCases<E>() with them; titles match exactly (case-sensitive, no
// trimming). How items compare for each field belongs to the pane model.
//
// Plain constants; any thread.

#include "platform/json.h"

#include <array>
#include <string_view>
#include <utility>

namespace tarnwick::shared {

enum class SortField {
    originalFolder,
    deleted,
    name,
    modified,
    kind,
    size,
    created,
    tags,
    path,
    cloud,
};

// `adaptive` is no layout of its own: the pane resolves it to `icons` or
// `details` (AdaptiveLayout) before anything is drawn.
enum class LayoutMode {
    adaptive,
    details,
    icons,
    smallIcons,
    mediumIcons,
    largeIcons,
    extraLargeIcons,
    list,
    tiles,
    columns,
    gallery,
};

enum class GroupField {
    created,
    cloud,
    path,
    originalFolder,
    deleted,
    none,
    kind,
    modified,
    size,
    tag,
    name,
};

// Date units of the three date groupings; `relative` means named periods
// ("Today", "Last week", ...).
enum class GroupDateUnit {
    relative,
    year,
    month,
    day,
};

// Measures of the icon grid, in points: the icon's edge, one cell's width and
// height. Layouts without an icon grid of their own share the fallback
// (icon 68, cell 123 by 132).
int iconSize(LayoutMode mode);
int cellWidth(LayoutMode mode);
int cellHeight(LayoutMode mode);
// Icon and label side by side in the cell (list and tiles only).
bool horizontal(LayoutMode mode);

} // namespace tarnwick::shared

namespace tarnwick::platform {

template <>
struct EnumTitles<shared::SortField> {
    using E = shared::SortField;
    static constexpr std::array<std::pair<E, std::string_view>, 10> entries{{
        {E::originalFolder, "Original location"},
        {E::deleted, "Date deleted"},
        {E::name, "Name"},
        {E::modified, "Date modified"},
        {E::kind, "Kind"},
        {E::size, "Size"},
        {E::created, "Date created"},
        {E::tags, "Tags"},
        {E::path, "Path"},
        {E::cloud, "Cloud status"},
    }};
};

template <>
struct EnumTitles<shared::LayoutMode> {
    using E = shared::LayoutMode;
    static constexpr std::array<std::pair<E, std::string_view>, 11> entries{{
        {E::adaptive, "Adaptive"},
        {E::details, "Details"},
        {E::icons, "Icons"},
        {E::smallIcons, "Small icons"},
        {E::mediumIcons, "Medium icons"},
        {E::largeIcons, "Large icons"},
        {E::extraLargeIcons, "Extra large icons"},
        {E::list, "List"},
        {E::tiles, "Tiles"},
        {E::columns, "Columns"},
        {E::gallery, "Gallery"},
    }};
};

template <>
struct EnumTitles<shared::GroupField> {
    using E = shared::GroupField;
    static constexpr std::array<std::pair<E, std::string_view>, 11> entries{{
        {E::created, "Date created"},
        {E::cloud, "Cloud status"},
        {E::path, "Path"},
        {E::originalFolder, "Original location"},
        {E::deleted, "Date deleted"},
        {E::none, "None"},
        {E::kind, "Kind"},
        {E::modified, "Date modified"},
        {E::size, "Size"},
        {E::tag, "Tag"},
        {E::name, "First letter"},
    }};
};

template <>
struct EnumTitles<shared::GroupDateUnit> {
    using E = shared::GroupDateUnit;
    static constexpr std::array<std::pair<E, std::string_view>, 4> entries{{
        {E::relative, "Default"},
        {E::year, "Year"},
        {E::month, "Month"},
        {E::day, "Day"},
    }};
};

} // namespace tarnwick::platform
