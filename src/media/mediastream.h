#pragma once
// One run of the sandboxed media decoder (tools/mediadecoder) over a file,
// from a position on: a thread of its own reads the sound and pictures the
// decoder streams back into two short queues, and stops reading while they
// are full, so the decoder waits too. Seeking is a new stream.
//
// Thread-safe; the destructor ends the decoder and waits for the thread.

#include "media/mediaprotocol.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick::platform {
class SandboxedHelper;
}

namespace tarnwick::media {

struct MediaSound {
    qint64 ms = 0;
    // PCM in mediaprotocol's format.
    QByteArray samples;
};

struct MediaPicture {
    qint64 ms = 0;
    QImage image;
};

// The decoder's 'A' and 'V' messages, checked: a sound with a whole number
// of frames, a picture of the header's size. Nothing for any other bytes.
std::optional<MediaSound> soundOf(const QByteArray& message);
std::optional<MediaPicture> pictureOf(const QByteArray& message, const mediaprotocol::Header& header);

struct MediaStreamOptions {
    // The decoder program (absolute); empty: the one shipped.
    QString decoderProgram;
    // How long the decoder may take to say what the file holds.
    std::chrono::milliseconds headerLimit { 10000 };
};

class MediaStream {
public:
    MediaStream(const QString& path, qint64 startMs, QSize maxSize, MediaStreamOptions options = {});
    ~MediaStream();
    MediaStream(const MediaStream&) = delete;
    MediaStream& operator=(const MediaStream&) = delete;

    std::optional<mediaprotocol::Header> header() const;
    // Why the file cannot be played; empty while it can.
    QString failure() const;
    // True once the decoder sent everything and it was all taken.
    bool drained() const;
    // Since the decoder last sent something or the queues were last full.
    std::chrono::milliseconds idle() const;

    std::optional<MediaSound> takeSound();
    // The newest picture due at `ms`; older ones are dropped.
    std::optional<MediaPicture> takePicture(qint64 ms);

    static QString defaultDecoderProgram();

private:
    void read(QString path, qint64 startMs, QSize maxSize);
    void fail(const QString& reason);

    MediaStreamOptions m_options;
    std::unique_ptr<platform::SandboxedHelper> m_helper;
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::optional<mediaprotocol::Header> m_header;
    QString m_failure;
    bool m_finished = false;
    bool m_stopping = false;
    std::deque<MediaSound> m_sounds;
    qsizetype m_soundBytes = 0;
    std::deque<MediaPicture> m_pictures;
    std::chrono::steady_clock::time_point m_lastNews;
    std::thread m_thread;
};

} // namespace tarnwick::media
