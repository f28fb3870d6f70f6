/*
 * Turns a program URL into a file URL, or into nothing at the first check that fails.
 */
#include "app/folderhandler.h"

#include "platform/paths.h"

#include <sys/stat.h>

namespace tarnwick::app::FolderHandler {

std::optional<QUrl> folder(const QUrl& url)
{
    if (!url.isValid() || url.scheme().toLower() != u"tarnwick")
        return std::nullopt;
    if (!url.host().isEmpty() || !url.userInfo().isEmpty() || url.port() != -1 || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    // Decoding to bytes keeps names that are not UTF-8 intact. "%00" becomes NUL only here, so
    // that test has to follow.
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!path.startsWith('/') || path.contains('\0'))
        return std::nullopt;
    struct stat status {};
    if (::stat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return platform::Paths::fileUrl(platform::Paths::decode(path));
}

} // namespace tarnwick::app::FolderHandler
