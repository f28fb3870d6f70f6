// tarnwick-media-decoder: decodes one audio or movie file for the preview's
// player, in the sandbox, and streams its sound and pictures back
// (media/mediaprotocol.h). The file arrives as a descriptor with the request;
// the decoder never sees a path. Its standard input and output are one
// stream socket.
//
// Options:
//   --memory-limit-mb=N  address space limit (default 1024)

#include "media/mediaprotocol.h"
#include "platform/sandboxedhelper.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace protocol = tarnwick::media::mediaprotocol;
using tarnwick::platform::FileDescriptor;
using tarnwick::platform::HelperMessage;
namespace HelperWire = tarnwick::platform::HelperWire;

namespace {

// Sends one message by kind: R ready, H header, A sound, V picture, E end, F failure. The playing
// code takes a false result to mean that the program is gone.
bool send(char kind, const QByteArray& bytes = {})
{
    return HelperWire::write(STDOUT_FILENO, { kind, bytes });
}

int fail(const char* reason)
{
    send('F', QByteArray(reason));
    return 0;
}

// The read callback of libavformat, which wants AVERROR_EOF at the end of the file, where read()
// gives 0, and a negative AVERROR code for a failure.
int readPacket(void* opaque, uint8_t* buffer, int size)
{
    const int file = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t n = ::read(file, buffer, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        return n == 0 ? AVERROR_EOF : int(n);
    }
}

// The seek callback, which is also asked for the file's size: AVSEEK_SIZE is answered from fstat
// and leaves the position alone. AVSEEK_FORCE is a flag lseek doesn't know, so it is masked out.
int64_t seekFile(void* opaque, int64_t offset, int whence)
{
    const int file = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        return ::fstat(file, &status) == 0 ? int64_t(status.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(file, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

struct Closers {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
    void operator()(AVIOContext* context) const
    {
        // avio_context_free leaves the buffer behind. It is freed through the context because
        // libavformat may have replaced the one allocated in run().
        if (context)
            av_freep(&context->buffer);
        avio_context_free(&context);
    }
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    void operator()(SwrContext* context) const { swr_free(&context); }
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
template<typename T>
using Owned = std::unique_ptr<T, Closers>;

// Null when no decoder fits or opening fails; run() then drops that stream and plays the other if
// there is one.
Owned<AVCodecContext> openDecoder(AVStream* stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    Owned<AVCodecContext> context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
        return nullptr;
    // A few threads at most: the memory limit is shared by all of them.
    context->thread_count = 2;
    context->pkt_timebase = stream->time_base;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return nullptr;
    return context;
}

// Rounds to the nearest millisecond: 90000 in units of 1/90000 s gives 1000. A missing timestamp
// gives -1, and callers treat any negative time as missing.
qint64 milliseconds(int64_t timestamp, AVRational base)
{
    if (timestamp == AV_NOPTS_VALUE)
        return -1;
    return av_rescale_q(timestamp, base, AVRational { 1, 1000 });
}

// Plays one file in run(): reads packets, decodes them, converts sound to 16-bit stereo and
// pictures to one fixed size, and sends the results as they come. m_io holds the address of
// m_file, so the object must stay where it is while it runs.
class Decoder {
public:
    Decoder(int file, const protocol::PlayRequest& request)
        : m_file(file)
        , m_request(request)
    {
    }

    // 0 when the file played to its end or could not be played (the
    // program was told which); 1 when the program went away.
    int run()
    {
        constexpr int bufferSize = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
        m_io.reset(avio_alloc_context(buffer, bufferSize, 0, &m_file, readPacket, nullptr, seekFile));
        if (!m_io) {
            av_free(buffer);
            return fail("The file cannot be read.");
        }
        AVFormatContext* opened = avformat_alloc_context();
        if (!opened)
            return fail("The file cannot be read.");
        opened->pb = m_io.get();
        opened->flags |= AVFMT_FLAG_CUSTOM_IO;
        // A failed open frees the context itself, so m_format takes it only afterwards. The format
        // is recognised from the content, as no name is passed.
        if (avformat_open_input(&opened, nullptr, nullptr, nullptr) < 0)
            return fail("The file cannot be read.");
        m_format.reset(opened);
        if (avformat_find_stream_info(m_format.get(), nullptr) < 0)
            return fail("The file cannot be read.");

        m_audioIndex = av_find_best_stream(m_format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        m_videoIndex = av_find_best_stream(m_format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // A cover picture in a song is no movie.
        if (m_videoIndex >= 0 && (m_format->streams[m_videoIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            m_videoIndex = -1;
        // An index of -1 matches no packet, so a stream without a working decoder is passed over
        // in the loop below.
        if (m_audioIndex >= 0 && !(m_audio = openDecoder(m_format->streams[m_audioIndex])))
            m_audioIndex = -1;
        if (m_videoIndex >= 0 && !(m_video = openDecoder(m_format->streams[m_videoIndex])))
            m_videoIndex = -1;
        if (m_audioIndex < 0 && m_videoIndex < 0)
            return fail("The file has no sound or pictures that can be played.");
        if (m_audio && !makeResampler())
            return fail("The sound cannot be converted.");

        protocol::Header header;
        // The duration is in microseconds here: 12345678 becomes 12345 ms. An unknown one is sent
        // as 0.
        header.durationMs = m_format->duration == AV_NOPTS_VALUE ? 0 : m_format->duration / 1000;
        header.hasAudio = m_audio != nullptr;
        header.hasVideo = m_video != nullptr;
        if (m_video)
            pictureSize(header.width, header.height);
        // Kept for the whole file: the header announces this size, and pictures are scaled to it
        // even when the frames change size midway.
        m_width = header.width;
        m_height = header.height;
        if (!send('H', protocol::encode(header)))
            return 1;

        // Aims at a point at or before the start, since decoding has to begin at a key frame;
        // sendSamples() and sendPicture() drop what comes too early.
        if (m_request.startMs > 0)
            av_seek_frame(m_format.get(), -1, m_request.startMs * 1000, AVSEEK_FLAG_BACKWARD);
        Owned<AVPacket> packet(av_packet_alloc());
        m_frame.reset(av_frame_alloc());
        if (!packet || !m_frame)
            return fail("The file cannot be read.");
        for (;;) {
            const int read = av_read_frame(m_format.get(), packet.get());
            if (read == AVERROR(EAGAIN))
                continue;
            if (read < 0)
                break;
            bool delivered = true;
            if (packet->stream_index == m_audioIndex)
                delivered = decode(m_audio.get(), packet.get(), true);
            else if (packet->stream_index == m_videoIndex)
                delivered = decode(m_video.get(), packet.get(), false);
            av_packet_unref(packet.get());
            if (!delivered)
                return 1;
        }
        // A null packet drains the frames a decoder still holds back; for sound it also empties
        // the resampler. Without this the last moments could be missing.
        if ((m_audio && !decode(m_audio.get(), nullptr, true)) || (m_video && !decode(m_video.get(), nullptr, false)))
            return 1;
        return send('E') ? 0 : 1;
    }

private:
    bool makeResampler()
    {
        AVChannelLayout in {};
        // Some files give a channel count without a layout. The resampler needs one, so the
        // default for that count is used: 2 channels become stereo, and a count of 0 is taken as
        // mono.
        if (m_audio->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || m_audio->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&in, std::max(m_audio->ch_layout.nb_channels, 1));
        else
            av_channel_layout_copy(&in, &m_audio->ch_layout);
        AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* made = nullptr;
        const int set = swr_alloc_set_opts2(&made, &out, AV_SAMPLE_FMT_S16, protocol::sampleRate, &in,
            m_audio->sample_fmt, m_audio->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        m_resampler.reset(made);
        return set >= 0 && m_audio->sample_rate > 0 && swr_init(m_resampler.get()) >= 0;
    }

    // Fits the picture into the requested box, keeping its shape and never enlarging it. Pixels
    // that aren't square change the width first: 1440 by 1080 at 4:3 is naturally 1920 wide, so a
    // box of 960 by 540 gives the scale 0.5 and a picture of 960 by 540.
    void pictureSize(int& width, int& height) const
    {
        const AVStream* stream = m_format->streams[m_videoIndex];
        double natural = m_video->width;
        const AVRational aspect = av_guess_sample_aspect_ratio(m_format.get(), const_cast<AVStream*>(stream), nullptr);
        if (aspect.num > 0 && aspect.den > 0)
            natural = natural * aspect.num / aspect.den;
        const int boxWidth = std::clamp(m_request.maxWidth > 0 ? m_request.maxWidth : protocol::maxWidth, 1,
            protocol::maxWidth);
        const int boxHeight = std::clamp(m_request.maxHeight > 0 ? m_request.maxHeight : protocol::maxHeight, 1,
            protocol::maxHeight);
        const double scale = std::min({ 1.0, boxWidth / std::max(natural, 1.0),
            boxHeight / std::max(double(m_video->height), 1.0) });
        width = std::clamp(int(natural * scale + 0.5), 1, boxWidth);
        height = std::clamp(int(m_video->height * scale + 0.5), 1, boxHeight);
    }

    // Sends what one packet (null: the end) decodes to; false when the
    // program went away.
    bool decode(AVCodecContext* codec, const AVPacket* packet, bool audio)
    {
        if (avcodec_send_packet(codec, packet) < 0 && packet)
            return true; // A damaged packet: play on.
        for (;;) {
            const int got = avcodec_receive_frame(codec, m_frame.get());
            if (got < 0)
                break;
            const bool sent = audio ? sendSound() : sendPicture();
            av_frame_unref(m_frame.get());
            if (!sent)
                return false;
        }
        if (!packet && audio)
            return flushSound();
        return true;
    }

    bool sendSound()
    {
        const AVStream* stream = m_format->streams[m_audioIndex];
        const qint64 at = milliseconds(m_frame->best_effort_timestamp, stream->time_base);
        // Only the first usable timestamp sets the sound clock; from then on sendSamples() moves
        // it by the samples made, and later timestamps are ignored. Sound that begins without a
        // usable timestamp starts at 0.
        if (at >= 0 && m_soundMs < 0)
            m_soundMs = at;
        if (m_soundMs < 0)
            m_soundMs = 0;
        const int room = swr_get_out_samples(m_resampler.get(), m_frame->nb_samples);
        if (room < 0)
            return true;
        QByteArray bytes(protocol::audioPrefix + qsizetype(room) * protocol::bytesPerFrame, Qt::Uninitialized);
        auto* out = reinterpret_cast<uint8_t*>(bytes.data() + protocol::audioPrefix);
        const int samples = swr_convert(m_resampler.get(), &out, room,
            const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
        return sendSamples(bytes, samples);
    }

    // The resampler can keep some samples back; converting with no input brings them out.
    bool flushSound()
    {
        const int room = swr_get_out_samples(m_resampler.get(), 0);
        if (room <= 0)
            return true;
        QByteArray bytes(protocol::audioPrefix + qsizetype(room) * protocol::bytesPerFrame, Qt::Uninitialized);
        auto* out = reinterpret_cast<uint8_t*>(bytes.data() + protocol::audioPrefix);
        return sendSamples(bytes, swr_convert(m_resampler.get(), &out, room, nullptr, 0));
    }

    // Sends the samples that play from the start position on.
    bool sendSamples(QByteArray& bytes, int samples)
    {
        if (samples <= 0)
            return true;
        qint64 at = m_soundMs;
        qint64 skip = 0;
        // The clock moves on even when the samples are dropped, or the next block would be stamped
        // too early.
        m_soundMs += qint64(samples) * 1000 / protocol::sampleRate;
        m_soundSamples += samples;
        // Cuts the block that straddles the start. At 48000 samples a second, take 1024 samples
        // from 2490 ms and a start at 2500 ms: 480 are skipped and the remaining 544 go out
        // stamped 2500.
        if (at < m_request.startMs)
            skip = std::min<qint64>((m_request.startMs - at) * protocol::sampleRate / 1000, samples);
        if (skip >= samples)
            return true;
        at += skip * 1000 / protocol::sampleRate;
        QByteArray message;
        message.reserve(protocol::audioPrefix + (samples - skip) * protocol::bytesPerFrame);
        protocol::put(message, at, 8);
        message.append(bytes.constData() + protocol::audioPrefix + skip * protocol::bytesPerFrame,
            (samples - skip) * protocol::bytesPerFrame);
        return send('A', message);
    }

    bool sendPicture()
    {
        const AVStream* stream = m_format->streams[m_videoIndex];
        qint64 at = milliseconds(m_frame->best_effort_timestamp, stream->time_base);
        // A picture without a timestamp is placed 40 ms after the one before: 1000 gives 1040.
        // m_lastPictureMs begins at -40, so a first picture without one lands at 0.
        if (at < 0)
            at = m_lastPictureMs + 40;
        m_lastPictureMs = at;
        if (at < m_request.startMs)
            return true;
        // sws_getCachedContext reuses the old scaler when sizes and format are unchanged, else
        // frees it and makes a new one. Ownership is therefore released going in and taken back
        // with the result.
        SwsContext* scaler = sws_getCachedContext(m_scaler.release(), m_frame->width, m_frame->height,
            AVPixelFormat(m_frame->format), m_width, m_height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr,
            nullptr);
        m_scaler.reset(scaler);
        if (!scaler)
            return true;
        QByteArray message;
        message.reserve(protocol::picturePrefix + qsizetype(m_width) * m_height * 4);
        protocol::put(message, at, 8);
        protocol::put(message, m_width, 4);
        protocol::put(message, m_height, 4);
        message.resize(protocol::picturePrefix + qsizetype(m_width) * m_height * 4);
        uint8_t* planes[4] = { reinterpret_cast<uint8_t*>(message.data() + protocol::picturePrefix), nullptr,
            nullptr, nullptr };
        // Rows are packed without padding, 4 bytes a pixel: a picture of 960 by 540 has rows of
        // 3840 bytes, 2073600 bytes in all after the prefix.
        int strides[4] = { m_width * 4, 0, 0, 0 };
        sws_scale(scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides);
        return send('V', message);
    }

    int m_file;
    protocol::PlayRequest m_request;
    // Declared before m_format, so destroyed after it: the format context reads through this one
    // and, with custom I/O, doesn't free it.
    Owned<AVIOContext> m_io;
    Owned<AVFormatContext> m_format;
    Owned<AVCodecContext> m_audio;
    Owned<AVCodecContext> m_video;
    Owned<SwrContext> m_resampler;
    Owned<SwsContext> m_scaler;
    Owned<AVFrame> m_frame;
    int m_audioIndex = -1;
    int m_videoIndex = -1;
    int m_width = 0;
    int m_height = 0;
    qint64 m_soundMs = -1;
    qint64 m_soundSamples = 0;
    qint64 m_lastPictureMs = -40;
};

} // namespace

// The limits come before the ready message, and that before the request, so that they cover the
// whole decoding. Exit status 0 includes a file that couldn't be played and a connection closed
// without a request; 1 stands for an unusable request or a connection lost while playing.
int main(int argc, char** argv)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const QByteArray limit = HelperWire::option(argc, argv, "--memory-limit-mb");
    const rlim_t megabytes = limit.isEmpty() ? 1024 : rlim_t(limit.toULongLong());
    const rlimit memory { megabytes * 1024 * 1024, megabytes * 1024 * 1024 };
    ::setrlimit(RLIMIT_AS, &memory);
    const rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    av_log_set_level(AV_LOG_QUIET);

    if (!send('R'))
        return 1;
    FileDescriptor input;
    const auto message = HelperWire::read(STDIN_FILENO, {}, nullptr, &input);
    if (!message)
        return 0;
    // Both parts are needed: a play request that decodes, and the descriptor that came with it.
    const auto request = message->kind == 'P' ? protocol::decodePlayRequest(message->bytes) : std::nullopt;
    if (!request || !input)
        return 1;
    int file = input.get();
    return Decoder(file, *request).run();
}
