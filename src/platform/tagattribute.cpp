#include "platform/paths.h"
#include "platform/tagattribute.h"

#include "platform/bplist.h"
#include "platform/error.h"
#include "platform/xattr.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <sys/xattr.h>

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
    return finderInfo.size() >= 10 && (std::uint8_t(finderInfo.at(8)) & 0x04) != 0;
}

ListingAttributes readListingAttributes(const QString& path)
{
    ListingAttributes attributes;
    if (endsEarly(path))
        return attributes;
    const QByteArray encoded = Paths::encode(path);
    // Most items carry no attribute at all: one call with a stack buffer
    // answers for them.
    char buffer[1024];
    const ssize_t length = ::llistxattr(encoded.constData(), buffer, sizeof buffer);
    QList<QByteArray> names;
    if (length > 0) {
        names = QByteArray(buffer, qsizetype(length)).split('\0');
    } else if (length < 0 && errno == ERANGE) {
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

} // namespace tarnwick::platform::TagAttribute
