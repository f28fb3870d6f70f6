#pragma once
// A PDF file's pages and facts, read by our PDF reader module. The module
// (and the PDF library under it) is loaded on the first document opened, so
// that a program start never pays for loading them; a program that links the
// reader in (our sandboxed helper, which sees no module) names it instead.
// A PDF is a stranger's file: the program itself asks the helper
// (storage/contentreading.h) rather than opening one here.
//
// Thread-safe: documents may be opened and read on any thread, one document
// on one thread at a time.

#include <QDateTime>
#include <QString>

#include <memory>

namespace tarnwick::platform {

class PdfDocument {
public:
    struct Facts {
        QString title;
        QString author;
        QString creator;
        QString producer;
        QString subject;
        QString keywords;
        int majorVersion = 0;
        int minorVersion = 0;
        QDateTime created; // invalid when the file names none
    };

    virtual ~PdfDocument() = default;
    virtual bool isLocked() const = 0;
    virtual int pageCount() const = 0;
    // The text of page index (0-based); empty for a page without text.
    virtual QString pageText(int index) const = 0;
    virtual Facts facts() const = 0;

    // Null when the file is no readable PDF, or the reader module cannot
    // be loaded.
    static std::unique_ptr<PdfDocument> open(const QString& path);
    // The module's file name, as shipped beside the program.
    static QString readerModule() { return QStringLiteral("tarnwick-pdf.so"); }
};

} // namespace tarnwick::platform

// What the module exports: a new document for the path's bytes, or null.
extern "C" {
using TarnwickOpenPdf = tarnwick::platform::PdfDocument* (*)(const char* path);
}

namespace tarnwick::platform {
// Opens documents with `open` from now on instead of loading the module.
void usePdfReader(TarnwickOpenPdf open);
} // namespace tarnwick::platform
