// Fuzz target of what a sandboxed helper sends back (the helper decodes
// strangers' files, so it may be anyone's): the bytes arrive on a socket as
// the helper would write them; every message read is parsed as a thumbnail
// answer, which is refused or gives a picture within the size asked for.
// Links: tarnwick_media

#include "media/thumbnailprotocol.h"
#include "platform/sandboxedhelper.h"

#include <QImage>

#include <cstdint>

#include <sys/socket.h>
#include <unistd.h>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        __builtin_trap();
    // A socket buffer holds far more than the inputs the fuzzer makes.
    if (::write(sockets[1], data, size) != ssize_t(size))
        __builtin_trap();
    ::close(sockets[1]);
    while (const auto message = platform::HelperWire::read(sockets[0])) {
        const auto answer = media::protocol::parseAnswer(*message);
        if (answer && std::holds_alternative<QImage>(*answer)) {
            const QImage& image = std::get<QImage>(*answer);
            if (image.isNull() || image.width() > media::protocol::maxPixels
                || image.height() > media::protocol::maxPixels)
                __builtin_trap();
        }
        (void)media::protocol::parseRequest(*message);
    }
    ::close(sockets[0]);
    return 0;
}
