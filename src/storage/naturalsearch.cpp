/*
 * Turns a JSON description of search filters into search options laid over a base set. The text is
 * bounded in size, decoded, and checked field by field; then the values are merged, and ranges are
 * compared last because some depend on the base. A broken rule in these checks ends the call with
 * the same invalid-name error, and the base itself is never changed.
 */
#include "storage/naturalsearch.h"

#include "storage/storagerecords.h"

#include <QDate>
#include <QTextBoundaryFinder>

namespace tarnwick::storage {

namespace {

constexpr qsizetype textLimit = 16384;
constexpr qsizetype listLimit = 32;
constexpr qsizetype nameLimit = 255;
constexpr qsizetype extensionLimit = 32;

// The user-perceived characters of a text.
QList<QStringView> graphemes(const QString& text)
{
    QList<QStringView> result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            result.append(QStringView(text).mid(start, end - start));
        start = end;
    }
    return result;
}

[[noreturn]] void reject()
{
    throw StorageError::invalidName();
}

void checkNames(const QStringList& names)
{
    for (const QString& name : names) {
        const qsizetype length = graphemes(name).size();
        if (length == 0 || length > nameLimit)
            reject();
    }
}

void checkExtensions(const QStringList& extensions)
{
    for (const QString& extension : extensions) {
        const QList<QStringView> characters = graphemes(extension);
        if (characters.isEmpty() || characters.size() > extensionLimit)
            reject();
        for (QStringView character : characters) {
            // Only the first code point of each character is tested, so a letter with combining
            // marks passes. Dots allow "tar.gz"; a comma is refused, which keeps the comma-joined
            // list built later unambiguous.
            const char32_t first = character.toUcs4().value(0);
            if (first != U'.' && !QChar::isLetterOrNumber(first))
                reject();
        }
    }
}

void checkKinds(const QStringList& kinds)
{
    static const QStringList words = { QStringLiteral("picture"), QStringLiteral("video"), QStringLiteral("music"),
        QStringLiteral("document"), QStringLiteral("folder"), QStringLiteral("program") };
    for (const QString& kind : kinds)
        if (!words.contains(kind))
            reject();
}

// A canonical "yyyy-MM-dd" day, as the start of that day in local time.
std::optional<QDateTime> dayStart(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString format = QStringLiteral("yyyy-MM-dd");
    const QDate date = QDate::fromString(*text, format);
    // Writing the date back and comparing demands the exact spelling, so a day that parses but is
    // written differently is refused too.
    if (!date.isValid() || date.toString(format) != *text)
        reject();
    // The day begins at local midnight and is then expressed in UTC: two hours east of UTC,
    // 2024-05-10 becomes 2024-05-09 22:00.
    return date.startOfDay(Qt::LocalTime).toUTC();
}

// Empty lists count as nothing, but a number counts by being present, so a minimum of 0 is enough
// while {"names": []} is not.
bool givesSomething(const NaturalSearchFilters& filters)
{
    const auto nonEmpty = [](const std::optional<QStringList>& list) { return list && !list->isEmpty(); };
    return nonEmpty(filters.names) || nonEmpty(filters.extensions) || nonEmpty(filters.kinds) || filters.modifiedAfter
        || filters.modifiedBefore || filters.createdAfter || filters.createdBefore || filters.minimumBytes
        || filters.maximumBytes;
}

} // namespace

NaturalSearchFilters NaturalSearchFilters::fromJson(const platform::Json& json)
{
    using platform::optional;
    NaturalSearchFilters filters;
    filters.names = optional<QStringList>(json, "names");
    filters.extensions = optional<QStringList>(json, "extensions");
    filters.kinds = optional<QStringList>(json, "kinds");
    filters.modifiedAfter = optional<QString>(json, "modifiedAfter");
    filters.modifiedBefore = optional<QString>(json, "modifiedBefore");
    filters.createdAfter = optional<QString>(json, "createdAfter");
    filters.createdBefore = optional<QString>(json, "createdBefore");
    filters.minimumBytes = optional<std::int64_t>(json, "minimumBytes");
    filters.maximumBytes = optional<std::int64_t>(json, "maximumBytes");
    return filters;
}

SearchOptions NaturalSearchFilters::parse(const QString& json, const SearchOptions& base)
{
    const QByteArray bytes = json.toUtf8();
    // Measured in UTF-8 bytes and before decoding, so oversized text is never parsed.
    if (bytes.size() > textLimit)
        reject();
    const auto filters = platform::decodeBytes<NaturalSearchFilters>(bytes);

    // The list sizes are bounded before the entries are examined; an absent list counts as empty
    // and passes.
    if (filters.names.value_or(QStringList()).size() > listLimit
        || filters.extensions.value_or(QStringList()).size() > listLimit)
        reject();
    if (filters.kinds.value_or(QStringList()).size() > listLimit)
        reject();
    checkNames(filters.names.value_or(QStringList()));
    checkExtensions(filters.extensions.value_or(QStringList()));
    checkKinds(filters.kinds.value_or(QStringList()));
    if (filters.minimumBytes.value_or(0) < 0 || filters.maximumBytes.value_or(0) < 0)
        reject();

    // Some base values survive when the filters don't mention them: the extension, the earliest
    // modification day and both size limits. The name, terms, kinds and remaining dates are
    // replaced even when the filters leave them out.
    SearchOptions result = base;
    result.name.clear();
    result.regularExpression = false;
    result.nameTerms = filters.names;
    result.naturalKinds = filters.kinds;
    if (filters.extensions && !filters.extensions->isEmpty())
        result.fileExtension = filters.extensions->join(QLatin1Char(','));

    const auto modifiedAfter = dayStart(filters.modifiedAfter);
    const auto modifiedBefore = dayStart(filters.modifiedBefore);
    const auto createdAfter = dayStart(filters.createdAfter);
    const auto createdBefore = dayStart(filters.createdBefore);
    if (modifiedAfter)
        result.modifiedAfter = modifiedAfter;
    result.modifiedBefore = modifiedBefore;
    result.createdAfter = createdAfter;
    result.createdBefore = createdBefore;

    if (filters.minimumBytes)
        result.minimumBytes = filters.minimumBytes;
    if (filters.maximumBytes)
        result.maximumBytes = filters.maximumBytes;
    // Compares the merged limits, so a maximum of 500 from the filters is refused against a base
    // minimum of 1000. Equal limits are accepted.
    if (result.minimumBytes && result.maximumBytes && *result.maximumBytes < *result.minimumBytes)
        reject();

    // Only days given in the filters are compared here, and they must differ: the same day for
    // both ends is refused.
    if (modifiedAfter && modifiedBefore && !(*modifiedAfter < *modifiedBefore))
        reject();
    if (createdAfter && createdBefore && !(*createdAfter < *createdBefore))
        reject();
    // Without this, filters that ask for nothing would return little more than the base with its
    // name cleared.
    if (!givesSomething(filters))
        reject();
    return result;
}

} // namespace tarnwick::storage
