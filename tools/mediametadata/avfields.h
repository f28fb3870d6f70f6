#pragma once
// The fields of songs and movies: read with libavformat; written by the MP4
// box writer (m4a, m4v, mp4) or, for QuickTime movies, by a stream-copy
// remux that refuses when a stream cannot be kept. Runs only in the
// sandboxed metadata helper, over descriptors. Failures are thrown as
// CommandFailure.

#include "media/mediafields.h"

#include <QByteArray>

namespace tarnwick::mediametadata {

media::MediaFields readAV(int file);

// Writes the edited file into the empty `output` (read and write).
void writeAV(int input, int output, const QByteArray& kind, const media::MediaFields& fields);

} // namespace tarnwick::mediametadata
