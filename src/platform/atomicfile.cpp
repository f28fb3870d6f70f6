#include "platform/atomicfile.h"

#include <QSaveFile>

namespace tarnwick::platform {

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           std::optional<QFileDevice::Permissions> permissions)
{
    QSaveFile file(path);
    // Unbuffered, so that a full disk fails the write itself: commit() does not
    // see a failure of the last flush of a buffer and would put a cut-off file
    // in place of the earlier one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    // A file not committed is removed when it goes.
    if ((permissions && !file.setPermissions(*permissions)) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace tarnwick::platform
