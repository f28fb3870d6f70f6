#pragma once
// The descriptive metadata a user edits in a picture, a song or a movie.
// Images keep no album, songs and movies no keywords; a writer stores each
// field where the reader finds it again.

#include <QString>

namespace tarnwick::media {

struct MediaFields {
    QString title;
    QString artist;
    QString album;
    QString copyright;
    QString comment;
    // One text, items separated by commas.
    QString keywords;

    friend bool operator==(const MediaFields&, const MediaFields&) = default;
};

} // namespace tarnwick::media
