#pragma once
// The fields of pictures, read and written with exiv2 over bytes in memory
// (JPEG, PNG, TIFF; HEIF in heiffields.h). Runs only in
// the sandboxed metadata helper. Failures are thrown as CommandFailure.

#include "media/mediafields.h"
#include "media/metadataprotocol.h"

#include <QByteArray>

#include <exiv2/exiv2.hpp>

#include <optional>

namespace tarnwick::mediametadata {

media::MediaFields readImage(const QByteArray& bytes, const QByteArray& kind);

// The new file: `bytes` with the fields written (metadata only) and/or the
// picture turned once and encoded again with its orientation reset.
QByteArray writeImage(const QByteArray& bytes, const QByteArray& kind, media::metadataprotocol::Turn turn,
    const std::optional<media::MediaFields>& fields);

// The refusal of a file that is not one picture of a kind we edit.
QString unsupportedImage();

// The five fields kept in Exif and IPTC (title and keywords in IPTC).
media::MediaFields fieldsOf(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc);
void setFields(Exiv2::ExifData& exif, Exiv2::IptcData& iptc, const media::MediaFields& fields);

// The keywords text as the list it is stored as: split at commas, blanks
// trimmed, empty pieces dropped.
QStringList keywordList(const QString& keywords);

} // namespace tarnwick::mediametadata
