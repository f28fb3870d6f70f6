/*
 * Makes a small picture of a file, or a text saying why there is none. decodeThumbnail() finds the
 * MIME type and decodeOfType() picks one decoder by it. Raster images and cover art both end in
 * readWith(), which applies the limits on source size and memory. Drawings and PDF pages are
 * rendered straight at the wanted size. Results come back as a variant, so failures found here are
 * returned, not thrown.
 */
#include "media/thumbnaildecoder.h"

#include "platform/fd.h"
#include "platform/paths.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

#include <memory>
#include <optional>

#include <zlib.h>

#include <sys/mman.h>
#include <unistd.h>

namespace tarnwick::media {

namespace {

// SVG is parsed whole into memory; a picture's source is never this large.
constexpr qint64 maxSvgBytes = 16LL * 1024 * 1024;

// Fits a size into a square of pixels and never enlarges: for 256, 4000 × 3000 becomes 256 × 192
// while 100 × 50 stays. The floor of 1 matters for extreme shapes: 5000 × 2 would otherwise round
// to a height of 0. An empty source gives an invalid size.
QSize fitted(QSizeF source, int pixels)
{
    if (source.width() <= 0 || source.height() <= 0)
        return {};
    if (source.width() <= pixels && source.height() <= pixels)
        return source.toSize().expandedTo(QSize(1, 1));
    return source.scaled(pixels, pixels, Qt::KeepAspectRatio).toSize().expandedTo(QSize(1, 1));
}

std::variant<QImage, QString> readWith(QImageReader& reader, int pixels, const DecoderLimits& limits)
{
    // This setting is static in Qt, so it holds for every image reader in the process.
    reader.setAllocationLimit(limits.allocationLimitMB);
    // Applies the orientation stored in the photo. The size below is the one before turning, which
    // does no harm because the target is a square.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The size normally comes from the header, before any pixels are decoded. Formats that cannot
    // tell it skip this block and are shrunk after reading.
    if (size.isValid()) {
        // The product is made in 64 bits: 70000 × 70000 does not fit in an int.
        if (qint64(size.width()) * size.height() > limits.maxSourcePixels)
            return QStringLiteral("The image is too large (%1 × %2).").arg(size.width()).arg(size.height());
        // Given before read(), so that a format such as JPEG can decode at a reduced scale and
        // need not produce the full picture first.
        reader.setScaledSize(fitted(size, pixels));
    }
    QImage image = reader.read();
    if (image.isNull())
        return reader.errorString();
    if (image.width() > pixels || image.height() > pixels)
        image = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage scaledDown(const QImage& image, int pixels)
{
    if (image.width() <= pixels && image.height() <= pixels)
        return image;
    return image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Swallows the library's messages about damaged documents, which would otherwise go to standard
// error.
void quietPoppler(const std::string&, void*) {}

// A compressed drawing, unpacked up to the same limit as a plain one.
QByteArray gunzipped(const QByteArray& packed)
{
    z_stream stream {};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer in place of its
    // own.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return {};
    QByteArray out;
    char chunk[64 * 1024];
    // zlib's input pointer is not const, but inflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    stream.avail_in = uInt(packed.size());
    int status = Z_OK;
    // Stops soon after the limit is passed, with at most one 64 KiB chunk beyond it, so a small
    // file cannot unpack into unbounded memory. Input that ends early makes inflate report an
    // error, which also ends the loop.
    while (status == Z_OK && out.size() <= maxSvgBytes) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
    }
    inflateEnd(&stream);
    // Only a stream that reached its proper end counts. Damaged, cut off and stopped-at-the-limit
    // data all give an empty result, which the caller treats as unreadable.
    return status == Z_STREAM_END ? out : QByteArray();
}

// The drawing with every reference to something outside it (another file,
// a URL) taken out: only references into the drawing ("#id") and inline
// data stay. A drawing that is not well-formed XML is refused.
std::optional<QByteArray> withoutExternalReferences(const QByteArray& source)
{
    QXmlStreamReader reader(source);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    while (!reader.atEnd()) {
        reader.readNext();
        // What was written so far is dropped with the return, so a half-copied drawing never
        // reaches the renderer.
        if (reader.hasError())
            return std::nullopt;
        if (!reader.isStartElement()) {
            // Text, end tags and the like pass through unchanged. The document start and end are
            // left out, so the source's XML declaration does not appear in the output.
            if (!reader.isStartDocument() && !reader.isEndDocument())
                writer.writeCurrentToken(reader);
            continue;
        }
        // Elements are written by their prefixed name as plain text, so the writer does not know
        // the namespaces. The declarations must be written by hand below, or a prefix such as
        // "xlink" would be undefined.
        writer.writeStartElement(reader.qualifiedName().toString());
        for (const QXmlStreamNamespaceDeclaration& space : reader.namespaceDeclarations()) {
            const QString prefix = space.prefix().toString();
            writer.writeAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                space.namespaceUri().toString());
        }
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
            const QStringView value = attribute.value().trimmed();
            // name() leaves out the prefix, so this matches both "href" and "xlink:href". A
            // reference to "photo.png" is dropped, one to "#a" stays.
            const bool reference = attribute.name() == QLatin1String("href") || attribute.name() == QLatin1String("src");
            if (reference && !value.startsWith(QLatin1Char('#')) && !value.startsWith(QLatin1String("data:")))
                continue;
            writer.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
        }
    }
    return out;
}

} // namespace

namespace detail {

std::variant<QImage, QString> decodeImage(const QString& path, int pixels, const DecoderLimits& limits)
{
    QImageReader reader(path);
    return readWith(reader, pixels, limits);
}

std::variant<QImage, QString> decodeImageBytes(const QByteArray& bytes, int pixels, const DecoderLimits& limits)
{
    // QBuffer needs a non-const array that outlives it and the reader. The copy shares its data
    // with the original, so it costs little.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readWith(reader, pixels, limits);
}

std::variant<QImage, QString> decodeSvg(const QString& path, int pixels, const DecoderLimits&)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The drawing cannot be read.");
    if (file.size() > maxSvgBytes)
        return QStringLiteral("The drawing is too large.");
    // Asking for one byte more than the limit also catches a file that grew after the size check
    // or whose reported size was too low.
    QByteArray source = file.read(maxSvgBytes + 1);
    if (source.size() > maxSvgBytes)
        return QStringLiteral("The drawing is too large.");
    // The first two bytes of a gzip stream decide this, not the name, so a compressed drawing with
    // a plain extension is unpacked too.
    if (source.startsWith("\x1f\x8b")) {
        source = gunzipped(source);
        if (source.isEmpty())
            return QStringLiteral("The drawing cannot be read.");
    }
    // This has to come before the renderer is built, because the renderer parses the drawing in
    // its constructor.
    const std::optional<QByteArray> own = withoutExternalReferences(source);
    if (!own)
        return QStringLiteral("The drawing cannot be read.");
    QSvgRenderer renderer(*own);
    if (!renderer.isValid())
        return QStringLiteral("The drawing cannot be read.");
    // The drawing's own size is used only for its proportions. Without one the view box serves,
    // and without either the picture is a square.
    QSizeF natural = renderer.defaultSize();
    if (natural.isEmpty())
        natural = renderer.viewBoxF().size();
    // Unlike fitted(), this also enlarges, since vectors lose nothing by it: for 256, a 24 × 24
    // icon becomes 256 × 256 and a 200 × 100 drawing 256 × 128.
    QSize size = natural.isEmpty() ? QSize(pixels, pixels) : natural.scaled(pixels, pixels, Qt::KeepAspectRatio).toSize();
    size = size.expandedTo(QSize(1, 1));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the renderer paints only where the drawing has
    // something.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return image;
}

std::variant<QImage, QString> decodePdf(const QString& path, int pixels, const DecoderLimits& limits)
{
    // Set before loading, since opening a damaged document can already produce messages.
    poppler::set_debug_error_function(quietPoppler, nullptr);
    const QByteArray file = platform::Paths::encode(path);
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file.toStdString()));
    if (!document)
        return QStringLiteral("The document cannot be read.");
    if (document->is_locked())
        return QStringLiteral("The document is protected by a password.");
    if (document->pages() < 1)
        return QStringLiteral("The document has no pages.");
    // Declared after the document so that it is destroyed first.
    std::unique_ptr<poppler::page> page(document->create_page(0));
    if (!page)
        return QStringLiteral("The document's first page cannot be read.");
    const poppler::rectf rect = page->page_rect();
    const double side = std::max(rect.width(), rect.height());
    // Written as a negation so that a side that is not a number is refused as well.
    if (!(side > 0) || side > limits.maxPageSidePoints)
        return QStringLiteral("The document's first page has an unusable size.");
    // A point is 1/72 inch, so this gives the longer side the wanted pixels: a page 842 points
    // high at 256 pixels is drawn at about 21.9 dpi.
    const double dpi = 72.0 * pixels / side;
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_argb32);
    const poppler::image rendered = renderer.render_page(page.get(), dpi, dpi);
    if (!rendered.is_valid())
        return QStringLiteral("The document's first page cannot be drawn.");
    // The view only borrows the renderer's memory, so copy() is needed before the rendered image
    // goes away. scaledDown() then handles a side that rounding took past the limit.
    const QImage view(reinterpret_cast<const uchar*>(rendered.const_data()), rendered.width(), rendered.height(),
        rendered.bytes_per_row(), QImage::Format_ARGB32);
    return scaledDown(view.copy(), pixels);
}

// Takes the picture embedded in an audio file and decodes it like any other image. The container
// decides where to look. Types without a branch end with the same message as files without a
// picture.
std::variant<QImage, QString> decodeCoverArt(
    const QString& path, int pixels, const DecoderLimits& limits, const QString& typeName)
{
    const QByteArray file = platform::Paths::encode(path);
    QByteArray picture;
    const auto fromId3 = [&picture](TagLib::ID3v2::Tag* tag) {
        if (!tag)
            return;
        const TagLib::ID3v2::FrameList frames = tag->frameListMap()["APIC"];
        for (TagLib::ID3v2::Frame* frame : frames) {
            // A frame under this id need not have been parsed as a picture, so others are skipped.
            auto* art = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
            if (!art)
                continue;
            // The first picture is kept until a front cover replaces it: from back cover, front
            // cover, artist the front cover is taken. The bytes are copied because the tag dies
            // with the audio file object.
            if (picture.isEmpty() || art->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover)
                picture = QByteArray(art->picture().data(), int(art->picture().size()));
        }
    };
    // A caller that knows the type passes it, because a path made from a descriptor has no
    // extension to judge by.
    const QString type = typeName.isEmpty() ? QMimeDatabase().mimeTypeForFile(path).name() : typeName;
    if (type == QLatin1String("audio/mpeg")) {
        // The second argument turns off reading length and bit rate, which are not needed here.
        // The same holds for the formats below.
        TagLib::MPEG::File audio(file.constData(), false);
        if (audio.isValid() && audio.hasID3v2Tag())
            fromId3(audio.ID3v2Tag());
    } else if (type == QLatin1String("audio/x-wav") || type == QLatin1String("audio/vnd.wave")) {
        TagLib::RIFF::WAV::File audio(file.constData(), false);
        if (audio.isValid() && audio.hasID3v2Tag())
            fromId3(audio.ID3v2Tag());
    } else if (type == QLatin1String("audio/flac")) {
        TagLib::FLAC::File audio(file.constData(), false);
        if (audio.isValid())
            for (TagLib::FLAC::Picture* art : audio.pictureList())
                if (picture.isEmpty() || art->type() == TagLib::FLAC::Picture::FrontCover)
                    picture = QByteArray(art->data().data(), int(art->data().size()));
    } else if (type == QLatin1String("audio/mp4") || type == QLatin1String("audio/x-m4a")) {
        TagLib::MP4::File audio(file.constData(), false);
        if (audio.isValid() && audio.tag() && audio.tag()->contains("covr")) {
            // Covers in this format carry no role such as front or back, so the first one is
            // taken.
            const TagLib::MP4::CoverArtList covers = audio.tag()->item("covr").toCoverArtList();
            if (!covers.isEmpty())
                picture = QByteArray(covers.front().data().data(), int(covers.front().data().size()));
        }
    }
    if (picture.isEmpty())
        return QStringLiteral("The audio file has no cover art.");
    // Checked before the bytes reach an image decoder, which then applies its own limits on the
    // pixels.
    if (picture.size() > limits.maxEmbeddedBytes)
        return QStringLiteral("The cover art is too large.");
    return decodeImageBytes(picture, pixels, limits);
}

} // namespace detail

namespace {

std::variant<QImage, QString> decodeOfType(
    const QString& path, const QMimeType& type, int pixels, const DecoderLimits& limits)
{
    const QString name = type.name();
    // Must come before the "image/" test, because the names of these types start the same way and
    // a drawing would be read as a raster image. The compressed type is named separately as it
    // does not derive from the plain one.
    if (type.inherits(QStringLiteral("image/svg+xml")) || type.inherits(QStringLiteral("image/svg+xml-compressed")))
        return detail::decodeSvg(path, pixels, limits);
    if (name.startsWith(QLatin1String("image/")))
        return detail::decodeImage(path, pixels, limits);
    if (type.inherits(QStringLiteral("application/pdf")))
        return detail::decodePdf(path, pixels, limits);
    if (name.startsWith(QLatin1String("audio/")))
        return detail::decodeCoverArt(path, pixels, limits, name);
    if (name.startsWith(QLatin1String("video/")))
        return detail::decodeVideo(path, pixels, limits);
    return QStringLiteral("There is no picture for this kind of file.");
}

} // namespace

// Does the slow first-time work, such as loading plugins, ahead of the first real request. The
// results are thrown away, and a format that fails is simply passed over.
void prepareDecoders()
{
    // A reader with its format named creates that format's handler, which
    // loads the plugin and what it links.
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        // The buffer is empty, so the answer does not matter. The call is made for its side
        // effect.
        QImageReader(&empty, format).canRead();
    }
    // The whole way a photo takes, from an open file: its type, then a
    // scaled decode and a smooth scale.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    for (const char* format : { "JPEG", "PNG" }) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, format))
            continue;
        // A file in memory gives a real descriptor without touching the disk. The 64 × 48 picture
        // is larger than the 32 asked for, so the scaling code runs too.
        const platform::FileDescriptor file(::memfd_create("prepare", MFD_CLOEXEC));
        if (file && ::write(file.get(), bytes.constData(), size_t(bytes.size())) == bytes.size())
            decodeThumbnail(file.get(), "." + QByteArray(format).toLower(), 32);
    }
}

std::variant<QImage, QString> decodeThumbnail(const QString& path, int pixels, const DecoderLimits& limits)
{
    return decodeOfType(path, QMimeDatabase().mimeTypeForFile(path), pixels, limits);
}

std::variant<QImage, QString> decodeThumbnail(
    int descriptor, const QByteArray& nameSuffix, int pixels, const DecoderLimits& limits)
{
    // The position may be anywhere, for example at the end after writing, while the type is judged
    // from the first bytes. A descriptor that cannot seek, such as a pipe, is refused here.
    if (::lseek(descriptor, 0, SEEK_SET) != 0)
        return QStringLiteral("The file cannot be read.");
    QFile file;
    // The descriptor stays the caller's: close() below must leave it open, since the path built
    // from its number depends on it.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return QStringLiteral("The file cannot be read.");
    // A made-up name carries the extension, so ".jpeg" is looked up as "file.jpeg" together with
    // the content. The type must be settled here, as the path used for decoding has no extension.
    const QMimeType type
        = QMimeDatabase().mimeTypeForFileNameAndData(QStringLiteral("file") + QString::fromUtf8(nameSuffix), &file);
    file.close();
    // The decoders open the file again through its descriptor.
    return decodeOfType(QStringLiteral("/proc/self/fd/%1").arg(descriptor), type, pixels, limits);
}

} // namespace tarnwick::media
