/*
 * Plays a media file from a decoder stream, with one timer driving the work. Opening or seeking
 * starts a stream at a position, and each tick then checks for failure, reads the header, feeds
 * the sound output and hands pictures to the video widget. Time is an anchor plus the clock's run
 * while playing, and the sound output, where there is one, keeps moving the anchor to what has
 * been heard. Ending, stopping and failing all drop the stream and the sound.
 */
#include "views/preview/mediaplayback.h"

#include "media/mediastream.h"
#include "platform/paths.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace tarnwick::views {

namespace {

namespace protocol = media::mediaprotocol;

// Whole bytes, by integer division: 48000 frames a second of 4 bytes would give 192, while 44100
// would give 176 for 176.4.
constexpr qint64 bytesPerMs = qint64(protocol::sampleRate) * protocol::bytesPerFrame / 1000;
// A decoder that sends nothing for this long while we wait for it hangs.
constexpr auto stallLimit = std::chrono::seconds(10);
// Pictures are shown on the tick while playing; while not, it only follows
// the decoder.
constexpr int playingTick = 10;
constexpr int waitingTick = 100;

class VideoView final : public QWidget {
public:
    VideoView()
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setObjectName(QStringLiteral("movie"));
    }
    void setImage(QImage image)
    {
        m_image = std::move(image);
        update();
    }
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The widget is marked opaque, so Qt does not clear it; the black fill has to cover all of
        // it, including the bars around the picture.
        painter.fillRect(rect(), Qt::black);
        if (m_image.isNull())
            return;
        // Fits the picture inside and centres it: 1920 by 1080 in an 800 by 600 widget becomes 800
        // by 450, with 75 pixels above and below.
        const QSize shown = m_image.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

class DecodedPlayback final : public MediaPlayback {
public:
    explicit DecodedPlayback(const QUrl& url)
        : m_path(platform::Paths::localPath(url))
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(waitingTick);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { tick(); });
        // Started at once, so that the length is known before playing.
        begin(0);
    }
    ~DecodedPlayback() override { endSound(); }

    void play() override
    {
        if (!m_failure.isEmpty() || m_state == State::playing)
            return;
        // The stream is gone after stop() or the end. The anchor is 0 after a stop, but after the
        // end it is the length, so rewind() comes first to play the file again.
        if (!m_stream)
            begin(m_anchorMs);
        m_state = State::playing;
        m_tick.setInterval(playingTick);
        m_clock.restart();
        if (m_sink)
            m_sink->resume();
        m_tick.start();
    }
    void pause() override
    {
        if (m_state != State::playing)
            return;
        // Read before the state changes, since clock() adds the running time only while playing.
        m_anchorMs = clock();
        m_state = State::paused;
        m_tick.setInterval(waitingTick);
        if (m_sink)
            m_sink->suspend();
    }
    void stop() override
    {
        m_state = State::stopped;
        m_anchorMs = 0;
        m_ended = false;
        m_tick.stop();
        endSound();
        m_stream.reset();
    }
    State state() const override { return m_state; }
    bool ended() const override { return m_ended; }
    void rewind() override { setPosition(0); }
    qint64 position() const override
    {
        const qint64 at = clock();
        return m_duration > 0 ? std::min(at, m_duration) : at;
    }
    qint64 duration() const override { return m_duration; }
    void setPosition(qint64 milliseconds) override
    {
        if (!m_failure.isEmpty())
            return;
        milliseconds = std::max<qint64>(milliseconds, 0);
        if (m_duration > 0)
            milliseconds = std::min(milliseconds, m_duration);
        endSound();
        m_ended = false;
        begin(milliseconds);
        // Without this, a playing clock would add the time run since the old anchor to the new
        // position.
        m_clock.restart();
        if (m_state == State::stopped)
            m_state = State::paused;
    }
    void showIn(QWidget* widget) override
    {
        // A widget of another class gives null here, and new pictures are then kept in
        // m_lastPicture without being drawn.
        m_view = dynamic_cast<VideoView*>(widget);
        if (m_view && !m_lastPicture.isNull())
            m_view->setImage(m_lastPicture);
    }
    QWidget* videoWidget() const override { return m_view; }
    QSize videoSize() const override { return m_videoSize; }
    QString failure() const override { return m_failure; }
    void onFailure(std::function<void()> handler) override { m_onFailure = std::move(handler); }

private:
    // Unlike the position, runs past a length that ends before the last
    // sound or picture.
    qint64 clock() const { return m_anchorMs + (m_state == State::playing ? m_clock.elapsed() : 0); }

    void begin(qint64 ms)
    {
        m_stream.reset();
        m_anchorMs = ms;
        m_soundEndMs = ms;
        m_lastItemMs = ms;
        m_pending.clear();
        QSize box(protocol::maxWidth, protocol::maxHeight);
        // Pictures need no more pixels than the screen has: 1440 by 900 at a ratio of 2 limits
        // them to 2880 by 1800, if the protocol's maximum is not smaller.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            box = box.boundedTo(screen->size() * screen->devicePixelRatio());
        m_stream = std::make_unique<media::MediaStream>(m_path, ms, box);
        // Follows the decoder even while paused, for its length and failures.
        m_tick.start();
    }

    void endSound()
    {
        if (m_sink)
            m_sink->stop();
        // The device returned by start() belongs to the sink, so its pointer is cleared along with
        // it.
        m_sink.reset();
        m_sinkDevice = nullptr;
        m_pending.clear();
    }

    void startSound()
    {
        // Playing ticks call this again and again for a file with audio, so both outcomes are
        // remembered. A refused device is not tried again, even after a seek.
        if (m_sink || m_noSound)
            return;
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        QAudioFormat format;
        format.setSampleRate(protocol::sampleRate);
        format.setChannelCount(protocol::channels);
        format.setSampleFormat(QAudioFormat::Int16);
        // Without a sound device the sound is dropped as it comes due and
        // the clock alone paces the pictures.
        if (device.isNull() || !device.isFormatSupported(format)) {
            m_noSound = true;
            return;
        }
        m_sink = std::make_unique<QAudioSink>(device, format);
        m_sinkDevice = m_sink->start();
        if (!m_sinkDevice) {
            m_sink.reset();
            m_noSound = true;
        }
    }

    void fail(const QString& reason)
    {
        m_failure = reason.isEmpty() ? QStringLiteral("The file cannot be played.") : reason;
        m_state = State::stopped;
        m_tick.stop();
        endSound();
        m_stream.reset();
        // Called last, so that the handler finds the state stopped, the reason set and the stream
        // gone. Code after a call to fail must not use m_stream.
        if (m_onFailure)
            m_onFailure();
    }

    void tick()
    {
        if (!m_stream)
            return;
        if (const QString reason = m_stream->failure(); !reason.isEmpty())
            return fail(reason);
        const auto header = m_stream->header();
        if (header && m_duration == 0)
            m_duration = header->durationMs;
        if (header && header->hasVideo)
            m_videoSize = QSize(header->width, header->height);
        if (m_state != State::playing) {
            // Before the first play() the timer runs just until the header brings the length;
            // paused, it keeps on to notice failures.
            if (header && m_state == State::stopped)
                m_tick.stop();
            return;
        }
        if (!header) {
            // Time does not run before the decoder says what it plays.
            m_clock.restart();
            return;
        }
        if (header->hasAudio)
            startSound();
        // Comes before the time is read below, because it may move the anchor.
        if (m_sink)
            followSound();
        const qint64 now = clock();
        bool waiting = false;
        if (!m_sink) {
            while (true) {
                auto sound = m_stream->takeSound();
                if (!sound)
                    break;
                // A piece counts up to its end: 3840 bytes from 1000 ms, at 192 bytes per ms,
                // reach 1020.
                m_lastItemMs = std::max(m_lastItemMs, sound->ms + sound->samples.size() / bytesPerMs);
                if (sound->ms > now)
                    break;
            }
        }
        if (auto picture = m_stream->takePicture(now)) {
            m_lastItemMs = std::max(m_lastItemMs, picture->ms);
            m_lastPicture = picture->image;
            if (m_view)
                m_view->setImage(m_lastPicture);
        } else {
            waiting = true;
        }
        const bool soundPlaying = m_sink && (!m_pending.isEmpty() || m_sink->bytesFree() < m_sink->bufferSize());
        // The decoder can finish ahead of what is played, so the end also waits for the buffered
        // sound and for the clock to reach the end of the last item.
        if (m_stream->drained() && !soundPlaying && now >= m_lastItemMs) {
            m_ended = true;
            m_state = State::stopped;
            m_anchorMs = m_duration > 0 ? m_duration : now;
            m_tick.stop();
            endSound();
            m_stream.reset();
            return;
        }
        // A stall counts when this tick had no picture and no sound is left to play; a decoder may
        // rest while its sound plays out.
        if (waiting && !soundPlaying && m_stream->idle() > stallLimit)
            fail(QStringLiteral("Reading the file took too long."));
    }

    // Feeds the sound output and sets the clock by what it played.
    void followSound()
    {
        for (;;) {
            if (m_pending.isEmpty()) {
                auto sound = m_stream->takeSound();
                if (!sound)
                    break;
                m_pending = std::move(sound->samples);
                m_soundEndMs = sound->ms;
                m_lastItemMs = std::max(m_lastItemMs, sound->ms + m_pending.size() / bytesPerMs);
            }
            // Writes what fits; the rest stays in m_pending for the next tick.
            const qsizetype room = std::min<qsizetype>(m_sink->bytesFree(), m_pending.size());
            const qint64 written = room > 0 ? m_sinkDevice->write(m_pending.constData(), room) : 0;
            if (written <= 0)
                break;
            m_pending.remove(0, written);
            m_soundEndMs += written / bytesPerMs;
        }
        const qint64 buffered = m_sink->bufferSize() - m_sink->bytesFree();
        // What is heard lags what was written by the buffer's content: written up to 5000 ms with
        // 19200 bytes left, at 192 per ms, gives 4900. With an empty or inactive sink the clock
        // runs on from the last anchor.
        if (buffered > 0 && m_sink->state() == QAudio::ActiveState) {
            m_anchorMs = std::max<qint64>(m_soundEndMs - buffered / bytesPerMs, 0);
            m_clock.restart();
        }
    }

    QString m_path;
    std::unique_ptr<media::MediaStream> m_stream;
    State m_state = State::stopped;
    bool m_ended = false;
    qint64 m_anchorMs = 0;
    qint64 m_duration = 0;
    qint64 m_lastItemMs = 0;
    QElapsedTimer m_clock;
    QTimer m_tick;
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice* m_sinkDevice = nullptr;
    bool m_noSound = false;
    QByteArray m_pending;
    qint64 m_soundEndMs = 0;
    // Weak, since the widget may be deleted before the playback.
    QPointer<VideoView> m_view;
    QImage m_lastPicture;
    QSize m_videoSize;
    QString m_failure;
    std::function<void()> m_onFailure;
};

} // namespace

std::unique_ptr<MediaPlayback> MediaPlayback::open(const QUrl& url)
{
    return std::make_unique<DecodedPlayback>(url);
}

QWidget* MediaPlayback::makeVideoWidget()
{
    return new VideoView;
}

} // namespace tarnwick::views
