// Fuzz target of the HEIF metadata box writer, which reads the box structure
// of strangers' pictures. Every refusal is a CommandFailure; a written file
// keeps the source's length as its start and ends in one whole "meta" box.
// Links: tarnwick_media

#include "media/heifmetadata.h"
#include "platform/processservice.h"

#include <cstdint>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QByteArray out = media::HeifMetadata::withMetadata(
            bytes, media::HeifMetadata::exifItem(QByteArray("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14)), "<x:xmpmeta/>");
        if (out.size() < bytes.size() + 16)
            __builtin_trap();
        // The last box is the new "meta", and its size says how far it goes.
        qsizetype at = bytes.size();
        const auto size32 = [&](qsizetype from) {
            return (quint32(quint8(out[from])) << 24) | (quint32(quint8(out[from + 1])) << 16)
                | (quint32(quint8(out[from + 2])) << 8) | quint32(quint8(out[from + 3]));
        };
        at += qsizetype(size32(at));
        if (at + 8 > out.size() || out.mid(at + 4, 4) != "meta" || at + qsizetype(size32(at)) != out.size())
            __builtin_trap();
    } catch (const platform::CommandFailure&) {
    }
    return 0;
}
