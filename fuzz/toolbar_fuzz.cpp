// Fuzz target of the command-bar import: any document is refused with an
// Error or validates, and a validated configuration written out reads back
// equal and resolves for every context.
// Links: tarnwick_shared

#include "shared/toolbarconfiguration.h"

#include <cstdint>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    shared::ToolbarConfiguration configuration;
    try {
        configuration = platform::decodeBytes<shared::ToolbarConfiguration>(bytes).validated();
    } catch (const platform::Error&) {
        return 0;
    }
    const auto again = platform::decodeBytes<shared::ToolbarConfiguration>(platform::encodeBytes(configuration, true));
    if (!(again == configuration))
        __builtin_trap();
    for (const auto& [context, title] : platform::EnumTitles<shared::ToolbarContext>::entries)
        (void)configuration.resolved(context, true);
    return 0;
}
