#include "storage/documenttext.h"

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/filestatus.h"
#include "platform/paths.h"
#include "storage/contentreading.h"
#include "platform/textmatching.h"
#include "shared/listeditem.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace tarnwick::storage::DocumentTextService {

namespace {

using platform::CancelToken;

constexpr qsizetype readBlock = 65536;
// Largest container part, largest text collected from one part, largest
// UTF-16 file read whole.
constexpr qint64 partLimit = 0x4000000;

bool matches(const QString& text, const QString& needle)
{
    return platform::TextMatching::localizedStandardContains(text, needle);
}

// Tests text that arrives in pieces: each piece is joined to the tail of the
// previous ones, so a match across a piece border is found while only a short
// tail is kept.
class RollingMatcher {
public:
    explicit RollingMatcher(const QString& needle)
        : m_needle(needle)
        , m_window(std::max<qsizetype>(256, 4 * needle.size()))
    {
    }

    bool feed(QStringView piece)
    {
        QString joined;
        joined.reserve(m_carry.size() + piece.size());
        joined.append(m_carry).append(piece);
        if (matches(joined, m_needle))
            return true;
        qsizetype start = std::max<qsizetype>(0, joined.size() - m_window);
        if (start > 0 && joined.at(start).isLowSurrogate())
            --start;
        m_carry = joined.mid(start);
        return false;
    }

private:
    const QString& m_needle;
    qsizetype m_window;
    QString m_carry;
};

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

// Collects the character data of one XML part, fed in blocks, and tests it as
// it goes. Paragraph, row and shared-string ends add a line feed so that text
// of neighbours does not run together; CDATA is not collected.
class OfficeTextParser {
public:
    explicit OfficeTextParser(const QString& needle)
        : m_matcher(needle)
    {
        // Parts use prefixes whose declarations we need not check.
        m_reader.setNamespaceProcessing(false);
    }

    // False when the part is malformed, declares a document type or its text
    // passes the limit.
    bool feed(const char* data, qsizetype size)
    {
        m_reader.addData(QByteArray(data, size));
        return drain();
    }

    // Call after the last block: false unless the document was complete (a
    // part without a root element, even an empty one, is malformed).
    bool finish()
    {
        if (m_reader.hasError() || !m_ended)
            return false;
        flush();
        return true;
    }

    bool found() const { return m_found; }

private:
    bool drain()
    {
        while (!m_reader.atEnd()) {
            switch (m_reader.readNext()) {
            case QXmlStreamReader::Characters:
                if (!m_reader.isCDATA() && !append(m_reader.text()))
                    return false;
                break;
            case QXmlStreamReader::EndElement:
                if (endsBlock(m_reader.qualifiedName()) && !append(u"\n"))
                    return false;
                break;
            case QXmlStreamReader::DTD:
                return false;
            case QXmlStreamReader::EndDocument:
                m_ended = true;
                break;
            case QXmlStreamReader::Invalid:
                // Out of data for now: the next block continues the parse.
                return m_reader.error() == QXmlStreamReader::PrematureEndOfDocumentError;
            default:
                break;
            }
        }
        return true;
    }

    static bool endsBlock(QStringView name)
    {
        return name == u"w:p" || name == u"a:p" || name == u"row" || name == u"text:p" || name == u"si";
    }

    static qint64 utf8Length(QStringView text)
    {
        qint64 length = 0;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            length += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
        }
        return length;
    }

    bool append(QStringView text)
    {
        m_utf8Length += utf8Length(text);
        if (m_utf8Length > partLimit)
            return false;
        if (!m_found) {
            m_pending.append(text);
            if (m_pending.size() >= readBlock)
                flush();
        }
        return true;
    }

    void flush()
    {
        if (!m_found && !m_pending.isEmpty())
            m_found = m_matcher.feed(m_pending);
        m_pending.clear();
    }

    QXmlStreamReader m_reader;
    RollingMatcher m_matcher;
    QString m_pending;
    qint64 m_utf8Length = 0;
    bool m_found = false;
    bool m_ended = false;
};

struct ArchiveReadFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;

// Entry names in the zip are read as UTF-8 whatever the process locale says,
// for the lifetime of this object on this thread.
class Utf8NamesLocale {
public:
    Utf8NamesLocale()
        : m_locale(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr)))
    {
        if (m_locale)
            m_previous = uselocale(m_locale);
    }
    ~Utf8NamesLocale()
    {
        if (m_locale) {
            uselocale(m_previous);
            freelocale(m_locale);
        }
    }
    Utf8NamesLocale(const Utf8NamesLocale&) = delete;
    Utf8NamesLocale& operator=(const Utf8NamesLocale&) = delete;

private:
    locale_t m_locale;
    locale_t m_previous = locale_t(nullptr);
};

bool isTextPart(std::string_view name)
{
    if (!name.ends_with(".xml"))
        return false;
    if (name == "content.xml" || name == "word/document.xml" || name == "xl/sharedStrings.xml")
        return true;
    static constexpr std::array<std::string_view, 5> prefixes
        = {"word/header", "word/footer", "xl/worksheets/sheet", "ppt/slides/slide", "ppt/notesSlides/notesSlide"};
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return name.starts_with(p); });
}

enum class PartResult {
    found,
    notFound,
    refused
};

PartResult searchPart(archive* reader, const QString& needle, const CancelToken& cancel)
{
    static constexpr std::string_view doctype = "<!DOCTYPE";
    OfficeTextParser parser(needle);
    QByteArray block(readBlock, Qt::Uninitialized);
    // The end of the previous block, so that a declaration split across two
    // blocks is seen before its second half reaches the parser.
    std::string window;
    qint64 total = 0;
    for (;;) {
        cancel.check();
        const la_ssize_t got = archive_read_data(reader, block.data(), size_t(block.size()));
        if (got < 0)
            return PartResult::refused;
        if (got == 0)
            break;
        total += got;
        if (total > partLimit)
            return PartResult::refused;
        window.append(block.constData(), size_t(got));
        if (window.find(doctype) != std::string::npos)
            return PartResult::refused;
        window.erase(0, window.size() - std::min(window.size(), doctype.size() - 1));
        if (!parser.feed(block.constData(), got))
            return PartResult::refused;
    }
    if (!parser.finish())
        return PartResult::refused;
    return parser.found() ? PartResult::found : PartResult::notFound;
}

std::optional<bool> searchContainer(const QString& needle, const QString& path, const CancelToken& cancel)
{
    const Utf8NamesLocale names;
    ArchiveReader reader(archive_read_new());
    if (!reader)
        return std::nullopt;
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), platform::Paths::encode(path).constData(), size_t(readBlock)) != ARCHIVE_OK)
        return std::nullopt;
    cancel.check();
    std::optional<bool> answer;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return answer;
        if (status != ARCHIVE_OK)
            return std::nullopt;
        const char* name = archive_entry_pathname(entry);
        if (!name)
            return std::nullopt;
        if (!isTextPart(name)) {
            archive_read_data_skip(reader.get());
            cancel.check();
            continue;
        }
        // The header already tells when a part is past the limit.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > partLimit)
            return std::nullopt;
        switch (searchPart(reader.get(), needle, cancel)) {
        case PartResult::found:
            return true;
        case PartResult::refused:
            return std::nullopt;
        case PartResult::notFound:
            cancel.check();
            answer = false;
            break;
        }
    }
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
