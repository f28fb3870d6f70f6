/*
 * Reads the fields of a HEIF picture and writes them back, with an optional quarter turn. Both
 * directions open the bytes with libheif and decode the Exif and XMP blocks of the primary image
 * with Exiv2. Without a turn, writeHeif hands the original bytes and the new metadata to
 * HeifMetadata; with one, the picture is decoded, rotated and encoded into a new HEVC file that
 * gets the adjusted metadata. The libheif context refers to the caller's bytes without copying
 * them, so they must stay unchanged while it is in use.
 */
#include "heiffields.h"

#include "imagefields.h"

#include "media/heifmetadata.h"
#include "platform/processservice.h"

#include <QImage>
#include <QTransform>

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace tarnwick::mediametadata {

namespace {

using media::MediaFields;
using media::metadataprotocol::Turn;
using platform::CommandFailure;

const QString notSaved = QStringLiteral("Could not save the edited image; the original was kept.");

using Context = std::unique_ptr<heif_context, void (*)(heif_context*)>;
using Handle = std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)>;
using Image = std::unique_ptr<heif_image, void (*)(const heif_image*)>;

// The context points into `bytes`, so the array must outlive it and must not be modified
// meanwhile.
Context contextOf(const QByteArray& bytes)
{
    Context context(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), size_t(bytes.size()), nullptr).code
        != heif_error_Ok)
        throw CommandFailure(QStringLiteral("Cannot read image metadata."));
    return context;
}

Handle primaryOf(heif_context* context)
{
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context, &raw).code != heif_error_Ok)
        throw CommandFailure(QStringLiteral("Cannot read image metadata."));
    return Handle(raw, heif_image_handle_release);
}

// The first metadata block of a kind ("Exif", or "mime" of a content type).
QByteArray block(const heif_image_handle* handle, const char* type, const char* contentType = nullptr)
{
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
    std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
    // A block of another content type is passed over, and so is one that cannot be read; the next
    // candidate is then tried. If none is left the result is empty, which callers treat as no
    // metadata.
    for (const heif_item_id id : ids) {
        if (contentType && std::strcmp(heif_image_handle_get_metadata_content_type(handle, id), contentType) != 0)
            continue;
        QByteArray bytes(qsizetype(heif_image_handle_get_metadata_size(handle, id)), Qt::Uninitialized);
        if (heif_image_handle_get_metadata(handle, id, bytes.data()).code == heif_error_Ok)
            return bytes;
    }
    return {};
}

struct Metadata {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
};

Metadata metadataOf(const heif_image_handle* handle)
{
    Metadata out;
    // The Exif block starts with the offset of the TIFF header after it.
    const QByteArray exif = block(handle, "Exif");
    // The offset is big-endian and counts from the byte after itself. With 00 00 00 06 in a block
    // of 100 bytes, the TIFF data starts at index 10 and is 90 bytes long. The sum is done in 64
    // bits so that a huge offset cannot wrap around; one that points past the end leaves the Exif
    // data empty.
    if (exif.size() >= 4) {
        const quint64 skip = (quint64(quint8(exif[0])) << 24) | (quint64(quint8(exif[1])) << 16)
            | (quint64(quint8(exif[2])) << 8) | quint64(quint8(exif[3]));
        if (skip + 4 < quint64(exif.size()))
            Exiv2::ExifParser::decode(out.exif, reinterpret_cast<const Exiv2::byte*>(exif.constData()) + 4 + skip,
                uint32_t(quint64(exif.size()) - 4 - skip));
    }
    const QByteArray xmp = block(handle, "mime", "application/rdf+xml");
    // A packet that fails to parse counts as no XMP, so nothing half-decoded is carried on.
    if (!xmp.isEmpty() && Exiv2::XmpParser::decode(out.xmp, xmp.toStdString()) != 0)
        out.xmp.clear();
    return out;
}

// A turn builds a new file from the primary image alone, so other top-level images would be lost.
// writeHeif applies this check to plain metadata edits as well.
void checkSingle(heif_context* context)
{
    if (heif_context_get_number_of_top_level_images(context) != 1)
        throw CommandFailure(unsupportedImage());
}

// Title and keywords, which HEIF keeps in XMP (it has no IPTC).
void setXmp(Exiv2::XmpData& xmp, const MediaFields& fields)
{
    // The old entries go first, so an empty title or keyword list removes the property. It also
    // drops the title's other languages, leaving just the x-default text written below.
    for (const char* key : { "Xmp.dc.title", "Xmp.dc.subject" })
        if (const auto found = xmp.findKey(Exiv2::XmpKey(key)); found != xmp.end())
            xmp.erase(found);
    if (!fields.title.isEmpty()) {
        Exiv2::LangAltValue title;
        title.value_["x-default"] = fields.title.toStdString();
        xmp.add(Exiv2::XmpKey("Xmp.dc.title"), &title);
    }
    const QStringList keywords = keywordList(fields.keywords);
    if (!keywords.isEmpty()) {
        Exiv2::XmpArrayValue subject(Exiv2::xmpBag);
        // Each read appends one item to the bag, so the keywords stay separate entries.
        for (const QString& keyword : keywords)
            subject.read(keyword.toStdString());
        xmp.add(Exiv2::XmpKey("Xmp.dc.subject"), &subject);
    }
}

// The result begins directly with the TIFF header, without the four-byte offset that metadataOf
// skips when reading.
QByteArray tiffOf(const Exiv2::ExifData& exif)
{
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

QByteArray packetOf(const Exiv2::XmpData& xmp)
{
    // Empty data gives an empty packet instead of an empty XMP document; encoded() then adds no
    // XMP item.
    if (xmp.empty())
        return {};
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitPacketWrapper) != 0)
        throw CommandFailure(notSaved);
    return QByteArray::fromStdString(packet);
}

// The picture as shown, a quarter turn further.
QImage turnedPicture(const heif_image_handle* handle, Turn turn)
{
    // Alpha decides the pixel layout: four bytes per pixel with it, three without. The QImage
    // format below has to match the layout requested from libheif.
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    heif_image* raw = nullptr;
    if (heif_decode_image(handle, &raw, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
            nullptr)
            .code
        != heif_error_Ok)
        throw CommandFailure(QStringLiteral("Cannot decode image."));
    const Image decoded(raw, heif_image_release);
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (!pixels || width <= 0 || height <= 0)
        throw CommandFailure(QStringLiteral("Cannot decode image."));
    // `shown` only borrows the pixels of `decoded`, which therefore has to live until the rotated
    // copy exists. A 4000 x 3000 picture comes out as 3000 x 4000. Any turn other than clockwise
    // rotates to the left, so writeHeif deals with Turn::none before it gets here.
    const QImage shown(pixels, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    QImage result = shown.transformed(QTransform().rotate(turn == Turn::clockwise ? 90 : -90));
    if (result.isNull())
        throw CommandFailure(QStringLiteral("Cannot rotate image."));
    return result;
}

// Callback for heif_context_write: `userdata` is the QByteArray that collects the output.
heif_error writeBytes(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return { heif_error_Ok, heif_suberror_Unspecified, "" };
}

// A new HEVC picture of `picture`, with the metadata given.
QByteArray encoded(const QImage& picture, const QByteArray& tiff, const QByteArray& xmp)
{
    // The rows are copied as they are, so `picture` must be RGB888, or RGBA8888 if it has alpha,
    // as turnedPicture delivers it.
    const bool alpha = picture.hasAlphaChannel();
    heif_image* raw = nullptr;
    if (heif_image_create(picture.width(), picture.height(), heif_colorspace_RGB,
            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &raw)
            .code
        != heif_error_Ok)
        throw CommandFailure(notSaved);
    const Image image(raw, heif_image_release);
    if (heif_image_add_plane(image.get(), heif_channel_interleaved, picture.width(), picture.height(), 8).code
        != heif_error_Ok)
        throw CommandFailure(notSaved);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const qsizetype row = qsizetype(picture.width()) * (alpha ? 4 : 3);
    // Rows are copied one by one because the two images may pad them differently. At 1001 pixels
    // of RGB a row holds 3003 bytes, while QImage aligns its lines to 3004 and libheif uses its
    // own stride.
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, picture.constScanLine(y), size_t(row));

    Context context(heif_context_alloc(), heif_context_free);
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder).code != heif_error_Ok)
        throw CommandFailure(QStringLiteral("HEIF pictures cannot be turned here: no HEVC encoder is installed."));
    const std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> owned(encoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder, nullptr, &rawHandle).code != heif_error_Ok)
        throw CommandFailure(notSaved);
    // The handle names the freshly encoded image, to which the Exif and XMP items are attached.
    // That has to happen before the context is written out.
    const Handle handle(rawHandle, heif_image_handle_release);
    if (heif_context_add_exif_metadata(context.get(), handle.get(), tiff.constData(), int(tiff.size())).code
            != heif_error_Ok
        || (!xmp.isEmpty()
            && heif_context_add_XMP_metadata(context.get(), handle.get(), xmp.constData(), int(xmp.size())).code
                != heif_error_Ok))
        throw CommandFailure(notSaved);
    QByteArray out;
    heif_writer writer { 1, writeBytes };
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok)
        throw CommandFailure(notSaved);
    return out;
}

} // namespace

MediaFields readHeif(const QByteArray& bytes)
{
    const Context context = contextOf(bytes);
    const Handle handle = primaryOf(context.get());
    const Metadata metadata = metadataOf(handle.get());
    // The Exif values come first, with an empty IPTC set; an XMP title or keyword list found below
    // replaces them.
    MediaFields fields = fieldsOf(metadata.exif, Exiv2::IptcData());
    if (const auto title = metadata.xmp.findKey(Exiv2::XmpKey("Xmp.dc.title")); title != metadata.xmp.end()) {
        if (const auto* lang = dynamic_cast<const Exiv2::LangAltValue*>(&title->value())) {
            // The x-default text is preferred. Without it, the first language in the map's order
            // is used, so a title that exists only in one language still shows up.
            const auto it = lang->value_.find("x-default");
            if (it != lang->value_.end())
                fields.title = QString::fromStdString(it->second);
            else if (!lang->value_.empty())
                fields.title = QString::fromStdString(lang->value_.begin()->second);
        }
    }
    if (const auto subject = metadata.xmp.findKey(Exiv2::XmpKey("Xmp.dc.subject")); subject != metadata.xmp.end()) {
        QStringList keywords;
        for (long i = 0; i < subject->count(); ++i)
            keywords << QString::fromStdString(subject->toString(i));
        // The keywords become one string here; setXmp passes that string through keywordList to
        // get separate entries again.
        fields.keywords = keywords.join(QStringLiteral(", "));
    }
    return fields;
}

// Without `fields` the existing metadata is kept and only the turn is applied. With `fields`, an
// empty title or keyword list clears the XMP property.
QByteArray writeHeif(const QByteArray& bytes, Turn turn, const std::optional<MediaFields>& fields)
{
    const Context context = contextOf(bytes);
    checkSingle(context.get());
    const Handle handle = primaryOf(context.get());
    Metadata metadata = metadataOf(handle.get());
    if (fields) {
        // setFields wants an IPTC set to fill, but HEIF has no place for one, so this is
        // discarded.
        Exiv2::IptcData none;
        setFields(metadata.exif, none, *fields);
        setXmp(metadata.xmp, *fields);
    }
    // No pixels are decoded or encoded on this path, so a metadata edit costs no picture quality.
    if (turn == Turn::none)
        return media::HeifMetadata::withMetadata(
            bytes, media::HeifMetadata::exifItem(tiffOf(metadata.exif)), packetOf(metadata.xmp));

    // libheif hands the picture over as it is shown (its own turns and
    // mirrors applied); the new file stores it upright.
    const QImage picture = turnedPicture(handle.get(), turn);
    // The pixels are already upright, so an old orientation value would make a viewer turn them
    // again. The dimensions are taken from the rotated picture, where width and height have
    // changed places. All of this must precede tiffOf and packetOf, which serialize the metadata.
    metadata.exif["Exif.Image.Orientation"] = uint16_t(1);
    metadata.exif["Exif.Photo.PixelXDimension"] = uint32_t(picture.width());
    metadata.exif["Exif.Photo.PixelYDimension"] = uint32_t(picture.height());
    // The XMP copy of the orientation is corrected only if there is one; none is added.
    if (metadata.xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != metadata.xmp.end())
        metadata.xmp["Xmp.tiff.Orientation"] = "1";
    // The embedded thumbnail still shows the picture before the turn, so it is dropped.
    Exiv2::ExifThumb(metadata.exif).erase();
    return encoded(picture, tiffOf(metadata.exif), packetOf(metadata.xmp));
}

} // namespace tarnwick::mediametadata
