#pragma once
// Playing one audio or movie file. The file is decoded by our media decoder
// in the sandbox (media/mediastream.h); here its sound goes to the sound
// output and its pictures to a plain widget, paced by the sound played (or
// by a clock without sound or sound device).
//
// Main thread.

#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace tarnwick::views {

class MediaPlayback {
public:
    enum class State { stopped, playing, paused };

    virtual ~MediaPlayback() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual State state() const = 0;
    // True once the file played to its end.
    virtual bool ended() const = 0;
    virtual void rewind() = 0;
    // Milliseconds; 0 while the file is not loaded yet.
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    virtual void setPosition(qint64 milliseconds) = 0;
    // Shows the movie in a widget made by makeVideoWidget().
    virtual void showIn(QWidget* videoWidget) = 0;
    virtual QWidget* videoWidget() const = 0;
    // The size the movie's pictures arrive in; empty for sound alone or
    // while the file is not loaded yet.
    virtual QSize videoSize() const = 0;
    // Why the file cannot be played (it cannot be read, the decoder stopped
    // or hung, or no sandbox can start); empty while it plays.
    virtual QString failure() const = 0;
    // Called once, from the playback's own timer, when it fails: delete the
    // playback later, never in the call.
    virtual void onFailure(std::function<void()> handler) = 0;

    static std::unique_ptr<MediaPlayback> open(const QUrl& url);
    // A widget for movies, owned by the caller.
    static QWidget* makeVideoWidget();
};

} // namespace tarnwick::views
