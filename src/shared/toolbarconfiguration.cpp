/*
 * Assembles the command bar from lists of entries kept under each context's English title.
 * standard() supplies the built-in lists, resolved() joins the lists that apply and drops repeated
 * actions, and the JSON functions carry the same map to and from storage. validated() repairs a
 * copy, so a caller has to go on with the returned value, not with the object it was called on.
 */
#include "shared/toolbarconfiguration.h"

#include "shared/nativelocalization.h"

#include <QSet>

#include <set>

namespace tarnwick::shared {

QString localizedTitle(ToolbarContext context)
{
    return NativeLocalization::text(platform::titleOf(context));
}

// showIcon keeps its member default of true, so an entry made this way shows at least its icon.
ToolbarEntry::ToolbarEntry(ExplorerAction action, bool showLabel)
    : id(QUuid::createUuid())
    , action(action)
    , showLabel(showLabel)
{
}

// Keeps the given id, so a decoded entry retains its stored identity; repeats are left to
// validated().
ToolbarEntry::ToolbarEntry(QUuid id, ExplorerAction action, bool showIcon, bool showLabel)
    : id(id)
    , action(action)
    , showIcon(showIcon)
    , showLabel(showLabel)
{
}

ToolbarEntry ToolbarEntry::fromJson(const platform::Json& json)
{
    return ToolbarEntry(platform::required<QUuid>(json, "id"), platform::required<ExplorerAction>(json, "action"),
        platform::required<bool>(json, "showIcon"), platform::required<bool>(json, "showLabel"));
}

platform::Json ToolbarEntry::toJson() const
{
    platform::Json json = platform::Json::object();
    platform::put(json, "id", id);
    platform::put(json, "action", action);
    platform::put(json, "showIcon", showIcon);
    platform::put(json, "showLabel", showLabel);
    return json;
}

ToolbarConfiguration::ToolbarConfiguration(std::map<QString, std::vector<ToolbarEntry>> contexts)
    : contexts(std::move(contexts))
{
}

ToolbarConfiguration ToolbarConfiguration::standard()
{
    using A = ExplorerAction;
    std::vector<ToolbarEntry> always { ToolbarEntry(A::new_, true) };
    // Each pass constructs a new entry, so the two separators get different ids.
    for (A action : { A::separator, A::cut, A::copy, A::paste, A::rename, A::share, A::trash, A::properties,
             A::separator, A::sort, A::layout, A::split, A::info })
        always.emplace_back(action);
    std::vector<ToolbarEntry> cloud { ToolbarEntry(A::cloud), ToolbarEntry(A::download) };

    // The other contexts get no key, so resolved() gives them just the shared list, plus the cloud
    // one when asked.
    ToolbarConfiguration configuration;
    configuration.contexts.emplace(platform::titleOf(ToolbarContext::always), std::move(always));
    configuration.contexts.emplace(platform::titleOf(ToolbarContext::cloud), std::move(cloud));
    return configuration;
}

std::vector<ToolbarEntry> ToolbarConfiguration::entries(ToolbarContext context) const
{
    auto it = contexts.find(platform::titleOf(context));
    return it != contexts.end() ? it->second : std::vector<ToolbarEntry> {};
}

std::vector<ToolbarEntry> ToolbarConfiguration::resolved(ToolbarContext context, bool cloud) const
{
    std::vector<ToolbarEntry> combined = entries(ToolbarContext::always);
    // entries() returns a copy, so moving its elements out leaves the stored lists intact.
    for (auto& entry : entries(context))
        combined.push_back(std::move(entry));
    if (cloud)
        for (auto& entry : entries(ToolbarContext::cloud))
            combined.push_back(std::move(entry));

    std::vector<ToolbarEntry> shown;
    std::set<ExplorerAction> kept;
    // insert() reports true only for an action's first appearance. Copy, separator, copy, share
    // becomes copy, separator, share; the first copy keeps its own icon and label settings, and
    // those of the dropped one are lost.
    for (auto& entry : combined)
        if (entry.action == ExplorerAction::separator || kept.insert(entry.action).second)
            shown.push_back(std::move(entry));
    return shown;
}

ToolbarConfiguration ToolbarConfiguration::validated() const
{
    for (const auto& [key, list] : contexts)
        if (!platform::enumFromTitle<ToolbarContext>(key))
            throw platform::DecodingError(QStringLiteral("unknown toolbar context \"%1\"").arg(key));
    // Exactly 60 entries still pass. Keys were all checked first, so an unknown key is reported
    // ahead of an overlong list.
    for (const auto& [key, list] : contexts)
        if (list.size() > maximumEntries)
            throw platform::DecodingError(
                QStringLiteral("more than %1 toolbar entries in \"%2\"").arg(maximumEntries).arg(key));

    ToolbarConfiguration result = *this;
    for (auto& [key, list] : result.contexts) {
        // Starts empty for each context, so the same id may stand in two contexts. Within one, the
        // first holder keeps it: ids a, a, b become a, a new id, b.
        QSet<QUuid> seen;
        for (auto& entry : list) {
            if (seen.contains(entry.id))
                entry.id = QUuid::createUuid();
            seen.insert(entry.id);
            if (!entry.showIcon && !entry.showLabel)
                entry.showIcon = true;
        }
    }
    return result;
}

ToolbarConfiguration ToolbarConfiguration::fromJson(const platform::Json& json)
{
    return ToolbarConfiguration(platform::required<std::map<QString, std::vector<ToolbarEntry>>>(json, "contexts"));
}

platform::Json ToolbarConfiguration::toJson() const
{
    platform::Json json = platform::Json::object();
    platform::put(json, "contexts", contexts);
    return json;
}

} // namespace tarnwick::shared
