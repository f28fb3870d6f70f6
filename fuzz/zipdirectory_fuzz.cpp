// Fuzz target of the ZIP layout reader: any bytes are either refused as
// Unsupported or give members that tile the file up to the directory, and
// the directory written for them at their own offsets reads back the same.
// The archive tests replay it over damaged archives.
// Links: tarnwick_archive

#include "archive/zipdirectory.h"

#include <cstring>

using namespace tarnwick::archive;

namespace {

zip::Directory readMemory(const std::uint8_t* data, std::size_t size)
{
    return zip::read(size, [=](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        if (offset > size || count > size - offset)
            throw zip::Unsupported("read past the end");
        if (count)
            std::memcpy(out, data + offset, count);
    });
}

void require(bool holds)
{
    if (!holds)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zip::Directory directory;
    try {
        directory = readMemory(data, size);
    } catch (const zip::Unsupported&) {
        return 0;
    }
    std::uint64_t covered = 0;
    std::vector<zip::Placed> placed;
    for (const zip::Member& member : directory.members) {
        require(member.localOffset < member.end && member.end <= directory.directoryOffset);
        covered += member.length();
        placed.push_back({&member, member.localOffset});
    }
    require(covered == directory.directoryOffset);

    std::vector<std::uint8_t> rewritten(data, data + directory.directoryOffset);
    const std::vector<std::uint8_t> central
        = zip::writeDirectory(placed, directory.directoryOffset, directory.comment, directory.zip64);
    rewritten.insert(rewritten.end(), central.begin(), central.end());
    const zip::Directory again = readMemory(rewritten.data(), rewritten.size());
    require(again.members.size() == directory.members.size());
    for (std::size_t i = 0; i < again.members.size(); ++i) {
        require(again.members[i].name == directory.members[i].name);
        require(again.members[i].localOffset == directory.members[i].localOffset);
        require(again.members[i].end == directory.members[i].end);
        require(again.members[i].compressedSize == directory.members[i].compressedSize);
    }
    return 0;
}
