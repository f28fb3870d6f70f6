#include "storage/remoteundo.h"

#include "storage/processservice.h"

namespace tarnwick::storage {

using platform::Json;

RemoteUndoStep RemoteUndoStep::fromJson(const Json& json)
{
    return {platform::required<QString>(json, "from"), platform::required<QString>(json, "to"),
        platform::optional<QString>(json, "state")};
}

Json RemoteUndoStep::toJson() const
{
    Json object = Json::object();
    platform::put(object, "from", from);
    platform::put(object, "to", to);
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
