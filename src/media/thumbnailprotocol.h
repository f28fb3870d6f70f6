#pragma once
// The thumbnail messages between the program and its helper, carried by
// the sandboxed helper's framing (platform/sandboxedhelper.h); the file
// itself travels as the request's descriptor.
//
//   request 'T': u32 pixels, the name's suffix (".png"; the content type is
//                told from it and the bytes)
//   answer  'I': u32 width, u32 height, width*height*4 bytes (ARGB32 premultiplied)
//           'F': UTF-8 reason
//
// Numbers are little-endian. Any thread.

#include "platform/sandboxedhelper.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <variant>

namespace tarnwick::media::protocol {

// A picture side no request may exceed (the largest cache class).
inline constexpr int maxPixels = 1024;

struct Request {
    int pixels = 0;
    QByteArray nameSuffix;
};

platform::HelperMessage requestMessage(const Request& request);
// nullopt for another kind or a malformed request.
std::optional<Request> parseRequest(const platform::HelperMessage& message);

platform::HelperMessage answerMessage(const std::variant<QImage, QString>& answer);
// nullopt for a malformed answer.
std::optional<std::variant<QImage, QString>> parseAnswer(const platform::HelperMessage& message);

// The part of a file name the helper may know: its last suffix, dot
// included, at most 16 bytes (else empty).
QByteArray nameSuffix(const QByteArray& path);

} // namespace tarnwick::media::protocol
