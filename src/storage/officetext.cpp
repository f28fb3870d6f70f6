#include "storage/officetext.h"

#include "storage/rollingmatcher.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <archive.h>
#include <archive_entry.h>

#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::storage::OfficeText {

namespace {

constexpr qsizetype readBlock = 65536;
// Largest part, and largest text collected from one part.
constexpr qint64 partLimit = 0x4000000;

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

PartResult searchPart(archive* reader, const QString& needle)
{
    static constexpr std::string_view doctype = "<!DOCTYPE";
    OfficeTextParser parser(needle);
    QByteArray block(readBlock, Qt::Uninitialized);
    // The end of the previous block, so that a declaration split across two
    // blocks is seen before its second half reaches the parser.
    std::string window;
    qint64 total = 0;
    for (;;) {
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

} // namespace

std::optional<bool> contains(int descriptor, const QString& needle)
{
    const Utf8NamesLocale names;
    ArchiveReader reader(archive_read_new());
    if (!reader)
        return std::nullopt;
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_zip(reader.get());
    // The descriptor is the program's open file: read it from its start.
    if (::lseek(descriptor, 0, SEEK_SET) != 0
        || archive_read_open_fd(reader.get(), descriptor, size_t(readBlock)) != ARCHIVE_OK)
        return std::nullopt;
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
            continue;
        }
        // The header already tells when a part is past the limit.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > partLimit)
            return std::nullopt;
        switch (searchPart(reader.get(), needle)) {
        case PartResult::found:
            return true;
        case PartResult::refused:
            return std::nullopt;
        case PartResult::notFound:
            answer = false;
            break;
        }
    }
}

} // namespace tarnwick::storage::OfficeText
