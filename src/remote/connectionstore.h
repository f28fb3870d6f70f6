#pragma once
// The user's saved server accounts and their passwords. The accounts are one
// JSON list in the user defaults ("remoteConnections"); each password is an
// item of the desktop keyring found by the account's id, and never written
// anywhere else: when no keyring answers, save() fails with the keyring's
// message and the password is not kept.
//
// Main thread. The keyring is asked on a thread of the store, one call at a
// time in the order they were made, since it may ask the user (to unlock
// it) for as long as the user takes: the window never waits for it.
// changed() follows every change of connections(), which is at once.

#include "remote/remoterecords.h"

#include "platform/serialexecutor.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::remote {

// The account as a list of saved connections tells two apart:
// "user@host:port", "host:port" for an anonymous login, an IPv6 address in
// brackets.
QString accountAddress(const RemoteConnection& connection);

class ConnectionStore : public QObject {
    Q_OBJECT
public:
    static const QString service; // "com.pelmo.tarnwick.remote", the keyring items' service
    static const QString defaultsKey; // "remoteConnections"

    // The one store of the process, over the standard user defaults.
    static ConnectionStore& shared();

    // Reads the stored list; an absent or damaged one gives no connections
    // and stays as it is until the next save() or remove().
    explicit ConnectionStore(platform::UserDefaults& defaults, QObject* parent = nullptr);

    // In the order they were last saved, oldest first.
    const std::vector<RemoteConnection>& connections() const { return m_connections; }

    // Puts the connection at the end of the list (replacing the one with its
    // id) and stores the list at once; then keeps `password` in the keyring,
    // or with no password removes the stored one. The future fails with
    // CommandFailure "Could not save the password in Keychain (<code>)." or
    // "Could not update the password in Keychain (<code>)." when the keyring
    // fails; the connection itself is saved by then.
    QFuture<void> save(const RemoteConnection& connection, const std::optional<QString>& password);

    // The stored password, as the keyring holds it once the calls made
    // before have ended; empty when there is none or the keyring can't be
    // asked.
    QFuture<QString> password(const RemoteConnection& connection) const;

    // Takes the connection out of the list at once and its password out of
    // the keyring after the calls made before. Never fails.
    void remove(const RemoteConnection& connection);

    static QString saveFailedMessage(int code);
    static QString updateFailedMessage(int code);

signals:
    void changed();

private:
    void write();

    platform::UserDefaults& m_defaults;
    std::vector<RemoteConnection> m_connections;
    mutable platform::SerialExecutor m_keyring;
};

} // namespace tarnwick::remote
