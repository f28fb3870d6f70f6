// Files whose names hold control characters, over FTP: curl takes no such
// byte in a URL path, so such a file is fetched under a plain hidden name
// it takes for the transfer and gives back after it.

#include "remote/remotedetail.h"

#include <algorithm>

namespace tarnwick::remote::detail {

bool needsPlainName(const QString& path)
{
    return std::any_of(path.begin(), path.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

} // namespace tarnwick::remote::detail
