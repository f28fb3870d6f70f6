#pragma once
// Our own codec for binary property lists ("bplist00"), the format of the
// tag attribute and similar extended attributes.
//
// Kinds: Boolean, integer (signed 64-bit), real, date, data, text (written
// as ASCII when every character is, else UTF-16), array and dictionary
// (text keys, order kept). Anything else in a document (null, sets, UIDs,
// integers beyond 64 bits) is refused as unsupported.
//
// Decoding is strict and bounded: every offset, count and reference is
// checked against the document before it is used, reference cycles and
// nesting deeper than maxDepth are refused, and the decoded values may not
// take more than decodedBytesPerByte bytes per byte of the document (plus
// decodedBytesBase, at most maxDecodedBytes), counted before each value is
// made. A document whose references repeat one long text or list would
// otherwise grow without end. A damaged, hostile or too large document
// throws FormatError and never crashes or runs the program out of memory.
//
// Thread: plain functions on values; safe from any thread.

#include "platform/error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick::platform::Bplist {

// A damaged or unsupported property list.
class FormatError : public Error {
public:
    explicit FormatError(const QString& detail);
};

// A date as the format keeps it: seconds since 2001-01-01 00:00:00 UTC.
struct PlistDate {
    double secondsSinceReference = 0;

    QDateTime toDateTime() const;
    static PlistDate fromDateTime(const QDateTime& date);
    friend bool operator==(const PlistDate&, const PlistDate&) = default;
};

class PlistValue;
using PlistArray = std::vector<PlistValue>;
// Key and value pairs in document order; keys are unique in a decoded
// document.
using PlistDictionary = std::vector<std::pair<QString, PlistValue>>;

// One value of a property list. A small tagged union with typed accessors:
// `isX()` tells the kind, `toX()` returns the value or nullopt/empty when the
// kind differs.
class PlistValue {
public:
    using Storage
        = std::variant<bool, std::int64_t, double, PlistDate, QByteArray, QString, PlistArray, PlistDictionary>;

    PlistValue()
        : m_value(false)
    {
    }
    PlistValue(bool value)
        : m_value(value)
    {
    }
    // Any integer type except bool; unsigned values above the signed 64-bit
    // range are not representable and wrap.
    template <std::integral T>
    requires(!std::same_as<T, bool>) PlistValue(T value)
        : m_value(std::int64_t(value))
    {
    }
    PlistValue(double value)
        : m_value(value)
    {
    }
    PlistValue(PlistDate value)
        : m_value(value)
    {
    }
    PlistValue(QByteArray value)
        : m_value(std::move(value))
    {
    }
    PlistValue(QString value)
        : m_value(std::move(value))
    {
    }
    PlistValue(const char*) = delete; // say QString or QByteArray
    PlistValue(PlistArray value)
        : m_value(std::move(value))
    {
    }
    PlistValue(PlistDictionary value)
        : m_value(std::move(value))
    {
    }

    bool isBool() const { return std::holds_alternative<bool>(m_value); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(m_value); }
    bool isReal() const { return std::holds_alternative<double>(m_value); }
    bool isDate() const { return std::holds_alternative<PlistDate>(m_value); }
    bool isData() const { return std::holds_alternative<QByteArray>(m_value); }
    bool isString() const { return std::holds_alternative<QString>(m_value); }
    bool isArray() const { return std::holds_alternative<PlistArray>(m_value); }
    bool isDictionary() const { return std::holds_alternative<PlistDictionary>(m_value); }

    std::optional<bool> toBool() const;
    std::optional<std::int64_t> toInteger() const;
    std::optional<double> toReal() const;
    std::optional<PlistDate> toDate() const;
    std::optional<QByteArray> toData() const;
    std::optional<QString> toString() const;
    // Empty when the value is no array (or no dictionary).
    const PlistArray& toArray() const;
    const PlistDictionary& toDictionary() const;
    // The value of a dictionary key, or nullptr.
    const PlistValue* find(const QString& key) const;
    // Every element as a text, or nullopt when this is no array or an
    // element is no text.
    std::optional<QStringList> toStringList() const;

    const Storage& storage() const { return m_value; }
    friend bool operator==(const PlistValue& a, const PlistValue& b) { return a.m_value == b.m_value; }

private:
    Storage m_value;
};

inline constexpr int maxDepth = 256;
inline constexpr std::size_t decodedBytesPerByte = 32;
inline constexpr std::size_t decodedBytesBase = 1 << 20;
inline constexpr std::size_t maxDecodedBytes = std::size_t(256) << 20;

// Decodes a binary property list. Throws FormatError, also when memory runs
// out while decoding.
PlistValue decode(const QByteArray& bytes);

// Encodes a value as a binary property list ("bplist00"). Never fails.
QByteArray encode(const PlistValue& value);

// Whether bytes start with the binary property list signature.
bool isBinaryPropertyList(const QByteArray& bytes);

} // namespace tarnwick::platform::Bplist
