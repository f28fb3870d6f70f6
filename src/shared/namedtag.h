#pragma once
// A saved tag: a tag name the user keeps in the program's tag list, with the
// label colour number written into a file's tags next to the name (0 none,
// 1 grey, 2 green, 3 purple, 4 blue, 5 yellow, 6 red, 7 orange) and an
// optional colour of six hexadecimal digits in which the program's own views
// draw it. Neither colour is derived from the other.
//
// Decoding accepts any values of the right JSON types; isValid() and valid()
// hold the rules, and every list loaded, imported or saved must pass valid().
// A plain value; any thread.

#include "platform/json.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::shared {

struct NamedTag {
    QUuid id;
    QString name; // exactly as entered, never trimmed
    std::optional<QString> customHex;
    std::int64_t color = 0;

    NamedTag(QUuid id, QString name, std::int64_t color, std::optional<QString> customHex = std::nullopt);

    // Name not blank, free of line feed, carriage return, comma and NUL, at
    // most 255 user-perceived characters; colour 0 to 7; custom colour absent
    // or six hexadecimal digits.
    bool isValid() const;

    // At most 1000 entries, each valid, with distinct identifiers and names
    // that stay distinct when lower-cased.
    static bool valid(const std::vector<NamedTag>& tags);

    static inline constexpr std::size_t maximumCount = 1000;
    static inline constexpr qsizetype maximumNameLength = 255;

    bool operator==(const NamedTag&) const = default;

    static NamedTag fromJson(const platform::Json& json);
    platform::Json toJson() const;
};

} // namespace tarnwick::shared
