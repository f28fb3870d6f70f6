// Fuzz target of the archive helper's records and of its request: any bytes,
// fed in two pieces, are refused with an Error or give members whose paths
// the listing can show.
// Links: tarnwick_archive

#include "archive/helperrecords.h"

#include <cstdint>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<archive::ArchiveMember> members;
    try {
        archive::helper::RecordDecoder decoder;
        const qsizetype half = bytes.size() / 2;
        for (QByteArrayView piece : {bytes.first(half), bytes.sliced(half)})
            for (archive::helper::Record& record : decoder.feed(piece))
                if (auto* member = std::get_if<archive::ArchiveMember>(&record))
                    members.push_back(std::move(*member));
        decoder.finish();
    } catch (const platform::Error&) {
    }
    for (const archive::ArchiveMember& member : members)
        if (member.path.isEmpty())
            __builtin_trap();
    (void)archive::ArchiveMember::children(QString(), members);
    try {
        (void)archive::helper::decodeRequest(bytes);
    } catch (const platform::Error&) {
    }
    return 0;
}
