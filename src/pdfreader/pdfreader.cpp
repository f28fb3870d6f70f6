// The PDF reader module: PDF documents through poppler, behind the
// platform's document interface. Loaded by the program on first use.

#include "platform/pdfdocument.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <mutex>

namespace {

using tarnwick::platform::PdfDocument;

// Passes the length along, since the UTF-8 byte array has no terminating NUL. Trimming turns a
// value of blanks into an empty text.
QString text(const poppler::ustring& value)
{
    const poppler::byte_array utf8 = value.to_utf8();
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).trimmed();
}

class PopplerDocument final : public PdfDocument {
public:
    // Takes ownership of the document, which must not be null: the methods use it unchecked.
    explicit PopplerDocument(poppler::document* document)
        : m_document(document)
    {
    }
    bool isLocked() const override { return m_document->is_locked(); }
    int pageCount() const override { return m_document->pages(); }
    // The page created here is ours to delete. An index without a page gives empty text, as does a
    // page without text.
    QString pageText(int index) const override
    {
        const std::unique_ptr<poppler::page> page(m_document->create_page(index));
        if (!page)
            return {};
        const poppler::ustring value = page->text();
        // Both sides hold 16-bit UTF-16 units, so they are copied as they stand, without the
        // trimming that text() does.
        return QString(reinterpret_cast<const QChar*>(value.data()), qsizetype(value.size()));
    }
    Facts facts() const override
    {
        Facts facts;
        facts.title = text(m_document->get_title());
        facts.author = text(m_document->get_author());
        facts.creator = text(m_document->get_creator());
        facts.producer = text(m_document->get_producer());
        facts.subject = text(m_document->get_subject());
        facts.keywords = text(m_document->get_keywords());
        m_document->get_pdf_version(&facts.majorVersion, &facts.minorVersion);
        // Only a positive time counts; with 0 or -1 the date keeps its default.
        if (const time_t created = m_document->get_creation_date_t(); created > 0)
            facts.created = QDateTime::fromSecsSinceEpoch(created, Qt::UTC);
        return facts;
    }

private:
    std::unique_ptr<poppler::document> m_document;
};

} // namespace

// C linkage keeps the name unmangled, so that it can be looked up at run time. The caller owns the
// returned object; a file that can't be loaded gives null.
extern "C" __attribute__((visibility("default"))) PdfDocument* tarnwick_open_pdf(const char* path)
{
    // The library's own messages about damaged files are of no use here.
    static std::once_flag quiet;
    std::call_once(quiet, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
    poppler::document* document = poppler::document::load_from_file(path);
    return document ? new PopplerDocument(document) : nullptr;
}
