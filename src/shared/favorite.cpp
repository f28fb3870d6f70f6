/*
 * Builds a pinned folder from a URL or from stored JSON; fromJson and toJson spell the same three
 * keys by hand, so renaming one means changing both and leaves lists already stored under the old
 * key unreadable.
 */
#include "shared/favorite.h"

#include "shared/cloudproviderfolder.h"

namespace tarnwick::shared {

Favorite::Favorite(QString name, const QUrl& url, QString symbol)
    : name(std::move(name))
    , path(CloudProviderFolder::pathOf(url))
    , symbol(std::move(symbol))
{
}

Favorite Favorite::fromJson(const platform::Json& json)
{
    return Favorite(platform::required<QString>(json, "name"), platform::required<QString>(json, "path"),
        platform::required<QString>(json, "symbol"));
}

platform::Json Favorite::toJson() const
{
    platform::Json json = platform::Json::object();
    platform::put(json, "name", name);
    platform::put(json, "path", path);
    platform::put(json, "symbol", symbol);
    return json;
}

} // namespace tarnwick::shared
