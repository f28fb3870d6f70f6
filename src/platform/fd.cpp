/*
 * Pushes a whole buffer into an open descriptor, repeating the write after an interruption or a
 * short count until nothing is left.
 */
#include "platform/fd.h"

#include "platform/error.h"

#include <QString>

#include <cerrno>

namespace tarnwick::platform {

void writeAll(int fd, const char* data, std::size_t size, const QString& path, std::int64_t offset)
{
    while (size > 0) {
        const ssize_t written = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, off_t(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            SystemError::throwErrno(path);
        }
        data += written;
        size -= std::size_t(written);
        // A negative offset must stay negative, since its sign selects write over pwrite on each
        // pass.
        if (offset >= 0)
            offset += written;
    }
}

} // namespace tarnwick::platform
