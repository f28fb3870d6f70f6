// Fuzz target of the shortcut import: any document is refused with an Error
// or validates, and a validated configuration written out reads back equal.
// Links: tarnwick_shared

#include "shared/shortcutconfiguration.h"

#include <cstdint>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    shared::ShortcutConfiguration configuration;
    try {
        configuration = platform::decodeBytes<shared::ShortcutConfiguration>(bytes).validated();
    } catch (const platform::Error&) {
        return 0;
    }
    const auto again = platform::decodeBytes<shared::ShortcutConfiguration>(platform::encodeBytes(configuration, true));
    if (!(again.validated() == configuration))
        __builtin_trap();
    return 0;
}
