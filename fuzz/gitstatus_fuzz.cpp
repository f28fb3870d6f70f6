// Fuzz target of git's status output and of remote addresses, both of which
// a stranger's repository chooses: every entry has a path, and masking the
// passwords of addresses leaves nothing more to mask.
// Links: tarnwick_git

#include "git/gitrecords.h"

#include <cstdint>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::vector<git::GitChange> changes = git::parseStatus(bytes);
    if (qsizetype(changes.size()) > bytes.count('\0') + 1)
        __builtin_trap();
    for (const git::GitChange& change : changes)
        if (change.path.isEmpty())
            __builtin_trap();
    const QString masked = git::maskedCredentials(QString::fromUtf8(bytes));
    if (git::maskedCredentials(masked) != masked)
        __builtin_trap();
    return 0;
}
