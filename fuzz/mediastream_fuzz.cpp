// Fuzz target of what the sandboxed media decoder sends back (it decodes
// strangers' songs and movies, so it may be anyone's): the bytes arrive on
// a socket as the decoder would write them; the first message is read as
// the header, every later one as sound or a picture, which is refused or
// matches the header.
// Links: tarnwick_media

#include "helpersocket.h"

#include "media/mediastream.h"
#include "platform/sandboxedhelper.h"

#include <cstdint>

#include <unistd.h>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int wire = fuzz::helperSocket(data, size);
    std::optional<media::mediaprotocol::Header> header;
    while (const auto message = platform::HelperWire::read(wire)) {
        if (!header) {
            header = media::mediaprotocol::decodeHeader(message->bytes);
            if (!header)
                break;
            continue;
        }
        if (const auto sound = media::soundOf(message->bytes))
            if (sound->samples.size() % media::mediaprotocol::bytesPerFrame != 0)
                __builtin_trap();
        if (const auto picture = media::pictureOf(message->bytes, *header))
            if (picture->image.width() != header->width || picture->image.height() != header->height)
                __builtin_trap();
        (void)media::mediaprotocol::decodePlayRequest(message->bytes);
    }
    ::close(wire);
    return 0;
}
