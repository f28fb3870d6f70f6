#pragma once
// The wallpaper slideshow: a list of pictures shown one after another as the
// desktop's wallpaper, at a fixed interval, while the program runs. The
// list, the interval and whether it runs are kept in the user defaults
// ("slideshowPaths", "slideshowInterval", "slideshowEnabled"), so that a
// slideshow running when the program quit starts again at the next launch.
//
// Thread: main thread. The wallpaper is set through an injected call
// (blocking, short); its failure text stops the slideshow.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

namespace tarnwick::platform {
class UserDefaults;
}

namespace tarnwick::model {

class WallpaperSlideshow : public QObject {
    Q_OBJECT
public:
    // Sets the wallpaper to a picture; the failure's text, or nothing.
    using SetWallpaper = std::function<std::optional<QString>(const QString& path)>;

    static constexpr double minimumInterval = 10;
    static constexpr double maximumInterval = 86400;

    WallpaperSlideshow(platform::UserDefaults& defaults, SetWallpaper setWallpaper, QObject* parent = nullptr);

    // The process's slideshow over the standard defaults and the desktop's
    // wallpaper.
    static WallpaperSlideshow& shared();

    const QStringList& paths() const { return m_paths; }
    double interval() const { return m_interval; }
    bool running() const { return m_running; }
    const QString& error() const { return m_error; }
    // The period of the running timer in milliseconds; 0 while stopped.
    int timerPeriod() const { return m_timer.isActive() ? m_timer.interval() : 0; }

    void setInterval(double seconds);
    // Joins chosen pictures into the list (stopping the slideshow first):
    // duplicates go, the list is sorted by the composed form's code points.
    void addPaths(const QStringList& chosen);
    // Stops, then removes every entry equal to path.
    void removePath(const QString& path);

    void start();
    void stop();
    // The next picture on every screen.
    void advance();
    // Starts again when the last run ended running.
    void resumeIfEnabled();

signals:
    void changed();

private:
    void setPaths(QStringList paths);

    platform::UserDefaults& m_defaults;
    SetWallpaper m_setWallpaper;
    QStringList m_paths;
    double m_interval = minimumInterval;
    bool m_running = false;
    QString m_error;
    QTimer m_timer;
    qsizetype m_index = 0;
};

} // namespace tarnwick::model
