#pragma once
// A PDF file's pages and facts, read by our PDF reader module. The module
// (and the PDF library under it) is loaded on the first document opened, so
// that a program start never pays for loading them.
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
