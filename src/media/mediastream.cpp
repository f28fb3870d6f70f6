/*
 * Streams a media file through a decoder process and turns the typed messages that come back into
 * queued sound and pictures. The constructor starts a thread in read(), which sends the request,
 * waits for the header, then checks and queues messages until the end, a failure or a stop. One
 * mutex guards the header, the failure, the flags and both queues. m_room wakes the thread when a
 * take makes room or when the destructor stops it. Callers poll, and what goes wrong on the thread
 * is left for failure().
 */
#include "media/mediastream.h"

#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/sandboxedhelper.h"

#include <cstring>

namespace tarnwick::media {

namespace {

using Clock = std::chrono::steady_clock;

// Decoded ahead: about a second of sound, and a few pictures (each at most
// mediaprotocol's largest size).
constexpr qsizetype soundAhead = mediaprotocol::sampleRate * mediaprotocol::bytesPerFrame;
constexpr size_t picturesAhead = 6;

QString cannotPlay()
{
    return QStringLiteral("The file cannot be played.");
}

} // namespace

QString MediaStream::defaultDecoderProgram()
{
    return platform::Modules::find(QStringLiteral("tarnwick-media-decoder"));
}

// The thread starts last because read() uses m_options and m_helper as soon as it runs. If no
// decoder program is found, read() reports it through failure().
MediaStream::MediaStream(const QString& path, qint64 startMs, QSize maxSize, MediaStreamOptions options)
    : m_options(std::move(options))
    , m_lastNews(Clock::now())
{
    if (m_options.decoderProgram.isEmpty())
        m_options.decoderProgram = defaultDecoderProgram();
    platform::SandboxedHelperOptions helper;
    helper.program = m_options.decoderProgram;
    helper.memoryLimitMB = 1024;
    m_helper = std::make_unique<platform::SandboxedHelper>(helper);
    m_thread = std::thread([this, path, startMs, maxSize] { read(path, startMs, maxSize); });
}

MediaStream::~MediaStream()
{
    {
        // Set under the mutex, so the reader cannot test the flag, miss the notification and then
        // sleep for good.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // The notification ends a wait for room and the interrupt ends a wait on the socket, so the
    // thread can return from either. The helper is stopped only after the join, since read() uses
    // it until then.
    m_room.notify_all();
    m_helper->interrupt();
    m_thread.join();
    m_helper->stop();
}

// The first reason is kept. Nothing is recorded after the end was reached, nor while stopping,
// when the broken socket is the destructor's own doing.
void MediaStream::fail(const QString& reason)
{
    const std::lock_guard lock(m_mutex);
    if (!m_stopping && m_failure.isEmpty() && !m_finished)
        m_failure = reason;
}

std::optional<MediaSound> soundOf(const QByteArray& message)
{
    if (message.size() < mediaprotocol::audioPrefix)
        return std::nullopt;
    MediaSound sound { mediaprotocol::take(message, 0, 8), message.mid(mediaprotocol::audioPrefix) };
    // Cuts a trailing part of a frame: if a frame took 4 bytes, 10 bytes of sound would become 8.
    sound.samples.truncate(sound.samples.size() - sound.samples.size() % mediaprotocol::bytesPerFrame);
    return sound;
}

std::optional<MediaPicture> pictureOf(const QByteArray& message, const mediaprotocol::Header& header)
{
    if (message.size() < mediaprotocol::picturePrefix)
        return std::nullopt;
    const int width = int(mediaprotocol::take(message, 8, 4));
    const int height = int(mediaprotocol::take(message, 12, 4));
    // The exact size keeps the row copies below inside the message. The product is widened before
    // multiplying: 40000 by 30000 pixels at 4 bytes would not fit an int.
    if (width != header.width || height != header.height || width <= 0 || height <= 0
        || message.size() != mediaprotocol::picturePrefix + qsizetype(width) * height * 4)
        return std::nullopt;
    MediaPicture picture { mediaprotocol::take(message, 0, 8), QImage(width, height, QImage::Format_RGB32) };
    if (picture.image.isNull())
        return std::nullopt;
    for (int row = 0; row < height; ++row)
        std::memcpy(picture.image.scanLine(row),
            message.constData() + mediaprotocol::picturePrefix + qsizetype(row) * width * 4, size_t(width) * 4);
    return picture;
}

void MediaStream::read(QString path, qint64 startMs, QSize maxSize)
{
    if (m_options.decoderProgram.isEmpty())
        return fail(cannotPlay());
    auto input = platform::SandboxedHelper::openInput(platform::Paths::encode(path));
    if (auto* reason = std::get_if<QString>(&input))
        return fail(*reason);
    const mediaprotocol::PlayRequest request { startMs, maxSize.width(), maxSize.height() };
    if (!m_helper->send({ 'P', mediaprotocol::encode(request) }, std::get<platform::FileDescriptor>(input).get()))
        return fail(QStringLiteral("The helper that reads files cannot be started."));
    std::get<platform::FileDescriptor>(input).reset();
    {
        // Stopped while the decoder started, before there was a socket to
        // shut down: it would not end the header's wait.
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
    }

    bool timedOut = false;
    const auto first = platform::HelperWire::read(m_helper->socket(), Clock::now() + m_options.headerLimit, &timedOut);
    if (!first)
        return fail(timedOut ? QStringLiteral("Reading the file took too long.") : cannotPlay());
    if (first->kind == 'F')
        return fail(QString::fromUtf8(first->bytes));
    const auto header = first->kind == 'H' ? mediaprotocol::decodeHeader(first->bytes) : std::nullopt;
    if (!header)
        return fail(cannotPlay());
    {
        const std::lock_guard lock(m_mutex);
        m_header = header;
        m_lastNews = Clock::now();
    }

    for (;;) {
        // No time limit from here on: a silent decoder shows in idle(), and the destructor's
        // interrupt ends the wait.
        const auto message = platform::HelperWire::read(m_helper->socket());
        if (!message)
            return fail(QStringLiteral("The helper stopped while reading the file."));
        if (message->kind == 'E') {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
            return;
        }
        if (message->kind == 'F')
            return fail(QString::fromUtf8(message->bytes));
        // Not locked while a message is checked and its pixels are copied, so callers are not held
        // up. Both accepted kinds lock before leaving their branch, and the lines after the
        // branches rely on that lock.
        std::unique_lock lock(m_mutex, std::defer_lock);
        if (message->kind == 'A') {
            auto sound = soundOf(message->bytes);
            if (!sound)
                return fail(cannotPlay());
            lock.lock();
            // Tested before the sound is added, so the queue may pass the limit by part of one
            // message. Pictures wait too meanwhile, as both kinds come over one socket.
            m_room.wait(lock, [this] { return m_stopping || m_soundBytes < soundAhead; });
            m_soundBytes += sound->samples.size();
            m_sounds.push_back(std::move(*sound));
        } else if (message->kind == 'V') {
            auto picture = pictureOf(message->bytes, *header);
            if (!picture)
                return fail(cannotPlay());
            lock.lock();
            m_room.wait(lock, [this] { return m_stopping || m_pictures.size() < picturesAhead; });
            m_pictures.push_back(std::move(*picture));
        } else {
            return fail(cannotPlay());
        }
        // Stamped after any wait for room, so the player's delay does not count as the decoder's
        // silence.
        m_lastNews = Clock::now();
        if (m_stopping)
            return;
    }
}

std::optional<mediaprotocol::Header> MediaStream::header() const
{
    const std::lock_guard lock(m_mutex);
    return m_header;
}

QString MediaStream::failure() const
{
    const std::lock_guard lock(m_mutex);
    return m_failure;
}

// Stays false after a failure even with empty queues, because only the 'E' message sets
// m_finished.
bool MediaStream::drained() const
{
    const std::lock_guard lock(m_mutex);
    return m_finished && m_sounds.empty() && m_pictures.empty();
}

std::chrono::milliseconds MediaStream::idle() const
{
    const std::lock_guard lock(m_mutex);
    // Full queues are the player's wait, not the decoder's.
    if (m_finished || m_soundBytes >= soundAhead || m_pictures.size() >= picturesAhead)
        return {};
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lastNews);
}

std::optional<MediaSound> MediaStream::takeSound()
{
    std::optional<MediaSound> sound;
    {
        const std::lock_guard lock(m_mutex);
        if (m_sounds.empty())
            return std::nullopt;
        sound = std::move(m_sounds.front());
        m_sounds.pop_front();
        // Read from the sound already moved out, and equal to what read() added, so m_soundBytes
        // stays the sum of the queue.
        m_soundBytes -= sound->samples.size();
    }
    m_room.notify_all();
    return sound;
}

// Relies on pictures arriving in time order, as the loop stops at the first later one. With
// pictures at 0, 40 and 80 and ms = 50, 0 is dropped, 40 is returned and 80 stays.
std::optional<MediaPicture> MediaStream::takePicture(qint64 ms)
{
    std::optional<MediaPicture> picture;
    {
        const std::lock_guard lock(m_mutex);
        while (!m_pictures.empty() && m_pictures.front().ms <= ms) {
            picture = std::move(m_pictures.front());
            m_pictures.pop_front();
        }
    }
    if (picture)
        m_room.notify_all();
    return picture;
}

} // namespace tarnwick::media
