// Fuzz target of the records of interrupted changes: any bytes are read
// whole or refused with DecodingError, touching nothing on disk.
// Links: tarnwick_platform

#include "platform/intentjournal.h"

#include <cstdint>

using namespace tarnwick::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        IntentJournal::checkRecord(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const DecodingError&) {
    }
    return 0;
}
