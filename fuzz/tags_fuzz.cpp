// Fuzz target of tag attributes: the first byte picks the binary property
// list of the tags attribute (refused with FormatError, or written out and
// read back the same) or the comma-separated xdg tags.
// Links: tarnwick_platform

#include "platform/bplist.h"
#include "platform/tagattribute.h"

#include <cstdint>

using namespace tarnwick::platform;
using namespace tarnwick::platform::TagAttribute;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] % 2) {
        for (const QString& name : parseXdgTags(bytes))
            if (name.isEmpty() || name.contains(QLatin1Char(',')) || name != name.trimmed())
                __builtin_trap();
        return 0;
    }
    Bplist::PlistValue value;
    try {
        value = Bplist::decode(bytes);
    } catch (const Bplist::FormatError&) {
        return 0;
    }
    // Compared as bytes: a NaN equals nothing, not even itself.
    const QByteArray written = Bplist::encode(value);
    if (Bplist::encode(Bplist::decode(written)) != written)
        __builtin_trap();
    if (const auto entries = value.toStringList())
        (void)tagNames(*entries);
    return 0;
}
