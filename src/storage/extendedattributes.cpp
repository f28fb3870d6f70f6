/*
 * Maps stored names to Linux "user." attributes and back. Listing strips the prefix and looks each
 * value up again through linuxName; write and remove check the name first, then add the prefix the
 * same way. No state is kept between calls, so each one works on whatever the path names at that
 * moment.
 */
#include "storage/extendedattributes.h"

#include "platform/error.h"
#include "platform/paths.h"
#include "platform/xattr.h"
#include "storage/processservice.h"

#include <QList>

#include <algorithm>
#include <cerrno>

namespace tarnwick::storage {

using platform::SystemError;
namespace Xattr = platform::Xattr;

const QString ExtendedAttributes::nameMessage = QStringLiteral("Enter an attribute name of 1–127 UTF-8 bytes.");
const QString ExtendedAttributes::namespaceMessage = QStringLiteral("Only user attributes can be written.");

namespace {

constexpr char userPrefix[] = "user.";
// sizeof counts the closing NUL, so 6 - 1 = 5 bytes are cut from each raw name.
constexpr qsizetype userPrefixLength = sizeof userPrefix - 1;
// Counts bytes without the prefix: 64 letters of two bytes each make 128 and are refused.
constexpr qsizetype maximumNameBytes = 127;

// Case-sensitive, and tested on the name before "user." is added.
bool reachesOtherNamespace(const QString& name)
{
    static const char* const prefixes[] = {"security.", "system.", "trusted."};
    return std::any_of(std::begin(prefixes), std::end(prefixes),
        [&](const char* prefix) { return name.startsWith(QLatin1String(prefix)); });
}

} // namespace

QByteArray ExtendedAttributes::linuxName(const QString& name)
{
    return QByteArray(userPrefix) + name.toUtf8();
}

bool ExtendedAttributes::codePointLess(const QString& a, const QString& b)
{
    // Whole code points are compared because UTF-16 units order differently: U+1F600 begins with
    // the unit D83D and would sort before U+FF01.
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

std::vector<ExtendedAttribute> ExtendedAttributes::list(const QUrl& url)
{
    const QString path = platform::Paths::localPath(url);
    std::vector<ExtendedAttribute> attributes;
    for (const QByteArray& raw : Xattr::list(path)) {
        if (!raw.startsWith(userPrefix))
            continue;
        // The repaired name is looked up, as a caller would look it up; a
        // name that was not UTF-8 is then missing and fails the listing.
        const QString name = QString::fromUtf8(raw.mid(userPrefixLength));
        auto value = Xattr::get(path, linuxName(name));
        // An attribute deleted since the names were read ends here too.
        if (!value)
            throw SystemError(ENODATA, path);
        attributes.push_back({name, *value});
    }
    // Names with equal NFC forms compare equal; the stable sort keeps them in the order the system
    // listed them.
    std::stable_sort(attributes.begin(), attributes.end(),
        [](const ExtendedAttribute& a, const ExtendedAttribute& b) { return codePointLess(a.name, b.name); });
    return attributes;
}

void ExtendedAttributes::write(const QString& name, const QByteArray& data, const QUrl& url)
{
    const QByteArray utf8 = name.toUtf8();
    if (utf8.isEmpty() || utf8.size() > maximumNameBytes || utf8.contains('\0'))
        throw CommandFailure(nameMessage);
    if (reachesOtherNamespace(name))
        throw CommandFailure(namespaceMessage);
    Xattr::set(platform::Paths::localPath(url), linuxName(name), data);
}

void ExtendedAttributes::remove(const QString& name, const QUrl& url)
{
    // The system reads the name up to its first NUL: it would remove
    // another attribute than the one named.
    if (name.contains(QChar(0)))
        throw CommandFailure(nameMessage);
    Xattr::remove(platform::Paths::localPath(url), linuxName(name));
}

} // namespace tarnwick::storage
