#pragma once
// What the settings sections ask of the program as a whole: its version and
// release website, the problem report and the update check, the switch of
// the application icon, quitting. The program fills these in at launch;
// tests set their own. Empty actions do nothing.
//
// Thread: main thread.

#include "model/settings/settingstypes.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tarnwick::model {

class SystemActions : public QObject {
    Q_OBJECT
public:
    static SystemActions& shared();

    // The release version, or empty for a build without one.
    QString version;
    // The release website the build carries; empty when it carries none.
    QString packagedReleaseSite;
    // The desktop entry and executable that the desktop files name.
    QString desktopId = QStringLiteral("tarnwick.desktop");
    QString executable;

    // The picture of an icon choice; a null icon when it has none.
    std::function<QIcon(AppIconChoice)> iconImage;
    std::function<void()> reportBug;
    std::function<void()> checkForUpdates;
    std::function<bool()> checkingForUpdates;
    // The icon switch that the next start shows; throws the reason.
    std::function<void(AppIconChoice)> applyIconEverywhere;
    // The failure the last icon switch left, once; nothing after a success.
    std::function<std::optional<QString>()> previousIconError;
    // The icon choice the installed desktop entry carries, if any.
    std::function<std::optional<AppIconChoice>()> installedIconChoice;
    std::function<void()> quit;
    // The folder the active window shows (a file URL for a local folder).
    std::function<QUrl()> activeFolder;
    // Opens a folder in a window of the program.
    std::function<void(const QUrl&)> openFolder;
    // An alert with one "OK" button; titles and messages in English.
    std::function<void(const QString& title, const QString& message)> alert;

    // Every field back to its start (for tests).
    void reset();

    // "Development" for a build without a release version.
    QString versionText() const;

signals:
    // The update check started or ended.
    void checkingChanged();
};

} // namespace tarnwick::model
