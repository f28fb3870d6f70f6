#pragma once
// Replaces the Exif and XMP items of a HEIF picture without touching its
// coded picture: the copy keeps every byte of the source, except that the
// old metadata box ("meta") becomes a "free" box of the same length and the
// old Exif and XMP bytes are zeroed (so that a removed value is gone, not
// merely unreferenced); a media data box with the new Exif and XMP and a
// rebuilt metadata box are appended. Every other item's location stays
// valid because no byte in front of it moves.
//
// The rebuilt box keeps every child and item; only the item information
// ("iinf"), locations ("iloc") and references ("iref") change, for the two
// items of ours: an existing Exif item, or XMP item ("mime" of
// application/rdf+xml), keeps its number; a new one gets the next free
// number and a "cdsc" reference to the primary picture.
//
// Every refusal is a platform::CommandFailure with its message; nothing is
// repaired. Pure over bytes; any thread.

#include <QByteArray>

namespace tarnwick::media::HeifMetadata {

// `exif` is the whole Exif item: the 4-byte offset of the TIFF header
// after it, then the bytes up to and from it. `xmp` is an XMP packet.
QByteArray withMetadata(const QByteArray& file, const QByteArray& exif, const QByteArray& xmp);

// The Exif item for a TIFF structure ("Exif\0\0" before it, as cameras write).
QByteArray exifItem(const QByteArray& tiff);

} // namespace tarnwick::media::HeifMetadata
