#pragma once
// Makes the picture of one file: the image itself (raster formats through
// QImageReader, SVG through QtSvg, which is never let follow a reference to
// another file or a URL), the first page of a PDF, the cover art of
// an audio file, or a frame of a video. The content type is taken from the
// file's bytes and name.
//
// Runs untrusted decoders, so the program calls it only inside our helper
// process (tools/thumbnailer), which adds a memory and time limit. Every
// decoder is capped here as well: allocation and pixel limits for images,
// page size for PDF, picture size for cover art, frame size for video.
//
// Blocking; any thread. Needs a QGuiApplication for SVG text.

#include <QImage>
#include <QString>

#include <variant>

namespace tarnwick::media {

struct DecoderLimits {
    // The most memory one image decode may allocate.
    int allocationLimitMB = 256;
    // The most pixels a source image may declare.
    qint64 maxSourcePixels = 120LL * 1000 * 1000;
    // The largest PDF page side, in points (200 inches).
    double maxPageSidePoints = 14400.0;
    // Cover art and other embedded pictures larger than this are refused.
    qint64 maxEmbeddedBytes = 32LL * 1024 * 1024;
};

// The picture, scaled to fit in pixels × pixels (never enlarged), or the
// reason it cannot be made.
std::variant<QImage, QString> decodeThumbnail(const QString& path, int pixels, const DecoderLimits& limits = {});
// The same for an open file, whose content type is told from its bytes and
// its name's suffix (".png"); the descriptor stays open.
std::variant<QImage, QString> decodeThumbnail(
    int descriptor, const QByteArray& nameSuffix, int pixels, const DecoderLimits& limits = {});

// Loads what decoding needs once per process, from pictures made here: each
// image format's plugin and library, the content type database, and the
// decoders' own tables. A helper that forks a child per input calls it
// before any input arrives, so that its children start with all of it.
void prepareDecoders();

namespace detail {
std::variant<QImage, QString> decodeImage(const QString& path, int pixels, const DecoderLimits& limits);
std::variant<QImage, QString> decodeImageBytes(const QByteArray& bytes, int pixels, const DecoderLimits& limits);
std::variant<QImage, QString> decodeSvg(const QString& path, int pixels, const DecoderLimits& limits);
std::variant<QImage, QString> decodePdf(const QString& path, int pixels, const DecoderLimits& limits);
// typeName: the file's content type when known, else told from the path.
std::variant<QImage, QString> decodeCoverArt(
    const QString& path, int pixels, const DecoderLimits& limits, const QString& typeName = {});
std::variant<QImage, QString> decodeVideo(const QString& path, int pixels, const DecoderLimits& limits);
} // namespace detail

} // namespace tarnwick::media
