/*
 * Converts the three settings records to and from JSON with hand-written keys, so each fromJson
 * and toJson pair must change together. In a presentation the grouping fields are optional and
 * their absence survives decoding; the applied functions turn it into a concrete value only when a
 * pane asks. The remaining fields, and those of the other two records, are required.
 */
#include "shared/folderpresentation.h"

namespace tarnwick::shared {

using platform::Json;

GroupField appliedGroup(const std::optional<GroupField>& group)
{
    // A stored form without a "group" key is therefore shown ungrouped.
    return group.value_or(GroupField::none);
}

bool appliedGroupAscending(const std::optional<bool>& groupAscending)
{
    return groupAscending.value_or(true);
}

GroupDateUnit appliedGroupDateUnit(const std::optional<GroupDateUnit>& groupDateUnit)
{
    return groupDateUnit.value_or(GroupDateUnit::relative);
}

FolderPresentation::FolderPresentation(LayoutMode layout, SortField sort, bool ascending, GroupField group,
    bool groupAscending, GroupDateUnit groupDateUnit)
    : m_group(group)
    , m_groupAscending(groupAscending)
    , m_groupDateUnit(groupDateUnit)
    , m_layout(layout)
    , m_sort(sort)
    , m_ascending(ascending)
{
}

FolderPresentation FolderPresentation::fromJson(const Json& json)
{
    // The private default constructor is used because the public one sets each grouping field,
    // which would hide that a key was absent.
    FolderPresentation presentation;
    presentation.m_group = platform::optional<GroupField>(json, "group");
    presentation.m_groupAscending = platform::optional<bool>(json, "groupAscending");
    presentation.m_groupDateUnit = platform::optional<GroupDateUnit>(json, "groupDateUnit");
    // A field introduced later belongs with the optional ones above, since JSON stored before it
    // has no such key.
    presentation.m_layout = platform::required<LayoutMode>(json, "layout");
    presentation.m_sort = platform::required<SortField>(json, "sort");
    presentation.m_ascending = platform::required<bool>(json, "ascending");
    return presentation;
}

Json FolderPresentation::toJson() const
{
    Json json = Json::object();
    platform::putOptional(json, "group", m_group);
    platform::putOptional(json, "groupAscending", m_groupAscending);
    platform::putOptional(json, "groupDateUnit", m_groupDateUnit);
    platform::put(json, "layout", m_layout);
    platform::put(json, "sort", m_sort);
    platform::put(json, "ascending", m_ascending);
    return json;
}

ExplorerTheme::ExplorerTheme(QString name, QString accent, QString background, QString appearance, bool compactRows)
    : name(std::move(name))
    , accent(std::move(accent))
    , background(std::move(background))
    , appearance(std::move(appearance))
    , compactRows(compactRows)
{
}

ExplorerTheme ExplorerTheme::fromJson(const Json& json)
{
    return ExplorerTheme(platform::required<QString>(json, "name"), platform::required<QString>(json, "accent"),
        platform::required<QString>(json, "background"), platform::required<QString>(json, "appearance"),
        platform::required<bool>(json, "compactRows"));
}

Json ExplorerTheme::toJson() const
{
    Json json = Json::object();
    platform::put(json, "name", name);
    platform::put(json, "accent", accent);
    platform::put(json, "background", background);
    platform::put(json, "appearance", appearance);
    platform::put(json, "compactRows", compactRows);
    return json;
}

// Delegates with a random identifier, so two libraries made from the same name and folders are
// still different entries.
FolderLibrary::FolderLibrary(QString name, std::vector<QUrl> folders)
    : FolderLibrary(QUuid::createUuid(), std::move(name), std::move(folders))
{
}

FolderLibrary::FolderLibrary(QUuid id, QString name, std::vector<QUrl> folders)
    : name(std::move(name))
    , folders(std::move(folders))
    , m_id(id)
{
}

FolderLibrary FolderLibrary::fromJson(const Json& json)
{
    // Uses the private constructor to keep the stored identifier. The public one would draw a new
    // identifier at each load, and the library would no longer match entries or references that
    // hold the old one.
    return FolderLibrary(platform::required<QUuid>(json, "id"), platform::required<QString>(json, "name"),
        platform::required<std::vector<QUrl>>(json, "folders"));
}

Json FolderLibrary::toJson() const
{
    Json json = Json::object();
    platform::put(json, "id", m_id);
    platform::put(json, "name", name);
    platform::put(json, "folders", folders);
    return json;
}

} // namespace tarnwick::shared
