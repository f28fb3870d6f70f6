/*
 * Keeps thumbnails as PNG files whose text chunks tie them to one URI and modification time.
 * Writing goes from encode, which splices the chunks in behind the PNG header, to writeFile, which
 * renames a finished temporary into place. Reading goes the other way: readMatching loads the
 * file, compares the chunks found by textChunks and decodes the pixels only when the caller wants
 * them. The file name is a hash of the URI alone, so a changed source file keeps its name and a
 * new write replaces the old thumbnail.
 */
#include "media/thumbnailstore.h"

#include "platform/paths.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>

#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::media {

namespace {

// Thumbnails are small; anything claiming more is not one of ours.
constexpr int readAllocationLimitMB = 32;
constexpr qint64 maxStoredBytes = 16LL * 1024 * 1024;

// The checksum PNG asks for at the end of a chunk. The table holds the remainder for each byte
// value, so the loop below handles a byte per step instead of a bit; it is built on the first
// call.
std::uint32_t crc32(const QByteArray& bytes)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (char byte : bytes)
        c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// PNG stores numbers with the highest byte first: 17 becomes 00 00 00 11.
void appendBigEndian(QByteArray& out, std::uint32_t value)
{
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

// Length, type, keyword, a zero byte, text, checksum. The length counts neither the type nor
// itself, hence the 4 taken off, while the checksum does cover the type. "Software" with
// "Tarnwick" has a body of 21 bytes, a length field of 17 and 29 bytes in total.
QByteArray textChunk(const QByteArray& key, const QByteArray& text)
{
    QByteArray body = "tEXt" + key + '\0' + text;
    QByteArray chunk;
    appendBigEndian(chunk, std::uint32_t(body.size() - 4));
    chunk += body;
    appendBigEndian(chunk, crc32(body));
    return chunk;
}

// Tries the deepest folder first and climbs only on ENOENT, so the usual case of an existing
// folder costs one call. The parent == path test ends the recursion at the top. Folders that exist
// already keep their mode.
bool makeFolder(const QString& path)
{
    const QByteArray bytes = platform::Paths::encode(path);
    if (::mkdir(bytes.constData(), 0700) == 0 || errno == EEXIST)
        return true;
    if (errno != ENOENT)
        return false;
    const QString parent = platform::Paths::parentOf(path);
    if (parent == path || !makeFolder(parent))
        return false;
    // EEXIST counts here too, since another process may have made the folder after the first
    // attempt.
    return ::mkdir(bytes.constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace

int pixelsOf(ThumbnailSize size)
{
    switch (size) {
    case ThumbnailSize::normal:
        return 128;
    case ThumbnailSize::large:
        return 256;
    case ThumbnailSize::xLarge:
        return 512;
    case ThumbnailSize::xxLarge:
        return 1024;
    }
    // Reached only by a value outside the enumerators; folderNameOf falls back to the same class,
    // so pixels and folder stay in step.
    return 256;
}

QString folderNameOf(ThumbnailSize size)
{
    switch (size) {
    case ThumbnailSize::normal:
        return QStringLiteral("normal");
    case ThumbnailSize::large:
        return QStringLiteral("large");
    case ThumbnailSize::xLarge:
        return QStringLiteral("x-large");
    case ThumbnailSize::xxLarge:
        return QStringLiteral("xx-large");
    }
    return QStringLiteral("large");
}

// Tries the classes in rising order, so 128 gives normal, 129 gives large and 300 gives xLarge.
ThumbnailSize sizeFor(int pixels)
{
    for (ThumbnailSize size : { ThumbnailSize::normal, ThumbnailSize::large, ThumbnailSize::xLarge })
        if (pixels <= pixelsOf(size))
            return size;
    return ThumbnailSize::xxLarge;
}

QString ThumbnailStore::defaultRoot()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !cache.startsWith(QLatin1Char('/')))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/thumbnails");
}

ThumbnailStore::ThumbnailStore(QString root)
    : m_root(platform::Paths::trimmed(std::move(root)))
{
}

QByteArray ThumbnailStore::uriOf(const QString& path)
{
    static const QByteArray kept = "-._~!$&'()*+,;=:@/";
    QByteArray uri = "file://";
    for (char c : platform::Paths::encode(path)) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || kept.contains(c))
            uri += c;
        else
            uri += '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
    }
    return uri;
}

QString ThumbnailStore::fileNameOf(const QByteArray& uri)
{
    return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex())
        + QStringLiteral(".png");
}

QString ThumbnailStore::pathFor(const QByteArray& uri, ThumbnailSize size) const
{
    return m_root + QLatin1Char('/') + folderNameOf(size) + QLatin1Char('/') + fileNameOf(uri);
}

QString ThumbnailStore::failurePathFor(const QByteArray& uri) const
{
    return m_root + QStringLiteral("/fail/tarnwick/") + fileNameOf(uri);
}

// The added slash keeps a sibling such as "/c/thumbnails2/x" from matching the root
// "/c/thumbnails". The root itself gives false.
bool ThumbnailStore::contains(const QString& path) const
{
    return path.startsWith(m_root + QLatin1Char('/'));
}

namespace {

// The text chunks before the pixels: tEXt, and iTXt without compression.
} // namespace

// Walks the chunks from behind the 8-byte signature and stops at the first IDAT or at a chunk that
// runs past the end, keeping what it found so far. Checksums are not compared, and a repeated
// keyword keeps its last text.
QHash<QByteArray, QByteArray> ThumbnailStore::textChunks(const QByteArray& png)
{
    QHash<QByteArray, QByteArray> texts;
    if (!png.startsWith("\x89PNG\r\n\x1a\n"))
        return texts;
    qsizetype at = 8;
    // 12 bytes are the smallest chunk: length, type and checksum with no data.
    while (at + 12 <= png.size()) {
        const auto* p = reinterpret_cast<const uchar*>(png.constData() + at);
        const quint32 length = quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
        const QByteArray type = png.mid(at + 4, 4);
        // The length comes from the file, so it is held against the total size before it enters
        // the sum.
        if (length > quint32(png.size()) || at + 12 + qsizetype(length) > png.size() || type == "IDAT")
            break;
        const QByteArray body = png.mid(at + 8, qsizetype(length));
        const qsizetype nul = body.indexOf('\0');
        if (type == "tEXt" && nul > 0) {
            texts.insert(body.left(nul), body.mid(nul + 1));
        } else if (type == "iTXt" && nul > 0 && nul + 2 < body.size() && body.at(nul + 1) == '\0') {
            // keyword, 0, compression flag 0, method, language, 0, translated keyword, 0, text
            const qsizetype language = body.indexOf('\0', nul + 3);
            const qsizetype translated = language < 0 ? -1 : body.indexOf('\0', language + 1);
            if (translated >= 0)
                texts.insert(body.left(nul), body.mid(translated + 1));
        }
        at += 12 + qsizetype(length);
    }
    return texts;
}

namespace {

// The image at path when its chunks name this URI and time.
std::optional<QImage> readMatching(const QString& path, const QByteArray& uri, std::int64_t mtime, bool decode)
{
    QFile file(path);
    // The size is tested before readAll, so an oversized file is not loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxStoredBytes)
        return std::nullopt;
    QByteArray png = file.readAll();
    const QHash<QByteArray, QByteArray> texts = ThumbnailStore::textChunks(png);
    // A missing chunk reads as an empty value and so fails the comparison. The time is compared as
    // decimal text, just as encode writes it.
    if (texts.value("Thumb::URI") != uri || texts.value("Thumb::MTime") != QByteArray::number(qint64(mtime)))
        return std::nullopt;
    if (!decode)
        return QImage();
    QBuffer buffer(&png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAllocationLimit(readAllocationLimitMB);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace

std::optional<QImage> ThumbnailStore::read(const QByteArray& uri, std::int64_t mtime, ThumbnailSize size) const
{
    return readMatching(pathFor(uri, size), uri, mtime, true);
}

bool ThumbnailStore::failed(const QByteArray& uri, std::int64_t mtime) const
{
    return readMatching(failurePathFor(uri), uri, mtime, false).has_value();
}

// Returns empty bytes when the image cannot be written as PNG, which write and writeFailure take
// as failure.
QByteArray ThumbnailStore::encode(const QImage& image, const QByteArray& uri, std::int64_t mtime)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // Fast deflate: thumbnails are written far more often than they are
    // worth squeezing.
    writer.setQuality(80);
    if (!writer.write(image))
        return {};
    // Our chunks go right behind the header (signature 8 + IHDR 25 bytes),
    // before the pixels, where readers look first.
    constexpr int headerEnd = 33;
    if (png.size() < headerEnd)
        return {};
    png.insert(headerEnd,
        textChunk("Thumb::URI", uri) + textChunk("Thumb::MTime", QByteArray::number(qint64(mtime)))
            + textChunk("Software", "Tarnwick"));
    return png;
}

bool ThumbnailStore::write(const QByteArray& uri, std::int64_t mtime, ThumbnailSize size, const QImage& image) const
{
    const int pixels = pixelsOf(size);
    // Larger images shrink with their proportions kept, and smaller ones are stored as they are:
    // 2000x500 becomes 128x32 in the normal class.
    QImage scaled = image;
    if (image.width() > pixels || image.height() > pixels)
        scaled = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QByteArray png = encode(scaled, uri, mtime);
    return !png.isEmpty() && writeFile(m_root + QLatin1Char('/') + folderNameOf(size), fileNameOf(uri), png);
}

bool ThumbnailStore::writeFailure(const QByteArray& uri, std::int64_t mtime) const
{
    // One transparent pixel, because a null image could not be encoded and the chunks need a real
    // PNG to sit in.
    QImage empty(1, 1, QImage::Format_ARGB32);
    empty.fill(Qt::transparent);
    const QByteArray png = encode(empty, uri, mtime);
    return !png.isEmpty() && writeFile(m_root + QStringLiteral("/fail/tarnwick"), fileNameOf(uri), png);
}

bool ThumbnailStore::writeFile(const QString& folder, const QString& name, const QByteArray& bytes) const
{
    if (!makeFolder(folder))
        return false;
    // A name of our own per writer, so two writers never share a temporary.
    static std::atomic<quint64> temporaryCount { 0 };
    // The temporary lies in the target folder so that the rename stays within one file system and
    // replaces the old file in one step.
    const QByteArray temporary = platform::Paths::encode(folder + QStringLiteral("/.") + name + QStringLiteral(".")
        + QString::number(::getpid()) + QLatin1Char('.') + QString::number(++temporaryCount));
    // O_EXCL makes an existing name fail the write instead of being overwritten.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than offered, so the loop goes on from done; an interrupted
        // call is repeated.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // close runs here only when everything was written, and its failure also counts, since a late
    // write error can surface there.
    const bool complete = done == bytes.size() && ::close(fd) == 0;
    if (complete && ::rename(temporary.constData(), platform::Paths::encode(folder + QLatin1Char('/') + name).constData()) == 0)
        return true;
    // Closes the descriptor only where the short-circuit above skipped it, so it is not closed
    // twice.
    if (done != bytes.size())
        ::close(fd);
    ::unlink(temporary.constData());
    return false;
}

} // namespace tarnwick::media
