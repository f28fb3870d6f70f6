#include "app/appreports.h"

#include "httpsserver.h"
#include "scriptedalerts.h"

#include "platform/userdefaults.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::app;

namespace {

const QString bundle = QStringLiteral("com.pelmo.tarnwick");

class AppReportsTest : public test::TempFolderTest {
protected:
    AppReportsTest()
        : server(temp.path())
        , defaults(temp.file(QStringLiteral("defaults.json")))
    {
        server.trustInThisProcess();
    }

    AppReports reports(std::optional<QUrl> site)
    {
        return AppReports({&defaults, &alerts, [site] { return site; }, bundle, temp.file(QStringLiteral("logs"))});
    }
    QUrl site() const { return QUrl(server.origin()); }

    // Waits for the upload started by bug() to show its outcome.
    void waitForAlerts(qsizetype count)
    {
        for (int i = 0; i < 200 && alerts.shown.size() < count; ++i)
            QTest::qWait(50);
        ASSERT_EQ(alerts.shown.size(), count) << alerts.messages().join(u" | ").toStdString();
    }

    QStringList reviewed() const
    {
        QStringList ids;
        for (const QVariant& v : defaults.array(QStringLiteral("reviewedCrashReports")).value_or(QVariantList()))
            ids << v.toString();
        return ids;
    }

    test::HttpsServer server;
    platform::UserDefaults defaults;
    test::ScriptedAlerts alerts;
};

TEST_F(AppReportsTest, OnlyA201CountsAsDelivered)
{
    const AppReport report{QUuid::fromString(QStringLiteral("0b8d0e1c-62b1-4f7e-9a52-2f3c8d5e9a10")),
        QStringLiteral("bug"), QStringLiteral("It broke")};
    const struct {
        test::HttpResponse answer;
        bool delivered;
    } cases[] = {
        {{201, {}, {}}, true},
        {{200, {}, {}}, false},
        {{301, {}, {{"Location", "/api/reports/elsewhere"}}}, false},
        {{307, {}, {{"Location", "/api/reports/elsewhere"}}}, false},
        {{500, {}, {}}, false},
    };
    QNetworkAccessManager network;
    for (const auto& c : cases) {
        server.setHandler([&](const test::HttpRequest& request) {
            return request.path == "/api/reports" ? c.answer : test::HttpResponse{201, {}, {}};
        });
        const qsizetype before = server.requests().size();
        EXPECT_EQ(QCoro::waitFor(AppReports::upload(&network, report.toJson(), site())), c.delivered) << c.answer.status;
        EXPECT_EQ(server.requests().size(), before + 1) << "no redirect followed";
    }
    const test::HttpRequest& request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_EQ(request.body,
        R"({"id":"0B8D0E1C-62B1-4F7E-9A52-2F3C8D5E9A10","kind":"bug","details":"It broke"})");
}

TEST_F(AppReportsTest, AFailedSendCanBeTriedAgain)
{
    int calls = 0;
    server.setHandler([&](const test::HttpRequest&) { return test::HttpResponse{++calls == 1 ? 500 : 201, {}, {}}; });
    auto sender = reports(site());
    alerts.answers = {1, 0}; // "Try Again", then close "Report sent"
    EXPECT_TRUE(QCoro::waitFor(sender.send({QUuid::createUuid(), QStringLiteral("bug"), QStringLiteral("x")}, site())));
    EXPECT_EQ(alerts.messages(), (QStringList{QStringLiteral("Couldn’t send the report"), QStringLiteral("Report sent")}));
    EXPECT_EQ(alerts.shown[0].alert.buttons, (QStringList{QStringLiteral("Close"), QStringLiteral("Try Again")}));
    EXPECT_EQ(calls, 2);
}

TEST_F(AppReportsTest, BugDescriptionsAreCheckedBeforeSending)
{
    server.setHandler([](const test::HttpRequest&) { return test::HttpResponse{201, {}, {}}; });
    const QString emoji = QString::fromUtf8("\xF0\x9F\x90\x9B"); // two UTF-16 units
    auto sender = reports(site());
    // Blank, 2,001 units (with an emoji counted as 2), then exactly 2,000 units.
    alerts.typed = {QStringLiteral("  \n\t "), QString(1999, u'a') + emoji, QStringLiteral("\n") + QString(1998, u'a') + emoji + u' '};
    sender.bug();
    waitForAlerts(4);
    EXPECT_EQ(alerts.messages(), (QStringList{QStringLiteral("Report a Bug"), QStringLiteral("Report a Bug"),
                                     QStringLiteral("Report a Bug"), QStringLiteral("Report sent")}));
    EXPECT_TRUE(alerts.shown[0].alert.informativeText.contains(u"Send up to 2,000 characters to 127.0.0.1."));
    EXPECT_EQ(alerts.shown[1].alert.informativeText, u"Enter a description of up to 2,000 characters.");
    EXPECT_EQ(alerts.shown[2].text, QString(1999, u'a') + emoji) << "the typed text stays";
    ASSERT_EQ(server.requests().size(), 1);
    const auto sent = nlohmann::json::parse(server.requests()[0].body.toStdString());
    EXPECT_EQ(sent["kind"], "bug");
    EXPECT_EQ(QString::fromStdString(sent["details"]), QString(1998, u'a') + emoji);
}

TEST_F(AppReportsTest, BugWithoutSiteOrCancelledSendsNothing)
{
    reports(std::nullopt).bug();
    EXPECT_EQ(alerts.messages(), QStringList{QStringLiteral("Report website needed")});
    alerts.shown.clear();
    alerts.typed = {QStringLiteral("text")};
    alerts.answers = {1};
    reports(site()).bug();
    QTest::qWait(100);
    EXPECT_EQ(alerts.messages(), QStringList{QStringLiteral("Report a Bug")});
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AppReportsTest, ReviewRecordsDeclinedAndDeliveredCrashesOnly)
{
    const auto review = [&](const QString& id, bool consent, bool delivered) {
        int submitted = 0;
        std::function<bool()> ask = [&] { return consent; };
        std::function<QCoro::Task<bool>()> submit = [&]() -> QCoro::Task<bool> {
            ++submitted;
            co_return delivered;
        };
        QCoro::waitFor(AppReports::reviewCrash(
            {QUuid::fromString(id), QStringLiteral("crash"), {}}, &defaults, std::move(ask), std::move(submit)));
        return submitted;
    };
    const QString a = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
    const QString b = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000002");
    EXPECT_EQ(review(a, false, false), 0);
    EXPECT_EQ(reviewed(), QStringList{a});
    EXPECT_EQ(review(b, true, false), 1);
    EXPECT_EQ(reviewed(), QStringList{a}) << "an unconfirmed send is offered again";
    EXPECT_EQ(review(b, true, true), 1);
    EXPECT_EQ(reviewed(), (QStringList{a, b}));
    EXPECT_EQ(review(a, true, true), 0) << "already reviewed";

    QVariantList full;
    for (int i = 0; i < 64; ++i)
        full << QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults.set(QStringLiteral("reviewedCrashReports"), full);
    review(a, false, false);
    EXPECT_EQ(reviewed().size(), 64);
    EXPECT_EQ(reviewed().last(), a);
    EXPECT_EQ(reviewed().first(), full[1].toString());
}

QByteArray crashLog(const char* incident)
{
    nlohmann::json header{{"bundleID", "com.pelmo.tarnwick"}, {"bug_type", "309"}, {"incident_id", incident},
        {"app_version", "0.1.0"}, {"build_version", "1"}, {"os_version", "Linux 6.1.0 (x86_64)"}};
    return QByteArray::fromStdString(header.dump() + "\n{}");
}

// A log modified secondsFromNow (negative: in the past).
void writeLog(const QString& path, const QByteArray& bytes, int secondsFromNow)
{
    test::writeFile(path, bytes);
    const qint64 when = QDateTime::currentSecsSinceEpoch() + secondsFromNow;
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

TEST_F(AppReportsTest, LaunchReviewWritesTheStartOnceAndOffersOnlyNewerLogs)
{
    const QString key = QStringLiteral("reportingEnabledSince");
    auto checker = reports(site());
    writeLog(temp.file(QStringLiteral("logs/Tarnwick-1.ips")), crashLog("11111111-1111-1111-1111-111111111111"), -10);
    QCoro::waitFor(checker.checkAfterLaunch());
    ASSERT_TRUE(defaults.date(key));
    EXPECT_TRUE(alerts.shown.isEmpty()) << "no log is newer than the first launch";

    defaults.set(key, QDateTime::currentDateTimeUtc().addSecs(-3600));
    alerts.answers = {0}; // "Don’t Send"
    QCoro::waitFor(checker.checkAfterLaunch());
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].alert.message, u"Vostrel quit unexpectedly");
    EXPECT_TRUE(alerts.shown[0].alert.informativeText.startsWith(u"Send this diagnostic summary to 127.0.0.1? "));
    EXPECT_TRUE(alerts.shown[0].alert.informativeText.endsWith(u"\n\nVostrel 0.1.0 (1)\nLinux 6.1.0 (x86_64)\nunknown · unknown"));
    EXPECT_EQ(alerts.shown[0].alert.buttons, (QStringList{QStringLiteral("Don’t Send"), QStringLiteral("Send Crash Report")}));
    QCoro::waitFor(checker.checkAfterLaunch());
    EXPECT_EQ(alerts.shown.size(), 1) << "a reviewed crash is not offered again";

    // A start that is not a date stays as it is and nothing is offered.
    defaults.set(key, QStringLiteral("yesterday"));
    writeLog(temp.file(QStringLiteral("logs/Tarnwick-2.ips")), crashLog("22222222-2222-2222-2222-222222222222"), -5);
    QCoro::waitFor(checker.checkAfterLaunch());
    EXPECT_EQ(defaults.string(key), u"yesterday");
    EXPECT_EQ(alerts.shown.size(), 1);
    // Without a site nothing is scanned.
    defaults.set(key, QDateTime::currentDateTimeUtc().addSecs(-3600));
    QCoro::waitFor(reports(std::nullopt).checkAfterLaunch());
    EXPECT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
