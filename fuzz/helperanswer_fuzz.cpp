// Fuzz target of what a sandboxed helper sends back (the helper decodes
// strangers' files, so it may be anyone's): the bytes arrive on a socket as
// the helper would write them; every message read is parsed as a thumbnail
// answer, which is refused or gives a picture within the size asked for.
// Links: tarnwick_media

#include "helpersocket.h"

#include "media/thumbnailprotocol.h"
#include "platform/sandboxedhelper.h"

#include <QImage>

#include <cstdint>

#include <unistd.h>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int wire = fuzz::helperSocket(data, size);
    while (const auto message = platform::HelperWire::read(wire)) {
        const auto answer = media::protocol::parseAnswer(*message);
        if (answer && std::holds_alternative<QImage>(*answer)) {
            const QImage& image = std::get<QImage>(*answer);
            if (image.isNull() || image.width() > media::protocol::maxPixels
                || image.height() > media::protocol::maxPixels)
                __builtin_trap();
        }
        (void)media::protocol::parseRequest(*message);
    }
    ::close(wire);
    return 0;
}
