#pragma once
// Whether the text parts of an Office Open XML or OpenDocument file (a zip
// of XML parts) contain a search text. Runs only in our sandboxed helper
// (tools/thumbnailer), on the descriptor the program handed it: the program
// asks through storage/contentreading.h.
//
// Text parts are the document, headers and footers, shared strings and
// sheets, slides and notes, and an OpenDocument's content.xml. Paragraph, row
// and shared-string ends part the text with a line feed; CDATA is not read.
//
// No answer (nullopt) for a file that is no zip, has no text part, a
// malformed or unfinished part, a part with a document type declaration
// (never parsed), or a part or its text above 64 MiB: a refusal in any part
// wins over a match in another. Memory stays bounded: parts are streamed.

#include <QString>

#include <optional>

namespace tarnwick::storage::OfficeText {

std::optional<bool> contains(int descriptor, const QString& needle);

} // namespace tarnwick::storage::OfficeText
