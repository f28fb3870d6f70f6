// Fuzz target of the 7-Zip tool's technical listing: any text is refused
// with an Error or gives members whose paths are safe to extract to.
// Links: tarnwick_archive

#include "archive/sevenzipservice.h"

#include <cstdint>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<archive::ArchiveMember> members;
    try {
        members = archive::SevenZipService::parseListing(text);
    } catch (const platform::Error&) {
        return 0;
    }
    for (const archive::ArchiveMember& member : members) {
        try {
            (void)archive::ArchivePaths::validatedPath(member.path);
        } catch (const platform::Error&) {
            __builtin_trap();
        }
    }
    (void)archive::ArchiveMember::children(QString(), members);
    return 0;
}
