#pragma once
// Passwords kept by the desktop's Secret Service (the user's keyring), as
// generic items found by a service text and an account text. There is no
// other place a password may go: when no keyring answers, the calls fail and
// nothing is written anywhere else.
//
// Blocking D-Bus calls on the caller's thread; safe from any thread.

#include "platform/error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::platform::Keychain {

// The keyring could not be asked or refused the change. `code` is the
// keyring's own error number (never 0).
class Failure : public Error {
public:
    Failure(int code, QString message);
    int code() const { return m_code; }

private:
    int m_code;
};

// The secret of the item, or nullopt when there is none. Throws Failure when
// the keyring can't be asked.
std::optional<QByteArray> find(const QString& service, const QString& account);

// Stores the secret in the default keyring, replacing the item's secret when
// there is one. `label` is what the desktop's keyring manager shows. Throws
// Failure.
void store(const QString& service, const QString& account, const QByteArray& secret, const QString& label);

// Removes the item; none is no error. Throws Failure when the keyring can't
// be asked.
void remove(const QString& service, const QString& account);

} // namespace tarnwick::platform::Keychain
