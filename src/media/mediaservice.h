#pragma once
// The descriptive metadata of pictures, songs and movies on the local disk:
// which files can be edited (by name alone), reading their fields, and
// edits that turn a picture and/or rewrite the fields.
//
// Strangers' files are parsed only by our sandboxed helper
// (tools/mediametadata): it gets a read descriptor of the original and, for
// an edit, a descriptor of the prepared copy, nothing else. The prepared
// copy is a hidden staging file in the original's folder; the helper writes
// it and reads it back, and the program checks the fields it read back,
// gives the copy the original's mode (after the content is in: a read-only
// original must not make its copy unwritable) and has the storage service
// install it by one rename, only when the original is still the file that
// was read, the previous version going to the Trash. The report's undo steps
// bring that version back. The original is only read until that rename, so
// a failed or killed edit leaves it whole; a killed one may leave the
// hidden staging file behind, never a changed original.
//
// Blocking calls: run them off the main thread. One helper process serves
// the whole program, one call at a time; a call that takes longer than its
// time limit ends the helper and fails. Failures are thrown as
// platform::Error (CommandFailure with the message, SystemError,
// StorageError::changedItem).

#include "media/mediafields.h"
#include "platform/cancel.h"
#include "storage/storagerecords.h"

#include <QString>

#include <chrono>
#include <optional>

namespace tarnwick::storage {
class StorageService;
}

namespace tarnwick::media::MediaService {

// By the lower-cased extension: jpg, jpeg, png, tif, tiff, heic, heif.
bool isImage(const QString& path);
// Images, and m4a, m4v, mp4 and mov.
bool isEditable(const QString& path);

// The fields the file holds. Images: title from the IPTC object name,
// artist, copyright and comment from the TIFF tags, replaced by a PNG's own
// Title, Author, Copyright and Description texts; keywords from IPTC,
// joined with ", ". Songs and movies: their container's title, artist,
// album, copyright and comment (or description).
MediaFields fields(const QString& path);

// Turns a picture a quarter turn (clockwise true or false) and/or writes
// every field the file type stores (given fields), and installs the result.
// A turn asked of a song or movie is ignored when fields are given.
storage::OperationReport edit(const QString& path, std::optional<bool> clockwise,
    const std::optional<MediaFields>& fields, storage::StorageService& storage,
    const platform::CancelToken& cancel = {});

// The helper program and its limits; tests and benchmarks change them.
struct HelperSettings {
    // Empty finds tarnwick-media-metadata beside the program.
    QString program;
    int memoryLimitMB = 1024;
    std::chrono::milliseconds readLimit { 20000 };
    std::chrono::milliseconds writeLimit { 600000 };
    // Off only to measure what the sandbox costs.
    bool sandboxed = true;
};
void setHelperSettings(const HelperSettings& settings);

} // namespace tarnwick::media::MediaService
