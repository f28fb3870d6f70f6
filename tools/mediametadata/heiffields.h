#pragma once
// The fields of HEIF pictures: read through libheif (artist, copyright and
// description from the Exif item, title and keywords from the XMP item, as
// HEIF has no IPTC). Metadata is written by our own box writer without
// touching the coded picture; a turn decodes the picture as shown and
// encodes it once more (HEVC through libheif), upright.

#include "media/mediafields.h"
#include "media/metadataprotocol.h"

#include <QByteArray>

#include <optional>

namespace tarnwick::mediametadata {

media::MediaFields readHeif(const QByteArray& bytes);
QByteArray writeHeif(
    const QByteArray& bytes, media::metadataprotocol::Turn turn, const std::optional<media::MediaFields>& fields);

} // namespace tarnwick::mediametadata
