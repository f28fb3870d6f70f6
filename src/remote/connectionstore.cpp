/*
 * Holds the saved connections in memory, mirrors them to the user defaults and hands password work
 * to the keyring executor. save() and remove() first change the list and call write(), then submit
 * their keyring job, so the list is already stored whatever the keyring answers. The jobs capture
 * their own copies of account, secret and label, and touch neither the list nor the caller's
 * connection.
 */
#include "remote/connectionstore.h"

#include "platform/keychain.h"
#include "platform/processservice.h"
#include "platform/userdefaults.h"

namespace tarnwick::remote {

using platform::CommandFailure;
namespace Keychain = platform::Keychain;

// Both strings locate data already stored, so changing either one leaves existing passwords or
// connections unfound.
const QString ConnectionStore::service = QStringLiteral("com.pelmo.tarnwick.remote");
const QString ConnectionStore::defaultsKey = QStringLiteral("remoteConnections");

namespace {

// Built from the id alone, so a password is still found after the name, host or user is edited.
// save(), password() and remove() must all use this same spelling, upper case without braces.
QString accountOf(const RemoteConnection& connection)
{
    return connection.id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

ConnectionStore& ConnectionStore::shared()
{
    // Allocated once and never deleted, so no destructor runs at exit.
    static ConnectionStore* store = new ConnectionStore(platform::UserDefaults::standard());
    return *store;
}

ConnectionStore::ConnectionStore(platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    const auto stored = m_defaults.data(defaultsKey);
    if (!stored)
        return;
    try {
        // If decoding throws, the assignment never happens and the list stays empty.
        m_connections = platform::decodeBytes<std::vector<RemoteConnection>>(*stored);
    } catch (const platform::Error&) {
        // One damaged entry drops the list; the stored value stays.
    }
}

QString accountAddress(const RemoteConnection& connection)
{
    // A colon marks an IPv6 address, whose own colons would blur into the port: user "ann", host
    // "::1" and port 21 give "ann@[::1]:21".
    const QString host = connection.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + connection.host + QLatin1Char(']')
                                                                   : connection.host;
    const QString user = connection.username.isEmpty() ? QString() : connection.username + QLatin1Char('@');
    return user + host + QLatin1Char(':') + QString::number(connection.port);
}

QString ConnectionStore::saveFailedMessage(int code)
{
    return QStringLiteral("Could not save the password in Keychain (%1).").arg(code);
}

QString ConnectionStore::updateFailedMessage(int code)
{
    return QStringLiteral("Could not update the password in Keychain (%1).").arg(code);
}

void ConnectionStore::write()
{
    // Stored before the signal, so a slot that reads the defaults finds the new list.
    m_defaults.set(defaultsKey, platform::encodeBytes(m_connections));
    emit changed();
}

QFuture<void> ConnectionStore::save(const RemoteConnection& connection, const std::optional<QString>& password)
{
    std::erase_if(m_connections, [&](const RemoteConnection& saved) { return saved.id == connection.id; });
    m_connections.push_back(connection);
    write();

    const QString account = accountOf(connection);
    if (!password) {
        return m_keyring.submit([account] {
            try {
                Keychain::remove(service, account);
            } catch (const Keychain::Failure&) {
                // Nothing stored, or nothing we could remove.
            }
        });
    }
    const QString label = connection.name + QStringLiteral(" (") + connection.host + QLatin1Char(')');
    return m_keyring.submit([account, secret = password->toUtf8(), label] {
        // Declared outside the try so the handler can pick its message. If find() itself throws,
        // it is still false and the save message is used.
        bool existing = false;
        try {
            existing = Keychain::find(service, account).has_value();
            Keychain::store(service, account, secret, label);
        } catch (const Keychain::Failure& failure) {
            throw CommandFailure(existing ? updateFailedMessage(failure.code()) : saveFailedMessage(failure.code()));
        }
    });
}

QFuture<QString> ConnectionStore::password(const RemoteConnection& connection) const
{
    return m_keyring.submit([account = accountOf(connection)] {
        try {
            if (const auto secret = Keychain::find(service, account))
                return QString::fromUtf8(*secret);
        } catch (const Keychain::Failure&) {
        }
        // Reached both when no item exists and after a failure, so callers can't tell these apart
        // from a stored empty password.
        return QString();
    });
}

void ConnectionStore::remove(const RemoteConnection& connection)
{
    // An unknown id erases nothing, yet the list is still written and changed() emitted.
    std::erase_if(m_connections, [&](const RemoteConnection& saved) { return saved.id == connection.id; });
    write();
    m_keyring.submit([account = accountOf(connection)] {
        try {
            Keychain::remove(service, account);
        } catch (const Keychain::Failure&) {
        }
    });
}

} // namespace tarnwick::remote
