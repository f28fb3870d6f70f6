#pragma once
// Playing one audio or movie file, through our player module. The module
// (and the multimedia libraries under it) is loaded with the first file
// played, so that a program start never pays for loading them.
//
// Main thread.

#include <QUrl>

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

    // Null when the player module cannot be loaded.
    static std::unique_ptr<MediaPlayback> open(const QUrl& url);
    // A widget for movies, owned by the caller; null without the module.
    static QWidget* makeVideoWidget();
};

} // namespace tarnwick::views

// What the module exports.
extern "C" {
using TarnwickOpenMedia = tarnwick::views::MediaPlayback* (*)(const QUrl& url);
using TarnwickMakeVideoWidget = QWidget* (*)();
}
