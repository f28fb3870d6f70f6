#pragma once
// The desktop's shared thumbnail cache on disk ($XDG_CACHE_HOME/thumbnails),
// so that other file managers and we reuse each other's thumbnails.
//
// A thumbnail is a PNG named by the MD5 of the file's URI in the folder of
// its size class; its "Thumb::URI" and "Thumb::MTime" text chunks say which
// file and which modification time it shows, and it counts only while both
// still match. A file that could not be made into a thumbnail gets an empty
// PNG with the same chunks under fail/tarnwick/, so it is not tried again
// until it changes. Files are written whole (a temporary file renamed into
// place) with mode 0600; folders are made 0700.
//
// Blocking file work; safe from any thread (it holds only its root).

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick::media {

enum class ThumbnailSize {
    normal,  // 128 pixels
    large,   // 256
    xLarge,  // 512
    xxLarge, // 1024
};

int pixelsOf(ThumbnailSize size);
QString folderNameOf(ThumbnailSize size);
// The smallest class whose pixels reach `pixels` (xxLarge beyond that).
ThumbnailSize sizeFor(int pixels);

class ThumbnailStore {
public:
    // The root of the shared cache: $XDG_CACHE_HOME/thumbnails, or
    // ~/.cache/thumbnails when the variable is unset or not absolute.
    static QString defaultRoot();

    explicit ThumbnailStore(QString root = defaultRoot());
    const QString& root() const { return m_root; }

    // The file: URI of a local path as the shared cache names it: every
    // byte but letters, digits and -._~!$&'()*+,;=:@/ percent-encoded.
    static QByteArray uriOf(const QString& path);
    // Lower-case hex MD5 of the URI plus ".png".
    static QString fileNameOf(const QByteArray& uri);

    QString pathFor(const QByteArray& uri, ThumbnailSize size) const;
    QString failurePathFor(const QByteArray& uri) const;
    // True for items inside the cache itself, which never get thumbnails.
    bool contains(const QString& path) const;

    // The stored thumbnail when it exists, decodes and names this URI and
    // modification time (seconds); else nullopt.
    std::optional<QImage> read(const QByteArray& uri, std::int64_t mtime, ThumbnailSize size) const;
    // True when a failure is recorded for this URI and modification time.
    bool failed(const QByteArray& uri, std::int64_t mtime) const;

    // Store the thumbnail (scaled down to the class's pixels when larger) or
    // a failure record. False when the cache could not be written; the
    // caller goes on without it.
    bool write(const QByteArray& uri, std::int64_t mtime, ThumbnailSize size, const QImage& image) const;
    bool writeFailure(const QByteArray& uri, std::int64_t mtime) const;

    // PNG bytes of `image` with tEXt chunks for the URI and time.
    static QByteArray encode(const QImage& image, const QByteArray& uri, std::int64_t mtime);
    // The text chunks of PNG bytes that precede the pixels (tEXt, and iTXt
    // stored plainly), by keyword. QImageReader can't be asked: it splits
    // keywords at their first colon.
    static QHash<QByteArray, QByteArray> textChunks(const QByteArray& png);

private:
    bool writeFile(const QString& folder, const QString& name, const QByteArray& bytes) const;

    QString m_root;
};

} // namespace tarnwick::media
