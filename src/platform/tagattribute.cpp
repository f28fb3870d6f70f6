/*
 * Reads an item's tags and its custom-icon flag from extended attributes. The listing functions
 * share one path: the attribute names are fetched with a single call, and values are read only for
 * names found there. The two listing entry points differ just in the function they hand to
 * readAttributes, one listing by path and the other trying the open folder first. Values are read
 * by path in both cases. readTagEntries lets errors out, while the name and listing readers turn
 * them into empty results.
 */
#include "platform/paths.h"
#include "platform/tagattribute.h"

#include "platform/bplist.h"
#include "platform/error.h"
#include "platform/xattr.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tarnwick::platform::TagAttribute {

namespace {

// A NUL would end the path early for the system and so name another item.
bool endsEarly(const QString& path)
{
    return path.contains(QChar(0));
}

QStringList entriesFromValue(const QByteArray& value)
{
    auto entries = Bplist::decode(value).toStringList();
    if (!entries)
        throw Bplist::FormatError(QStringLiteral("tags are no list of texts"));
    return *entries;
}

} // namespace

std::optional<QStringList> readTagEntries(const QString& path)
{
    // ENOENT because no item can have such a path; passing it on would read the attributes of
    // whatever the shortened path names.
    if (endsEarly(path))
        throw SystemError(ENOENT, path);
    const auto value = Xattr::get(path, QByteArray(tagsAttribute));
    if (!value)
        return std::nullopt;
    return entriesFromValue(*value);
}

QString tagName(const QString& entry)
{
    const qsizetype lineFeed = entry.indexOf(QLatin1Char('\n'));
    // "Work\n6" gives "Work"; an entry that starts with a line feed gives an empty name, which
    // tagNames keeps, so names and entries stay index for index.
    return lineFeed < 0 ? entry : entry.left(lineFeed);
}

QStringList tagNames(const QStringList& entries)
{
    QStringList names;
    names.reserve(entries.size());
    for (const QString& entry : entries)
        names.append(tagName(entry));
    return names;
}

QStringList parseXdgTags(const QByteArray& value)
{
    QStringList names;
    for (const QString& piece : QString::fromUtf8(value).split(QLatin1Char(','))) {
        const QString name = piece.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

QStringList readTagNames(const QString& path, const QList<QByteArray>& attributeNames)
{
    if (endsEarly(path))
        return {};
    // One try covers both reads, so a damaged first attribute gives no names instead of falling
    // back to the second. A valid but empty list also ends the search here.
    try {
        if (attributeNames.contains(QByteArray(tagsAttribute))) {
            if (auto value = Xattr::get(path, QByteArray(tagsAttribute)))
                return tagNames(entriesFromValue(*value));
        }
        if (attributeNames.contains(QByteArray(xdgTagsAttribute))) {
            if (auto value = Xattr::get(path, QByteArray(xdgTagsAttribute)))
                return parseXdgTags(*value);
        }
    } catch (const Error&) {
    }
    return {};
}

QStringList readTagNames(const QString& path)
{
    if (endsEarly(path))
        return {};
    try {
        return readTagNames(path, Xattr::list(path));
    } catch (const Error&) {
        return {};
    }
}

bool customIconFlag(const QByteArray& finderInfo)
{
    // The flags word spans bytes 8 and 9, so both must be present although only byte 8 is tested.
    return finderInfo.size() >= 10 && (std::uint8_t(finderInfo.at(8)) & 0x04) != 0;
}

namespace {

#if !defined(SYS_listxattrat) && (defined(__x86_64__) || defined(__aarch64__))
// The same number on every architecture that has it.
#define SYS_listxattrat 465
#endif

// listxattrat(2) without a final link followed; -1 with ENOSYS where the
// kernel or the build has none.
ssize_t listAt(int folderFd, const char* name, char* buffer, size_t size)
{
#ifdef SYS_listxattrat
    // Shared by all threads. Relaxed order is enough, since a thread that sees the old value only
    // makes one more failing call.
    static std::atomic<bool> missing = false;
    if (!missing.load(std::memory_order_relaxed)) {
        const long length = ::syscall(SYS_listxattrat, folderFd, name, AT_SYMLINK_NOFOLLOW, buffer, size);
        // Any error but ENOSYS goes back with errno untouched, because readAttributes tells ERANGE
        // from the rest by it.
        if (length >= 0 || errno != ENOSYS)
            return ssize_t(length);
        missing = true;
    }
#else
    Q_UNUSED(folderFd);
    Q_UNUSED(name);
    Q_UNUSED(buffer);
    Q_UNUSED(size);
#endif
    errno = ENOSYS;
    return -1;
}

// list: fills the buffer with the attribute names, as llistxattr does.
template <typename List>
ListingAttributes readAttributes(const QString& path, List list)
{
    ListingAttributes attributes;
    // Most items carry no attribute at all: one call with a stack buffer
    // answers for them.
    char buffer[1024];
    const ssize_t length = list(buffer, sizeof buffer);
    QList<QByteArray> names;
    if (length > 0) {
        // Each name ends in a NUL, so "a\0b\0" splits into "a", "b" and an empty last piece,
        // harmless as the list is only searched for known names.
        names = QByteArray(buffer, qsizetype(length)).split('\0');
    } else if (length < 0 && errno == ERANGE) {
        // ERANGE means the names need more than 1024 bytes, so the list is read again by path.
        try {
            names = Xattr::list(path);
        } catch (const Error&) {
            return attributes;
        }
    }
    if (names.isEmpty())
        return attributes;
    attributes.tagNames = readTagNames(path, names);
    if (names.contains(QByteArray(finderInfoAttribute))) {
        if (auto info = Xattr::tryGet(path, QByteArray(finderInfoAttribute), 32))
            attributes.hasCustomIcon = customIconFlag(*info);
    }
    return attributes;
}

} // namespace

ListingAttributes readListingAttributes(const QString& path)
{
    if (endsEarly(path))
        return {};
    const QByteArray encoded = Paths::encode(path);
    return readAttributes(path, [&](char* buffer, size_t size) { return ::llistxattr(encoded.constData(), buffer, size); });
}

ListingAttributes readListingAttributesAt(int folderFd, const QByteArray& name, const QString& path)
{
    if (endsEarly(path) || name.contains('\0'))
        return {};
    return readAttributes(path, [&](char* buffer, size_t size) {
        const ssize_t length = listAt(folderFd, name.constData(), buffer, size);
        if (length >= 0 || errno != ENOSYS)
            return length;
        // Reached only on ENOSYS; any other failure is final and is not retried by path.
        return ::llistxattr(Paths::encode(path).constData(), buffer, size);
    });
}

} // namespace tarnwick::platform::TagAttribute
