#include "imagefields.h"

#include "heiffields.h"

#include "platform/processservice.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QStringList>
#include <QTransform>

#include <exiv2/exiv2.hpp>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tarnwick::mediametadata {

namespace {

using media::MediaFields;
using media::metadataprotocol::Turn;
using platform::CommandFailure;

const QString unsupported = unsupportedImage();

bool isHeif(const QByteArray& kind)
{
    return kind == "heic" || kind == "heif";
}

// The kinds are compared as given, in lower case and without a dot. Each one accepted here needs a
// branch in writeImage that knows how to turn it.
bool known(const QByteArray& kind)
{
    return kind == "jpg" || kind == "jpeg" || kind == "png" || kind == "tif" || kind == "tiff" || isHeif(kind);
}

// The image may go on reading from the caller's buffer, so bytes has to outlive the returned
// pointer. Exiv2's own exceptions pass through and are turned into CommandFailure by readImage and
// writeImage.
Exiv2::Image::AutoPtr open(const QByteArray& bytes)
{
    Exiv2::Image::AutoPtr image
        = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()));
    if (!image.get())
        throw CommandFailure(QStringLiteral("Cannot read image metadata."));
    image->readMetadata();
    return image;
}

// A missing tag gives an empty string, not a failure. Exif texts are stored with a closing NUL, so
// NULs are taken out before the text reaches a field.
QString text(const Exiv2::ExifData& exif, const char* key)
{
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    return found == exif.end() ? QString() : QString::fromStdString(found->toString()).remove(QChar(0));
}

QString text(const Exiv2::IptcData& iptc, const char* key)
{
    const auto found = iptc.findKey(Exiv2::IptcKey(key));
    return found == iptc.end() ? QString() : QString::fromStdString(found->toString());
}

} // namespace

QString unsupportedImage()
{
    return QStringLiteral("Choose a supported single-frame image (JPEG, PNG, TIFF or HEIC).");
}

MediaFields fieldsOf(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc)
{
    MediaFields fields;
    fields.title = text(iptc, "Iptc.Application2.ObjectName");
    fields.artist = text(exif, "Exif.Image.Artist");
    fields.copyright = text(exif, "Exif.Image.Copyright");
    fields.comment = text(exif, "Exif.Image.ImageDescription");
    QStringList keywords;
    // Keywords are a repeated IPTC entry, one per keyword, and text() would return just the first.
    // The joined form is what keywordList splits again when the fields are written.
    for (const Exiv2::Iptcdatum& datum : iptc)
        if (datum.key() == "Iptc.Application2.Keywords")
            keywords << QString::fromStdString(datum.toString());
    fields.keywords = keywords.join(QStringLiteral(", "));
    return fields;
}

namespace {

// Each byte goes through quint8 first: a plain char of 0xff may be negative and would fill the
// upper bits when widened. The bytes 00 00 01 02 give 258.
quint32 bigEndian(const char* at)
{
    return (quint32(quint8(at[0])) << 24) | (quint32(quint8(at[1])) << 16) | (quint32(quint8(at[2])) << 8)
        | quint32(quint8(at[3]));
}

// Walks the chunks for a text stored under the keyword and gives nullopt when there is none, which
// readImage tells apart from a text that is present but empty. If several chunks match, the last
// one wins.
std::optional<QString> pngText(const QByteArray& bytes, const QByteArray& keyword)
{
    std::optional<QString> found;
    // The walk starts behind the 8-byte PNG signature. A chunk takes 12 bytes besides its data:
    // length, type and checksum, four bytes each.
    qsizetype at = 8;
    while (at + 12 <= bytes.size()) {
        const quint32 length = bigEndian(bytes.constData() + at);
        // Compared in 64 bits, because a length close to the 32-bit maximum plus 12 would wrap to
        // a small number and pass. A chunk that runs past the end stops the search and keeps what
        // was found so far.
        if (quint64(length) + 12 > quint64(bytes.size() - at))
            break;
        const QByteArray type = bytes.mid(at + 4, 4);
        const QByteArray data = bytes.mid(at + 8, qsizetype(length));
        const qsizetype zero = data.indexOf('\0');
        if (zero > 0 && data.left(zero) == keyword) {
            if (type == "tEXt")
                found = QString::fromLatin1(data.mid(zero + 1));
            else if (type == "iTXt" && data.size() > zero + 2 && data[zero + 1] == 0) {
                // Uncompressed international text: skip language and translated keyword.
                const qsizetype language = data.indexOf('\0', zero + 3);
                const qsizetype translated = language < 0 ? -1 : data.indexOf('\0', language + 1);
                if (translated >= 0)
                    found = QString::fromUtf8(data.mid(translated + 1));
            }
        }
        if (type == "IEND")
            break;
        at += qsizetype(length) + 12;
    }
    return found;
}

const char* const pngKeys[] = { "Title", "Author", "Description", "Copyright" };

QString MediaFields::*pngField(const QByteArray& keyword)
{
    if (keyword == "Title")
        return &MediaFields::title;
    if (keyword == "Author")
        return &MediaFields::artist;
    if (keyword == "Description")
        return &MediaFields::comment;
    return &MediaFields::copyright;
}

// Builds a whole chunk: big-endian length, type, data and checksum. The checksum covers type and
// data but not the length; for the type IEND without data the result is 12 bytes ending in AE 42
// 60 82.
QByteArray chunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray out;
    const quint32 length = quint32(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char(length >> shift));
    out.append(type);
    out.append(data);
    const QByteArray checked = type + data;
    quint32 crc = 0xffffffffu;
    for (const char byte : checked) {
        crc ^= quint8(byte);
        // One step of the bitwise CRC-32: 0u - (crc & 1) is all ones when the low bit is set and
        // zero otherwise, so the polynomial is mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    crc ^= 0xffffffffu;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char(crc >> shift));
    return out;
}

// The PNG with its Title, Author, Description and Copyright text chunks
// replaced by international text chunks of the new values, just after the
// header chunk.
QByteArray withPngText(const QByteArray& bytes, const MediaFields& fields)
{
    // The signature takes 8 bytes and the header chunk 25, that is 13 of data and 12 around them.
    // Its type stands at offset 12, behind the signature and the length field.
    if (bytes.size() < 8 + 25 || bytes.mid(12, 4) != "IHDR")
        throw CommandFailure(unsupported);
    QByteArray out = bytes.left(8 + 25);
    for (const char* key : pngKeys) {
        const QByteArray value = (fields.*pngField(key)).toUtf8();
        // The five zero bytes are the end of the keyword, the flag for uncompressed text, the
        // method, an empty language and an empty translated keyword. For "Title" they fill offsets
        // 5 to 9 and the value starts at 10, where pngText finds it. An empty value is written
        // too, so a cleared field reads back as empty.
        out.append(chunk("iTXt", QByteArray(key) + QByteArray(5, '\0') + value));
    }
    qsizetype at = 8 + 25;
    while (at + 12 <= bytes.size()) {
        const quint32 length = bigEndian(bytes.constData() + at);
        // Unlike in pngText, a chunk that overruns the data is a failure here: stopping quietly
        // would give a file without the rest of its picture.
        if (quint64(length) + 12 > quint64(bytes.size() - at))
            throw CommandFailure(unsupported);
        const QByteArray type = bytes.mid(at + 4, 4);
        const QByteArray data = bytes.mid(at + 8, qsizetype(length));
        const qsizetype zero = data.indexOf('\0');
        const QByteArray keyword = zero > 0 ? data.left(zero) : QByteArray();
        // Compressed zTXt chunks are dropped as well, so no older text remains beside the new one
        // under the same keyword. Other chunks, and texts under other keywords, are copied byte
        // for byte.
        const bool replaced = (type == "tEXt" || type == "iTXt" || type == "zTXt")
            && std::any_of(std::begin(pngKeys), std::end(pngKeys), [&](const char* key) { return keyword == key; });
        if (!replaced)
            out.append(bytes.mid(at, qsizetype(length) + 12));
        at += qsizetype(length) + 12;
        // The end chunk has been copied by now; bytes that follow it are left out of the new file.
        if (type == "IEND")
            break;
    }
    return out;
}

} // namespace

// Overwrites all five fields, so an empty one replaces the old text. Entries other than these and
// the character set keep their values.
void setFields(Exiv2::ExifData& exif, Exiv2::IptcData& iptc, const MediaFields& fields)
{
    exif["Exif.Image.Artist"] = fields.artist.toStdString();
    exif["Exif.Image.Copyright"] = fields.copyright.toStdString();
    exif["Exif.Image.ImageDescription"] = fields.comment.toStdString();
    // IPTC texts are Latin-1 unless the envelope says UTF-8.
    iptc["Iptc.Envelope.CharacterSet"] = "\x1b%G";
    iptc["Iptc.Application2.ObjectName"] = fields.title.toStdString();
    // Old keywords go first, since add() below appends. erase returns the iterator after the
    // removed entry, so the loop steps on only where nothing was erased.
    for (auto it = iptc.begin(); it != iptc.end();)
        it = it->key() == "Iptc.Application2.Keywords" ? iptc.erase(it) : std::next(it);
    for (const QString& keyword : keywordList(fields.keywords)) {
        Exiv2::Iptcdatum datum(Exiv2::IptcKey("Iptc.Application2.Keywords"));
        datum.setValue(keyword.toStdString());
        // Added, not assigned through the key: assigning would overwrite the same entry each time
        // and leave just the last keyword.
        iptc.add(datum);
    }
}

namespace {

QByteArray bytesOf(Exiv2::Image& image)
{
    Exiv2::BasicIo& io = image.io();
    // Reading begins at the current position, so the stream is rewound to get the whole file. The
    // result is a copy, as the buffer is freed on return.
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf data = io.read(long(io.size()));
    return QByteArray(reinterpret_cast<const char*>(data.pData_), qsizetype(data.size_));
}

// The picture as shown, turned a quarter turn, encoded again in its type.
QByteArray turned(const QByteArray& bytes, const QByteArray& kind, Turn turn, QSize& size)
{
    QBuffer input;
    input.setData(bytes);
    QImageReader reader(&input);
    // The stored orientation is applied while decoding, so the turn is relative to what the user
    // sees. writeImage then has to reset the tag, or viewers would apply it a second time.
    reader.setAutoTransform(true);
    // Re-encoding keeps a single frame, so a file with several is refused instead of losing the
    // others. Unreadable data is left to the null check below.
    if (reader.imageCount() > 1)
        throw CommandFailure(unsupported);
    const QImage upright = reader.read();
    if (upright.isNull())
        throw CommandFailure(QStringLiteral("Cannot decode image."));
    const QImage result = upright.transformed(QTransform().rotate(turn == Turn::clockwise ? 90 : -90));
    if (result.isNull())
        throw CommandFailure(QStringLiteral("Cannot rotate image."));
    // The size after the turn, which writeImage records in the Exif. A picture shown as 4000 by
    // 3000 gives 3000 by 4000.
    size = result.size();
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    // Anything but PNG is written as JPEG, so callers must send TIFF and HEIF elsewhere, as
    // writeImage does.
    QImageWriter writer(&output, kind == "png" ? "png" : "jpeg");
    if (kind != "png")
        writer.setQuality(92);
    if (!writer.write(result))
        throw CommandFailure(QStringLiteral("Could not save the edited image; the original was kept."));
    return output.data();
}

// libtiff over bytes in memory: the helper reaches no file system.
class TiffBytes {
public:
    explicit TiffBytes(QByteArray bytes = {})
        : m_bytes(std::move(bytes))
    {
    }
    // "m": never mapped; libtiff reads and writes through the calls below.
    std::unique_ptr<TIFF, void (*)(TIFF*)> open(const char* mode)
    {
        // libtiff keeps this pointer as its handle, so the object must stay in place and outlive
        // the returned TIFF. The deleter is TIFFClose, which also writes out what is pending.
        return { TIFFClientOpen("picture", mode, this, read, write, seek, close, size, map, unmap), TIFFClose };
    }
    // For a file being written this is complete only once its TIFF has been closed.
    const QByteArray& bytes() const { return m_bytes; }

private:
    static TiffBytes& of(thandle_t handle) { return *static_cast<TiffBytes*>(handle); }
    static tmsize_t read(thandle_t handle, void* into, tmsize_t length)
    {
        TiffBytes& self = of(handle);
        // Reads are cut short at the end: with 10 bytes, position 8 and length 4, two are copied.
        // Past the end the difference is negative and clamps to 0.
        const qint64 count = std::clamp<qint64>(self.m_bytes.size() - self.m_at, 0, length);
        std::memcpy(into, self.m_bytes.constData() + self.m_at, size_t(count));
        self.m_at += count;
        return tmsize_t(count);
    }
    static tmsize_t write(thandle_t handle, void* from, tmsize_t length)
    {
        TiffBytes& self = of(handle);
        // A seek may have gone past the end; the gap is filled with zeros, as a file would read.
        if (self.m_at > self.m_bytes.size())
            self.m_bytes.append(QByteArray(self.m_at - self.m_bytes.size(), '\0'));
        // libtiff returns to earlier offsets to patch them, so a write may overwrite, append or do
        // both. With 10 bytes, position 8 and length 5, two bytes are replaced, three appended,
        // and the position becomes 13.
        const qint64 overlap = std::min<qint64>(self.m_bytes.size() - self.m_at, length);
        std::memcpy(self.m_bytes.data() + self.m_at, from, size_t(overlap));
        self.m_bytes.append(static_cast<const char*>(from) + overlap, qsizetype(length - overlap));
        self.m_at += length;
        return length;
    }
    static toff_t seek(thandle_t handle, toff_t offset, int whence)
    {
        TiffBytes& self = of(handle);
        const qint64 base = whence == SEEK_CUR ? self.m_at : whence == SEEK_END ? self.m_bytes.size() : 0;
        // The offset type is unsigned, so a step backwards arrives as a huge number; the cast
        // makes it negative again. A refused target leaves the position as it was.
        const qint64 at = base + qint64(offset);
        if (at < 0 || at > (qint64(1) << 32))
            return toff_t(-1);
        self.m_at = at;
        return toff_t(at);
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t handle) { return toff_t(of(handle).m_bytes.size()); }
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) { }

    QByteArray m_bytes;
    qint64 m_at = 0;
};

// The stored picture as the orientation tag says to show it.
QImage upright(const QImage& stored, uint16_t orientation)
{
    const auto rotated = [](const QImage& image, int degrees) { return image.transformed(QTransform().rotate(degrees)); };
    switch (orientation) {
    case 2: return stored.mirrored(true, false);
    case 3: return rotated(stored, 180);
    case 4: return stored.mirrored(false, true);
    // Orientations 5 to 8 swap width and height. For 5, mirroring and then turning 270 degrees
    // clockwise takes the pixel at (x, y) to (y, x); 7 does the same across the other diagonal.
    case 5: return rotated(stored.mirrored(true, false), 270);
    case 6: return rotated(stored, 90);
    case 7: return rotated(stored.mirrored(true, false), 90);
    case 8: return rotated(stored, 270);
    // Orientation 1 and values outside 2 to 8 are shown as stored.
    default: return stored;
    }
}

// A TIFF turned as it is shown, written anew as 8-bit RGB (with its alpha
// when it has one) in its own compression where that is a lossless one.
QByteArray turnedTiff(const QByteArray& bytes, Turn turn, QSize& size)
{
    // The handlers are global to the process and would print to standard error. Failures are
    // noticed through return values instead.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TiffBytes source(bytes);
    const auto in = source.open("rm");
    if (!in)
        throw CommandFailure(QStringLiteral("Cannot decode image."));
    // Only one picture is written back, so a file with more pages is refused.
    if (TIFFNumberOfDirectories(in.get()) != 1)
        throw CommandFailure(unsupported);
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t extras = 0;
    // Points into memory owned by the open TIFF, so in must stay open until alpha has been worked
    // out below.
    uint16_t* extraTypes = nullptr;
    TIFFGetField(in.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_EXTRASAMPLES, &extras, &extraTypes);
    // Checked before the pixels are allocated; at four bytes each, 50 million take 200 MB. The
    // product is formed in 64 bits, as 65536 by 65536 would be 0 in 32.
    if (width == 0 || height == 0 || quint64(width) * height > 50'000'000)
        throw CommandFailure(QStringLiteral("Cannot decode image."));
    // Read as stored; the orientation is applied below, all eight of them.
    TIFFSetField(in.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Four bytes per pixel leave no padding between rows, so libtiff can fill the image as one
    // continuous raster.
    QImage stored(int(width), int(height), QImage::Format_RGBA8888);
    if (stored.isNull()
        || !TIFFReadRGBAImageOriented(in.get(), width, height, reinterpret_cast<uint32_t*>(stored.bits()),
            ORIENTATION_TOPLEFT, 0))
        throw CommandFailure(QStringLiteral("Cannot decode image."));
    const QImage result = upright(stored, orientation).transformed(QTransform().rotate(turn == Turn::clockwise ? 90 : -90));
    if (result.isNull())
        throw CommandFailure(QStringLiteral("Cannot rotate image."));
    size = result.size();

    const bool alpha = extras > 0 && extraTypes
        && (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
    // Compressions outside this list, such as JPEG or the two-level fax ones, are replaced by LZW
    // below, which suits 8-bit samples and loses nothing.
    const bool lossless = compression == COMPRESSION_NONE || compression == COMPRESSION_LZW
        || compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE
        || compression == COMPRESSION_PACKBITS;
    const int samples = alpha ? 4 : 3;
    TiffBytes target;
    {
        // The block closes the TIFF before target.bytes() is read: closing writes the last strip
        // and the directory, without which the bytes are no usable file.
        const auto out = target.open("wm");
        if (!out)
            throw CommandFailure(QStringLiteral("Could not save the edited image; the original was kept."));
        // TIFFSetField takes its values as variadic arguments and cannot convert them, so each is
        // cast to the type its tag expects.
        TIFFSetField(out.get(), TIFFTAG_IMAGEWIDTH, uint32_t(result.width()));
        TIFFSetField(out.get(), TIFFTAG_IMAGELENGTH, uint32_t(result.height()));
        TIFFSetField(out.get(), TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(out.get(), TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
        TIFFSetField(out.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(out.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(out.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(out.get(), TIFFTAG_COMPRESSION, lossless ? compression : uint16_t(COMPRESSION_LZW));
        if (alpha) {
            const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(out.get(), TIFFTAG_EXTRASAMPLES, uint16_t(1), &kind);
        }
        // The default is worked out from the length of a row, so width, sample count and bit depth
        // have to be set before this line.
        TIFFSetField(out.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out.get(), 0));
        const QImage pixels = result.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        // Rows are handed over singly because RGB888 rows are padded to four bytes: at a width of
        // 5, 15 bytes of each 16 are pixels.
        for (int row = 0; row < pixels.height(); ++row)
            if (TIFFWriteScanline(out.get(), const_cast<uchar*>(pixels.constScanLine(row)), uint32_t(row), 0) < 0)
                throw CommandFailure(QStringLiteral("Could not save the edited image; the original was kept."));
    }
    return target.bytes();
}

} // namespace

QStringList keywordList(const QString& keywords)
{
    QStringList list;
    for (const QString& piece : keywords.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        qsizetype from = 0;
        qsizetype to = piece.size();
        // Besides space and tab this covers Unicode space separators such as the no-break space.
        // Line breaks are not trimmed.
        const auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space; };
        while (from < to && blank(piece[from]))
            ++from;
        while (to > from && blank(piece[to - 1]))
            --to;
        // A piece of nothing but blanks ends with from equal to to and is dropped. " sea , ,sky"
        // gives "sea" and "sky"; blanks inside a keyword stay.
        if (to > from)
            list << piece.mid(from, to - from);
    }
    return list;
}

MediaFields readImage(const QByteArray& bytes, const QByteArray& kind)
{
    if (!known(kind))
        throw CommandFailure(unsupported);
    try {
        if (isHeif(kind))
            return readHeif(bytes);
        Exiv2::Image::AutoPtr image = open(bytes);
        MediaFields fields = fieldsOf(image->exifData(), image->iptcData());
        // A PNG's text chunks take precedence over Exif and IPTC, field by field; where a chunk is
        // missing, the Exiv2 value stands.
        if (kind == "png")
            for (const char* key : pngKeys)
                if (const auto value = pngText(bytes, key))
                    fields.*pngField(key) = *value;
        return fields;
    } catch (const Exiv2::AnyError&) {
        throw CommandFailure(QStringLiteral("Cannot read image metadata."));
    }
}

QByteArray writeImage(
    const QByteArray& bytes, const QByteArray& kind, Turn turn, const std::optional<MediaFields>& fields)
{
    if (!known(kind))
        throw CommandFailure(unsupported);
    try {
        if (isHeif(kind))
            return writeHeif(bytes, turn, fields);
        Exiv2::Image::AutoPtr source = open(bytes);
        // The content has to match the kind asked for, since the kind chooses the encoder of a
        // turn.
        if ((kind == "png" && source->imageType() != Exiv2::ImageType::png)
            || ((kind == "jpg" || kind == "jpeg") && source->imageType() != Exiv2::ImageType::jpeg)
            || ((kind == "tif" || kind == "tiff") && source->imageType() != Exiv2::ImageType::tiff))
            throw CommandFailure(unsupported);
        // Taken from the source before any turn, because the re-encoded picture cannot be relied
        // on to carry them. Without new fields they go back with their texts unchanged.
        Exiv2::ExifData exif = source->exifData();
        Exiv2::IptcData iptc = source->iptcData();
        Exiv2::XmpData xmp = source->xmpData();
        if (fields)
            setFields(exif, iptc, *fields);

        QByteArray base = bytes;
        if (turn != Turn::none) {
            QSize size;
            base = kind == "tif" || kind == "tiff" ? turnedTiff(bytes, turn, size) : turned(bytes, kind, turn, size);
            // The pixels are upright now, so the tag must say so, and the recorded dimensions must
            // follow the turned picture.
            exif["Exif.Image.Orientation"] = uint16_t(1);
            exif["Exif.Photo.PixelXDimension"] = uint32_t(size.width());
            exif["Exif.Photo.PixelYDimension"] = uint32_t(size.height());
            // Corrected where the file has it, so that XMP does not contradict the Exif, but not
            // added to a file without it.
            if (xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != xmp.end())
                xmp["Xmp.tiff.Orientation"] = "1";
            // The old preview shows the picture unturned.
            Exiv2::ExifThumb(exif).erase();
        }
        // Without a turn, base is still the original data and the coded picture is not encoded
        // again. base must stay alive until bytesOf has copied the result.
        Exiv2::Image::AutoPtr target = open(base);
        target->setExifData(exif);
        target->setIptcData(iptc);
        target->setXmpData(xmp);
        target->writeMetadata();
        QByteArray written = bytesOf(*target);
        // Needed after Exiv2 has written: readImage prefers these chunks, so old ones would hide
        // the new values.
        if (kind == "png" && fields)
            written = withPngText(written, *fields);
        return written;
    } catch (const Exiv2::AnyError&) {
        throw CommandFailure(QStringLiteral("Could not save the edited image; the original was kept."));
    }
}

} // namespace tarnwick::mediametadata
