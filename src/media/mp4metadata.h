#pragma once
// Rewrites the title, artist, album, copyright and comment of an MP4 family
// file (m4a, m4v, mp4) without moving a byte of media data: the copy keeps
// every byte of the source, its movie box ("moov") becomes a "free" box of
// the same length by a change of its type, and a rebuilt movie box holding
// the new item list ("udta" > "meta" > "ilst") is appended at the end. The
// chunk offsets inside the tracks therefore stay valid untouched.
//
// Only box headers of the top level are read, and the movie box (at most
// 128 MiB) is the one payload held in memory. Every refusal is a
// platform::CommandFailure with its message; nothing is repaired.
//
// Items of the list other than the five edited ones are kept in their order,
// including those of a second "ilst" box, which join the first one's.
// Keywords are never written into these files.
//
// Pure over bytes apart from write(); no state, any thread.

#include "media/mediafields.h"
#include "platform/cancel.h"

#include <QByteArray>

#include <functional>

namespace tarnwick::media::MP4Metadata {

// The largest movie box read.
inline constexpr qint64 maxMovieBytes = 128 * 1024 * 1024;

// Up to `length` bytes of the source at `offset`; fewer at its end.
using ReadAt = std::function<QByteArray(qint64 offset, qint64 length)>;

// What an edit changes in a byte copy of the source.
struct Edit {
    // Where the four type bytes of the old movie box are ("free" goes there).
    qint64 typeOffset = 0;
    // The new movie box, appended at the end.
    QByteArray movie;
};

// Scans the top level of a source of `size` bytes and builds the new movie
// box. Checks `cancel` before each top-level box.
Edit plan(qint64 size, const ReadAt& read, const MediaFields& fields, const platform::CancelToken& cancel = {});

// The new movie box for the payload of the old one.
QByteArray rebuildMovie(const QByteArray& moviePayload, const MediaFields& fields);

// Copies `source` into the empty `destination` (both open descriptors) and
// applies the edit. Not synced: the caller syncs the copy once, when all of
// it is written. System errors as SystemError.
void write(int source, int destination, const MediaFields& fields, const platform::CancelToken& cancel = {});

} // namespace tarnwick::media::MP4Metadata
