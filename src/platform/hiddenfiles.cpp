/*
 * Decides whether an item is hidden, trying the leading dot first and reading the disk only when
 * that doesn't settle it. The single-path form reads the parent folder's list anew on each call,
 * while the two-argument form uses a set its caller already holds. A list that can't be read ends
 * as an empty set, so callers see no error.
 */
#include "platform/hiddenfiles.h"

#include "platform/paths.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform::HiddenFiles {

namespace {

// Reads at most maxListBytes of a regular file without following a link at
// the final component (a ".hidden" link could point at a device).
std::optional<QByteArray> readSmallFile(const QString& path)
{
    const QByteArray encoded = Paths::encode(path);
    // A NUL would end the path early and name another file.
    if (encoded.contains('\0'))
        return std::nullopt;
    // The type is checked only after the open, so O_NONBLOCK is what keeps a FIFO of this name
    // from waiting for a writer.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxListBytes)
        return std::nullopt;
    // The size from fstat fixes how much is read: bytes appended later are left out. If a 100-byte
    // file shrinks to 60 meanwhile, read returns 0 at 60 and truncate drops the 40 uninitialized
    // bytes.
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += got;
    }
    bytes.truncate(filled);
    return bytes;
}

} // namespace

QSet<QString> readList(const QString& folderPath)
{
    QSet<QString> names;
    const auto bytes = readSmallFile(folderPath + QLatin1Char('/') + QLatin1String(listFileName));
    if (!bytes)
        return names;
    for (QByteArray line : bytes->split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            names.insert(Paths::decode(line));
    }
    return names;
}

bool hasHiddenName(const QString& name)
{
    return name.startsWith(QLatin1Char('.'));
}

bool isHidden(const QString& name, const QSet<QString>& folderList)
{
    return hasHiddenName(name) || folderList.contains(name);
}

bool isHidden(const QString& path)
{
    const QString name = Paths::lastComponent(path);
    if (hasHiddenName(name))
        return true;
    // The root is in no folder that could list it, so no list is read for it.
    return name != QLatin1String("/") && readList(Paths::parentOf(path)).contains(name);
}

} // namespace tarnwick::platform::HiddenFiles
