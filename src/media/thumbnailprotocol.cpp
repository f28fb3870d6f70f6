/*
 * Turns thumbnail requests and answers into helper messages and back, with no shared state. A
 * request carries a pixel size and a name suffix, and an answer carries raw pixels or a failure
 * text. The parsers check kind, length and ranges before building anything, and an answer they
 * reject makes the caller stop its helper.
 */
#include "media/thumbnailprotocol.h"

#include <cstring>

namespace tarnwick::media::protocol {

namespace {

constexpr qsizetype maxReasonBytes = 4096;
constexpr qsizetype maxSuffixBytes = 16;

// Lowest byte first whatever the host's order: 256 becomes 0, 1, 0, 0.
void appendNumber(QByteArray& out, quint32 value)
{
    out.append(char(value)).append(char(value >> 8)).append(char(value >> 16)).append(char(value >> 24));
}

quint32 numberAt(const QByteArray& bytes, qsizetype at)
{
    // Without the unsigned cast, a byte of 0x80 or more could sign-extend and overwrite the higher
    // bytes. The caller checks the length first.
    const auto byte = [&](qsizetype i) { return quint32(static_cast<unsigned char>(bytes[at + i])); };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

} // namespace

platform::HelperMessage requestMessage(const Request& request)
{
    platform::HelperMessage message { 'T', {} };
    appendNumber(message.bytes, quint32(request.pixels));
    message.bytes += request.nameSuffix.left(maxSuffixBytes);
    return message;
}

std::optional<Request> parseRequest(const platform::HelperMessage& message)
{
    if (message.kind != 'T' || message.bytes.size() < 4 || message.bytes.size() > 4 + maxSuffixBytes)
        return std::nullopt;
    const quint32 pixels = numberAt(message.bytes, 0);
    // Checked while unsigned, so a negative size, which arrives as a huge number, is refused too.
    if (pixels == 0 || pixels > quint32(maxPixels))
        return std::nullopt;
    return Request { int(pixels), message.bytes.mid(4) };
}

platform::HelperMessage answerMessage(const std::variant<QImage, QString>& answer)
{
    if (const QImage* picture = std::get_if<QImage>(&answer)) {
        const QImage image = picture->convertToFormat(QImage::Format_ARGB32_Premultiplied);
        platform::HelperMessage message { 'I', {} };
        message.bytes.reserve(8 + qsizetype(image.width()) * image.height() * 4);
        appendNumber(message.bytes, quint32(image.width()));
        appendNumber(message.bytes, quint32(image.height()));
        // Copied row by row, so padding at the end of a scan line never enters the message.
        for (int y = 0; y < image.height(); ++y)
            message.bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(image.width()) * 4);
        return message;
    }
    // The cut counts bytes and may split a character, which fromUtf8 tolerates.
    return { 'F', std::get<QString>(answer).toUtf8().left(maxReasonBytes) };
}

std::optional<std::variant<QImage, QString>> parseAnswer(const platform::HelperMessage& message)
{
    if (message.kind == 'F')
        return std::variant<QImage, QString>(QString::fromUtf8(message.bytes));
    if (message.kind != 'I' || message.bytes.size() < 8)
        return std::nullopt;
    const quint32 width = numberAt(message.bytes, 0);
    const quint32 height = numberAt(message.bytes, 4);
    // The length must match exactly: 2 × 1 pixels need 8 + 8 = 16 bytes. This keeps the row copies
    // below inside the message.
    if (width == 0 || height == 0 || width > quint32(maxPixels) || height > quint32(maxPixels)
        || message.bytes.size() != 8 + qsizetype(width) * height * 4)
        return std::nullopt;
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), message.bytes.constData() + 8 + qsizetype(y) * width * 4, size_t(width) * 4);
    return std::variant<QImage, QString>(image);
}

QByteArray nameSuffix(const QByteArray& path)
{
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const qsizetype dot = name.lastIndexOf('.');
    // Covers no dot (-1) and a leading one (".profile", 0); "a.tar.gz" gives ".gz".
    if (dot <= 0 || name.size() - dot > maxSuffixBytes)
        return {};
    return name.mid(dot);
}

} // namespace tarnwick::media::protocol
