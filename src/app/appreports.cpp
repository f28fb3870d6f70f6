/*
 * Runs the two ways a problem report leaves the program: the crash offered after launch and the
 * bug the user describes. checkAfterLaunch() finds a log on a worker, and reviewCrash() asks,
 * sends and records; bug() collects the text and starts send() without waiting for it. Both end in
 * send(), which repeats upload() until the server confirms or the user gives up. The defaults
 * carry the start date and the reviewed identifiers from one launch to the next.
 */
#include "app/appreports.h"

#include "app/alerts.h"
#include "app/appinfo.h"
#include "app/appupdates.h"
#include "app/crashhandler.h"
#include "platform/serialexecutor.h"
#include "platform/userdefaults.h"
#include "shared/nativelocalization.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent>

#include <memory>

namespace tarnwick::app {
namespace {

const QString reviewedKey = QStringLiteral("reviewedCrashReports");
const QString enabledSinceKey = QStringLiteral("reportingEnabledSince");

// Appends the id and drops the oldest entries beyond the limit: with 64 stored, the first goes
// when a 65th comes. Entries that are not strings are left out. The id is written in upper case
// without braces, the form reviewCrash() compares with.
void remember(platform::UserDefaults* defaults, const QUuid& id)
{
    QVariantList reviewed;
    for (const QVariant& entry : defaults->array(reviewedKey).value_or(QVariantList()))
        if (entry.typeId() == QMetaType::QString)
            reviewed << entry;
    reviewed << id.toString(QUuid::WithoutBraces).toUpper();
    while (reviewed.size() > AppReports::reviewedLimit)
        reviewed.removeFirst();
    defaults->set(reviewedKey, reviewed);
}

} // namespace

AppReports::AppReports(Context context)
    : m_context(std::move(context))
{
}

AppReports& AppReports::shared()
{
    static AppReports reports(Context{&platform::UserDefaults::standard(), &dialogAlerts(),
        [] { return AppUpdates::shared().site(); }, QString::fromUtf8(AppInfo::bundleIdentifier),
        CrashHandler::reportFolder()});
    return reports;
}

QCoro::Task<> AppReports::checkAfterLaunch()
{
    platform::UserDefaults* defaults = m_context.defaults;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The start date is written before the site is looked up, so it counts from the first launch
    // even while no site is set. An entry that is present but not a date stays as it is, and the
    // present time serves as the start.
    QDateTime since = now;
    if (const auto stored = defaults->date(enabledSinceKey))
        since = *stored;
    else if (!defaults->contains(enabledSinceKey))
        defaults->set(enabledSinceKey, now);
    const auto site = m_context.site();
    if (!site || m_context.bundleIdentifier.isEmpty())
        co_return;
    // The later of the two wins: reporting enabled 3 days ago reaches back 3 days, enabled 30 days
    // ago only the 604'800 seconds, or 7 days.
    const QDateTime cutOff = std::max(since, now.addSecs(-604'800));
    // Local copies, so the worker captures values and never touches this object.
    const QString folder = m_context.reportFolder;
    const QString bundle = m_context.bundleIdentifier;
    QFuture<std::optional<AppReport>> scan
        = QtConcurrent::run(platform::workPool(), [=] { return AppReport::recentCrash(folder, bundle, cutOff); });
    const std::optional<AppReport> report = co_await scan;
    if (!report)
        co_return;
    const QUrl url = *site;
    // Named first: temporaries inside a co_await expression are not safe
    // with this compiler.
    std::function<bool()> consent = [this, report, url] { return confirmCrash(*report, url); };
    // send() takes its arguments by value, so its coroutine keeps its own copies and does not
    // depend on the captures of this lambda.
    std::function<QCoro::Task<bool>()> submit = [this, report, url] { return send(*report, url); };
    co_await reviewCrash(*report, defaults, std::move(consent), std::move(submit));
}

QCoro::Task<> AppReports::reviewCrash(AppReport report, platform::UserDefaults* defaults,
    std::function<bool()> consent, std::function<QCoro::Task<bool>()> submit)
{
    const QString id = report.id.toString(QUuid::WithoutBraces).toUpper();
    for (const QVariant& entry : defaults->array(reviewedKey).value_or(QVariantList()))
        if (entry.typeId() == QMetaType::QString && entry.toString() == id)
            co_return;
    if (!consent()) {
        remember(defaults, report.id);
        co_return;
    }
    // A failed upload is not recorded, so the same crash can be offered at a later launch while
    // its log is still within the cut-off.
    if (co_await submit())
        remember(defaults, report.id);
}

bool AppReports::confirmCrash(const AppReport& report, const QUrl& site)
{
    const int choice = m_context.alerts->run({QStringLiteral("Vostrel quit unexpectedly"),
        // The one text here that names the other system: the English table
        // holds its wording for this one.
        shared::NativeLocalization::text(QStringLiteral("Send this diagnostic summary to ") + site.host()
            + QStringLiteral("? The full crash log stays on your Mac.\n\n") + report.details),
        {QStringLiteral("Don’t Send"), QStringLiteral("Send Crash Report")}});
    return choice == 1;
}

QCoro::Task<bool> AppReports::upload(QNetworkAccessManager* network, QByteArray body, QUrl site)
{
    QUrl url = site;
    url.setPath(QStringLiteral("/api/reports"));
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(15'000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = network->post(request, body);
    // A reply that has already finished would not emit the signal again, and the wait would never
    // end.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    co_return status.isValid() && status.toInt() == 201;
}

QCoro::Task<bool> AppReports::send(AppReport report, QUrl site)
{
    // A session of its own: nothing kept between uploads.
    auto network = std::make_unique<QNetworkAccessManager>();
    network->setCookieJar(nullptr);
    const QByteArray body = report.toJson();
    Alerts* alerts = m_context.alerts;
    if (body.isEmpty()) {
        alerts->run({QStringLiteral("Couldn’t prepare the report"),
            QStringLiteral("The report holds text that cannot be encoded."), {}});
        co_return false;
    }
    // Each round sends the same body, so a retry carries the same report id.
    while (true) {
        if (co_await upload(network.get(), body, site)) {
            alerts->run({QStringLiteral("Report sent"), QStringLiteral("Thank you for helping improve Vostrel."), {}});
            co_return true;
        }
        const int choice = alerts->run({QStringLiteral("Couldn’t send the report"),
            QStringLiteral("The reporting service could not confirm receipt."),
            {QStringLiteral("Close"), QStringLiteral("Try Again")}});
        if (choice != 1)
            co_return false;
    }
}

void AppReports::bug()
{
    const auto site = m_context.site();
    if (!site) {
        m_context.alerts->run(
            {QStringLiteral("Report website needed"), QStringLiteral("Enter the release website in Settings → About."), {}});
        return;
    }
    Alert alert{QStringLiteral("Report a Bug"),
        QStringLiteral("What happened, and how can we reproduce it? Send up to 2,000 characters to ") + site->host()
            + QStringLiteral(". Leave out personal information."),
        {QStringLiteral("Send Report"), QStringLiteral("Cancel")}};
    QString text;
    while (true) {
        if (m_context.alerts->runWithText(alert, text) != 0)
            return;
        const QString trimmed = text.trimmed();
        // The length is in UTF-16 units after trimming: 2,000 pass, and a character outside the
        // basic plane counts as two.
        if (!trimmed.isEmpty() && trimmed.size() <= descriptionLimit) {
            // The lambda captures nothing and takes its values as parameters: captures would die
            // with the temporary lambda at the end of this statement, while parameters live in the
            // coroutine. self is a plain pointer and must outlive the upload, which can go on
            // after bug() has returned.
            [](AppReports* self, AppReport report, QUrl url) -> QCoro::Task<> {
                co_await self->send(std::move(report), std::move(url));
            }(this, AppReport{QUuid::createUuid(), QStringLiteral("bug"), trimmed}, *site);
            return;
        }
        alert.informativeText = QStringLiteral("Enter a description of up to 2,000 characters.");
    }
}

} // namespace tarnwick::app
