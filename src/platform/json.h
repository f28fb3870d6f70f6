#pragma once
// Strict JSON coding of stored records on nlohmann-json.
//
// Decoding never repairs: a missing required key, a wrong JSON type, an
// unknown enumeration title, or an unparsable URL or UUID throws
// DecodingError, which fails the record and everything that holds it. Keys a
// record does not know are ignored. Optional fields read a missing key or
// null as "no value" and are left out when written. Objects keep their keys
// sorted (nlohmann's default object type), so written documents are stable.
//
// Value forms: a URL is its absolute text; a UUID its hyphenated text, upper
// case when written, either case when read; a date is the number of seconds
// since 2001-01-01 00:00:00 UTC (within maxDateMilliseconds of 1970);
// integers keep the full unsigned 64-bit range. Documents nest at most
// maxJsonNesting levels.

#include "platform/error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::platform {

using Json = nlohmann::json;

class DecodingError : public Error {
public:
    explicit DecodingError(const QString& detail);
};

// Enumerations stored by their title: specialise EnumTitles<E> with
//   static constexpr std::array<std::pair<E, std::string_view>, N> entries{...};
// in declaration order. titleOf()/enumFromTitle() and JSON coding then work.
template <typename E>
struct EnumTitles;

template <typename E>
concept TitledEnum = requires { EnumTitles<E>::entries; };

template <TitledEnum E>
QString titleOf(E value)
{
    for (const auto& [entry, title] : EnumTitles<E>::entries)
        if (entry == value)
            return QString::fromUtf8(title.data(), qsizetype(title.size()));
    return {};
}

template <TitledEnum E>
std::optional<E> enumFromTitle(std::string_view title)
{
    for (const auto& [entry, entryTitle] : EnumTitles<E>::entries)
        if (entryTitle == title)
            return entry;
    return std::nullopt;
}

template <TitledEnum E>
std::optional<E> enumFromTitle(const QString& title)
{
    const QByteArray utf8 = title.toUtf8();
    return enumFromTitle<E>(std::string_view(utf8.constData(), size_t(utf8.size())));
}

template <TitledEnum E>
constexpr std::size_t enumCount()
{
    return EnumTitles<E>::entries.size();
}

template <TitledEnum E>
std::vector<E> allCases()
{
    std::vector<E> cases;
    for (const auto& entry : EnumTitles<E>::entries)
        cases.push_back(entry.first);
    return cases;
}

// Seconds between 1970-01-01 and 2001-01-01, UTC.
inline constexpr double referenceDateOffset = 978307200.0;
// Stored dates lie within 100,000,000 days of 1970-01-01 (about 273,790
// years either way); anything further, and NaN or infinity, is damage.
inline constexpr double maxDateMilliseconds = 8.64e15;
// An invalid QDateTime when the seconds are outside that range.
QDateTime dateFromReferenceSeconds(double seconds);
double referenceSecondsFromDate(const QDateTime& date);

// Lists and objects nested deeper than this in a stored document are refused
// as damage: the decoders that read them recurse once per level.
inline constexpr int maxJsonNesting = 256;

// JsonValue<T> decodes one JSON value into T (throwing DecodingError) and
// encodes T. Records specialise it, or provide
//   static T fromJson(const Json&); Json toJson() const;
// which the primary template uses.
template <typename T>
struct JsonValue {
    static T decode(const Json& json) { return T::fromJson(json); }
    static Json encode(const T& value) { return value.toJson(); }
};

template <>
struct JsonValue<bool> {
    static bool decode(const Json& json);
    static Json encode(bool value) { return value; }
};
template <>
struct JsonValue<std::int64_t> {
    static std::int64_t decode(const Json& json);
    static Json encode(std::int64_t value) { return value; }
};
template <>
struct JsonValue<int> {
    static int decode(const Json& json);
    static Json encode(int value) { return value; }
};
template <>
struct JsonValue<std::uint64_t> {
    static std::uint64_t decode(const Json& json);
    static Json encode(std::uint64_t value) { return value; }
};
template <>
struct JsonValue<double> {
    static double decode(const Json& json);
    static Json encode(double value) { return value; }
};
template <>
struct JsonValue<QString> {
    static QString decode(const Json& json);
    static Json encode(const QString& value) { return value.toStdString(); }
};
template <>
struct JsonValue<QUrl> {
    static QUrl decode(const Json& json);
    static Json encode(const QUrl& value);
};
template <>
struct JsonValue<QUuid> {
    static QUuid decode(const Json& json);
    static Json encode(const QUuid& value);
};
template <>
struct JsonValue<QDateTime> {
    static QDateTime decode(const Json& json);
    static Json encode(const QDateTime& value) { return referenceSecondsFromDate(value); }
};
template <>
struct JsonValue<QStringList> {
    static QStringList decode(const Json& json);
    static Json encode(const QStringList& value);
};
template <TitledEnum E>
struct JsonValue<E> {
    static E decode(const Json& json)
    {
        if (!json.is_string())
            throw DecodingError(QStringLiteral("expected a text"));
        const auto& text = json.get_ref<const std::string&>();
        if (auto value = enumFromTitle<E>(std::string_view(text)))
            return *value;
        throw DecodingError(QStringLiteral("unknown value \"%1\"").arg(QString::fromStdString(text)));
    }
    static Json encode(E value) { return titleOf(value).toStdString(); }
};
template <typename T>
struct JsonValue<std::vector<T>> {
    static std::vector<T> decode(const Json& json)
    {
        if (!json.is_array())
            throw DecodingError(QStringLiteral("expected a list"));
        std::vector<T> values;
        values.reserve(json.size());
        for (const auto& element : json)
            values.push_back(JsonValue<T>::decode(element));
        return values;
    }
    static Json encode(const std::vector<T>& values)
    {
        Json array = Json::array();
        for (const auto& value : values)
            array.push_back(JsonValue<T>::encode(value));
        return array;
    }
};
template <typename T>
struct JsonValue<std::map<QString, T>> {
    static std::map<QString, T> decode(const Json& json)
    {
        if (!json.is_object())
            throw DecodingError(QStringLiteral("expected an object"));
        std::map<QString, T> values;
        for (const auto& [key, element] : json.items())
            values.emplace(QString::fromStdString(key), JsonValue<T>::decode(element));
        return values;
    }
    static Json encode(const std::map<QString, T>& values)
    {
        Json object = Json::object();
        for (const auto& [key, value] : values)
            object[key.toStdString()] = JsonValue<T>::encode(value);
        return object;
    }
};

// The object itself, or DecodingError when json is not an object.
const Json& requireObject(const Json& json);

// A required key: missing or null throws; a wrong type throws.
template <typename T>
T required(const Json& object, std::string_view key)
{
    const Json& checked = requireObject(object);
    auto it = checked.find(key);
    if (it == checked.end() || it->is_null())
        throw DecodingError(QStringLiteral("missing key \"%1\"").arg(QLatin1String(key.data(), qsizetype(key.size()))));
    try {
        return JsonValue<T>::decode(*it);
    } catch (const DecodingError& error) {
        throw DecodingError(QStringLiteral("%1: %2").arg(QLatin1String(key.data(), qsizetype(key.size())), error.localizedDescription()));
    }
}

// An optional key: missing or null gives no value; a wrong type still throws.
template <typename T>
std::optional<T> optional(const Json& object, std::string_view key)
{
    const Json& checked = requireObject(object);
    auto it = checked.find(key);
    if (it == checked.end() || it->is_null())
        return std::nullopt;
    try {
        return JsonValue<T>::decode(*it);
    } catch (const DecodingError& error) {
        throw DecodingError(QStringLiteral("%1: %2").arg(QLatin1String(key.data(), qsizetype(key.size())), error.localizedDescription()));
    }
}

template <typename T>
Json encode(const T& value)
{
    return JsonValue<T>::encode(value);
}

template <typename T>
T decode(const Json& json)
{
    return JsonValue<T>::decode(json);
}

template <typename T>
void put(Json& object, std::string_view key, const T& value)
{
    object[std::string(key)] = JsonValue<T>::encode(value);
}

// Leaves the key out when there is no value.
template <typename T>
void putOptional(Json& object, std::string_view key, const std::optional<T>& value)
{
    if (value)
        object[std::string(key)] = JsonValue<T>::encode(*value);
}

// Parses bytes; malformed JSON, and nesting deeper than maxNesting, throw
// DecodingError.
Json parseJson(const QByteArray& bytes, int maxNesting = maxJsonNesting);
// Compact form with sorted keys, or pretty-printed (two spaces) for exported
// documents.
QByteArray dumpJson(const Json& json, bool pretty = false);

// Record helpers: parse and decode in one step, encode and dump in one step.
template <typename T>
T decodeBytes(const QByteArray& bytes)
{
    return JsonValue<T>::decode(parseJson(bytes));
}

template <typename T>
QByteArray encodeBytes(const T& value, bool pretty = false)
{
    return dumpJson(JsonValue<T>::encode(value), pretty);
}

} // namespace tarnwick::platform
