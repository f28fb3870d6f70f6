#pragma once
// The stored forms of a window's tabs: a PaneSnapshot says where one pane is
// and how it presents its items, a TabSnapshot holds a tab's one or two panes
// and its split orientation. The window model stores all tabs as one JSON
// array under the user default "sessionTabsV2" and keeps closed tabs as
// snapshots in memory. Sessions of earlier runs keep decoding, so the JSON
// form is fixed: optional fields are left out when they have no value and a
// missing key or null reads as none; a failed pane fails its tab, and a
// failed tab the whole array.
//
// Immutable values without equality; any thread.

#include "platform/json.h"
#include "shared/folderpresentation.h"
#include "shared/sorting.h"
#include "shared/virtuallocation.h"

#include <QUrl>

#include <optional>

namespace tarnwick::shared {

class PaneSnapshot {
public:
    // The virtual location is the last argument although it is the first
    // field. The grouping fields are always set here.
    PaneSnapshot(std::optional<QUrl> location, LayoutMode layout, SortField sort, bool ascending,
        std::optional<FolderLibrary> library, GroupField group, bool groupAscending, GroupDateUnit groupDateUnit,
        std::optional<VirtualLocation> virtualLocation = std::nullopt);

    // The archive or server folder shown; none for a local folder.
    const std::optional<VirtualLocation>& virtualLocation() const { return m_virtualLocation; }
    // The current entry of the pane's navigation history.
    const std::optional<QUrl>& location() const { return m_location; }
    LayoutMode layout() const { return m_layout; }
    SortField sort() const { return m_sort; }
    bool ascending() const { return m_ascending; }
    // The library shown, stored whole rather than as a reference.
    const std::optional<FolderLibrary>& library() const { return m_library; }
    // Without a value only when decoded from a form that lacked them; a pane
    // applies them through appliedGroup() and its siblings.
    const std::optional<GroupField>& group() const { return m_group; }
    const std::optional<bool>& groupAscending() const { return m_groupAscending; }
    const std::optional<GroupDateUnit>& groupDateUnit() const { return m_groupDateUnit; }

    static PaneSnapshot fromJson(const platform::Json& json);
    platform::Json toJson() const;

private:
    PaneSnapshot() = default;

    std::optional<VirtualLocation> m_virtualLocation;
    std::optional<QUrl> m_location;
    LayoutMode m_layout = LayoutMode::adaptive;
    SortField m_sort = SortField::name;
    bool m_ascending = true;
    std::optional<FolderLibrary> m_library;
    std::optional<GroupField> m_group;
    std::optional<bool> m_groupAscending;
    std::optional<GroupDateUnit> m_groupDateUnit;
};

class TabSnapshot {
public:
    TabSnapshot(PaneSnapshot primary, std::optional<PaneSnapshot> secondary, bool verticalSplit);

    const PaneSnapshot& primary() const { return m_primary; }
    // The second pane; none for a tab with one pane.
    const std::optional<PaneSnapshot>& secondary() const { return m_secondary; }
    // Without a value only when decoded from a form that lacked it; read as
    // false.
    const std::optional<bool>& verticalSplit() const { return m_verticalSplit; }
    bool appliedVerticalSplit() const { return m_verticalSplit.value_or(false); }

    static TabSnapshot fromJson(const platform::Json& json);
    platform::Json toJson() const;

private:
    TabSnapshot(PaneSnapshot primary, std::optional<PaneSnapshot> secondary, std::optional<bool> verticalSplit);

    PaneSnapshot m_primary;
    std::optional<PaneSnapshot> m_secondary;
    std::optional<bool> m_verticalSplit;
};

} // namespace tarnwick::shared
