#pragma once
// Problem reports for the release website: the crash review once per launch
// and the bug report of "Report a Bug…". Both are one HTTPS POST of a small
// JSON object to <site>/api/reports, delivered only when the server answers
// 201. Nothing is sent without an explicit click, nor without a site. The
// texts are shown as written (not localized).
//
// Uploads never follow a redirect: a redirect answer is a failure.
//
// Thread: main thread; the scan of crash logs runs on a worker thread.

#include "app/appreport.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::app {

class Alerts;

class AppReports {
public:
    struct Context {
        platform::UserDefaults* defaults = nullptr;
        Alerts* alerts = nullptr;
        std::function<std::optional<QUrl>()> site; // AppUpdates::site
        QString bundleIdentifier;
        QString reportFolder; // where crash logs are found
    };

    explicit AppReports(Context context);
    // Over the real defaults, dialogs, site and report folder.
    static AppReports& shared();

    // The launch-time crash review: first call writes "reportingEnabledSince";
    // offers the newest usable crash log of the last 7 days once.
    QCoro::Task<> checkAfterLaunch();

    // Offers one crash unless already reviewed; records it when declined or
    // delivered, keeping the last 64 identifiers.
    static QCoro::Task<> reviewCrash(AppReport report, platform::UserDefaults* defaults,
        std::function<bool()> consent, std::function<QCoro::Task<bool>()> submit);

    bool confirmCrash(const AppReport& report, const QUrl& site);
    // Uploads and tells the user the outcome; true when the server said 201.
    QCoro::Task<bool> send(AppReport report, QUrl site);
    // The bug-report dialog; starts the upload when the text is valid.
    void bug();

    // The upload itself, without alerts: true on status 201.
    static QCoro::Task<bool> upload(QNetworkAccessManager* network, QByteArray body, QUrl site);

    static constexpr int reviewedLimit = 64;
    static constexpr int descriptionLimit = 2000;

private:
    Context m_context;
};

} // namespace tarnwick::app
