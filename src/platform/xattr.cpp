/*
 * Reads, lists, writes and removes extended attributes of an item named by a path, an open
 * descriptor or a PinnedItem. The path functions use the l* system calls, which act on a final
 * symbolic link itself, while the PinnedItem ones use the following calls because their path is a
 * link. Reads of unknown length go through readGrowing, and both list() forms pass its buffer on
 * to splitNames. Apart from tryGet, failed system calls become a SystemError carrying the path,
 * except that a read finding no attribute gives nullopt.
 */
#include "platform/xattr.h"

#include "platform/error.h"
#include "platform/inodeflags.h"
#include "platform/paths.h"

#include <sys/xattr.h>

#include <cerrno>

namespace tarnwick::platform::Xattr {

namespace {

// Size-probe-then-read loop: the value can grow between the two calls.
template <typename SizeFn, typename ReadFn>
std::optional<QByteArray> readGrowing(SizeFn sizeOf, ReadFn read, const QString& path)
{
    // Bounded, so a value that keeps growing can't hold the caller forever. Probed at 10 bytes and
    // grown to 20 before the read, it fails with ERANGE and the next round probes 20.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = sizeOf();
        if (size < 0) {
            if (errno == ENODATA)
                return std::nullopt;
            SystemError::throwErrno(path);
        }
        // An empty value probes as 0 and comes back as an empty array, distinct from nullopt.
        QByteArray value(qsizetype(size), Qt::Uninitialized);
        const ssize_t got = read(value.data(), size_t(size));
        if (got >= 0) {
            // The value may have shrunk since the probe: probed at 10 and read as 6, the last 4
            // bytes were never initialized and must go.
            value.truncate(qsizetype(got));
            return value;
        }
        // The attribute can also be removed between the probe and the read.
        if (errno == ENODATA)
            return std::nullopt;
        if (errno != ERANGE)
            SystemError::throwErrno(path);
    }
    throw SystemError(ERANGE, path);
}

// The kernel ends each name with a NUL: "user.a\0user.b\0" gives mid(0, 6), then start 7 and
// mid(7, 6). Bytes after the last NUL would be dropped.
QList<QByteArray> splitNames(const QByteArray& buffer)
{
    QList<QByteArray> names;
    qsizetype start = 0;
    for (qsizetype i = 0; i < buffer.size(); ++i) {
        if (buffer.at(i) == '\0') {
            if (i > start)
                names.append(buffer.mid(start, i - start));
            start = i + 1;
        }
    }
    return names;
}

} // namespace

std::optional<QByteArray> get(const QString& path, const QByteArray& name)
{
    // Held in a local because both lambdas take pointers into it on each attempt.
    const QByteArray p = Paths::encode(path);
    return readGrowing([&] { return lgetxattr(p.constData(), name.constData(), nullptr, 0); },
                       [&](char* data, size_t size) { return lgetxattr(p.constData(), name.constData(), data, size); },
                       path);
}

std::optional<QByteArray> tryGet(const QString& path, const QByteArray& name, qsizetype maxBytes)
{
    QByteArray value(maxBytes, '\0');
    const ssize_t got = lgetxattr(Paths::encode(path).constData(), name.constData(), value.data(), size_t(maxBytes));
    if (got < 0) {
        // A value longer than the buffer still answers: read it whole and cut.
        if (errno != ERANGE)
            return std::nullopt;
        // With maxBytes 4 and a 10-byte value, get() returns all 10 and truncate keeps the first
        // 4. get() throws on failure, which has to become nullopt here.
        try {
            auto whole = get(path, name);
            if (whole)
                whole->truncate(maxBytes);
            return whole;
        } catch (const SystemError&) {
            return std::nullopt;
        }
    }
    value.truncate(qsizetype(got));
    return value;
}

QList<QByteArray> list(const QString& path)
{
    const QByteArray p = Paths::encode(path);
    auto buffer = readGrowing([&] { return llistxattr(p.constData(), nullptr, 0); },
                              [&](char* data, size_t size) { return llistxattr(p.constData(), data, size); }, path);
    return buffer ? splitNames(*buffer) : QList<QByteArray>{};
}

void set(const QString& path, const QByteArray& name, const QByteArray& value)
{
    // Flags of 0 create the attribute or replace its value, whichever applies.
    if (lsetxattr(Paths::encode(path).constData(), name.constData(), value.constData(), size_t(value.size()), 0) != 0)
        SystemError::throwErrno(path);
}

void remove(const QString& path, const QByteArray& name)
{
    if (lremovexattr(Paths::encode(path).constData(), name.constData()) != 0)
        SystemError::throwErrno(path);
}

std::optional<QByteArray> get(int fd, const QByteArray& name, const QString& pathForErrors)
{
    // The descriptor is only borrowed; the path serves for error messages alone.
    return readGrowing([&] { return fgetxattr(fd, name.constData(), nullptr, 0); },
                       [&](char* data, size_t size) { return fgetxattr(fd, name.constData(), data, size); },
                       pathForErrors);
}

QList<QByteArray> list(int fd, const QString& pathForErrors)
{
    auto buffer = readGrowing([&] { return flistxattr(fd, nullptr, 0); },
                              [&](char* data, size_t size) { return flistxattr(fd, data, size); }, pathForErrors);
    return buffer ? splitNames(*buffer) : QList<QByteArray>{};
}

void set(int fd, const QByteArray& name, const QByteArray& value, const QString& pathForErrors)
{
    if (fsetxattr(fd, name.constData(), value.constData(), size_t(value.size()), 0) != 0)
        SystemError::throwErrno(pathForErrors);
}

// The inode path is a link of /proc that names the pinned inode: these calls
// follow it, and no name is looked up again.
std::optional<QByteArray> get(const PinnedItem& item, const QByteArray& name)
{
    const QByteArray p = item.inodePath();
    return readGrowing([&] { return getxattr(p.constData(), name.constData(), nullptr, 0); },
                       [&](char* data, size_t size) { return getxattr(p.constData(), name.constData(), data, size); },
                       item.path());
}

void set(const PinnedItem& item, const QByteArray& name, const QByteArray& value)
{
    if (setxattr(item.inodePath().constData(), name.constData(), value.constData(), size_t(value.size()), 0) != 0)
        SystemError::throwErrno(item.path());
}

void remove(const PinnedItem& item, const QByteArray& name)
{
    if (removexattr(item.inodePath().constData(), name.constData()) != 0)
        SystemError::throwErrno(item.path());
}

} // namespace tarnwick::platform::Xattr
