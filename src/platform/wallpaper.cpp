// GLib's headers name a member "signals", which Qt defines as a keyword.
#include <gio/gio.h>

#include "platform/wallpaper.h"

#include "platform/paths.h"
#include "platform/processservice.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <memory>

namespace tarnwick::platform::Wallpaper {

namespace {

const char* const schemaId = "org.gnome.desktop.background";
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

QString noDesktop() { return QStringLiteral("This desktop has no wallpaper setting that can be changed."); }

// Deleter for a GObject held in a unique_ptr: it drops the one reference that g_settings_new_full
// hands to its caller, on the throwing path too.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// A GSettingsSchema is not a GObject but has its own reference count, so Unref can't release it.
struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};

// The wallpaper schema when it is installed; GSettings aborts the process
// on a schema it does not know, so it is looked up first.
std::unique_ptr<GSettingsSchema, SchemaUnref> wallpaperSchema()
{
    // The default source belongs to GLib and is not released here; it is null when no schemas are
    // installed at all.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    // TRUE searches the parent sources as well, so a schema found only in a system folder counts.
    // A failed lookup gives null, and so an empty pointer.
    return std::unique_ptr<GSettingsSchema, SchemaUnref>(g_settings_schema_source_lookup(source, schemaId, TRUE));
}

// Desktops that keep their wallpaper in the GNOME schema; with none named,
// the schema is used when it is installed.
bool desktopUsesSchema()
{
    const QString desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (desktops.isEmpty())
        return true;
    // The variable is a colon-separated list and one match is enough: "ubuntu:GNOME" matches at
    // its first name. Whole names are compared, so "GNOME-Classic" alone does not match.
    for (const QString& name : desktops.split(u':', Qt::SkipEmptyParts))
        for (const char* known : {"GNOME", "Unity", "Budgie", "Pantheon", "ubuntu"})
            if (name.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

// Needs a schema that is not null. The first refused write skips the keys after it and ends in
// CommandFailure.
void setThroughSchema(GSettingsSchema* schema, const QString& uri)
{
    std::unique_ptr<GSettings, Unref> settings(g_settings_new_full(schema, nullptr, nullptr));
    const QByteArray value = uri.toUtf8();
    bool written = g_settings_set_string(settings.get(), "picture-uri", value.constData());
    // GSettings treats a key its schema lacks as a fatal programming error, so a schema without
    // the dark variant has to skip this write.
    if (written && g_settings_schema_has_key(schema, "picture-uri-dark"))
        written = g_settings_set_string(settings.get(), "picture-uri-dark", value.constData());
    // Scaled up or down to fit, keeping its proportions.
    if (written && g_settings_schema_has_key(schema, "picture-options"))
        written = g_settings_set_string(settings.get(), "picture-options", "scaled");
    // Writes may still be on their way to the settings backend when the setters return; this
    // blocks until they are handed over, so they survive a process that exits right afterwards.
    g_settings_sync();
    if (!written)
        throw CommandFailure(QStringLiteral("The desktop refused the wallpaper setting."));
}

bool portalPresent(const QDBusConnection& bus)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(portalService))
        return true;
    // A service the bus starts on demand has no registered name until its first call, so a portal
    // not yet running is found here.
    const auto activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(portalService);
}

void setThroughPortal(QDBusConnection bus, const QString& uri)
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Wallpaper"), QStringLiteral("SetWallpaperURI"));
    call << QString() << uri
         << QVariantMap{{QStringLiteral("show-preview"), false}, {QStringLiteral("set-on"), QStringLiteral("background")}};
    // Waits at most 30 seconds; a timeout also comes back as an error message and is thrown below.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw CommandFailure(reply.errorMessage().isEmpty() ? QStringLiteral("The desktop refused the wallpaper setting.")
                                                            : reply.errorMessage());
}

} // namespace

QString fileUri(const QString& picturePath)
{
    return QStringLiteral("file://")
        + QString::fromLatin1(Paths::encode(picturePath).toPercentEncoding(QByteArrayLiteral("/")));
}

void set(const QString& picturePath)
{
    const QString uri = fileUri(picturePath);
    const auto schema = wallpaperSchema();
    if (schema && desktopUsesSchema())
        return setThroughSchema(schema.get(), uri);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (portalPresent(bus))
        return setThroughPortal(bus, uri);
    // Last resort for a desktop outside the known list that has the schema installed but no portal
    // on the bus.
    if (schema)
        return setThroughSchema(schema.get(), uri);
    throw CommandFailure(noDesktop());
}

QString currentUri()
{
    const auto schema = wallpaperSchema();
    if (!schema)
        return {};
    std::unique_ptr<GSettings, Unref> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
    // The string is a fresh allocation owned by the caller, so it is copied into the QString
    // before g_free.
    gchar* value = g_settings_get_string(settings.get(), "picture-uri");
    const QString uri = QString::fromUtf8(value);
    g_free(value);
    return uri;
}

} // namespace tarnwick::platform::Wallpaper
