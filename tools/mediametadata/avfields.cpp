/*
 * Reads and rewrites the tags of audio and video through open descriptors rather than paths. A few
 * callbacks turn a descriptor into libavformat I/O; openInput opens a container on it, readAV
 * picks the tags out, and remux copies the packets into a new QuickTime container with the tags
 * replaced. writeAV chooses between that remux and the MP4 box writer. The I/O object keeps a
 * pointer to the caller's descriptor variable, so both must stay alive while a format context
 * reads or writes through them.
 */
#include "avfields.h"

#include "media/mp4metadata.h"
#include "platform/processservice.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::mediametadata {

namespace {

using media::MediaFields;
using platform::CommandFailure;

// The end of the file has to be reported as AVERROR_EOF, not as zero. A read interrupted by a
// signal is retried, and a short read is passed on as it is.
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

int writePacket(void* opaque, uint8_t* buffer, int size)
{
    const int file = *static_cast<int*>(opaque);
    int done = 0;
    // One write may take less than asked: if 40000 of 65536 bytes are accepted, the next round
    // sends the other 25536 from offset 40000.
    while (done < size) {
        const ssize_t n = ::write(file, buffer + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        done += int(n);
    }
    return size;
}

int64_t seekFile(void* opaque, int64_t offset, int whence)
{
    const int file = *static_cast<int*>(opaque);
    // AVSEEK_SIZE asks for the file size and must not move the position. AVSEEK_FORCE is masked
    // off further down because lseek does not know that bit.
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        return ::fstat(file, &status) == 0 ? int64_t(status.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(file, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

struct IoCloser {
    void operator()(AVIOContext* context) const
    {
        // avio_context_free does not free the buffer, and libavformat may have replaced the one
        // makeIo allocated, so the current one is released through the context first.
        if (context)
            av_freep(&context->buffer);
        avio_context_free(&context);
    }
};
using Io = std::unique_ptr<AVIOContext, IoCloser>;

// The context keeps `file` itself as the callbacks' argument, so the int must outlive the returned
// Io.
Io makeIo(int* file, bool writable)
{
    constexpr int bufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    Io io(avio_alloc_context(
        buffer, bufferSize, writable ? 1 : 0, file, writable ? nullptr : readPacket, writable ? writePacket : nullptr, seekFile));
    if (!io)
        av_free(buffer);
    return io;
}

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// The caller owns `io` and must declare it before the returned Input, so that it is destroyed
// after it. Reading starts at the first byte wherever the descriptor stood.
Input openInput(int* file, Io& io)
{
    if (::lseek(*file, 0, SEEK_SET) < 0)
        throw CommandFailure(QStringLiteral("The media file cannot be read."));
    io = makeIo(file, false);
    AVFormatContext* opened = avformat_alloc_context();
    if (!io || !opened)
        throw CommandFailure(QStringLiteral("The media file cannot be read."));
    opened->pb = io.get();
    // Marks pb as ours, so that closing the input leaves it to IoCloser.
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure this call frees the context itself, which is why `opened` gets its owner only
    // after success.
    if (avformat_open_input(&opened, nullptr, nullptr, nullptr) < 0)
        throw CommandFailure(QStringLiteral("The media file cannot be read."));
    return Input(opened);
}

QString tag(const AVDictionary* tags, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0);
    return entry ? QString::fromUtf8(entry->value) : QString();
}

// The keys the fields are stored under in the container's list.
const char* const replacedKeys[] = { "title", "artist", "album", "copyright", "comment", "description" };

// Copies each stream without decoding it, or throws. A failure after the header leaves a partial
// file in `output`.
void remux(int input, int output, const MediaFields& fields)
{
    int in = input;
    Io inputIo;
    Input source = openInput(&in, inputIo);
    if (avformat_find_stream_info(source.get(), nullptr) < 0)
        throw CommandFailure(QStringLiteral("The media file cannot be read."));
    const AVOutputFormat* format = av_guess_format("mov", nullptr, nullptr);
    AVFormatContext* made = nullptr;
    if (!format || avformat_alloc_output_context2(&made, format, nullptr, nullptr) < 0 || !made)
        throw CommandFailure(QStringLiteral("This media format cannot be edited by the native exporter."));
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> target(made, avformat_free_context);
    for (unsigned i = 0; i < source->nb_streams; ++i) {
        const AVStream* from = source->streams[i];
        // The answer can also be negative, for "not known". Anything but a definite 1 refuses the
        // export.
        if (avformat_query_codec(format, from->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
            throw CommandFailure(QStringLiteral("The media tracks cannot be preserved in this container."));
        AVStream* to = avformat_new_stream(target.get(), nullptr);
        if (!to || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0)
            throw CommandFailure(QStringLiteral("The media tracks cannot be preserved in this container."));
        to->time_base = from->time_base;
        to->disposition = from->disposition;
        av_dict_copy(&to->metadata, from->metadata, 0);
    }
    av_dict_copy(&target->metadata, source->metadata, 0);
    // A null value deletes the key. Deleting first means that a field left empty is removed
    // instead of keeping its old text. "description" goes too, because readAV falls back to it and
    // a cleared comment would otherwise reappear.
    for (const char* key : replacedKeys)
        av_dict_set(&target->metadata, key, nullptr, 0);
    const std::pair<const char*, const QString*> written[] = { { "title", &fields.title },
        { "artist", &fields.artist }, { "album", &fields.album }, { "copyright", &fields.copyright },
        { "comment", &fields.comment } };
    for (const auto& [key, value] : written)
        if (!value->isEmpty())
            av_dict_set(&target->metadata, key, value->toUtf8().constData(), 0);

    int out = output;
    Io outputIo = makeIo(&out, true);
    if (!outputIo)
        throw CommandFailure(QStringLiteral("Media export did not complete."));
    target->pb = outputIo.get();
    target->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_write_header(target.get(), nullptr) < 0)
        throw CommandFailure(QStringLiteral("The media tracks cannot be preserved in this container."));
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    for (;;) {
        const int read = av_read_frame(source.get(), packet.get());
        if (read == AVERROR(EAGAIN))
            continue;
        if (read == AVERROR_EOF)
            break;
        if (read < 0)
            throw CommandFailure(QStringLiteral("The media file cannot be read."));
        AVStream* to = target->streams[packet->stream_index];
        // Writing the header may have changed the output time base, so timestamps are converted:
        // 300 ticks of 1/600 s become 45000 ticks of 1/90000 s, half a second in both.
        av_packet_rescale_ts(packet.get(), source->streams[packet->stream_index]->time_base, to->time_base);
        // The byte position was that of the source file and means nothing in the output.
        packet->pos = -1;
        if (av_interleaved_write_frame(target.get(), packet.get()) < 0)
            throw CommandFailure(QStringLiteral("Media export did not complete."));
    }
    if (av_write_trailer(target.get()) < 0)
        throw CommandFailure(QStringLiteral("Media export did not complete."));
    // Bytes still buffered are written here, and a failed write is remembered in `error`, so the
    // trailer's result alone does not prove that the data went out.
    avio_flush(outputIo.get());
    if (outputIo->error < 0)
        throw CommandFailure(QStringLiteral("Media export did not complete."));
}

} // namespace

MediaFields readAV(int file)
{
    int descriptor = file;
    Io io;
    Input context = openInput(&descriptor, io);
    const AVDictionary* tags = context->metadata;
    MediaFields fields;
    fields.title = tag(tags, "title");
    fields.artist = tag(tags, "artist");
    fields.album = tag(tags, "album");
    fields.copyright = tag(tags, "copyright");
    fields.comment = tag(tags, "description");
    // A non-empty "comment" wins over "description"; an empty one leaves the description in place.
    if (const QString comment = tag(tags, "comment"); !comment.isEmpty())
        fields.comment = comment;
    return fields;
}

void writeAV(int input, int output, const QByteArray& kind, const MediaFields& fields)
{
    if (kind == "mov")
        remux(input, output, fields);
    else
        media::MP4Metadata::write(input, output, fields);
}

} // namespace tarnwick::mediametadata
