#pragma once
// Whether the text content of one local file contains a search text, for the
// content filter of the folder search.
//
// The path is chosen by the lower-case extension: "pdf" (page text) and
// "docx", "xlsx", "pptx", "odt", "ods", "odp" (the text parts of the zip, see
// storage/officetext.h) are read by our sandboxed helper, and not at all
// where no sandbox can start (storage/contentreading.h); everything else is read as plain text (UTF-8 in 64 KiB chunks with a short
// carry so that a match across a chunk border is found, or UTF-16 when the
// file starts with a byte-order mark). Matching is the localized standard
// containment (case-, accent-insensitive); an empty search text is contained
// in nothing.
//
// The answer is true, false (the whole content was searched) or no answer
// (nullopt: this content cannot be searched). No answer comes for an encrypted
// or unreadable PDF, a container without text parts, a malformed part, a part
// with a document type declaration (never parsed), a part or its text above
// 64 MiB, a PDF or container without a sandbox, a UTF-16 file above 64 MiB or not decodable, a text file ending
// inside a character, and binary files (there is no system text index to ask
// on Linux).
//
// Memory stays bounded: plain text and container parts are streamed; only a
// UTF-16 file is read whole, up to 64 MiB.
//
// Blocking, on the caller's thread; safe from any thread (PDF and container
// searches wait their turn for the one helper).

#include "platform/cancel.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwick::storage::DocumentTextService {

// Throws SystemError when the file cannot be opened, read or examined on the
// plain-text and UTF-16 paths, and Cancelled when the token is cancelled
// (checked before each PDF page and text chunk, and around the helper's
// search of a container).
std::optional<bool> contains(const QString& text, const QUrl& file, const platform::CancelToken& cancel = {});

} // namespace tarnwick::storage::DocumentTextService
