// Fuzz target of JSON decoding: any bytes parse or are refused with
// DecodingError, and what parses writes out and reads back the same.
// Links: tarnwick_platform

#include "platform/json.h"

#include <cstdint>

using namespace tarnwick::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Json json;
    try {
        json = parseJson(bytes);
    } catch (const DecodingError&) {
        return 0;
    }
    const QByteArray written = dumpJson(json);
    const Json again = parseJson(written);
    if (dumpJson(again) != written)
        __builtin_trap();
    return 0;
}
