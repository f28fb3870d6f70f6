// The player module: audio and movies through Qt Multimedia, behind the
// views' playback interface. Loaded by the program on first use.

#include "views/mediaplayback.h"

#include <QAudioOutput>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QVideoWidget>

namespace {

using tarnwick::views::MediaPlayback;

class Player final : public MediaPlayback {
public:
    explicit Player(const QUrl& url)
    {
        // With no sound device the decoder's audio thread writes into a sink
        // that never opened, and crashes: play silently instead.
        if (!QMediaDevices::audioOutputs().isEmpty())
            m_player.setAudioOutput(&m_output);
        m_player.setSource(url);
    }
    ~Player() override { m_player.stop(); }

    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }
    void stop() override { m_player.stop(); }
    State state() const override
    {
        switch (m_player.playbackState()) {
        case QMediaPlayer::PlayingState:
            return State::playing;
        case QMediaPlayer::PausedState:
            return State::paused;
        default:
            return State::stopped;
        }
    }
    bool ended() const override
    {
        return m_player.mediaStatus() == QMediaPlayer::EndOfMedia
            || (m_player.duration() > 0 && m_player.position() >= m_player.duration());
    }
    void rewind() override { m_player.setPosition(0); }
    qint64 position() const override { return m_player.position(); }
    qint64 duration() const override { return m_player.duration(); }
    void setPosition(qint64 milliseconds) override { m_player.setPosition(milliseconds); }
    void showIn(QWidget* videoWidget) override { m_player.setVideoOutput(qobject_cast<QVideoWidget*>(videoWidget)); }
    QWidget* videoWidget() const override { return qobject_cast<QVideoWidget*>(m_player.videoOutput()); }

private:
    QAudioOutput m_output;
    QMediaPlayer m_player;
};

} // namespace

extern "C" __attribute__((visibility("default"))) MediaPlayback* tarnwick_open_media(const QUrl& url)
{
    return new Player(url);
}

extern "C" __attribute__((visibility("default"))) QWidget* tarnwick_make_video_widget()
{
    return new QVideoWidget;
}
