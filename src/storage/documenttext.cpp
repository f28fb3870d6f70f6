#include "storage/documenttext.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "platform/textmatching.h"
#include "shared/listeditem.h"
#include "storage/contentreading.h"
#include "storage/rollingmatcher.h"

#include <QByteArray>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarnwick::storage::DocumentTextService {

namespace {

using platform::CancelToken;

constexpr qsizetype readBlock = 65536;
// Largest UTF-16 file read whole.
constexpr qint64 partLimit = 0x4000000;

bool matches(const QString& text, const QString& needle)
{
    return platform::TextMatching::localizedStandardContains(text, needle);
}

bool isSpecial(const platform::FileStatus& status)
{
    return !status.isRegular() && !status.isDirectory();
}

// --- plain text -----------------------------------------------------------

// Length of the longest prefix that is whole, valid UTF-8 (no overlong forms,
// surrogates or values above U+10FFFF).
qsizetype validUtf8Prefix(const unsigned char* data, qsizetype size)
{
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        if (i + length > size)
            return i;
        if (data[i + 1] < low || data[i + 1] > high)
            return i;
        for (int k = 2; k < length; ++k)
            if ((data[i + k] & 0xC0) != 0x80)
                return i;
        i += length;
    }
    return i;
}

qsizetype readSome(int fd, char* buffer, qsizetype capacity, const QString& path)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size_t(capacity));
        if (got >= 0)
            return qsizetype(got);
        if (errno != EINTR)
            platform::SystemError::throwErrno(path);
    }
}

std::optional<QString> decodeUtf16(const QByteArray& bytes, bool littleEndian)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    QString text(bytes.size() / 2 - 1, Qt::Uninitialized);
    QChar* out = text.data();
    bool expectLow = false;
    for (qsizetype i = 2; i < bytes.size(); i += 2) {
        const char16_t unit
            = littleEndian ? char16_t(data[i] | (data[i + 1] << 8)) : char16_t((data[i] << 8) | data[i + 1]);
        const QChar c(unit);
        if (expectLow != c.isLowSurrogate())
            return std::nullopt;
        expectLow = c.isHighSurrogate();
        *out++ = c;
    }
    if (expectLow)
        return std::nullopt;
    return text;
}

// A file that starts with a byte-order mark is read whole, up to the limit.
std::optional<bool> searchUtf16(const QString& needle, int fd, const QString& path, bool littleEndian)
{
    const platform::FileStatus status = platform::fileStatus(fd, path);
    if (status.size > partLimit)
        return std::nullopt;
    if (::lseek(fd, 0, SEEK_SET) < 0)
        platform::SystemError::throwErrno(path);
    // The file may grow while it is read: read up to one byte past the limit
    // and refuse it then, rather than reading without bound.
    QByteArray bytes(qsizetype(status.size) + 1, Qt::Uninitialized);
    qsizetype total = 0;
    for (;;) {
        const qsizetype got = readSome(fd, bytes.data() + total, bytes.size() - total, path);
        if (got == 0)
            break;
        total += got;
        if (total == bytes.size()) {
            if (total > partLimit)
                return std::nullopt;
            bytes.resize(std::min<qsizetype>(partLimit + 1, bytes.size() * 2));
        }
    }
    bytes.truncate(total);
    const auto text = decodeUtf16(bytes, littleEndian);
    if (!text)
        return std::nullopt;
    return matches(*text, needle);
}

std::optional<bool> searchPlainText(const QString& needle, const QString& path, const CancelToken& cancel)
{
    // Opened without waiting, so that a fifo with no writer can't block the
    // search for good; only regular files are read.
    platform::FileDescriptor fd(::open(platform::Paths::encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        platform::SystemError::throwErrno(path);
    if (isSpecial(platform::fileStatus(fd.get(), path)))
        return std::nullopt;
    if (::fcntl(fd.get(), F_SETFL, O_RDONLY) != 0)
        platform::SystemError::throwErrno(path);
    RollingMatcher matcher(needle);
    QByteArray chunk(readBlock, Qt::Uninitialized);
    QByteArray buffer;
    bool first = true;
    for (qsizetype got = readSome(fd.get(), chunk.data(), readBlock, path); got > 0;
         got = readSome(fd.get(), chunk.data(), readBlock, path)) {
        cancel.check();
        buffer.append(chunk.constData(), got);
        if (first) {
            first = false;
            if (buffer.startsWith("\xFF\xFE") || buffer.startsWith("\xFE\xFF"))
                return searchUtf16(needle, fd.get(), path, buffer.startsWith("\xFF\xFE"));
        }
        // Binary content: there is no system text index to ask on Linux.
        if (buffer.contains('\0'))
            return std::nullopt;
        const qsizetype valid
            = validUtf8Prefix(reinterpret_cast<const unsigned char*>(buffer.constData()), buffer.size());
        if (valid < buffer.size() - 3)
            return std::nullopt;
        if (matcher.feed(QString::fromUtf8(buffer.constData(), valid)))
            return true;
        buffer.remove(0, valid);
    }
    // Bytes left over mean the file ends inside a character.
    if (!buffer.isEmpty())
        return std::nullopt;
    return false;
}

// --- PDF --------------------------------------------------------------------

// The text comes from our sandboxed helper: a PDF is a stranger's program.
std::optional<bool> searchPdf(const QString& needle, const QString& path, const CancelToken& cancel)
{
    const std::optional<QStringList> pages = ContentReading::pdfPages(path);
    if (!pages)
        return std::nullopt;
    for (const QString& text : *pages) {
        cancel.check();
        if (!text.isEmpty() && matches(text, needle))
            return true;
    }
    return false;
}

// --- Office Open XML and OpenDocument ---------------------------------------

// A zip of XML parts is a stranger's program too: our sandboxed helper
// unpacks it and searches the text.
std::optional<bool> searchContainer(const QString& needle, const QString& path, const CancelToken& cancel)
{
    cancel.check();
    const std::optional<bool> answer = ContentReading::officeContains(path, needle);
    cancel.check();
    return answer;
}

} // namespace

std::optional<bool> contains(const QString& text, const QUrl& file, const CancelToken& cancel)
{
    const QString path = platform::Paths::localPath(file);
    // A NUL would end the path early and name another file.
    if (path.contains(QChar(0)))
        throw platform::SystemError(ENOENT, path);
    const QString extension = shared::pathExtension(platform::Paths::lastComponent(path)).toLower();
    // A fifo, socket or device has no document content, and opening a fifo
    // by name would wait for a writer.
    const auto status = platform::tryFileStatus(path, platform::FollowLinks::yes);
    if (status && isSpecial(*status))
        return std::nullopt;
    if (extension == u"pdf")
        return searchPdf(text, path, cancel);
    static const QStringList containers = {QStringLiteral("docx"), QStringLiteral("xlsx"), QStringLiteral("pptx"),
        QStringLiteral("odt"), QStringLiteral("ods"), QStringLiteral("odp")};
    if (containers.contains(extension))
        return searchContainer(text, path, cancel);
    return searchPlainText(text, path, cancel);
}

} // namespace tarnwick::storage::DocumentTextService
