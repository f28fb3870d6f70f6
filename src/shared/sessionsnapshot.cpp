/*
 * Turns panes and tabs into JSON objects and back, field by field under fixed key names. A pane
 * must have its layout, sort field and direction, and a tab its primary pane; the other fields may
 * be absent in both directions. Each key is spelled once for reading and once for writing, so the
 * two methods of a type have to be changed together.
 */
#include "shared/sessionsnapshot.h"

namespace tarnwick::shared {

using platform::Json;

PaneSnapshot::PaneSnapshot(std::optional<QUrl> location, LayoutMode layout, SortField sort, bool ascending,
    std::optional<FolderLibrary> library, GroupField group, bool groupAscending, GroupDateUnit groupDateUnit,
    std::optional<VirtualLocation> virtualLocation)
    : m_virtualLocation(std::move(virtualLocation))
    , m_location(std::move(location))
    , m_layout(layout)
    , m_sort(sort)
    , m_ascending(ascending)
    , m_library(std::move(library))
    , m_group(group)
    , m_groupAscending(groupAscending)
    , m_groupDateUnit(groupDateUnit)
{
}

PaneSnapshot PaneSnapshot::fromJson(const Json& json)
{
    // The defaults in the class only fill the object until the fields are read. A missing "layout"
    // is not replaced by the adaptive default, because the field is required.
    PaneSnapshot pane;
    pane.m_virtualLocation = platform::optional<VirtualLocation>(json, "virtualLocation");
    pane.m_location = platform::optional<QUrl>(json, "location");
    pane.m_layout = platform::required<LayoutMode>(json, "layout");
    pane.m_sort = platform::required<SortField>(json, "sort");
    pane.m_ascending = platform::required<bool>(json, "ascending");
    pane.m_library = platform::optional<FolderLibrary>(json, "library");
    // Read as optional although the public constructor always sets the grouping, so that a form
    // without these keys still decodes and stays without them when written again.
    pane.m_group = platform::optional<GroupField>(json, "group");
    pane.m_groupAscending = platform::optional<bool>(json, "groupAscending");
    pane.m_groupDateUnit = platform::optional<GroupDateUnit>(json, "groupDateUnit");
    return pane;
}

Json PaneSnapshot::toJson() const
{
    Json json = Json::object();
    platform::putOptional(json, "virtualLocation", m_virtualLocation);
    platform::putOptional(json, "location", m_location);
    platform::put(json, "layout", m_layout);
    platform::put(json, "sort", m_sort);
    platform::put(json, "ascending", m_ascending);
    platform::putOptional(json, "library", m_library);
    platform::putOptional(json, "group", m_group);
    platform::putOptional(json, "groupAscending", m_groupAscending);
    platform::putOptional(json, "groupDateUnit", m_groupDateUnit);
    return json;
}

// The flag is wrapped explicitly to select the private constructor. A plain bool would match this
// constructor again and make it delegate to itself.
TabSnapshot::TabSnapshot(PaneSnapshot primary, std::optional<PaneSnapshot> secondary, bool verticalSplit)
    : TabSnapshot(std::move(primary), std::move(secondary), std::optional<bool>(verticalSplit))
{
}

TabSnapshot::TabSnapshot(PaneSnapshot primary, std::optional<PaneSnapshot> secondary, std::optional<bool> verticalSplit)
    : m_primary(std::move(primary))
    , m_secondary(std::move(secondary))
    , m_verticalSplit(verticalSplit)
{
}

TabSnapshot TabSnapshot::fromJson(const Json& json)
{
    PaneSnapshot primary = platform::required<PaneSnapshot>(json, "primary");
    std::optional<PaneSnapshot> secondary = platform::optional<PaneSnapshot>(json, "secondary");
    // Hands the optional on unchanged, so a missing flag stays missing in the next toJson()
    // instead of becoming false.
    return TabSnapshot(std::move(primary), std::move(secondary), platform::optional<bool>(json, "verticalSplit"));
}

Json TabSnapshot::toJson() const
{
    Json json = Json::object();
    platform::put(json, "primary", m_primary);
    platform::putOptional(json, "secondary", m_secondary);
    platform::putOptional(json, "verticalSplit", m_verticalSplit);
    return json;
}

} // namespace tarnwick::shared
