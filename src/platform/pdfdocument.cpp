/*
 * Opens PDF documents through a reader function, either one named by usePdfReader() or the one
 * looked up in the shipped module.
 */
#include "platform/pdfdocument.h"

#include "platform/modules.h"
#include "platform/paths.h"

#include <atomic>

namespace tarnwick::platform {

namespace {
// Atomic because it may be set while other threads open documents.
std::atomic<TarnwickOpenPdf> linkedReader { nullptr };
} // namespace

void usePdfReader(TarnwickOpenPdf open)
{
    linkedReader = open;
}

std::unique_ptr<PdfDocument> PdfDocument::open(const QString& path)
{
    TarnwickOpenPdf open = linkedReader.load();
    if (!open)
        open = reinterpret_cast<TarnwickOpenPdf>(Modules::function(readerModule(), "tarnwick_open_pdf"));
    if (!open)
        return nullptr;
    // The caller owns the new document; a null from the reader stays null.
    return std::unique_ptr<PdfDocument>(open(Paths::encode(path).constData()));
}

} // namespace tarnwick::platform
