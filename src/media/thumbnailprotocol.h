#pragma once
// The messages between the program and its thumbnail helper, over one
// stream socket: a request names a file and the pixels wanted; the answer is
// the picture's raw pixels or the reason there is none.
//
//   ready:   "R" (once, when the helper can take requests)
//   request: "T", u32 pixels, u32 length, path bytes
//   answer:  "I", u32 width, u32 height, width*height*4 bytes (ARGB32 premultiplied)
//            "F", u32 length, UTF-8 reason
//
// Numbers are little-endian. Blocking reads and writes on a descriptor;
// reads end at the deadline when one is given. Any thread.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <chrono>
#include <optional>
#include <variant>

namespace tarnwick::media::protocol {

// A picture side no request may exceed (the largest cache class).
inline constexpr int maxPixels = 1024;

struct Request {
    QByteArray path;
    int pixels = 0;
};

using Clock = std::chrono::steady_clock;

// False when the peer is gone (never raises SIGPIPE).
bool writeReady(int fd);
// True once the helper said it is ready, false at the deadline or its end.
bool readReady(int fd, Clock::time_point deadline);
bool writeRequest(int fd, const Request& request);
bool writeAnswer(int fd, const std::variant<QImage, QString>& answer);

// nullopt at the end of the stream, on a malformed request or at the
// deadline (then timedOut is set).
std::optional<Request> readRequest(int fd);
std::optional<std::variant<QImage, QString>> readAnswer(
    int fd, std::optional<Clock::time_point> deadline, bool* timedOut);

} // namespace tarnwick::media::protocol
