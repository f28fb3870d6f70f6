/*
 * Builds the two kinds of location and converts them to JSON and back. toJson() writes an object
 * whose single key names the case, with that case's parts under "_0" and "_1", and fromJson()
 * reads the same shape, so the keys in both must change together.
 */
#include "shared/virtuallocation.h"

namespace tarnwick::shared {

using platform::Json;

VirtualLocation VirtualLocation::archive(QUrl file, QString inner)
{
    return VirtualLocation(Archive { std::move(file), std::move(inner) });
}

VirtualLocation VirtualLocation::network(std::optional<QUuid> connection, QString path)
{
    return VirtualLocation(Network { connection, std::move(path) });
}

VirtualLocation VirtualLocation::fromJson(const Json& json)
{
    const Json& object = platform::requireObject(json);
    const bool isArchive = object.contains("archive");
    const bool isNetwork = object.contains("network");
    // Equal flags mean neither key or both: {} is refused, and so is a record that names both
    // cases. Unrelated extra keys are not looked at.
    if (isArchive == isNetwork)
        throw platform::DecodingError(QStringLiteral("Invalid number of keys found, expected one."));
    try {
        if (isArchive) {
            const Json& values = platform::requireObject(object.at("archive"));
            return archive(platform::required<QUrl>(values, "_0"), platform::required<QString>(values, "_1"));
        }
        const Json& values = platform::requireObject(object.at("network"));
        return network(platform::optional<QUuid>(values, "_0"), platform::required<QString>(values, "_1"));
    } catch (const platform::DecodingError& error) {
        // Puts the case in front of the message, so a bad "_1" under "network" reads "network:
        // ...".
        throw platform::DecodingError(QStringLiteral("%1: %2").arg(
            isArchive ? QStringLiteral("archive") : QStringLiteral("network"), error.localizedDescription()));
    }
}

Json VirtualLocation::toJson() const
{
    Json values = Json::object();
    if (const Archive* value = asArchive()) {
        platform::put(values, "_0", value->file);
        platform::put(values, "_1", value->inner);
        return Json { { "archive", values } };
    }
    // Not an archive, so the variant holds a Network; with a third case, std::get would throw
    // here.
    const Network& value = std::get<Network>(m_value);
    platform::putOptional(values, "_0", value.connection);
    platform::put(values, "_1", value.path);
    return Json { { "network", values } };
}

} // namespace tarnwick::shared
