#pragma once
// The release website setting and the update check. The site is one HTTPS
// origin, packaged with the build or stored under the user default
// "releaseSite"; the problem reports use the same site. The check runs only
// when the user asks, tells the outcome in an alert and may open the site's
// download page; it never downloads anything.
//
// Requests follow a redirect only to the same origin (so never to plain
// HTTP or another host).
//
// Thread: main thread; the request is awaited without blocking the loop.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <array>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::app {

class Alerts;

// A failed query of the release site; the message is shown as the reason.
class UpdateError : public std::runtime_error {
public:
    explicit UpdateError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

class AppUpdates : public QObject {
    Q_OBJECT
public:
    struct Context {
        platform::UserDefaults* defaults = nullptr;
        QString packagedSite;   // the build's site text, not trimmed
        QString runningVersion; // empty when the build has none
        Alerts* alerts = nullptr;
        QNetworkAccessManager* network = nullptr;
        std::function<void(const QUrl&)> openUrl; // the default browser
    };

    explicit AppUpdates(Context context, QObject* parent = nullptr);
    // The one instance over the real defaults, dialogs, network and browser.
    static AppUpdates& shared();

    bool checking() const { return m_checking; }

    // The site in use: the packaged text when not empty (even if invalid),
    // else the stored "releaseSite"; read anew on every call.
    std::optional<QUrl> site() const;

    // "https://host[:port]" with at most "/" as path, trimmed; else none.
    static std::optional<QUrl> siteURL(const QString& text);
    // "N.N.N", each part 1 to 6 digits without leading zeros; else none.
    static std::optional<std::array<int, 3>> versionParts(const QString& text);
    // The site's download page for a version.
    static QUrl downloadPage(const QUrl& site, const QString& version);

    // GET <site>/api/releases/latest: the published version, or none on 404.
    // Throws UpdateError for anything else.
    static QCoro::Task<std::optional<QString>> latestVersion(QUrl site, QNetworkAccessManager* network);

    // The whole check with its alerts; returns at once, a second call while
    // one runs does nothing. finished() fires when its outcome was closed.
    void check();

    // The message of a bad server answer.
    static QString badResponseMessage();

signals:
    void checkingChanged(bool checking);
    void finished();

private:
    QCoro::Task<> run(QUrl site, QString running, std::array<int, 3> runningParts);
    void setChecking(bool checking);
    QString text(const QString& english) const;

    Context m_context;
    bool m_checking = false;
};

} // namespace tarnwick::app
