// Fuzz target of the MP4 metadata box writer, which reads the box structure
// of strangers' songs and movies: the bytes are taken as a whole file and,
// again, as the payload of a movie box. Every refusal is a CommandFailure;
// a rebuilt movie box must be one whole box whose size says its length.
// Links: tarnwick_media

#include "media/mp4metadata.h"
#include "platform/processservice.h"

#include <cstdint>

using namespace tarnwick;

namespace {

void checkBox(const QByteArray& movie)
{
    if (movie.size() < 8 || movie.mid(4, 4) != "moov")
        __builtin_trap();
    const quint32 size = (quint32(quint8(movie[0])) << 24) | (quint32(quint8(movie[1])) << 16)
        | (quint32(quint8(movie[2])) << 8) | quint32(quint8(movie[3]));
    if (qsizetype(size) != movie.size())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const media::MediaFields fields { "Title", "Artist", "Album", "", "Comment \u00e9", "ignored" };
    try {
        const auto edit = media::MP4Metadata::plan(
            bytes.size(), [&bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); }, fields);
        if (edit.typeOffset < 4 || edit.typeOffset + 4 > bytes.size() || bytes.mid(edit.typeOffset, 4) != "moov")
            __builtin_trap();
        checkBox(edit.movie);
    } catch (const platform::CommandFailure&) {
    }
    try {
        checkBox(media::MP4Metadata::rebuildMovie(bytes, fields));
    } catch (const platform::CommandFailure&) {
    }
    return 0;
}
