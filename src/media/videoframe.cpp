// A frame of a video for its thumbnail, through libavformat and libavcodec:
// the stream's attached picture when it has one, else the first frame decoded
// after a tenth of the length.

#include "media/thumbnaildecoder.h"

#include "platform/paths.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace tarnwick::media::detail {

namespace {

// A stream that yields no picture within this many packets has none to give.
constexpr int maxPackets = 2000;

// The libav functions take the address of a pointer and null it. Here that pointer is the by-value
// parameter, which leaves unique_ptr's own copy alone.
struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerCloser {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Converts a decoded frame to an image that fits a square of the given side, without enlarging it.
// The sample aspect ratio stretches the width first: 720x576 with 16:15 samples is shown as
// 768x576, and with a limit of 256 becomes 256x192.
std::variant<QImage, QString> toImage(const AVFrame* frame, AVRational aspect, int pixels)
{
    double width = frame->width;
    // An unknown ratio has a zero numerator, and the samples then count as square.
    if (aspect.num > 0 && aspect.den > 0)
        width = width * aspect.num / aspect.den;
    QSizeF natural(width, frame->height);
    QSize size = natural.toSize();
    if (natural.width() > pixels || natural.height() > pixels)
        size = natural.scaled(pixels, pixels, Qt::KeepAspectRatio).toSize();
    // A very flat picture can round to no height: 2000x2 fitted into 256 gives 256x0, which is
    // raised to 256x1.
    size = size.expandedTo(QSize(1, 1));
    std::unique_ptr<SwsContext, ScalerCloser> scaler(sws_getContext(frame->width, frame->height,
        AVPixelFormat(frame->format), size.width(), size.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr,
        nullptr));
    if (!scaler)
        return QStringLiteral("The video's pictures cannot be converted.");
    QImage image(size, QImage::Format_RGB32);
    uint8_t* planes[4] = { image.bits(), nullptr, nullptr, nullptr };
    // Rows of a QImage may be padded, so the scaler is given the image's own stride.
    int strides[4] = { int(image.bytesPerLine()), 0, 0, 0 };
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    return image;
}

} // namespace

// Opens the container, picks a stream, opens its decoder and reads packets until a picture comes
// out. The result is the image or a sentence saying why there is none. The unique_ptr holders
// release what was opened on every return.
std::variant<QImage, QString> decodeVideo(const QString& path, int pixels, const DecoderLimits& limits)
{
    av_log_set_level(AV_LOG_QUIET);
    const QByteArray file = platform::Paths::encode(path);
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, file.constData(), nullptr, nullptr) < 0)
        return QStringLiteral("The video cannot be read.");
    // Ownership starts after a successful open; on failure libavformat frees the context itself.
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return QStringLiteral("The video cannot be read.");
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec)
        return QStringLiteral("The video has no pictures.");
    AVStream* stream = format->streams[index];
    const AVCodecParameters* parameters = stream->codecpar;
    // Tested before the decoder is opened. The product is taken in 64 bits, as two int sides could
    // overflow an int.
    if (parameters->width <= 0 || parameters->height <= 0
        || qint64(parameters->width) * parameters->height > limits.maxSourcePixels)
        return QStringLiteral("The video's pictures have an unusable size.");

    std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0)
        return QStringLiteral("The video cannot be decoded.");
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return QStringLiteral("The video cannot be decoded.");

    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!frame || !packet)
        return QStringLiteral("Out of memory.");
    const AVRational aspect = av_guess_sample_aspect_ratio(format.get(), stream, nullptr);

    // Cover art is stored with the stream, and its packet belongs to the stream, so it is not
    // unreferenced here. If it gives no picture, the packet loop below still gets its turn.
    const bool attached = stream->disposition & AV_DISPOSITION_ATTACHED_PIC;
    if (attached) {
        if (avcodec_send_packet(decoder.get(), &stream->attached_pic) >= 0
            && avcodec_receive_frame(decoder.get(), frame.get()) >= 0)
            return toImage(frame.get(), aspect, pixels);
    } else if (format->duration > 0) {
        // Past the opening titles, but never so far that a short clip misses.
        const int64_t target = format->duration / 10;
        // With stream -1 the target counts in AV_TIME_BASE units (microseconds): a clip of 100 s
        // seeks to 10 s. The backward flag picks a key frame at or before the target, so the
        // picture may come from slightly earlier. The flush drops decoder state from the old
        // position; if the seek fails, reading simply starts where it stands.
        if (av_seek_frame(format.get(), -1, target, AVSEEK_FLAG_BACKWARD) >= 0)
            avcodec_flush_buffers(decoder.get());
    }

    // Packets of other streams count towards the limit too, so a file with much sound between
    // pictures also ends here.
    for (int packets = 0; packets < maxPackets; ++packets) {
        const int read = av_read_frame(format.get(), packet.get());
        if (read < 0) {
            avcodec_send_packet(decoder.get(), nullptr); // drain what is buffered
        } else if (packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        } else {
            // EAGAIN means the decoder wants its output collected first, so control goes on to the
            // receive; another error skips the packet.
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                continue;
        }
        // Failing here is normal while the decoder still needs more packets, and the loop reads
        // on.
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received >= 0) {
            // The size is tested again on the frame, since it can differ from what the container
            // declared.
            if (frame->width > 0 && frame->height > 0
                && qint64(frame->width) * frame->height <= limits.maxSourcePixels)
                return toImage(frame.get(), aspect, pixels);
            return QStringLiteral("The video's pictures have an unusable size.");
        }
        // After the end or a read error the decoder got one chance to hand out a buffered picture.
        if (read < 0)
            break;
    }
    return QStringLiteral("No picture could be decoded from the video.");
}

} // namespace tarnwick::media::detail
