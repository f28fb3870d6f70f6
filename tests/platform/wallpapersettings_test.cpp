// The wallpaper set in GSettings itself, on GLib's memory backend: a
// picture whose name holds a quote, blanks and letters outside ASCII reads
// back as exactly its own file, in the light and the dark variant.

// GLib's headers name a member "signals", which Qt defines as a keyword.
#include <gio/gio.h>

#include "platform/wallpaper.h"

#include "support/testsupport.h"

#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

class WallpaperSettingsTest : public TempFolderTest {
protected:
    static void SetUpTestSuite()
    {
        TempFolderTest::SetUpTestSuite();
        // Before GLib makes its backend, once for the process.
        qputenv("GSETTINGS_BACKEND", "memory");
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    }
    void SetUp() override
    {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.background", TRUE) : nullptr;
        if (!schema)
            GTEST_SKIP() << "no wallpaper schema";
        g_settings_schema_unref(schema);
    }

    static QString value(const char* key)
    {
        GSettings* settings = g_settings_new("org.gnome.desktop.background");
        gchar* text = g_settings_get_string(settings, key);
        const QString out = QString::fromUtf8(text);
        g_free(text);
        g_object_unref(settings);
        return out;
    }
};

TEST_F(WallpaperSettingsTest, ANameWithQuotesBlanksAndAccentsReadsBackExactly)
{
    for (const char* name : {"it's a café \"view\".jpg", "100% -- $(x);`y`.png", "Ünïcödé 日本.png"}) {
        const QString picture = temp.file(QString::fromUtf8(name));
        writeFile(picture, "jpeg");
        platform::Wallpaper::set(picture);
        const QString uri = value("picture-uri");
        EXPECT_EQ(value("picture-uri-dark"), uri);
        EXPECT_EQ(platform::Wallpaper::currentUri(), uri);
        // Nothing but unreserved characters, '/' and escapes.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^file:///[A-Za-z0-9._~/%-]+$")).match(uri).hasMatch())
            << uri.toStdString();
        EXPECT_EQ(QUrl(uri).toLocalFile(), picture) << name;
        gchar* path = g_filename_from_uri(uri.toUtf8().constData(), nullptr, nullptr);
        EXPECT_EQ(QString::fromUtf8(path), picture) << name;
        g_free(path);
        EXPECT_EQ(value("picture-options"), QStringLiteral("scaled"));
    }
}

} // namespace
