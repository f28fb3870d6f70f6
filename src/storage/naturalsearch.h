#pragma once
// A small JSON description of search filters in plain terms (name words,
// extensions, kind words, calendar dates, byte bounds), checked strictly and
// turned into SearchOptions on top of a base value.
//
// Read from JSON only, never written; every key is optional and null reads
// as absent. Pure computation; safe from any thread.

#include "platform/json.h"
#include "storage/searchoptions.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarnwick::storage {

struct NaturalSearchFilters {
    std::optional<QStringList> names; // any one must be in the name
    std::optional<QStringList> extensions; // file-name extensions
    std::optional<QStringList> kinds; // kind words
    std::optional<QString> modifiedAfter; // "yyyy-MM-dd" calendar dates
    std::optional<QString> modifiedBefore;
    std::optional<QString> createdAfter;
    std::optional<QString> createdBefore;
    std::optional<std::int64_t> minimumBytes;
    std::optional<std::int64_t> maximumBytes;

    static NaturalSearchFilters fromJson(const platform::Json& json);

    // The base with the description's filters applied. Throws DecodingError
    // for text that is not a valid description, and StorageError::invalidName
    // for every other rejection: more than 16,384 bytes, more than 32 names,
    // extensions or kinds, an empty or over-long name (255 characters) or
    // extension (32), an extension with other than letters, digits and ".",
    // an unknown kind word, a negative byte bound, a date that is not a real
    // zero-padded "yyyy-MM-dd", a maximum below the minimum, an after date not
    // strictly before its before date, or a description that gives nothing.
    // Dates are the start of the day in the local time zone.
    static SearchOptions parse(const QString& json, const SearchOptions& base);
};

} // namespace tarnwick::storage
