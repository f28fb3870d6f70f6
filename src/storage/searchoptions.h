#pragma once
// The filters of a folder search, and a named stored search.
//
// Both are stored: SavedSearch lists live as a JSON array under the user
// default "savedSearches", with SearchOptions inside; their JSON forms must
// keep loading. Decoding is strict (platform/json.h): a missing required key,
// a wrong type or an unparsable URL or UUID fails the record and any list
// that holds it. Plain values; safe to copy between threads.

#include "platform/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::storage {

struct SearchOptions {
    // The name must contain at least one of these terms.
    std::optional<QStringList> nameTerms;
    // Kind words: "folder", "picture", "video", "music", "program", "document".
    std::optional<QStringList> naturalKinds;
    std::optional<QDateTime> modifiedBefore; // strictly earlier
    std::optional<QDateTime> createdAfter; // at or after
    std::optional<QDateTime> createdBefore; // strictly earlier
    // Text the name must contain, or a pattern when regularExpression is set.
    QString name;
    bool regularExpression = false;
    // Comma-separated extensions; empty means any.
    QString fileExtension;
    // A tag the entry must carry; empty means any.
    QString tag;
    // Text the content must contain; empty means no content search.
    QString text;
    std::optional<std::int64_t> minimumBytes;
    std::optional<std::int64_t> maximumBytes;
    std::optional<QDateTime> modifiedAfter; // at or after
    // "Any", "Files" (everything but folders) or "Folders"; other values
    // filter nothing.
    QString kind = QStringLiteral("Any");
    // Also visit hidden entries.
    bool hidden = false;

    // Required keys: name, regularExpression, fileExtension, tag, text, kind,
    // hidden. Absent optionals are left out when written.
    static SearchOptions fromJson(const platform::Json& json);
    platform::Json toJson() const;
    bool operator==(const SearchOptions&) const = default;
};

struct SavedSearch {
    // The key of the stored list in the user defaults.
    static constexpr const char* defaultsKey = "savedSearches";

    QUuid id;
    QString name;
    std::vector<QUrl> roots;
    SearchOptions options;

    // A saved search with a fresh random id.
    SavedSearch(QString name, std::vector<QUrl> roots, SearchOptions options);

    // All four keys are required.
    static SavedSearch fromJson(const platform::Json& json);
    platform::Json toJson() const;

    // The stored list form: a JSON array. A malformed entry fails the whole
    // list (DecodingError), so a caller keeps what it had.
    static std::vector<SavedSearch> listFromJson(const QByteArray& bytes);
    static QByteArray listToJson(const std::vector<SavedSearch>& searches);

    bool operator==(const SavedSearch&) const = default;

private:
    SavedSearch() = default;
};

} // namespace tarnwick::storage
