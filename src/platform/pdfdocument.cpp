#include "platform/pdfdocument.h"

#include "platform/modules.h"
#include "platform/paths.h"

namespace tarnwick::platform {

std::unique_ptr<PdfDocument> PdfDocument::open(const QString& path)
{
    const auto open = reinterpret_cast<TarnwickOpenPdf>(Modules::function(readerModule(), "tarnwick_open_pdf"));
    if (!open)
        return nullptr;
    return std::unique_ptr<PdfDocument>(open(Paths::encode(path).constData()));
}

} // namespace tarnwick::platform
