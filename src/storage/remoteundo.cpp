#include "storage/remoteundo.h"

#include "platform/paths.h"
#include "storage/processservice.h"

namespace tarnwick::storage {

using platform::Json;
namespace Paths = platform::Paths;

namespace {

// JSON text can't carry a name's bytes that are not UTF-8 (escapes in the
// Paths form). Such a path goes under `key` as text, each of those bytes as
// U+FFFD for readers that know only the text, and under `key` + "Bytes" as
// Base64 of its exact bytes, which a reader takes first.
void putPath(Json& object, const std::string& key, const QString& path)
{
    if (!Paths::hasEscapedBytes(path)) {
        platform::put(object, key, path);
        return;
    }
    platform::put(object, key, Paths::displayText(path));
    object[key + "Bytes"] = Paths::encode(path).toBase64().toStdString();
}

QString requiredPath(const Json& object, const std::string& key)
{
    QString text = platform::required<QString>(object, key);
    const std::optional<QString> exact = platform::optional<QString>(object, key + "Bytes");
    if (!exact)
        return text;
    // Anything but Base64 characters, '?' for a character outside Latin-1
    // included, fails the decoding.
    const auto bytes = QByteArray::fromBase64Encoding(exact->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        throw platform::DecodingError(QString::fromStdString(key) + QStringLiteral("Bytes: invalid Base64"));
    return Paths::decode(*bytes);
}

} // namespace

RemoteUndoStep RemoteUndoStep::fromJson(const Json& json)
{
    return {requiredPath(json, "from"), requiredPath(json, "to"),
        platform::optional<QString>(json, "state")};
}

Json RemoteUndoStep::toJson() const
{
    Json object = Json::object();
    putPath(object, "from", from);
    putPath(object, "to", to);
    platform::putOptional(object, "state", state);
    return object;
}

RemoteUndoRegistry& RemoteUndoRegistry::shared()
{
    static RemoteUndoRegistry* registry = new RemoteUndoRegistry;
    return *registry;
}

void RemoteUndoRegistry::setProvider(const QUuid& token, std::shared_ptr<RemoteProvider> provider)
{
    std::lock_guard lock(m_mutex);
    m_providers[token] = std::move(provider);
}

void RemoteUndoRegistry::removeProvider(const QUuid& token)
{
    std::lock_guard lock(m_mutex);
    m_providers.erase(token);
}

std::map<QUuid, std::shared_ptr<RemoteProvider>> RemoteUndoRegistry::providers() const
{
    std::lock_guard lock(m_mutex);
    return m_providers;
}

QString RemoteUndoRegistry::reconnectMessage()
{
    return QStringLiteral("Reconnect to the same server and account, then retry Undo. The remote recovery data "
                          "remains in .Tarnwick-Recovery.");
}

QFuture<std::vector<RemoteUndoStep>> RemoteUndoRegistry::undo(
    const QUuid& token, std::vector<RemoteUndoStep> steps, platform::CancelToken cancel)
{
    return m_executor.submit([this, token, steps = std::move(steps), cancel]() -> std::vector<RemoteUndoStep> {
        std::shared_ptr<RemoteProvider> provider;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_providers.find(token);
            if (it != m_providers.end())
                provider = it->second;
        }
        if (!provider)
            throw CommandFailure(reconnectMessage());
        return platform::await(provider->undoRemote(steps, cancel));
    });
}

} // namespace tarnwick::storage
