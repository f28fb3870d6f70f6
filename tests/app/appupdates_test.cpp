#include "app/appupdates.h"

#include "httpsserver.h"
#include "scriptedalerts.h"

#include "platform/userdefaults.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QSignalSpy>

using namespace tarnwick;
using namespace tarnwick::app;

namespace {

TEST(AppUpdatesTest, SiteTexts)
{
    const struct {
        const char* text;
        const char* site; // nullptr: no site
    } cases[] = {
        {"https://releases.example.org", "https://releases.example.org"},
        {"  https://releases.example.org/\n", "https://releases.example.org/"},
        {"HTTPS://releases.example.org", "https://releases.example.org"},
        {"https://releases.example.org:8443", "https://releases.example.org:8443"},
        {"http://releases.example.org", nullptr},
        {"https://", nullptr},
        {"https:///path", nullptr},
        {"https://user@releases.example.org", nullptr},
        {"https://user:secret@releases.example.org", nullptr},
        {"https://releases.example.org/download", nullptr},
        {"https://releases.example.org/?", nullptr},
        {"https://releases.example.org?a=1", nullptr},
        {"https://releases.example.org#", nullptr},
        {"releases.example.org", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto site = AppUpdates::siteURL(QString::fromUtf8(c.text));
        if (c.site) {
            ASSERT_TRUE(site) << c.text;
            EXPECT_EQ(site->toString(), QString::fromUtf8(c.site)) << c.text;
        } else {
            EXPECT_FALSE(site) << c.text;
        }
    }
}

TEST(AppUpdatesTest, VersionTexts)
{
    for (const char* none : {"1.2", "1.2.3.4", "1.02.3", "1.2.3-beta", "1000000.0.0", "1..3", "+1.2.3", " 1.2.3", "a.b.c"})
        EXPECT_FALSE(AppUpdates::versionParts(QString::fromUtf8(none))) << none;
    EXPECT_EQ(AppUpdates::versionParts(QStringLiteral("0.0.0")), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(AppUpdates::versionParts(QStringLiteral("999999.999999.999999")),
        (std::array<int, 3>{999999, 999999, 999999}));
    EXPECT_EQ(AppUpdates::downloadPage(QUrl(QStringLiteral("https://r.example.org")), QStringLiteral("1.4.0")).toString(),
        u"https://r.example.org/download/1.4.0?source=updater");
}

class UpdateCheckTest : public test::TempFolderTest {
protected:
    UpdateCheckTest()
        : server(temp.path())
        , defaults(temp.file(QStringLiteral("defaults.json")))
    {
        server.trustInThisProcess();
        defaults.set(QStringLiteral("releaseSite"), server.origin());
    }

    AppUpdates::Context context(const QString& running = QStringLiteral("1.9.12"))
    {
        return {&defaults, QString(), running, &alerts, &network, [this](const QUrl& url) { opened << url; }};
    }

    // Runs a check to its outcome.
    void checkWith(AppUpdates& updates)
    {
        QSignalSpy done(&updates, &AppUpdates::finished);
        updates.check();
        if (done.isEmpty()) {
            ASSERT_TRUE(done.wait(10'000));
        }
    }

    test::HttpsServer server;
    platform::UserDefaults defaults;
    test::ScriptedAlerts alerts;
    QNetworkAccessManager network;
    QList<QUrl> opened;
};

test::HttpResponse latest(const char* version)
{
    return {200, QByteArray("{\"version\":\"") + version + "\",\"notes\":\"x\"}", {}};
}

TEST_F(UpdateCheckTest, OutcomesOfTheLatestVersion)
{
    const struct {
        const char* running;
        test::HttpResponse answer;
        const char* message;
        const char* informative;
    } cases[] = {
        {"1.9.12", latest("1.10.0"), "Update available", "Vostrel 1.9.12 → 1.10.0"},
        {"2.0.0", latest("1.99.99"), "You’re up to date", "2.0.0"},
        {"1.4.0", latest("1.4.0"), "You’re up to date", "1.4.0"},
        {"1.4.0", {404, {}, {}}, "No release available", "The update site has no published release."},
        {"1.4.0", latest("1.2"), "Couldn’t check for updates", nullptr},
        {"1.4.0", {200, "{\"name\":\"1.5.0\"}", {}}, "Couldn’t check for updates", nullptr},
        {"1.4.0", {500, {}, {}}, "Couldn’t check for updates", nullptr},
    };
    for (const auto& c : cases) {
        alerts.shown.clear();
        server.setHandler([&](const test::HttpRequest&) { return c.answer; });
        AppUpdates updates(context(QString::fromUtf8(c.running)));
        checkWith(updates);
        ASSERT_EQ(alerts.shown.size(), 1) << c.running;
        EXPECT_EQ(alerts.shown[0].alert.message, QString::fromUtf8(c.message)) << c.running;
        if (c.informative) {
            EXPECT_EQ(alerts.shown[0].alert.informativeText, QString::fromUtf8(c.informative));
        }
        EXPECT_FALSE(updates.checking());
    }
    const test::HttpRequest& request = server.requests().last();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/releases/latest");
    EXPECT_EQ(request.headers.value("x-tarnwick-update-check"), "app");
    EXPECT_EQ(request.headers.value("accept"), "application/json");
}

TEST_F(UpdateCheckTest, DownloadOpensTheDownloadPageAndCancelDoesNot)
{
    server.setHandler([](const test::HttpRequest&) { return latest("2.0.0"); });
    AppUpdates updates(context());
    alerts.answers = {1};
    checkWith(updates);
    EXPECT_TRUE(opened.isEmpty());
    alerts.answers = {0};
    checkWith(updates);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(), server.origin() + QStringLiteral("/download/2.0.0?source=updater"));
}

TEST_F(UpdateCheckTest, NoSiteOrNoVersionAsksNothingOfTheServer)
{
    AppUpdates noVersion(context(QStringLiteral("1.2")));
    checkWith(noVersion);
    defaults.set(QStringLiteral("releaseSite"), QStringLiteral("http://127.0.0.1"));
    AppUpdates noSite(context());
    checkWith(noSite);
    // A packaged site that is not valid hides a valid stored one.
    defaults.set(QStringLiteral("releaseSite"), server.origin());
    auto packaged = context();
    packaged.packagedSite = QStringLiteral("https://bad.example.org/path");
    AppUpdates invalidPackaged(packaged);
    EXPECT_FALSE(invalidPackaged.site());
    EXPECT_EQ(alerts.messages(), (QStringList{QStringLiteral("Couldn’t check for updates"), QStringLiteral("Update site needed")}));
    EXPECT_EQ(alerts.shown[0].alert.informativeText, u"This build has no release version.");
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UpdateCheckTest, ASecondCheckWhileOneRunsShowsOneOutcome)
{
    server.setHandler([](const test::HttpRequest&) { return latest("1.0.0"); });
    AppUpdates updates(context());
    QSignalSpy checking(&updates, &AppUpdates::checkingChanged);
    QSignalSpy done(&updates, &AppUpdates::finished);
    updates.check();
    EXPECT_TRUE(updates.checking());
    updates.check();
    ASSERT_TRUE(done.wait(10'000));
    EXPECT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(checking.size(), 2);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(UpdateCheckTest, RedirectsAreFollowedOnlyWithinTheSite)
{
    const QByteArray sameOrigin = server.origin().toUtf8() + "/moved/latest";
    const QByteArray otherHost = "https://localhost:" + QByteArray::number(server.port()) + "/moved/latest";
    const QByteArray plain = "http://127.0.0.1:" + QByteArray::number(server.port()) + "/moved/latest";
    for (const QByteArray& target : {sameOrigin, otherHost, plain}) {
        server.setHandler([&](const test::HttpRequest& request) {
            if (request.path == "/moved/latest")
                return latest("9.0.0");
            return test::HttpResponse{302, {}, {{"Location", target}}};
        });
        alerts.shown.clear();
        AppUpdates updates(context());
        checkWith(updates);
        ASSERT_EQ(alerts.shown.size(), 1);
        EXPECT_EQ(alerts.shown[0].alert.message,
            target == sameOrigin ? QStringLiteral("Update available") : QStringLiteral("Couldn’t check for updates"))
            << target.toStdString();
    }
}

TEST(AppUpdatesTlsTest, AnUntrustedCertificateFails)
{
    test::ensureCoreApplication();
    test::TempFolder temp;
    test::HttpsServer server(temp.path());
    server.setHandler([](const test::HttpRequest&) { return latest("9.0.0"); });
    QNetworkAccessManager network;
    const bool failed = QCoro::waitFor([&]() -> QCoro::Task<bool> {
        try {
            co_await AppUpdates::latestVersion(QUrl(server.origin()), &network);
        } catch (const UpdateError&) {
            co_return true;
        }
        co_return false;
    }());
    EXPECT_TRUE(failed);
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
