/*
 * Ties undo tokens to server accounts and keeps that mapping in the user defaults. The constructor
 * loads it; registerProvider finds or creates an account's token, hands a LiveProvider for it to
 * the storage layer's registry and writes the map back; undo passes steps on to that registry by
 * token. Loading restores accounts without providers, so a stored token gets one here only once
 * its account is registered again.
 */
#include "remote/remoteundoregistry.h"

#include "platform/userdefaults.h"
#include "storage/remoteundo.h"

#include <memory>

namespace tarnwick::remote {

const QString RemoteUndoRegistry::defaultsKey = QStringLiteral("remoteUndoEndpointsV1");

namespace {

// What the storage layer's registry calls to undo through a live account.
class LiveProvider : public storage::RemoteProvider {
public:
    explicit LiveProvider(remote::RemoteProvider provider)
        : m_provider(std::move(provider))
    {
    }
    QFuture<std::vector<RemoteUndoStep>> undoRemote(
        std::vector<RemoteUndoStep> steps, platform::CancelToken cancel) override
    {
        // The steps move into the task and the cancel token is copied, so neither refers to this
        // call's arguments after it returns.
        return m_provider.start([steps = std::move(steps), cancel](const remote::RemoteProvider& provider) {
            return provider.undoRemote(steps, cancel);
        });
    }

private:
    remote::RemoteProvider m_provider;
};

// The id, name and initial path are left out: a renamed account keeps its token, while the same
// host on another port gets a new one.
bool sameAccount(const RemoteConnection& a, const RemoteConnection& b)
{
    return a.kind == b.kind && a.host == b.host && a.port == b.port && a.username == b.username;
}

// {"<token>": <connection>, ...}
std::map<QUuid, RemoteConnection> decodeEndpoints(const QByteArray& bytes)
{
    std::map<QUuid, RemoteConnection> endpoints;
    const platform::Json json = platform::parseJson(bytes);
    for (const auto& [key, value] : platform::requireObject(json).items()) {
        const QUuid token = platform::decode<QUuid>(platform::Json(key));
        endpoints.emplace(token, RemoteConnection::fromJson(value));
    }
    return endpoints;
}

} // namespace

RemoteUndoRegistry& RemoteUndoRegistry::shared()
{
    // One per standard defaults store, which is one per configuration
    // folder: a test that moves the folder never writes into the old one.
    static std::mutex mutex;
    static std::map<platform::UserDefaults*, std::unique_ptr<RemoteUndoRegistry>> registries;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    std::lock_guard lock(mutex);
    // The lock is held through construction, so two first callers cannot each create a registry.
    auto& registry = registries[&defaults];
    if (!registry)
        registry.reset(new RemoteUndoRegistry(defaults, storage::RemoteUndoRegistry::shared()));
    return *registry;
}

RemoteUndoRegistry::RemoteUndoRegistry(platform::UserDefaults& defaults, storage::RemoteUndoRegistry& live)
    : m_defaults(defaults)
    , m_live(live)
{
    const auto stored = m_defaults.data(defaultsKey);
    if (!stored)
        return;
    try {
        // Assigned only after every entry has decoded, so one bad entry leaves the map empty, not
        // half filled.
        m_endpoints = decodeEndpoints(*stored);
    } catch (const platform::Error&) {
    } catch (const std::exception&) {
    }
}

QUuid RemoteUndoRegistry::registerProvider(const RemoteProvider& provider)
{
    std::lock_guard lock(m_mutex);
    const RemoteConnection& connection = provider.connection();
    QUuid token;
    for (const auto& [stored, endpoint] : m_endpoints)
        if (sameAccount(endpoint, connection)) {
            token = stored;
            break;
        }
    if (token.isNull())
        token = QUuid::createUuid();
    // Written for a known token too, which refreshes the fields sameAccount ignores, such as the
    // name.
    m_endpoints[token] = connection;
    m_live.setProvider(token, std::make_shared<LiveProvider>(provider));
    store();
    return token;
}

// Called with m_mutex held, since it walks m_endpoints; the whole value is rewritten each time.
void RemoteUndoRegistry::store()
{
    platform::Json json = platform::Json::object();
    for (const auto& [token, connection] : m_endpoints)
        json[platform::encode(token).get<std::string>()] = connection.toJson();
    m_defaults.set(defaultsKey, platform::dumpJson(json));
}

QFuture<std::vector<RemoteUndoStep>> RemoteUndoRegistry::undo(
    const QUuid& token, std::vector<RemoteUndoStep> steps, platform::CancelToken cancel)
{
    // Takes no m_mutex, as m_endpoints is not read here.
    return m_live.undo(token, std::move(steps), std::move(cancel));
}

std::map<QUuid, RemoteConnection> RemoteUndoRegistry::endpoints() const
{
    std::lock_guard lock(m_mutex);
    return m_endpoints;
}

} // namespace tarnwick::remote
