/*
 * Reads and writes binary property lists as trees of PlistValue. Decoding starts from the trailer
 * at the end, which leads to the offset table and the top object, and then follows references
 * recursively, with bounds, depth, cycles and memory checked on the way. Encoding goes the other
 * way: it first numbers each value and dictionary key, then writes the objects in that order,
 * noting their offsets, and ends with table and trailer. The accessors at the end read the tree
 * without converting between types.
 */
#include "platform/bplist.h"

#include "platform/json.h"

#include <QSet>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace tarnwick::platform::Bplist {

FormatError::FormatError(const QString& detail)
    : Error(QStringLiteral("The property list is damaged or not supported (%1).").arg(detail))
{
}

QDateTime PlistDate::toDateTime() const
{
    return dateFromReferenceSeconds(secondsSinceReference);
}

PlistDate PlistDate::fromDateTime(const QDateTime& date)
{
    return PlistDate{referenceSecondsFromDate(date)};
}

namespace {

// Copies the value out only when exactly this type is stored: toReal() on an integer gives
// nothing, not a converted number.
template <typename T>
std::optional<T> alternative(const PlistValue::Storage& storage)
{
    if (const T* value = std::get_if<T>(&storage))
        return *value;
    return std::nullopt;
}

const QByteArray signature("bplist00");
constexpr std::size_t headerSize = 8;
constexpr std::size_t trailerSize = 32;

// ---- decoding -------------------------------------------------------------

class Decoder {
public:
    explicit Decoder(const QByteArray& bytes)
        : m_data(reinterpret_cast<const unsigned char*>(bytes.constData()))
        , m_size(std::size_t(bytes.size()))
    {
    }

    PlistValue run()
    {
        // The shortest document has the signature, one object byte, one table byte and the
        // trailer: 8 + 1 + 1 + 32 = 42 bytes. Testing the size first keeps memcmp inside the data
        // and the subtraction below from wrapping.
        if (m_size < headerSize + 2 + trailerSize || std::memcmp(m_data, signature.constData(), 8) != 0)
            throw FormatError(QStringLiteral("no binary property list"));
        const std::size_t trailer = m_size - trailerSize;
        m_offsetSize = m_data[trailer + 6];
        m_refSize = m_data[trailer + 7];
        const std::uint64_t objectCount = readUnsigned(trailer + 8, 8, m_size);
        const std::uint64_t top = readUnsigned(trailer + 16, 8, m_size);
        const std::uint64_t tableOffset = readUnsigned(trailer + 24, 8, m_size);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            throw FormatError(QStringLiteral("bad integer sizes in the trailer"));
        if (objectCount == 0 || top >= objectCount)
            throw FormatError(QStringLiteral("bad object count"));
        // Dividing avoids the overflow that multiplying an unchecked count could cause. With the
        // table at 60, the trailer at 100 and 2-byte offsets, at most (100 - 60) / 2 = 20 objects
        // fit. The size was found to be non-zero above, and the count is bounded by the document's
        // length before memory is taken for it.
        if (tableOffset < headerSize + 1 || tableOffset > trailer
            || objectCount > (trailer - tableOffset) / m_offsetSize)
            throw FormatError(QStringLiteral("offset table out of bounds"));
        m_objectCount = objectCount;
        m_tableOffset = std::size_t(tableOffset);
        m_visiting.assign(std::size_t(objectCount), false);
        // An object referenced from several places is decoded again for each, so a short document
        // can grow into a large tree. The budget rises with the document's length up to a fixed
        // maximum.
        m_budget = std::min(maxDecodedBytes, decodedBytesBase + decodedBytesPerByte * m_size);
        return object(top, 0);
    }

private:
    // Big-endian unsigned integer of `width` bytes at `at`, within [0, limit).
    std::uint64_t readUnsigned(std::size_t at, unsigned width, std::size_t limit) const
    {
        // The first test keeps limit - at from wrapping, whatever position the document led to.
        if (at > limit || width > limit - at)
            throw FormatError(QStringLiteral("value out of bounds"));
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = (value << 8) | m_data[at + i];
        return value;
    }

    std::size_t offsetOf(std::uint64_t index) const
    {
        if (index >= m_objectCount)
            throw FormatError(QStringLiteral("reference out of bounds"));
        // Table entries may reach up to the trailer, but the object they point to must start after
        // the signature and before the table.
        const std::uint64_t offset
            = readUnsigned(m_tableOffset + std::size_t(index) * m_offsetSize, m_offsetSize, m_size - trailerSize);
        if (offset < headerSize || offset >= m_tableOffset)
            throw FormatError(QStringLiteral("object offset out of bounds"));
        return std::size_t(offset);
    }

    // The element count of a text, data or container object; `at` moves past
    // the count. Checks that count * unitSize bytes follow.
    std::size_t count(unsigned char marker, std::size_t& at, std::size_t unitSize) const
    {
        // The low four bits hold counts up to 14; 15 says that an integer object with the count
        // follows. The bytes 5F 10 14 mean a text of 20 characters, and `at` moves on by 2.
        std::uint64_t value = marker & 0x0F;
        if (value == 0x0F) {
            const unsigned char intMarker = std::uint8_t(readUnsigned(at, 1, m_tableOffset));
            if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
                throw FormatError(QStringLiteral("bad count"));
            const unsigned width = 1u << (intMarker & 0x0F);
            value = readUnsigned(at + 1, width, m_tableOffset);
            at += 1 + width;
        }
        // Dividing again avoids overflow for a huge count. unitSize must not be 0.
        if (at > m_tableOffset || value > (m_tableOffset - at) / unitSize)
            throw FormatError(QStringLiteral("object longer than the document"));
        return std::size_t(value);
    }

    // Charged before the memory is taken, so an over-budget document fails
    // before it costs anything. A value's own slot is charged by the list or
    // dictionary that holds it, its text or data where it is read.
    void spend(std::size_t bytes)
    {
        // m_spent never exceeds m_budget, so the subtraction can't wrap.
        if (bytes > m_budget - m_spent)
            throw FormatError(QStringLiteral("decodes to more than %1 bytes").arg(m_budget));
        m_spent += bytes;
    }

    // Decodes the object with this index, and through array() and dictionary() those below it. The
    // depth limit bounds the recursion on the call stack.
    PlistValue object(std::uint64_t index, int depth)
    {
        if (depth > maxDepth)
            throw FormatError(QStringLiteral("nested too deeply"));
        std::size_t at = offsetOf(index);
        if (m_visiting[std::size_t(index)])
            throw FormatError(QStringLiteral("reference cycle"));
        const unsigned char marker = m_data[at++];
        switch (marker >> 4) {
        case 0x0:
            // Only false (0x08) and true (0x09) are taken; other markers of this group end in the
            // exception below.
            if (marker == 0x08 || marker == 0x09)
                return PlistValue(marker == 0x09);
            break;
        case 0x1:
            return integer(marker, at);
        case 0x2:
            return real(marker, at);
        case 0x3:
            if (marker == 0x33)
                return PlistValue(PlistDate{doubleAt(at)});
            break;
        case 0x4: {
            const std::size_t n = count(marker, at, 1);
            spend(n);
            return PlistValue(QByteArray(reinterpret_cast<const char*>(m_data + at), qsizetype(n)));
        }
        case 0x5:
            return ascii(marker, at);
        case 0x6:
            return utf16(marker, at);
        case 0xA:
        case 0xD: {
            // Marked only while its contents are being decoded: meeting it again then is a cycle,
            // while two siblings may refer to the same object.
            m_visiting[std::size_t(index)] = true;
            PlistValue value = (marker >> 4) == 0xA ? array(marker, at, depth) : dictionary(marker, at, depth);
            m_visiting[std::size_t(index)] = false;
            return value;
        }
        default:
            break;
        }
        throw FormatError(QStringLiteral("unsupported object type 0x%1").arg(marker, 2, 16, QLatin1Char('0')));
    }

    PlistValue integer(unsigned char marker, std::size_t at) const
    {
        const unsigned width = 1u << (marker & 0x0F);
        if (width == 16) {
            // 128-bit integers are accepted when they fit in 64 bits.
            const std::uint64_t high = readUnsigned(at, 8, m_tableOffset);
            const std::uint64_t low = readUnsigned(at + 8, 8, m_tableOffset);
            // The high half must merely repeat the sign of the low half. A high half of 0 with a
            // low half of 2^63 is refused, since it would come out negative.
            const bool negative = std::int64_t(low) < 0;
            if (high != (negative ? ~std::uint64_t(0) : 0))
                throw FormatError(QStringLiteral("integer beyond 64 bits"));
            return PlistValue(std::int64_t(low));
        }
        if (width > 8)
            throw FormatError(QStringLiteral("bad integer size"));
        // One byte FF therefore reads as 255, eight bytes FF as -1.
        const std::uint64_t value = readUnsigned(at, width, m_tableOffset);
        // Only the 8-byte form is signed.
        return PlistValue(std::int64_t(value));
    }

    double doubleAt(std::size_t at) const { return std::bit_cast<double>(readUnsigned(at, 8, m_tableOffset)); }

    PlistValue real(unsigned char marker, std::size_t at) const
    {
        if (marker == 0x22)
            return PlistValue(double(std::bit_cast<float>(std::uint32_t(readUnsigned(at, 4, m_tableOffset)))));
        if (marker == 0x23)
            return PlistValue(doubleAt(at));
        throw FormatError(QStringLiteral("bad real size"));
    }

    PlistValue ascii(unsigned char marker, std::size_t at)
    {
        const std::size_t n = count(marker, at, 1);
        // QString stores two bytes a character, so 20 characters are charged as 40 bytes.
        spend(n * sizeof(char16_t));
        // fromLatin1 would accept these bytes and turn them into accented letters, so they are
        // refused first.
        for (std::size_t i = 0; i < n; ++i)
            if (m_data[at + i] >= 0x80)
                throw FormatError(QStringLiteral("non-ASCII byte in an ASCII text"));
        return PlistValue(QString::fromLatin1(reinterpret_cast<const char*>(m_data + at), qsizetype(n)));
    }

    PlistValue utf16(unsigned char marker, std::size_t at)
    {
        // The count is in 16-bit units, not characters; a surrogate pair counts as two.
        const std::size_t n = count(marker, at, 2);
        spend(n * sizeof(char16_t));
        QString text(qsizetype(n), Qt::Uninitialized);
        char16_t* units = reinterpret_cast<char16_t*>(text.data());
        // Joins the bytes high one first, whatever the machine's own order: 20 AC becomes U+20AC.
        for (std::size_t i = 0; i < n; ++i)
            units[i] = char16_t((m_data[at + 2 * i] << 8) | m_data[at + 2 * i + 1]);
        return PlistValue(std::move(text));
    }

    std::uint64_t reference(std::size_t at, std::size_t i) const
    {
        // The index read here is not yet checked against the object count; offsetOf() does that.
        return readUnsigned(at + i * m_refSize, m_refSize, m_tableOffset);
    }

    PlistValue array(unsigned char marker, std::size_t at, int depth)
    {
        const std::size_t n = count(marker, at, m_refSize);
        spend(n * sizeof(PlistValue));
        PlistArray elements;
        elements.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            elements.push_back(object(reference(at, i), depth + 1));
        return PlistValue(std::move(elements));
    }

    PlistValue dictionary(unsigned char marker, std::size_t at, int depth)
    {
        // All n keys' references come first, then all n values', so the value of key i is at n +
        // i. With two entries, key 1 belongs to reference 3.
        const std::size_t n = count(marker, at, 2 * std::size_t(m_refSize));
        // The extra QString accounts for the key's place in `seen`.
        spend(n * (sizeof(PlistDictionary::value_type) + sizeof(QString)));
        PlistDictionary entries;
        entries.reserve(n);
        QSet<QString> seen;
        for (std::size_t i = 0; i < n; ++i) {
            std::optional<QString> key = object(reference(at, i), depth + 1).toString();
            if (!key)
                throw FormatError(QStringLiteral("dictionary key is no text"));
            // find() returns the first match, so a second entry of the same name would be out of
            // its reach.
            if (seen.contains(*key))
                throw FormatError(QStringLiteral("duplicate dictionary key"));
            seen.insert(*key);
            entries.emplace_back(std::move(*key), object(reference(at, n + i), depth + 1));
        }
        return PlistValue(std::move(entries));
    }

    // Points into the caller's bytes, which must outlive the decoder; decoded values hold copies.
    const unsigned char* m_data;
    std::size_t m_size;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    std::uint64_t m_objectCount = 0;
    std::size_t m_tableOffset = 0;
    std::vector<bool> m_visiting;
    std::size_t m_spent = 0;
    std::size_t m_budget = 0;
};

// ---- encoding -------------------------------------------------------------

unsigned widthFor(std::uint64_t largest)
{
    // The narrowest of 1, 2, 4 or 8 bytes that holds the number: 255 needs 1, 256 needs 2.
    if (largest <= 0xFF)
        return 1;
    if (largest <= 0xFFFF)
        return 2;
    if (largest <= 0xFFFFFFFFu)
        return 4;
    return 8;
}

// Serves a single run: the nodes are not cleared, so a second one would add to those of the first.
class Encoder {
public:
    QByteArray run(const PlistValue& root)
    {
        // The whole tree is numbered before anything is written, as the width of a reference
        // depends on the highest index. 256 nodes end at index 255 and need 1 byte; 257 need 2.
        flatten(&root, nullptr);
        m_refSize = widthFor(m_nodes.size() - 1);
        m_out = signature;
        std::vector<std::uint64_t> offsets;
        offsets.reserve(m_nodes.size());
        for (const Node& node : m_nodes) {
            offsets.push_back(std::uint64_t(m_out.size()));
            write(node);
        }
        const std::uint64_t tableOffset = std::uint64_t(m_out.size());
        // Offsets only grow, so the last is the largest and sets the width for all.
        const unsigned offsetSize = widthFor(offsets.back());
        for (std::uint64_t offset : offsets)
            appendUnsigned(offset, offsetSize);
        // The trailer's 32 bytes: 6 zeros, two widths and three 8-byte numbers. The top object is
        // 0 because flatten() numbers the root first.
        m_out.append(6, '\0');
        m_out.append(char(offsetSize));
        m_out.append(char(m_refSize));
        appendUnsigned(m_nodes.size(), 8);
        appendUnsigned(0, 8);
        appendUnsigned(tableOffset, 8);
        return m_out;
    }

private:
    // Either value or key is set, never both. They point into the tree being encoded, which must
    // stay unchanged during the run; children are indices into m_nodes.
    struct Node {
        const PlistValue* value = nullptr;
        const QString* key = nullptr;
        std::vector<std::uint64_t> children;
    };

    std::uint64_t flatten(const PlistValue* value, const QString* key)
    {
        const std::uint64_t index = m_nodes.size();
        m_nodes.push_back(Node{value, key, {}});
        if (!value)
            return index;
        std::vector<std::uint64_t> children;
        if (value->isArray()) {
            for (const PlistValue& element : value->toArray())
                children.push_back(flatten(&element, nullptr));
        } else if (value->isDictionary()) {
            // Keys are numbered before values, the order dictionary() expects. For {a: 1, b: 2} at
            // index 0 the keys get 1 and 2, the values 3 and 4.
            const PlistDictionary& entries = value->toDictionary();
            for (const auto& entry : entries)
                children.push_back(flatten(nullptr, &entry.first));
            for (const auto& entry : entries)
                children.push_back(flatten(&entry.second, nullptr));
        }
        // Looked up by index again, as the recursion may have moved the vector's nodes; a
        // reference taken earlier would dangle.
        m_nodes[index].children = std::move(children);
        return index;
    }

    void appendUnsigned(std::uint64_t value, unsigned width)
    {
        // Writes the highest byte first: 258 in two bytes is 01 02. The decrement inside the
        // condition ends the loop before the unsigned counter is used below 0.
        for (unsigned i = width; i-- > 0;)
            m_out.append(char((value >> (8 * i)) & 0xFF));
    }

    void appendInteger(std::int64_t value)
    {
        // Negative numbers take the 8-byte form, since the shorter ones are read as unsigned.
        if (value < 0) {
            m_out.append(char(0x13));
            appendUnsigned(std::uint64_t(value), 8);
            return;
        }
        const unsigned width = widthFor(std::uint64_t(value));
        // The marker holds the width's power of two: 4 bytes give 0x12. The number 200 is written
        // as 10 C8.
        m_out.append(char(0x10 | std::countr_zero(width)));
        appendUnsigned(std::uint64_t(value), width);
    }

    void appendHeader(unsigned char type, std::size_t count)
    {
        // 15 is kept as the sign that the count follows, so it already needs the long form. Three
        // ASCII characters give 0x53; twenty give 5F 10 14.
        if (count < 15) {
            m_out.append(char((type << 4) | count));
            return;
        }
        m_out.append(char((type << 4) | 0x0F));
        appendInteger(std::int64_t(count));
    }

    void appendString(const QString& text)
    {
        bool ascii = true;
        // A single character beyond ASCII puts the whole text into two bytes a unit.
        for (QChar c : text)
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
        if (ascii) {
            appendHeader(0x5, std::size_t(text.size()));
            m_out.append(text.toLatin1());
            return;
        }
        appendHeader(0x6, std::size_t(text.size()));
        for (QChar c : text)
            appendUnsigned(c.unicode(), 2);
    }

    void write(const Node& node)
    {
        // Must come first: a key's node has no value to look into.
        if (node.key) {
            appendString(*node.key);
            return;
        }
        const auto& storage = node.value->storage();
        if (const bool* b = std::get_if<bool>(&storage)) {
            m_out.append(char(*b ? 0x09 : 0x08));
        } else if (const std::int64_t* i = std::get_if<std::int64_t>(&storage)) {
            appendInteger(*i);
        } else if (const double* d = std::get_if<double>(&storage)) {
            m_out.append(char(0x23));
            appendUnsigned(std::bit_cast<std::uint64_t>(*d), 8);
        } else if (const PlistDate* date = std::get_if<PlistDate>(&storage)) {
            m_out.append(char(0x33));
            appendUnsigned(std::bit_cast<std::uint64_t>(date->secondsSinceReference), 8);
        } else if (const QByteArray* data = std::get_if<QByteArray>(&storage)) {
            appendHeader(0x4, std::size_t(data->size()));
            m_out.append(*data);
        } else if (const QString* text = std::get_if<QString>(&storage)) {
            appendString(*text);
        } else {
            const bool isArray = node.value->isArray();
            // A dictionary's children are its keys and values together, so half their number is
            // the entry count.
            appendHeader(isArray ? 0xA : 0xD, isArray ? node.children.size() : node.children.size() / 2);
            for (std::uint64_t child : node.children)
                appendUnsigned(child, m_refSize);
        }
    }

    std::vector<Node> m_nodes;
    unsigned m_refSize = 1;
    QByteArray m_out;
};

} // namespace

std::optional<bool> PlistValue::toBool() const
{
    return alternative<bool>(m_value);
}
std::optional<std::int64_t> PlistValue::toInteger() const
{
    return alternative<std::int64_t>(m_value);
}
std::optional<double> PlistValue::toReal() const
{
    return alternative<double>(m_value);
}
std::optional<PlistDate> PlistValue::toDate() const
{
    return alternative<PlistDate>(m_value);
}
std::optional<QByteArray> PlistValue::toData() const
{
    return alternative<QByteArray>(m_value);
}
std::optional<QString> PlistValue::toString() const
{
    return alternative<QString>(m_value);
}

// Gives an empty list for other types, so isArray() is needed to tell them from an empty array.
// Otherwise the reference points into this value and lasts no longer than it.
const PlistArray& PlistValue::toArray() const
{
    static const PlistArray empty;
    const PlistArray* array = std::get_if<PlistArray>(&m_value);
    return array ? *array : empty;
}

const PlistDictionary& PlistValue::toDictionary() const
{
    static const PlistDictionary empty;
    const PlistDictionary* entries = std::get_if<PlistDictionary>(&m_value);
    return entries ? *entries : empty;
}

// Searches entry by entry. Null means no such key or no dictionary; a pointer returned belongs to
// this value.
const PlistValue* PlistValue::find(const QString& key) const
{
    for (const auto& entry : toDictionary())
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

// One element that is no text makes the whole result nothing, while an empty array gives an empty
// list.
std::optional<QStringList> PlistValue::toStringList() const
{
    if (!isArray())
        return std::nullopt;
    QStringList texts;
    for (const PlistValue& element : toArray()) {
        const QString* text = std::get_if<QString>(&element.m_value);
        if (!text)
            return std::nullopt;
        texts.append(*text);
    }
    return texts;
}

PlistValue decode(const QByteArray& bytes)
{
    // Callers thus meet running out of memory as the same error as a damaged document.
    try {
        return Decoder(bytes).run();
    } catch (const std::bad_alloc&) {
        throw FormatError(QStringLiteral("out of memory"));
    }
}

QByteArray encode(const PlistValue& value)
{
    return Encoder().run(value);
}

bool isBinaryPropertyList(const QByteArray& bytes)
{
    // Looks at the signature alone; decode() may still refuse the rest.
    return bytes.startsWith(signature);
}

} // namespace tarnwick::platform::Bplist
