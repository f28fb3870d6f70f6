/*
 * Turns search filters and saved searches into JSON objects and back, one key per field. Each
 * fromJson and toJson pair has to agree on the keys and on which of them may be absent, since what
 * one writes the other must load. A saved search nests its filters under "options", and whole
 * lists go through the byte functions at the end.
 */
#include "storage/searchoptions.h"

namespace tarnwick::storage {

using platform::Json;

// The defaults in the struct do not stand in for a missing required key: without "kind" the
// decoding fails instead of using "Any". A new field should therefore be read as optional, or
// lists stored earlier stop loading.
SearchOptions SearchOptions::fromJson(const Json& json)
{
    using platform::optional;
    using platform::required;
    SearchOptions options;
    options.nameTerms = optional<QStringList>(json, "nameTerms");
    options.naturalKinds = optional<QStringList>(json, "naturalKinds");
    options.modifiedBefore = optional<QDateTime>(json, "modifiedBefore");
    options.createdAfter = optional<QDateTime>(json, "createdAfter");
    options.createdBefore = optional<QDateTime>(json, "createdBefore");
    options.name = required<QString>(json, "name");
    options.regularExpression = required<bool>(json, "regularExpression");
    options.fileExtension = required<QString>(json, "fileExtension");
    options.tag = required<QString>(json, "tag");
    options.text = required<QString>(json, "text");
    options.minimumBytes = optional<std::int64_t>(json, "minimumBytes");
    options.maximumBytes = optional<std::int64_t>(json, "maximumBytes");
    options.modifiedAfter = optional<QDateTime>(json, "modifiedAfter");
    options.kind = required<QString>(json, "kind");
    options.hidden = required<bool>(json, "hidden");
    return options;
}

// Required fields are written even when empty, so an unset tag is stored as an empty string;
// leaving it out would make fromJson refuse the record.
Json SearchOptions::toJson() const
{
    using platform::put;
    using platform::putOptional;
    Json json = Json::object();
    putOptional(json, "nameTerms", nameTerms);
    putOptional(json, "naturalKinds", naturalKinds);
    putOptional(json, "modifiedBefore", modifiedBefore);
    putOptional(json, "createdAfter", createdAfter);
    putOptional(json, "createdBefore", createdBefore);
    put(json, "name", name);
    put(json, "regularExpression", regularExpression);
    put(json, "fileExtension", fileExtension);
    put(json, "tag", tag);
    put(json, "text", text);
    putOptional(json, "minimumBytes", minimumBytes);
    putOptional(json, "maximumBytes", maximumBytes);
    putOptional(json, "modifiedAfter", modifiedAfter);
    put(json, "kind", kind);
    put(json, "hidden", hidden);
    return json;
}

// Inside each initializer's parentheses the name means the parameter, not the member.
SavedSearch::SavedSearch(QString name, std::vector<QUrl> roots, SearchOptions options)
    : id(QUuid::createUuid())
    , name(std::move(name))
    , roots(std::move(roots))
    , options(std::move(options))
{
}

// Starts from the private default constructor, so the stored id is kept and no new one is drawn.
SavedSearch SavedSearch::fromJson(const Json& json)
{
    using platform::required;
    SavedSearch search;
    search.id = required<QUuid>(json, "id");
    search.name = required<QString>(json, "name");
    search.roots = required<std::vector<QUrl>>(json, "roots");
    search.options = required<SearchOptions>(json, "options");
    return search;
}

Json SavedSearch::toJson() const
{
    Json json = Json::object();
    platform::put(json, "id", id);
    platform::put(json, "name", name);
    platform::put(json, "roots", roots);
    platform::put(json, "options", options);
    return json;
}

std::vector<SavedSearch> SavedSearch::listFromJson(const QByteArray& bytes)
{
    return platform::decodeBytes<std::vector<SavedSearch>>(bytes);
}

// The ids are written too, so an entry keeps its identity through saving and loading.
QByteArray SavedSearch::listToJson(const std::vector<SavedSearch>& searches)
{
    return platform::encodeBytes(searches);
}

} // namespace tarnwick::storage
