// libsecret's headers first: glib names a member "signals", which Qt's
// headers define as a keyword.
#include <libsecret/secret.h>

#include "platform/keychain.h"

#include <memory>

namespace tarnwick::platform::Keychain {

namespace {

// Items carry these two attributes and are matched by them alone, so that
// `secret-tool lookup service … account …` finds them too.
const SecretSchema* schema()
{
    // Static, so the returned pointer stays valid; the entry with a null name ends the attribute
    // list.
    static const SecretSchema value = {"com.pelmo.tarnwick.Password", SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorFree>;

// Takes ownership of raw, which must not be null. The message is copied into the exception before
// unwinding frees the error.
[[noreturn]] void fail(GError* raw)
{
    const ErrorPointer error(raw);
    // A code of 0 would read as success to a caller that prints it.
    throw Failure(error->code != 0 ? error->code : -1, QString::fromUtf8(error->message));
}

} // namespace

// GError codes are numbered per error domain, and the domain isn't kept, so equal codes can stand
// for different failures.
Failure::Failure(int code, QString message)
    : Error(std::move(message))
    , m_code(code)
{
}

std::optional<QByteArray> find(const QString& service, const QString& account)
{
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    GError* error = nullptr;
    // The attribute pairs are variadic and unchecked by the compiler: each value must be a char
    // pointer, and the final nullptr ends the list. The call blocks until the secret service
    // answers.
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", serviceText.constData(), "account", accountText.constData(), nullptr);
    // Tested before the value, since a null value comes back both on failure and when no item
    // matches.
    if (error)
        fail(error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied by length, so NUL bytes survive, and before the unref below, because bytes points
    // into value.
    QByteArray secret(bytes, qsizetype(length));
    secret_value_unref(value);
    return secret;
}

void store(const QString& service, const QString& account, const QByteArray& secret, const QString& label)
{
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), "application/octet-stream");
    GError* error = nullptr;
    // An item already stored under the same service and account is updated, not duplicated. The
    // temporary holding the label lives until the call returns.
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), value, nullptr,
        &error, "service", serviceText.constData(), "account", accountText.constData(), nullptr);
    // Released before the error test, because fail() throws and would otherwise leak it.
    secret_value_unref(value);
    if (error)
        fail(error);
}

void remove(const QString& service, const QString& account)
{
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    GError* error = nullptr;
    // The result is ignored: finding nothing to remove sets no error, so removing an absent item
    // succeeds.
    secret_password_clear_sync(
        schema(), nullptr, &error, "service", serviceText.constData(), "account", accountText.constData(), nullptr);
    if (error)
        fail(error);
}

} // namespace tarnwick::platform::Keychain
