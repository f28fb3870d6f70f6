#pragma once
// What the program and the media decoder (tools/mediadecoder) say to each
// other over the decoder's socket, in platform::HelperWire messages.
//
// The program sends one 'P' (play) with the file as a descriptor and
// startMs, maxWidth, maxHeight; the decoder answers with one 'H' (header:
// durationMs, hasAudio, hasVideo, width, height), then 'A' (audio: ptsMs and
// PCM in audioFormat) and 'V' (a picture: ptsMs, width, height, RGB32 rows
// without padding) in the order they play, and 'E' at the end; 'F' with a
// reason (UTF-8) instead when the file cannot be played. Seeking is a new
// decoder started at the new position; stopping is closing the socket.
// Writes block while the program does not read: that bounds what is decoded
// ahead. Numbers are little-endian.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace tarnwick::media::mediaprotocol {

// The one PCM format the decoder delivers: 48 kHz, two channels, s16.
inline constexpr int sampleRate = 48000;
inline constexpr int channels = 2;
inline constexpr int bytesPerFrame = channels * 2;

// The largest picture the decoder sends, whatever the view asks for.
inline constexpr int maxWidth = 1600;
inline constexpr int maxHeight = 1200;

inline void put(QByteArray& bytes, qint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char(quint64(value) >> (8 * i)));
}

inline qint64 take(const QByteArray& bytes, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value |= quint64(quint8(bytes[at + i])) << (8 * i);
    // Sign-extend the narrow fields.
    if (size < 8 && (value >> (8 * size - 1)) & 1)
        value |= ~quint64(0) << (8 * size);
    return qint64(value);
}

struct PlayRequest {
    qint64 startMs = 0;
    int maxWidth = 0;
    int maxHeight = 0;
};

inline QByteArray encode(const PlayRequest& request)
{
    QByteArray bytes;
    put(bytes, request.startMs, 8);
    put(bytes, request.maxWidth, 4);
    put(bytes, request.maxHeight, 4);
    return bytes;
}

inline std::optional<PlayRequest> decodePlayRequest(const QByteArray& bytes)
{
    if (bytes.size() != 16)
        return std::nullopt;
    return PlayRequest { take(bytes, 0, 8), int(take(bytes, 8, 4)), int(take(bytes, 12, 4)) };
}

struct Header {
    qint64 durationMs = 0;
    bool hasAudio = false;
    bool hasVideo = false;
    int width = 0;
    int height = 0;
};

inline QByteArray encode(const Header& header)
{
    QByteArray bytes;
    put(bytes, header.durationMs, 8);
    put(bytes, header.hasAudio, 1);
    put(bytes, header.hasVideo, 1);
    put(bytes, header.width, 4);
    put(bytes, header.height, 4);
    return bytes;
}

inline std::optional<Header> decodeHeader(const QByteArray& bytes)
{
    if (bytes.size() != 18)
        return std::nullopt;
    Header header { take(bytes, 0, 8), take(bytes, 8, 1) != 0, take(bytes, 9, 1) != 0, int(take(bytes, 10, 4)),
        int(take(bytes, 14, 4)) };
    if (header.width < 0 || header.height < 0 || header.width > maxWidth || header.height > maxHeight)
        return std::nullopt;
    return header;
}

// The sizes in front of the samples and of the pixels.
inline constexpr qsizetype audioPrefix = 8;
inline constexpr qsizetype picturePrefix = 16;

} // namespace tarnwick::media::mediaprotocol
