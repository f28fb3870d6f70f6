#include "media/thumbnailprotocol.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::media::protocol {

namespace {

// Paths longer than this are not paths.
constexpr quint32 maxPathBytes = 64 * 1024;
constexpr quint32 maxReasonBytes = 4096;

bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool readAll(int fd, char* data, size_t size, std::optional<Clock::time_point> deadline, bool* timedOut)
{
    while (size > 0) {
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                if (timedOut)
                    *timedOut = true;
                return false;
            }
            pollfd waiting { fd, POLLIN, 0 };
            const int ready = ::poll(&waiting, 1, int(std::min<long long>(left, 60000)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;
        }
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

void appendNumber(QByteArray& out, quint32 value)
{
    out.append(char(value)).append(char(value >> 8)).append(char(value >> 16)).append(char(value >> 24));
}

bool readNumber(int fd, quint32& value, std::optional<Clock::time_point> deadline = {}, bool* timedOut = nullptr)
{
    unsigned char bytes[4];
    if (!readAll(fd, reinterpret_cast<char*>(bytes), 4, deadline, timedOut))
        return false;
    value = quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
    return true;
}

} // namespace

bool writeReady(int fd)
{
    return sendAll(fd, "R", 1);
}

bool readReady(int fd, Clock::time_point deadline)
{
    char kind = 0;
    return readAll(fd, &kind, 1, deadline, nullptr) && kind == 'R';
}

bool writeRequest(int fd, const Request& request)
{
    QByteArray message = "T";
    appendNumber(message, quint32(request.pixels));
    appendNumber(message, quint32(request.path.size()));
    message += request.path;
    return sendAll(fd, message.constData(), size_t(message.size()));
}

bool writeAnswer(int fd, const std::variant<QImage, QString>& answer)
{
    QByteArray header;
    if (const QImage* picture = std::get_if<QImage>(&answer)) {
        const QImage image = picture->convertToFormat(QImage::Format_ARGB32_Premultiplied);
        header = "I";
        appendNumber(header, quint32(image.width()));
        appendNumber(header, quint32(image.height()));
        if (!sendAll(fd, header.constData(), size_t(header.size())))
            return false;
        for (int y = 0; y < image.height(); ++y)
            if (!sendAll(fd, reinterpret_cast<const char*>(image.constScanLine(y)), size_t(image.width()) * 4))
                return false;
        return true;
    }
    const QByteArray reason = std::get<QString>(answer).toUtf8().left(maxReasonBytes);
    header = "F";
    appendNumber(header, quint32(reason.size()));
    header += reason;
    return sendAll(fd, header.constData(), size_t(header.size()));
}

std::optional<Request> readRequest(int fd)
{
    char kind = 0;
    quint32 pixels = 0;
    quint32 length = 0;
    if (!readAll(fd, &kind, 1, {}, nullptr) || kind != 'T' || !readNumber(fd, pixels) || !readNumber(fd, length)
        || length > maxPathBytes || pixels == 0 || pixels > quint32(maxPixels))
        return std::nullopt;
    Request request;
    request.pixels = int(pixels);
    request.path.resize(qsizetype(length));
    if (!readAll(fd, request.path.data(), length, {}, nullptr))
        return std::nullopt;
    return request;
}

std::optional<std::variant<QImage, QString>> readAnswer(
    int fd, std::optional<Clock::time_point> deadline, bool* timedOut)
{
    char kind = 0;
    if (!readAll(fd, &kind, 1, deadline, timedOut))
        return std::nullopt;
    if (kind == 'F') {
        quint32 length = 0;
        if (!readNumber(fd, length, deadline, timedOut) || length > maxReasonBytes)
            return std::nullopt;
        QByteArray reason(qsizetype(length), Qt::Uninitialized);
        if (!readAll(fd, reason.data(), length, deadline, timedOut))
            return std::nullopt;
        return std::variant<QImage, QString>(QString::fromUtf8(reason));
    }
    quint32 width = 0;
    quint32 height = 0;
    if (kind != 'I' || !readNumber(fd, width, deadline, timedOut) || !readNumber(fd, height, deadline, timedOut)
        || width == 0 || height == 0 || width > quint32(maxPixels) || height > quint32(maxPixels))
        return std::nullopt;
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    for (int y = 0; y < image.height(); ++y)
        if (!readAll(fd, reinterpret_cast<char*>(image.scanLine(y)), size_t(width) * 4, deadline, timedOut))
            return std::nullopt;
    return std::variant<QImage, QString>(image);
}

} // namespace tarnwick::media::protocol
