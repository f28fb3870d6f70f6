/*
 * Checks the binary property list decoder and encoder against fixed documents from another
 * encoder, against each other, and against hand-built damaged input. The hex constants serve as
 * decoder input and, for the two tag lists, as the exact bytes the encoder must produce. Damaged
 * documents are assembled byte by byte, with withTrailer adding the closing block. The later tests
 * bound the cost of hostile shapes: deep nesting, shared references that multiply, and flipped or
 * missing bytes must end in a result or a FormatError.
 */
#include "platform/bplist.h"

#include "bplisttesting.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <sys/resource.h>

using namespace tarnwick::platform;
using namespace tarnwick::platform::Bplist;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Written by an independent encoder (Python's plistlib, binary format).
const char* const twoTags = "62706c6973743030a20102555265640a3654576f726b080b110000000000000101000000000000000300000000"
                            "000000000000000000000016";
const char* const utf16Tag = "62706c6973743030a101660047007200fc006e000a0032080a000000000000010100000000000000020000000"
                             "0000000000000000000000017";
const char* const mixed = "62706c6973743030d301020304050f5161516251645f10147878787878787878787878787878787878787878a906"
                          "0708090a0b0c0d0e100113ffffffffffffffff11012c1200011170130000010000000000233ff800000000000009"
                          "084200013340f5180000000000080f1113152c3638414449525b5c5d60000000000000010100000000000000100"
                          "0000000000000000000000000000069";

// Appends the 32-byte trailer: six zero bytes, the two size bytes, then three 64-bit numbers with
// the highest byte first. The caller has already put the offset table into bytes, and table is the
// position where it starts. Nothing is checked, so a test can pass values that contradict the
// content.
QByteArray withTrailer(QByteArray bytes, int offsetSize, int refSize, quint64 count, quint64 top, quint64 table)
{
    bytes.append(6, '\0');
    bytes.append(char(offsetSize));
    bytes.append(char(refSize));
    for (quint64 value : {count, top, table})
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(char((value >> shift) & 0xFF));
    return bytes;
}

} // namespace

TEST(Bplist, DecodesDocumentsOfAnotherEncoder)
{
    EXPECT_EQ(decode(hex(twoTags)).toStringList(), QStringList({"Red\n6", "Work"}));
    EXPECT_EQ(decode(hex(utf16Tag)).toStringList(), QStringList({QString::fromUtf8("Grün\n2")}));

    const PlistValue root = decode(hex(mixed));
    // The find results below are dereferenced without a check, so a wrong root has to stop the
    // test here.
    ASSERT_TRUE(root.isDictionary());
    EXPECT_EQ(root.find("a")->toString(), QString(20, QLatin1Char('x')));
    const PlistArray& numbers = root.find("b")->toArray();
    ASSERT_EQ(numbers.size(), 9u);
    EXPECT_EQ(numbers[0].toInteger(), 1);
    EXPECT_EQ(numbers[1].toInteger(), -1);
    EXPECT_EQ(numbers[2].toInteger(), 300);
    EXPECT_EQ(numbers[3].toInteger(), 70000);
    EXPECT_EQ(numbers[4].toInteger(), std::int64_t(1) << 40);
    EXPECT_EQ(numbers[5].toReal(), 1.5);
    EXPECT_EQ(numbers[6].toBool(), true);
    EXPECT_EQ(numbers[7].toBool(), false);
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(numbers[8].toData(), QByteArray("\x00\x01", 2));
    // Property list dates count seconds from 2001-01-01 UTC, so one day, 86400 seconds, gives
    // January 2.
    EXPECT_EQ(root.find("d")->toDate()->toDateTime(), QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(root.find("missing"), nullptr);
}

TEST(Bplist, EncodesTagListsAsTheOtherEncoderDoes)
{
    // The comparison is byte for byte, so it also fixes the order of objects and the widths of
    // offsets and references, not just the decoded meaning.
    EXPECT_EQ(encode(PlistArray{QString("Red\n6"), QString("Work")}).toHex(), QByteArray(twoTags));
    EXPECT_EQ(encode(PlistArray{QString::fromUtf8("Grün\n2")}).toHex(), QByteArray(utf16Tag));
}

TEST(Bplist, RoundTripsEveryKind)
{
    PlistArray many;
    // With 300 different texts the document has more than 256 objects, so references no longer fit
    // in one byte.
    for (int i = 0; i < 300; ++i)
        many.push_back(QString("tag %1").arg(i));
    // The values sit on the edges of the encoding: integers on both sides of the one, two and four
    // byte limits, data and text too long for a count inside the marker byte, and an emoji that
    // takes two UTF-16 units. The null QString may come back as an empty one, since QString treats
    // the two as equal.
    const PlistValue value = PlistDictionary{
        {"ints",
            PlistArray{0, 255, 256, 65535, 65536, std::int64_t(0xFFFFFFFF), std::int64_t(1) << 33, -1,
                std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}},
        {"real", -0.25},
        {"date", PlistDate{-1234.5}},
        {"data", QByteArray(40, '\x7f')},
        {"empty", PlistArray{}},
        {"emptyText", QString()},
        {"wide", QString::fromUtf8("日本 🏷 tag")},
        {"long", QString(5000, QLatin1Char('a'))},
        {"nested", PlistDictionary{{"inner", PlistArray{true, false, PlistDictionary{}}}}},
        {"many", many},
    };
    const QByteArray bytes = encode(value);
    EXPECT_TRUE(isBinaryPropertyList(bytes));
    EXPECT_EQ(decode(bytes), value);
}

TEST(Bplist, RefusesDamagedDocuments)
{
    const QByteArray good = hex(twoTags);
    // Most cases vary one small valid document: the object 08 at offset 8, a one-entry table at
    // offset 9, then sizes 1 and 1, count 1, top 0. The array containing itself has object 0 at
    // offset 8 with a single reference to object 0. Literals with an explicit length may hold zero
    // bytes, which would otherwise cut them short.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"wrong signature", QByteArray("bplist01") + good.mid(8)},
        {"truncated trailer", good.left(good.size() - 1)},
        {"no objects", withTrailer("bplist00\x08\x08", 1, 1, 0, 0, 9)},
        {"top beyond objects", withTrailer("bplist00\x08\x08", 1, 1, 1, 1, 9)},
        {"offset size zero", withTrailer("bplist00\x08\x08", 0, 1, 1, 0, 9)},
        {"table beyond the end", withTrailer("bplist00\x08\x08", 1, 1, 1, 0, 200)},
        {"count beyond the table", withTrailer("bplist00\x08\x08", 1, 1, ~quint64(0) / 2, 0, 9)},
        {"offset into the header", withTrailer("bplist00\x08\x02", 1, 1, 1, 0, 9)},
        {"reference out of range", withTrailer(QByteArray("bplist00\xa1\x05\x08", 11), 1, 1, 1, 0, 10)},
        {"array containing itself", withTrailer(QByteArray("bplist00\xa1\x00\x08", 11), 1, 1, 1, 0, 10)},
        {"text longer than the document", withTrailer(QByteArray("bplist00\x5f\x10\xff\x08", 12), 1, 1, 1, 0, 11)},
        {"huge count",
            withTrailer(QByteArray("bplist00\xaf\x13\x7f\xff\xff\xff\xff\xff\xff\xff\x08", 19), 1, 1, 1, 0, 18)},
        {"non-ASCII byte in ASCII text", withTrailer(QByteArray("bplist00\x51\xe9\x08", 11), 1, 1, 1, 0, 10)},
        {"number as key", withTrailer(QByteArray("bplist00\xd1\x01\x01\x10\x01\x08\x0b", 15), 1, 1, 2, 0, 13)},
        {"null object", withTrailer(QByteArray("bplist00\x00\x08", 10), 1, 1, 1, 0, 9)},
        {"set object", withTrailer(QByteArray("bplist00\xc0\x08", 10), 1, 1, 1, 0, 9)},
    };
    for (const auto& c : cases)
        EXPECT_THROW(decode(c.bytes), FormatError) << c.what;
}

TEST(Bplist, RefusesDeepNestingAndExpansion)
{
    PlistValue deep = PlistArray{};
    for (int i = 0; i < maxDepth + 5; ++i)
        deep = PlistArray{deep};
    EXPECT_THROW(decode(encode(deep)), FormatError);

    // Object i is an array of two references to object i + 1: 60 bytes that
    // would expand to 2^40 values.
    QByteArray bytes("bplist00");
    QByteArray table;
    const int levels = 40;
    for (int i = 0; i < levels; ++i) {
        // One byte holds each offset because the last is 8 + 40 * 3 = 128; offsets above 255 would
        // need a larger offset size in the trailer.
        table.append(char(bytes.size()));
        bytes.append('\xa2').append(char(i + 1)).append(char(i + 1));
    }
    table.append(char(bytes.size()));
    bytes.append('\x08');
    const int tableOffset = int(bytes.size());
    EXPECT_THROW(decode(withTrailer(bytes + table, 1, 1, levels + 1, 0, quint64(tableOffset))), FormatError);
}

TEST(Bplist, RefusesARepeatedTextBeforeItFillsMemory)
{
    // ru_maxrss is a high-water mark that does not fall again, so the difference below shows even
    // memory that was freed before decode threw. Linux reports it in KiB, which makes the limit 32
    // MiB.
    const auto peakKiB = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    // 4,000 bytes that a copy per reference would turn into 40,000 texts of
    // 3,542 characters (283 MB).
    const QByteArray crafted = tarnwick::test::repeatedTextDocument(200, 200, 3542);
    // 8 for the signature, 204 for each of the two lists, 3546 for the text, 6 for the offsets and
    // 32 for the trailer.
    ASSERT_EQ(crafted.size(), 4000);
    const long before = peakKiB();
    EXPECT_THROW(decode(crafted), FormatError);
    EXPECT_LT(peakKiB() - before, 32 * 1024);

    // Sharing itself is fine while the decoded values stay small.
    const PlistValue shared = decode(tarnwick::test::repeatedTextDocument(10, 10, 3542));
    ASSERT_EQ(shared.toArray().size(), 10u);
    EXPECT_EQ(shared.toArray()[9].toArray()[9].toString(), QString(3542, QLatin1Char('x')));
}

TEST(Bplist, DamagedBytesNeverCrash)
{
    const QByteArray good = hex(mixed);
    // The trailer is found from the end, so cutting even one byte shifts it and must be noticed.
    for (qsizetype length = 0; length < good.size(); ++length)
        EXPECT_THROW(decode(good.left(length)), FormatError) << length;
    for (qsizetype i = 0; i < good.size(); ++i) {
        // The three masks flip the lowest bit, the highest bit and the whole byte. A changed byte
        // may still leave a valid document, so decoding without an error passes too; another kind
        // of exception fails the test.
        for (char flip : {'\x01', '\x80', '\xff'}) {
            QByteArray bytes = good;
            bytes[i] = char(bytes[i] ^ flip);
            try {
                decode(bytes);
            } catch (const FormatError&) {
            }
        }
    }
}

TEST(Bplist, TypedAccessorsAnswerOnlyForTheirKind)
{
    const PlistValue text = QString("a");
    EXPECT_FALSE(text.toInteger());
    EXPECT_TRUE(text.toArray().empty());
    EXPECT_FALSE(text.toStringList());
    // One integer among the texts makes the whole conversion fail instead of being skipped, while
    // an empty array is a valid, empty list of texts.
    EXPECT_FALSE(PlistValue(PlistArray{QString("a"), 1}).toStringList());
    EXPECT_EQ(PlistValue(PlistArray{}).toStringList(), QStringList());
}
