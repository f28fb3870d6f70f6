/*
 * Converts accounts to and from JSON and protocols to and from their titles, and hashes listing
 * entries. fromJson and toJson have to name the same keys, since a key that only fromJson knows
 * would make stored accounts unreadable.
 */
#include "remote/remoterecords.h"

#include <QHash>

namespace tarnwick::remote {

using platform::Json;

QString rawValue(RemoteProtocol protocol)
{
    // The title is stored as well as shown, so rewording one makes accounts saved under the old
    // title unreadable.
    return platform::titleOf(protocol);
}

std::optional<RemoteProtocol> remoteProtocolFromRawValue(const QString& text)
{
    return platform::enumFromTitle<RemoteProtocol>(text);
}

RemoteConnection RemoteConnection::fromJson(const Json& json)
{
    // Starts with a fresh id and the default port, but each field is overwritten below; a missing
    // key is not filled from these defaults.
    RemoteConnection connection;
    connection.id = platform::required<QUuid>(json, "id");
    connection.name = platform::required<QString>(json, "name");
    connection.kind = platform::required<RemoteProtocol>(json, "kind");
    connection.host = platform::required<QString>(json, "host");
    connection.port = platform::required<std::int64_t>(json, "port");
    connection.username = platform::required<QString>(json, "username");
    connection.initialPath = platform::required<QString>(json, "initialPath");
    return connection;
}

Json RemoteConnection::toJson() const
{
    Json json = Json::object();
    platform::put(json, "id", id);
    platform::put(json, "name", name);
    platform::put(json, "kind", kind);
    platform::put(json, "host", host);
    platform::put(json, "port", port);
    platform::put(json, "username", username);
    platform::put(json, "initialPath", initialPath);
    return json;
}

namespace {

template <typename T>
size_t hashOptional(const std::optional<T>& value, size_t seed)
{
    // Hashing the presence first keeps an absent value apart from an empty one, such as no link
    // and a link without a listed target.
    seed = qHashMulti(seed, value.has_value());
    return value ? qHashMulti(seed, *value) : seed;
}

} // namespace

size_t qHash(const RemoteItem& item, size_t seed)
{
    // Covers the fields that operator== compares, so equal items hash alike. Each result seeds the
    // next step, so the same text as owner or as group counts differently.
    seed = qHashMulti(seed, item.name, item.directory, qint64(item.size));
    seed = hashOptional(item.linkTarget, seed);
    seed = hashOptional(item.permissions, seed);
    seed = hashOptional(item.owner, seed);
    seed = hashOptional(item.group, seed);
    return hashOptional(item.modified, seed);
}

} // namespace tarnwick::remote
