#include "platform/pdfdocument.h"

#include "platform/paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include <mutex>

namespace tarnwick::platform {

namespace {

constexpr auto moduleName = "tarnwick-pdf.so";

TarnwickOpenPdf opener()
{
    static std::once_flag once;
    static TarnwickOpenPdf function = nullptr;
    std::call_once(once, [] {
        const QString path = PdfDocument::readerModule();
        if (path.isEmpty())
            return;
        // Never unloaded: documents may live until the program ends.
        auto* library = new QLibrary(path);
        function = reinterpret_cast<TarnwickOpenPdf>(library->resolve("tarnwick_open_pdf"));
    });
    return function;
}

} // namespace

QString PdfDocument::readerModule()
{
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(moduleName);
    candidates << QStringLiteral(TARNWICK_BUILT_BIN_DIR) + QLatin1Char('/') + QLatin1String(moduleName);
    for (const QString& candidate : std::as_const(candidates))
        if (QFileInfo(candidate).isFile())
            return candidate;
    return {};
}

std::unique_ptr<PdfDocument> PdfDocument::open(const QString& path)
{
    const TarnwickOpenPdf open = opener();
    if (!open)
        return nullptr;
    return std::unique_ptr<PdfDocument>(open(Paths::encode(path).constData()));
}

} // namespace tarnwick::platform
