// Fuzz target of the stored undo journal ({"undo": [[step, …], …], "redo":
// …}): any bytes are refused with an Error or give groups of steps that
// write out and read back equal.
// Links: tarnwick_storage

#include "storage/storagerecords.h"

#include <cstdint>

using namespace tarnwick;

using Groups = std::vector<std::vector<storage::UndoStep>>;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Groups undo, redo;
    try {
        const platform::Json json = platform::parseJson(bytes);
        undo = platform::required<Groups>(json, "undo");
        redo = platform::required<Groups>(json, "redo");
    } catch (const platform::Error&) {
        return 0;
    }
    for (const Groups* groups : {&undo, &redo}) {
        const QByteArray written = platform::encodeBytes(*groups);
        if (!(platform::decodeBytes<Groups>(written) == *groups))
            __builtin_trap();
    }
    return 0;
}
