#pragma once
// What a stranger's file holds, for content search (the text of a PDF or an
// office document) and the properties page (picture, audio and document
// facts), read only by our sandboxed helper (tools/thumbnailer): the program hands it the open file
// and gets plain values back. Where no sandbox can start, nothing is read.
//
// Program side: blocking, any thread; calls share one helper, one at a
// time, which ends after a minute without work.

#include "platform/cancel.h"
#include "platform/sandboxedhelper.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <variant>

namespace tarnwick::storage::ContentReading {

using MetadataValue = std::variant<QString, qint64, double, QDateTime, QStringList>;
// By the attribute names of the properties page (kMDItemTitle, ...).
using Metadata = std::map<QString, MetadataValue>;

// The text of each page of the PDF at path; nullopt when it cannot be read
// (damaged, locked, or no sandbox).
std::optional<QStringList> pdfPages(const QString& path);

// Whether the text of the Office Open XML or OpenDocument file at path
// contains needle (storage/officetext.h); nullopt when it cannot be searched
// (damaged, refused, or no sandbox).
std::optional<bool> officeContains(const QString& path, const QString& needle);

// The facts of the picture, audio file or PDF at path, read as the content
// type says.
Metadata metadata(const QString& path, const QString& contentType);

// Helper side: the answer to a request of the kinds above for the file
// open as descriptor; nullopt for a kind it does not know.
std::optional<platform::HelperMessage> answer(const platform::HelperMessage& request, int descriptor);

} // namespace tarnwick::storage::ContentReading
