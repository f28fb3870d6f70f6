/*
 * Turns JSON values into Qt and C++ types and back, and converts between bytes and JSON trees.
 * Reading runs in two stages: parseJson refuses bad syntax and excessive nesting, then the decode
 * functions check a value's JSON type before converting it. That check comes first because
 * nlohmann's accessors throw their own exception type, while the header's required() and
 * optional() add the key's name to a DecodingError only. Narrower forms build on wider ones: int
 * goes through the 64-bit decoder, and URL, UUID and lists go through the text decoder.
 */
#include "platform/json.h"

#include <QTimeZone>

#include <cmath>
#include <limits>

namespace tarnwick::platform {

DecodingError::DecodingError(const QString& detail)
    : Error(QStringLiteral("The data couldn’t be read because it isn’t in the correct format. (%1)").arg(detail))
{
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    // Rounding absorbs the small error of the floating sum, which truncation could turn into a
    // millisecond too few. For example, 1.5 gives 978307201500, half a second past 2001-01-01
    // 00:00:01 UTC.
    const double msecs = std::round((seconds + referenceDateOffset) * 1000.0);
    // Also false for NaN; converting an out-of-range double is undefined.
    if (!(std::fabs(msecs) <= maxDateMilliseconds))
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(msecs), Qt::UTC);
}

double referenceSecondsFromDate(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0 - referenceDateOffset;
}

// Returns its argument, so the reference lives only as long as the caller's value. required() and
// optional() need this check before find(), which on a non-object just finds nothing: an optional
// key would then read as absent instead of failing.
const Json& requireObject(const Json& json)
{
    if (!json.is_object())
        throw DecodingError(QStringLiteral("expected an object"));
    return json;
}

bool JsonValue<bool>::decode(const Json& json)
{
    if (!json.is_boolean())
        throw DecodingError(QStringLiteral("expected a Boolean"));
    return json.get<bool>();
}

// Integral floating values such as 3.0 read as integers, as other JSON
// decoders do; fractions and out-of-range values fail.
static bool integralDouble(const Json& json, double low, double high, double& out)
{
    // False means "not a floating value" and leaves the error to the caller; a floating value that
    // doesn't fit throws here. out is written only when the result is true.
    if (!json.is_number_float())
        return false;
    const double value = json.get<double>();
    // The bounds must be checked before the callers cast, since converting a double outside the
    // integer's range is undefined.
    if (!std::isfinite(value) || std::trunc(value) != value || value < low || value > high)
        throw DecodingError(QStringLiteral("expected a whole number"));
    out = value;
    return true;
}

std::int64_t JsonValue<std::int64_t>::decode(const Json& json)
{
    // is_number_integer() is also true for unsigned values, hence the second test. The parser
    // stores -5 as signed and 5 as unsigned, so 5 takes the next branch.
    if (json.is_number_integer() && !json.is_number_unsigned())
        return json.get<std::int64_t>();
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw DecodingError(QStringLiteral("number out of range"));
        return std::int64_t(value);
    }
    double value = 0;
    // The upper bound is the largest double below 2^63. The maximum of int64 itself has no exact
    // double and would round up to 2^63, which the cast can't hold.
    if (integralDouble(json, -9.2233720368547758e18, 9.2233720368547748e18, value))
        return std::int64_t(value);
    throw DecodingError(QStringLiteral("expected a number"));
}

int JsonValue<int>::decode(const Json& json)
{
    const auto value = JsonValue<std::int64_t>::decode(json);
    // Decoding at 64 bits first lets the range be tested before narrowing: 3000000000 passes the
    // wider decoder and is refused here instead of wrapping.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw DecodingError(QStringLiteral("number out of range"));
    return int(value);
}

std::uint64_t JsonValue<std::uint64_t>::decode(const Json& json)
{
    if (json.is_number_unsigned())
        return json.get<std::uint64_t>();
    // Parsed non-negative numbers were handled above; a signed value here is either negative or
    // was put into the tree from a signed C++ integer.
    if (json.is_number_integer()) {
        const auto value = json.get<std::int64_t>();
        if (value < 0)
            throw DecodingError(QStringLiteral("number out of range"));
        return std::uint64_t(value);
    }
    double value = 0;
    // As for int64, the upper bound is the largest double below 2^64.
    if (integralDouble(json, 0, 1.8446744073709550e19, value))
        return std::uint64_t(value);
    throw DecodingError(QStringLiteral("expected a number"));
}

double JsonValue<double>::decode(const Json& json)
{
    // Integers are accepted too, so 3 reads as 3.0; beyond 2^53 they may lose their lowest digits.
    if (!json.is_number())
        throw DecodingError(QStringLiteral("expected a number"));
    return json.get<double>();
}

QString JsonValue<QString>::decode(const Json& json)
{
    if (!json.is_string())
        throw DecodingError(QStringLiteral("expected a text"));
    return QString::fromStdString(json.get_ref<const std::string&>());
}

QUrl JsonValue<QUrl>::decode(const Json& json)
{
    const QString text = JsonValue<QString>::decode(json);
    // Strict mode refuses malformed text that QUrl's default, tolerant mode would quietly correct.
    QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        throw DecodingError(QStringLiteral("invalid URL \"%1\"").arg(text));
    return url;
}

Json JsonValue<QUrl>::encode(const QUrl& value)
{
    return value.toString(QUrl::FullyEncoded).toStdString();
}

QUuid JsonValue<QUuid>::decode(const Json& json)
{
    const QString text = JsonValue<QString>::decode(json);
    // QUuid also reads a form in braces, which has 38 characters; the length test admits only the
    // plain hyphenated one.
    const QUuid uuid = text.size() == 36 ? QUuid::fromString(text) : QUuid();
    // A null result means either a failed parse or the genuine all-zero UUID, so only the text can
    // tell them apart.
    if (uuid.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        throw DecodingError(QStringLiteral("invalid UUID \"%1\"").arg(text));
    return uuid;
}

Json JsonValue<QUuid>::encode(const QUuid& value)
{
    return value.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

QDateTime JsonValue<QDateTime>::decode(const Json& json)
{
    if (!json.is_number())
        throw DecodingError(QStringLiteral("expected a date"));
    const QDateTime date = dateFromReferenceSeconds(json.get<double>());
    if (!date.isValid())
        throw DecodingError(QStringLiteral("date out of range"));
    return date;
}

QStringList JsonValue<QStringList>::decode(const Json& json)
{
    if (!json.is_array())
        throw DecodingError(QStringLiteral("expected a list"));
    QStringList values;
    values.reserve(qsizetype(json.size()));
    // One element that isn't a text fails the whole list; nothing is skipped.
    for (const auto& element : json)
        values.append(JsonValue<QString>::decode(element));
    return values;
}

Json JsonValue<QStringList>::encode(const QStringList& value)
{
    // Made an array explicitly: a default Json is null, so an empty list would be written as null,
    // which decode refuses.
    Json array = Json::array();
    for (const auto& text : value)
        array.push_back(text.toStdString());
    return array;
}

// Counts the lists and objects open at once, outside of texts. Exact for
// well-formed documents; for damaged ones the parser reports the damage.
static bool nestedDeeperThan(const QByteArray& bytes, int maxNesting)
{
    qint64 depth = 0;
    bool inText = false;
    bool escaped = false;
    // Brackets inside texts don't count: {"a":"[["} reaches depth 1. A backslash shields just the
    // next byte, so in "a\\" the second backslash is consumed and the quote still closes the text.
    for (const char c : bytes) {
        if (inText) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 256, the 256th open level passes and the 257th ends the scan.
            if (++depth > maxNesting)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Reached only above zero, so stray closing brackets in damaged input can't drive the
            // count negative and hide later nesting.
            --depth;
        }
    }
    return false;
}

namespace {

// Checks the syntax only, keeping the parser's own message for damage.
struct SyntaxCheck : nlohmann::json_sax<Json> {
    std::string failure;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false stops the parser and makes sax_parse return false; the other callbacks
    // return true to carry on.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        failure = error.what();
        return false;
    }
};

} // namespace

Json parseJson(const QByteArray& bytes, int maxNesting)
{
    // The depth is checked by a scan of its own: the parser's callback form
    // rescans an object's members whenever one of them closes, which makes
    // a wide object of objects quadratic.
    if (nestedDeeperThan(bytes, maxNesting)) {
        SyntaxCheck check;
        // Damage takes precedence over depth: 300 unclosed "[" report the syntax error, and only a
        // well-formed document gets the nesting message. The check builds no tree for a document
        // that is refused anyway.
        if (!Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &check))
            throw DecodingError(QString::fromStdString(check.failure));
        throw DecodingError(QStringLiteral("nested deeper than %1 levels").arg(maxNesting));
    }
    try {
        return Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(QString::fromUtf8(error.what()));
    }
}

QByteArray dumpJson(const Json& json, bool pretty)
{
    const std::string text = json.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace tarnwick::platform
