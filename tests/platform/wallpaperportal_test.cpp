// Runs on a private session bus of its own (dbus-run-session).
//
// The wallpaper of a desktop that keeps none in GSettings (no wallpaper
// schema is installed for this process): the desktop portal's Wallpaper
// interface is asked, here a stand-in for the portal on the private bus,
// since no portal backend runs without a desktop. It gets the picture as a
// percent-encoded file URI without a preview, and its refusal reaches the
// caller; without a portal the error says there is no such setting.

#include "platform/processservice.h"
#include "platform/wallpaper.h"

#include "support/testsupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMutex>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");

// Answers on a bus connection of its own, in a thread of its own, so that the
// blocking call of the code under test reaches it.
class PortalStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Wallpaper")
public:
    QMutex lock;
    QString uri;
    QVariantMap options;
    QString refusal;

public slots:
    QDBusObjectPath SetWallpaperURI(const QString&, const QString& picture, const QVariantMap& given,
        const QDBusMessage& message)
    {
        QMutexLocker locked(&lock);
        uri = picture;
        options = given;
        if (!refusal.isEmpty()) {
            message.setDelayedReply(true);
            QDBusConnection(QStringLiteral("portal")).send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"), refusal));
            return {};
        }
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1"));
    }
};

class WallpaperPortalTest : public TempFolderTest {
protected:
    static void SetUpTestSuite()
    {
        TempFolderTest::SetUpTestSuite();
        // No schema anywhere, before GLib looks for one.
        static TempFolder empty;
        qputenv("XDG_DATA_DIRS", empty.path().toUtf8());
        qunsetenv("GSETTINGS_SCHEMA_DIR");
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
    }

    void startPortal()
    {
        thread.start();
        portal.moveToThread(&thread);
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
            QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(portalName));
    }

    void TearDown() override
    {
        QDBusConnection bus(QStringLiteral("portal"));
        if (bus.isConnected()) {
            bus.unregisterService(portalName);
            bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        thread.quit();
        thread.wait();
    }

    PortalStandIn portal;
    QThread thread;
};

TEST_F(WallpaperPortalTest, ThePortalGetsAnEncodedUriWithoutAPreview)
{
    startPortal();
    const QString picture = temp.file(QStringLiteral("it's a café \"view\".jpg"));
    writeFile(picture, "jpeg");
    platform::Wallpaper::set(picture);
    QMutexLocker locked(&portal.lock);
    EXPECT_EQ(portal.uri, platform::Wallpaper::fileUri(picture));
    EXPECT_EQ(QUrl(portal.uri).toLocalFile(), picture);
    EXPECT_FALSE(portal.uri.contains(u'\'') || portal.uri.contains(u'"') || portal.uri.contains(u' '));
    EXPECT_EQ(portal.options.value(QStringLiteral("show-preview")), QVariant(false));
    EXPECT_EQ(portal.options.value(QStringLiteral("set-on")), QVariant(QStringLiteral("background")));
}

TEST_F(WallpaperPortalTest, ARefusalOfThePortalIsTheError)
{
    startPortal();
    portal.refusal = QStringLiteral("Wallpaper changes are not allowed");
    const QString picture = temp.file(QStringLiteral("a.png"));
    writeFile(picture, "png");
    EXPECT_EQ(errorMessageOf([&] { platform::Wallpaper::set(picture); }), portal.refusal);
}

TEST_F(WallpaperPortalTest, WithoutAPortalTheDesktopHasNoSuchSetting)
{
    const QString picture = temp.file(QStringLiteral("a.png"));
    writeFile(picture, "png");
    EXPECT_EQ(errorMessageOf([&] { platform::Wallpaper::set(picture); }),
        QStringLiteral("This desktop has no wallpaper setting that can be changed."));
}

} // namespace

#include "wallpaperportal_test.moc"
