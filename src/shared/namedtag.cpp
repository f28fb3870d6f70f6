/*
 * Checks tags, singly and as a list, and converts them to and from JSON. Neither the constructor
 * nor fromJson validates, so a tag can hold values that isValid refuses until a caller asks. The
 * list check runs isValid on each tag before it compares ids and lowercased names.
 */
#include "shared/namedtag.h"

#include <QSet>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace tarnwick::shared {

namespace {

icu::UnicodeString toIcu(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

// User-perceived characters (extended grapheme clusters), counted up to
// limit + 1 so a huge name costs no more than a short one.
qsizetype graphemeCount(const QString& text, qsizetype limit)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // The fallback counts UTF-16 units, never fewer than the clusters, so it may refuse a name but
    // cannot let a longer one through.
    if (U_FAILURE(status) || !breaks)
        return text.size();
    // The iterator refers to this string without copying it, so it must outlive the loop.
    const icu::UnicodeString unicode = toIcu(text);
    breaks->setText(unicode);
    qsizetype count = 0;
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE && count <= limit)
        ++count;
    return count;
}

bool isHexDigit(QChar character)
{
    const char16_t unit = character.unicode();
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}

// Six characters that read as an unsigned 32-bit number in base 16: hex
// digits, where the first may be "+" (then five digits follow) or "-" (then
// the number must be zero).
bool isCustomHex(const QString& text)
{
    // Tested first, so that front() below never meets an empty string.
    if (text.size() != 6)
        return false;
    const QStringView digits = QStringView(text).mid(1);
    const bool allHex = std::all_of(digits.begin(), digits.end(), isHexDigit);
    if (text.front() == u'+')
        return allHex;
    if (text.front() == u'-')
        return std::all_of(digits.begin(), digits.end(), [](QChar c) { return c == u'0'; });
    return allHex && isHexDigit(text.front());
}

QString unicodeLowercase(const QString& text)
{
    icu::UnicodeString unicode = toIcu(text);
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless letter.
    unicode.toLower(icu::Locale::getRoot());
    return QString(reinterpret_cast<const QChar*>(unicode.getBuffer()), unicode.length());
}

} // namespace

NamedTag::NamedTag(QUuid id, QString name, std::int64_t color, std::optional<QString> customHex)
    : id(id)
    , name(std::move(name))
    , customHex(std::move(customHex))
    , color(color)
{
}

bool NamedTag::isValid() const
{
    // Trimmed for this test only: " Red" keeps its space and differs from "Red" in the list check.
    if (name.trimmed().isEmpty())
        return false;
    for (QChar forbidden : { QChar(u'\n'), QChar(u'\r'), QChar(u','), QChar(u'\0') })
        if (name.contains(forbidden))
            return false;
    if (graphemeCount(name, maximumNameLength) > maximumNameLength)
        return false;
    if (color < 0 || color > 7)
        return false;
    // No custom color is valid, but a present empty string is not.
    return !customHex || isCustomHex(*customHex);
}

bool NamedTag::valid(const std::vector<NamedTag>& tags)
{
    if (tags.size() > maximumCount)
        return false;
    QSet<QUuid> ids;
    QSet<QString> names;
    for (const NamedTag& tag : tags) {
        if (!tag.isValid())
            return false;
        ids.insert(tag.id);
        names.insert(unicodeLowercase(tag.name));
    }
    // Sets drop duplicates: "Red" and "RED" leave one name for two tags, so the list fails. An
    // empty list passes.
    return std::size_t(ids.size()) == tags.size() && std::size_t(names.size()) == tags.size();
}

NamedTag NamedTag::fromJson(const platform::Json& json)
{
    return NamedTag(platform::required<QUuid>(json, "id"), platform::required<QString>(json, "name"),
        platform::required<std::int64_t>(json, "color"), platform::optional<QString>(json, "customHex"));
}

platform::Json NamedTag::toJson() const
{
    platform::Json json = platform::Json::object();
    platform::put(json, "id", id);
    platform::put(json, "name", name);
    platform::putOptional(json, "customHex", customHex);
    platform::put(json, "color", color);
    return json;
}

} // namespace tarnwick::shared
