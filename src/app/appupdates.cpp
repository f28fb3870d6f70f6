/*
 * Asks the release website for its newest version and tells the user how it compares with the
 * running one. check() makes sure there is a usable site and version, marks the check as running
 * and starts run(), which awaits latestVersion(), shows one dialog and may open the download page.
 * m_checking lets one check run at a time. Failures travel as UpdateError from latestVersion() to
 * run() and end there as a dialog text.
 */
#include "app/appupdates.h"

#include "app/alerts.h"
#include "app/appinfo.h"
#include "platform/userdefaults.h"
#include "shared/nativelocalization.h"

#include <QCoroSignal>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

namespace tarnwick::app {

UpdateError::UpdateError(const QString& message)
    : std::runtime_error(message.toStdString())
{
}

AppUpdates::AppUpdates(Context context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{
}

AppUpdates& AppUpdates::shared()
{
    static auto* network = new QNetworkAccessManager;
    static AppUpdates updates(Context{&platform::UserDefaults::standard(), QString::fromUtf8(AppInfo::packagedReleaseSite),
        QString::fromUtf8(AppInfo::version), &dialogAlerts(), network,
        [](const QUrl& url) { QDesktopServices::openUrl(url); }});
    return updates;
}

std::optional<QUrl> AppUpdates::site() const
{
    // A packaged site wins over the setting; if it is malformed, the result is none and the
    // setting is not consulted.
    QString text = m_context.packagedSite;
    if (text.isEmpty() && m_context.defaults)
        text = m_context.defaults->string(QStringLiteral("releaseSite")).value_or(QString());
    return siteURL(text);
}

std::optional<QUrl> AppUpdates::siteURL(const QString& text)
{
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != u"https" || url.host().isEmpty())
        return std::nullopt;
    // An empty query or fragment ("?" or "#") counts as present.
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() || url.hasFragment()
        || trimmed.contains(u'@'))
        return std::nullopt;
    // Only the bare root is taken, since the request and the download page set a path of their own
    // and would drop one such as "/app".
    if (!url.path().isEmpty() && url.path() != u"/")
        return std::nullopt;
    return url;
}

std::optional<std::array<int, 3>> AppUpdates::versionParts(const QString& text)
{
    const QStringList pieces = text.split(u'.', Qt::KeepEmptyParts);
    if (pieces.size() != 3)
        return std::nullopt;
    std::array<int, 3> parts{};
    for (int i = 0; i < 3; ++i) {
        const QString& piece = pieces.at(i);
        // Six digits at most keep toInt() within range: 999999 is the largest part.
        if (piece.isEmpty() || piece.size() > 6)
            return std::nullopt;
        for (const QChar c : piece)
            if (c < u'0' || c > u'9')
                return std::nullopt;
        parts[std::size_t(i)] = piece.toInt();
        // Printing the number back finds leading zeros: "02" becomes 2 and differs, so "1.02.3" is
        // refused.
        if (QString::number(parts[std::size_t(i)]) != piece)
            return std::nullopt;
    }
    return parts;
}

QUrl AppUpdates::downloadPage(const QUrl& site, const QString& version)
{
    QUrl page = site;
    page.setPath(QStringLiteral("/download/") + version);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("source"), QStringLiteral("updater"));
    page.setQuery(query);
    return page;
}

QString AppUpdates::badResponseMessage() { return QStringLiteral("The server returned a response that is not valid."); }

QCoro::Task<std::optional<QString>> AppUpdates::latestVersion(QUrl site, QNetworkAccessManager* network)
{
    QUrl url = site;
    url.setPath(QStringLiteral("/api/releases/latest"));
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(15'000);
    request.setRawHeader("X-Tarnwick-Update-Check", "app");
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = network->get(request);
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before the error, because Qt also reports 404 as an error; here it means that nothing
    // is released.
    if (status.isValid() && status.toInt() == 404)
        co_return std::nullopt;
    // Without a status no HTTP answer came, and the network's own error text is used. With one, a
    // failure falls to the next test and its fixed message.
    if (reply->error() != QNetworkReply::NoError && !status.isValid())
        throw UpdateError(reply->errorString());
    if (!status.isValid() || status.toInt() != 200)
        throw UpdateError(badResponseMessage());
    const QByteArray body = reply->readAll();
    // With exceptions turned off, a text that does not parse gives a discarded value, which is not
    // an object and fails the next test.
    const auto answer = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!answer.is_object() || !answer.contains("version") || !answer["version"].is_string())
        throw UpdateError(badResponseMessage());
    const QString version = QString::fromStdString(answer["version"].get<std::string>());
    // Checked here so that run() can dereference versionParts() of the result and downloadPage()
    // gets just digits and dots.
    if (!versionParts(version))
        throw UpdateError(badResponseMessage());
    co_return version;
}

QString AppUpdates::text(const QString& english) const { return shared::NativeLocalization::text(english); }

void AppUpdates::check()
{
    // A call during a running check does nothing and emits nothing; finished() comes from the
    // check under way.
    if (m_checking)
        return;
    const auto url = site();
    if (!url) {
        m_context.alerts->run({text(QStringLiteral("Update site needed")),
            text(QStringLiteral("Enter the release website in Settings → About, then check again.")), {}});
        emit finished();
        return;
    }
    const QString running = m_context.runningVersion;
    const auto parts = versionParts(running);
    if (!parts) {
        m_context.alerts->run({text(QStringLiteral("Couldn’t check for updates")),
            text(QStringLiteral("This build has no release version.")), {}});
        emit finished();
        return;
    }
    setChecking(true);
    run(*url, running, *parts);
}

QCoro::Task<> AppUpdates::run(QUrl site, QString running, std::array<int, 3> runningParts)
{
    QPointer<AppUpdates> self(this);
    std::optional<QString> latest;
    std::optional<QString> failure;
    try {
        latest = co_await latestVersion(site, m_context.network);
    } catch (const UpdateError& error) {
        failure = error.message();
    }
    // The object can be destroyed while the request is under way; after the wait, no member is
    // touched before this test.
    if (!self)
        co_return;
    // Failure comes first: latest is empty then too and would read as a site without a release.
    if (failure) {
        m_context.alerts->run({text(QStringLiteral("Couldn’t check for updates")), text(*failure), {}});
    } else if (!latest) {
        m_context.alerts->run({text(QStringLiteral("No release available")),
            text(QStringLiteral("The update site has no published release.")), {}});
    } else if (runningParts < *versionParts(*latest)) {
        // The arrays compare part by part as numbers, so 1.9.0 is older than 1.10.0. An equal or
        // newer running version counts as up to date.
        const int choice = m_context.alerts->run({text(QStringLiteral("Update available")),
            QStringLiteral("Vostrel ") + running + QStringLiteral(" → ") + *latest,
            {text(QStringLiteral("Download update")), text(QStringLiteral("Cancel"))}});
        if (choice == 0 && m_context.openUrl)
            m_context.openUrl(downloadPage(site, *latest));
    } else {
        m_context.alerts->run({text(QStringLiteral("You’re up to date")), text(running), {}});
    }
    if (!self)
        co_return;
    // Cleared before the signal, so a slot of finished() can start the next check.
    setChecking(false);
    emit finished();
}

void AppUpdates::setChecking(bool checking)
{
    if (m_checking == checking)
        return;
    m_checking = checking;
    emit checkingChanged(checking);
}

} // namespace tarnwick::app
