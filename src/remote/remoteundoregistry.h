#pragma once
// Which server account each remote undo token stands for. Remote undo steps
// live in the undo journal, which outlives the process, but they can only be
// carried out through a live connection to the same server and account:
// registering a provider gives its account's token (the same one after a
// restart, for the same kind, host, port and user name) and makes it the
// live provider of that token in the storage layer's registry, through which
// the journal undoes remote steps. The accounts are stored in the user
// defaults ("remoteUndoEndpointsV1"); the providers live in memory only.
//
// Any thread; one call at a time (a mutex).

#include "platform/cancel.h"
#include "remote/remoteprovider.h"

#include <QFuture>
#include <QUuid>

#include <map>
#include <mutex>
#include <vector>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::storage {
class RemoteUndoRegistry;
}

namespace tarnwick::remote {

class RemoteUndoRegistry {
public:
    static const QString defaultsKey; // "remoteUndoEndpointsV1"

    // Over the standard user defaults and the storage layer's registry.
    static RemoteUndoRegistry& shared();

    // Reads the stored accounts; a value that does not decode gives none
    // and stays until the next registration replaces it.
    RemoteUndoRegistry(platform::UserDefaults& defaults, storage::RemoteUndoRegistry& live);

    // The token of the provider's account (an earlier one when kind, host,
    // port and user name match a stored account, else a new one); stores the
    // account and makes the provider the token's live one, replacing any
    // before it.
    QUuid registerProvider(const RemoteProvider& provider);

    // Performs the steps through the token's live provider and gives the
    // redo steps. Without one (no registration for the account since the
    // process started) it fails with the reconnect message and touches
    // nothing.
    QFuture<std::vector<RemoteUndoStep>> undo(
        const QUuid& token, std::vector<RemoteUndoStep> steps, platform::CancelToken cancel = {});

    std::map<QUuid, RemoteConnection> endpoints() const;

private:
    void store();

    platform::UserDefaults& m_defaults;
    storage::RemoteUndoRegistry& m_live;
    mutable std::mutex m_mutex;
    std::map<QUuid, RemoteConnection> m_endpoints;
};

} // namespace tarnwick::remote
