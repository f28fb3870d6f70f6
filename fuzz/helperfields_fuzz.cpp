// Fuzz target of what the media metadata and 3D model helpers answer (they
// decode strangers' files, so they may say anything): every message read is
// parsed as a fields answer and as a model header; what parses stays within
// its limits and reads back the same once written again.
// Links: tarnwick_media

#include "helpersocket.h"

#include "media/meshprotocol.h"
#include "media/metadataprotocol.h"
#include "platform/sandboxedhelper.h"

#include <cstdint>

#include <unistd.h>

using namespace tarnwick;

namespace {

void fields(const platform::HelperMessage& message)
{
    namespace protocol = media::metadataprotocol;
    const auto answer = protocol::parseAnswer(message);
    if (!answer)
        return;
    if (const auto* read = std::get_if<media::MediaFields>(&*answer)) {
        for (const QString* text : {&read->title, &read->artist, &read->album, &read->copyright, &read->comment,
                 &read->keywords})
            if (text->toUtf8().size() > protocol::maxFieldBytes)
                __builtin_trap();
    }
    const auto again = protocol::parseAnswer(protocol::answerMessage(*answer));
    if (!again || *again != *answer)
        __builtin_trap();
}

void header(const QByteArray& bytes)
{
    namespace protocol = media::meshprotocol;
    const auto meshes = protocol::decodeHeader(bytes);
    if (!meshes)
        return;
    qint64 total = 0;
    for (const protocol::MeshHeader& mesh : *meshes) {
        if (mesh.triangles < 0)
            __builtin_trap();
        total += mesh.triangles;
        for (const float channel : mesh.colour)
            if (!(channel >= 0 && channel <= 1))
                __builtin_trap();
    }
    if (total > protocol::maxTriangles || qint64(meshes->size()) > protocol::maxMeshes)
        __builtin_trap();
    const auto again = protocol::decodeHeader(protocol::encodeHeader(*meshes));
    if (!again || again->size() != meshes->size())
        __builtin_trap();
    for (std::size_t i = 0; i < meshes->size(); ++i)
        if ((*again)[i].triangles != (*meshes)[i].triangles || (*again)[i].colour != (*meshes)[i].colour)
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int wire = fuzz::helperSocket(data, size);
    while (const auto message = platform::HelperWire::read(wire)) {
        fields(*message);
        header(message->bytes);
    }
    ::close(wire);
    return 0;
}
