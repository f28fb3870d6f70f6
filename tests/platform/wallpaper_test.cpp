// The wallpaper set through the real gsettings tool, into a settings file of
// the test's own (GLib's key-file backend under the temporary folder), and
// read back with the same tool.

#include "platform/wallpaper.h"

#include "support/testsupport.h"

#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

class WallpaperTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral("/usr/bin/gsettings")).isExecutable())
            GTEST_SKIP() << "no gsettings";
        qputenv("GSETTINGS_BACKEND", "keyfile");
    }
    void TearDown() override { qunsetenv("GSETTINGS_BACKEND"); }

    static QString get(const char* key)
    {
        const CommandOutput out = runCommand(
            QStringLiteral("/usr/bin/gsettings"), { "get", "org.gnome.desktop.background", QString::fromLatin1(key) });
        return QString::fromUtf8(out.standardOutput).trimmed();
    }
};

} // namespace

TEST_F(WallpaperTest, EveryVariantGetsThePictureScaledToFit)
{
    // A name no shell or option parser may reinterpret.
    const QString picture = temp.file(QStringLiteral("-x '; touch pwned; été.jpg"));
    writeFile(picture, "jpeg");
    platform::Wallpaper::set(picture);
    // Every quote of the name is percent-encoded in the URI.
    const QString uri = platform::Wallpaper::fileUri(picture);
    EXPECT_EQ(QUrl(uri).toLocalFile(), picture);
    EXPECT_EQ(get("picture-uri"), QLatin1Char('\'') + uri + QLatin1Char('\''));
    EXPECT_EQ(get("picture-uri-dark"), QLatin1Char('\'') + uri + QLatin1Char('\''));
    EXPECT_EQ(get("picture-options"), QStringLiteral("'scaled'"));
    EXPECT_FALSE(QFileInfo::exists(temp.file(QStringLiteral("pwned"))));
}
