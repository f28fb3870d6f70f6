#pragma once
// What local undo needs of the remote servers: the record of one remote move
// that reverses a change, the provider interface that performs such moves on a
// live connection, and the process-wide registry that finds the provider of an
// undo token.
//
// Threads: RemoteUndoRegistry serves one call at a time on its own executor;
// its map of providers is guarded and may be changed from any thread.

#include "platform/cancel.h"
#include "platform/json.h"
#include "platform/serialexecutor.h"

#include <QFuture>
#include <QString>
#include <QUuid>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick::storage {

// One server move: the item now at `from` goes back to `to`. Stored inside the
// undo journal, so its JSON form ("from", "to") must keep loading.
struct RemoteUndoStep {
    QString from;
    QString to;
    // Set for an item put into a server's recovery folder: a digest of how
    // it was listed there (below it too, for a folder), so that the step is
    // refused once something else took its place. Stored as "state".
    std::optional<QString> state;

    static RemoteUndoStep fromJson(const platform::Json& json);
    platform::Json toJson() const;
    bool operator==(const RemoteUndoStep&) const = default;
};

// A live server connection as far as undo is concerned. The real provider
// serves one call at a time; undoRemote takes the steps from the last to the
// first, rolls back what it did on the first failure or cancellation, and
// returns the redo steps (from and to exchanged, last given step first).
class RemoteProvider {
public:
    virtual ~RemoteProvider() = default;
    virtual QFuture<std::vector<RemoteUndoStep>> undoRemote(
        std::vector<RemoteUndoStep> steps, platform::CancelToken cancel)
        = 0;
};

// The one registry of the process. Providers are registered while their
// connection is open and are never stored, so after a relaunch a token has no
// provider until the same server and account connect again.
class RemoteUndoRegistry {
public:
    static RemoteUndoRegistry& shared();

    void setProvider(const QUuid& token, std::shared_ptr<RemoteProvider> provider);
    void removeProvider(const QUuid& token);
    // A snapshot of the map from undo token to live provider.
    std::map<QUuid, std::shared_ptr<RemoteProvider>> providers() const;

    // Reverses the steps through the provider registered under the token and
    // returns its redo steps. Without a provider it fails with a
    // CommandFailure and touches nothing; a provider's error passes unchanged.
    QFuture<std::vector<RemoteUndoStep>> undo(
        const QUuid& token, std::vector<RemoteUndoStep> steps, platform::CancelToken cancel = {});

    static QString reconnectMessage();

private:
    RemoteUndoRegistry() = default;

    mutable std::mutex m_mutex;
    std::map<QUuid, std::shared_ptr<RemoteProvider>> m_providers;
    platform::SerialExecutor m_executor;
};

} // namespace tarnwick::storage
