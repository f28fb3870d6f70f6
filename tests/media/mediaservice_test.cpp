// Edits of real pictures, songs and movies through the sandboxed metadata
// helper, checked by reading the results with independent tools (exiv2,
// exiftool, ffprobe, ffmpeg's stream digests, TagLib) and by undoing them.

#include "media/mediaservice.h"

#include "mediafixtures.h"
#include "platform/paths.h"
#include "platform/processservice.h"
#include "platform/sandbox.h"
#include "storage/storageservice.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>
#include <taglib/mp4file.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;
using media::MediaFields;
namespace MediaService = media::MediaService;

namespace {

const MediaFields edited { "Hafen \u00e9t\u00e9", "Ana Lima", "Album", "(c) 2026 Ana", "Boats at dusk", " ,sea,, sky ," };

QByteArray run(const QString& program, const QStringList& arguments)
{
    const CommandOutput out = runCommand(program, arguments);
    EXPECT_EQ(out.exitCode, 0) << out.standardError.toStdString();
    return out.standardOutput;
}

// Four quadrants of their own colour, to tell a turn's direction.
void writeQuadrants(const QString& path, int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::yellow);
    painter.end();
    ASSERT_TRUE(image.save(path, format, 95));
}

// The nearest of the four colours.
QString colourAt(const QImage& image, int x, int y)
{
    const QColor c = image.pixelColor(x, y);
    if (c.red() > 128 && c.green() > 128)
        return "yellow";
    if (c.red() > 128)
        return "red";
    return c.green() > 128 ? "green" : "blue";
}

QString errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const platform::Error& error) {
        return error.localizedDescription();
    }
    return {};
}

QStringList stagingLeft(const QString& folder)
{
    return QDir(folder).entryList({ ".Tarnwick-copy-*" }, QDir::Files | QDir::Hidden);
}

} // namespace

class MediaServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureGuiApplication(); }
    void SetUp() override
    {
        if (!platform::Sandbox::available())
            GTEST_SKIP() << platform::Sandbox::unavailableReason().toStdString();
        MediaService::setHelperSettings({});
    }
    void TearDown() override { MediaService::setHelperSettings({}); }

    storage::OperationReport edit(const QString& path, std::optional<bool> clockwise, std::optional<MediaFields> fields)
    {
        return MediaService::edit(path, clockwise, fields, storage);
    }

    TempFolder temp;
    storage::StorageService storage;
};

TEST_F(MediaServiceTest, KindsAreToldByTheExtensionAlone)
{
    for (const char* name : { "a.jpg", "b.JPEG", "c.png", "d.Tif", "e.tiff", "f.HEIC", "g.heif" }) {
        EXPECT_TRUE(MediaService::isImage(name)) << name;
        EXPECT_TRUE(MediaService::isEditable(name)) << name;
    }
    for (const char* name : { "a.m4a", "b.M4V", "c.mp4", "d.mov" }) {
        EXPECT_FALSE(MediaService::isImage(name)) << name;
        EXPECT_TRUE(MediaService::isEditable(name)) << name;
    }
    for (const char* name : { "a.gif", "b.mp3", "c", "d.jpg.txt" })
        EXPECT_FALSE(MediaService::isEditable(name)) << name;
}

TEST_F(MediaServiceTest, APhotosFieldsAreWrittenReadBackByExiv2AndUndone)
{
    const QString photo = temp.file("harbour.jpg");
    writePicture(photo, 64, 48, "JPEG");
    ASSERT_EQ(::chmod(QFile::encodeName(photo).constData(), 0640), 0);
    const QByteArray before = readFile(photo);
    const storage::OperationReport report = edit(photo, std::nullopt, edited);
    ASSERT_TRUE(report.errors.isEmpty()) << report.errors.join("\n").toStdString();
    EXPECT_EQ(report.completed, std::vector<QUrl> { platform::Paths::fileUrl(photo) });
    EXPECT_EQ(report.undo.size(), 2u);
    EXPECT_EQ(permissionBits(photo), 0640);
    EXPECT_TRUE(stagingLeft(temp.path()).isEmpty());

    const QByteArray tags = run("/usr/bin/exiv2", { "-pa", photo });
    EXPECT_TRUE(tags.contains("Iptc.Application2.ObjectName                 String     11  Hafen \xc3\xa9t\xc3\xa9")) << tags.toStdString();
    EXPECT_TRUE(tags.contains("Exif.Image.Artist                            Ascii       9  Ana Lima"));
    EXPECT_TRUE(tags.contains("Exif.Image.Copyright"));
    EXPECT_TRUE(tags.contains("Exif.Image.ImageDescription                  Ascii      14  Boats at dusk"));
    EXPECT_EQ(tags.count("Iptc.Application2.Keywords"), 2) << tags.toStdString();
    EXPECT_FALSE(tags.contains("Album"));
    const QByteArray exif = run("/usr/bin/exiftool", { "-s", "-ObjectName", "-Keywords", photo });
    EXPECT_TRUE(exif.contains(": Hafen \xc3\xa9t\xc3\xa9")) << exif.toStdString();
    EXPECT_TRUE(exif.contains(": sea, sky"));

    MediaFields expected = edited;
    expected.album.clear();
    expected.keywords = "sea, sky";
    EXPECT_EQ(MediaService::fields(photo), expected);
    // The picture itself is not encoded again.
    EXPECT_EQ(QImage(photo).size(), QSize(64, 48));

    const storage::OperationReport undone = storage.undo(report.undo).result();
    EXPECT_TRUE(undone.undo.empty());
    EXPECT_EQ(readFile(photo), before);
}

TEST_F(MediaServiceTest, APngKeepsItsTextChunksBesideExifAndIptc)
{
    const QString drawing = temp.file("drawing.png");
    writePicture(drawing, 32, 32, "PNG");
    edit(drawing, std::nullopt, edited);
    const QByteArray tags = run("/usr/bin/exiftool", { "-a", "-s", "-PNG:all", "-IPTC:ObjectName", "-EXIF:Artist", drawing });
    EXPECT_TRUE(tags.contains("Title                           : Hafen \xc3\xa9t\xc3\xa9")) << tags.toStdString();
    EXPECT_TRUE(tags.contains("Author                          : Ana Lima"));
    EXPECT_TRUE(tags.contains("Description                     : Boats at dusk"));
    EXPECT_TRUE(tags.contains("Copyright                       : (c) 2026 Ana")) << tags.toStdString();
    EXPECT_TRUE(tags.contains("ObjectName"));
    EXPECT_TRUE(tags.contains("Artist"));
    EXPECT_EQ(MediaService::fields(drawing).title, edited.title);
    EXPECT_EQ(QImage(drawing).size(), QSize(32, 32));
}

TEST_F(MediaServiceTest, ATurnStartsFromThePictureAsShownAndResetsItsOrientation)
{
    // Stored 40 × 20 with orientation 6: shown 20 × 40, its red corner top right.
    const QString photo = temp.file("sideways.JPG");
    writeQuadrants(photo, 40, 20, "JPEG");
    run("/usr/bin/exiv2", { "-M", "set Exif.Image.Orientation Short 6", "-M", "set Exif.Image.Artist Kai", photo });
    QImageReader shown(photo);
    shown.setAutoTransform(true);
    const QImage before = shown.read();
    ASSERT_EQ(before.size(), QSize(20, 40));
    ASSERT_EQ(colourAt(before, 15, 5), "red");

    edit(photo, true, std::nullopt);
    const QByteArray tags = run("/usr/bin/exiv2", { "-pa", photo });
    EXPECT_TRUE(tags.contains("Exif.Image.Orientation                       Short       1  top, left")) << tags.toStdString();
    EXPECT_TRUE(tags.contains("Exif.Image.Artist")) << "the other tags stay";
    EXPECT_TRUE(tags.contains("Exif.Photo.PixelXDimension                   Long        1  40"));
    const QImage after(photo);
    ASSERT_EQ(after.size(), QSize(40, 20));
    // A quarter turn clockwise of what was shown: the top-right corner goes bottom right.
    EXPECT_EQ(colourAt(after, 35, 15), "red");

    edit(photo, false, std::nullopt);
    EXPECT_EQ(colourAt(QImage(photo), 15, 5), "red");
}

// A TIFF is turned the same way and written anew as a TIFF; ffmpeg, which
// knows no orientation tag, reads its pixels.
TEST_F(MediaServiceTest, ATiffTurnsAsItIsShownAndStaysATiff)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "no ffmpeg";
    const QString drawn = temp.file("quadrants.png");
    writeQuadrants(drawn, 40, 20, "PNG");
    const QString photo = temp.file("scan.TIF");
    run("/usr/bin/ffmpeg", { "-v", "error", "-i", drawn, "-compression_algo", "lzw", photo });
    run("/usr/bin/exiv2", { "-M", "set Exif.Image.Orientation Short 6", "-M", "set Exif.Image.Artist Kai", photo });
    const auto pixels = [&](const QSize& size) {
        const QByteArray rgb = run("/usr/bin/ffmpeg", { "-v", "error", "-i", photo, "-f", "rawvideo", "-pix_fmt", "rgb24", "-" });
        EXPECT_EQ(rgb.size(), size.width() * size.height() * 3);
        QImage image(reinterpret_cast<const uchar*>(rgb.constData()), size.width(), size.height(), size.width() * 3,
            QImage::Format_RGB888);
        return image.copy();
    };

    const storage::OperationReport report = edit(photo, true, edited);
    ASSERT_TRUE(report.errors.isEmpty()) << report.errors.join("\n").toStdString();
    const QByteArray tags = run("/usr/bin/exiv2", { "-pa", photo });
    EXPECT_TRUE(tags.contains("Exif.Image.Orientation                       Short       1  top, left")) << tags.toStdString();
    EXPECT_TRUE(tags.contains("Exif.Image.ImageWidth                        Short       1  40")
        || tags.contains("Exif.Image.ImageWidth                        Long        1  40")) << tags.toStdString();
    EXPECT_EQ(MediaService::fields(photo).title, edited.title);
    EXPECT_EQ(readFile(photo).left(4), QByteArray("II*\0", 4)) << "still a TIFF";
    // Shown 20 × 40 with red top right, turned clockwise: red bottom right.
    const QImage after = pixels(QSize(40, 20));
    EXPECT_EQ(colourAt(after, 35, 15), "red");
    EXPECT_EQ(colourAt(after, 5, 15), "green");
    EXPECT_EQ(colourAt(after, 5, 5), "yellow");

    edit(photo, false, std::nullopt);
    EXPECT_EQ(colourAt(pixels(QSize(20, 40)), 15, 5), "red");
    EXPECT_EQ(MediaService::fields(photo).artist, edited.artist) << "the fields stay through a turn";
}

// HEIF pictures made by libheif's own encoder tool. Metadata is written
// without touching the coded picture (the decoded pixels stay identical,
// which no second encode would give); a removed value is gone from the
// bytes, not only unreferenced; a turn encodes the picture once more,
// upright. exiftool reads every field independently.
class MediaServiceHeifTest : public MediaServiceTest {
protected:
    void SetUp() override
    {
        MediaServiceTest::SetUp();
        if (!QFile::exists("/usr/bin/heif-enc") || !QFile::exists("/usr/bin/heif-convert"))
            GTEST_SKIP() << "no heif-enc";
    }
    // Stored 40 × 20 in the four colours, with an artist and a GPS tag.
    QString makeHeif(const QString& name)
    {
        const QString drawn = temp.file("drawn.jpg");
        writeQuadrants(drawn, 40, 20, "JPEG");
        run("/usr/bin/exiv2", { "-M", "set Exif.Image.Artist Kai Mertens", "-M", "set Exif.GPSInfo.GPSLatitudeRef N", drawn });
        const QString path = temp.file(name);
        run("/usr/bin/heif-enc", { "-q", "90", drawn, "-o", path });
        QFile::remove(drawn);
        return path;
    }
    QImage decoded(const QString& path)
    {
        const QString png = temp.file("decoded.png");
        QFile::remove(png);
        run("/usr/bin/heif-convert", { path, png });
        return QImage(png).convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(MediaServiceHeifTest, FieldsAreWrittenWithoutEncodingThePictureAgainAndUndone)
{
    const QString photo = makeHeif("harbour.HEIC");
    const QByteArray before = readFile(photo);
    const QImage pixels = decoded(photo);
    ASSERT_EQ(MediaService::fields(photo).artist, "Kai Mertens");

    const storage::OperationReport report = edit(photo, std::nullopt, edited);
    ASSERT_TRUE(report.errors.isEmpty()) << report.errors.join("\n").toStdString();
    MediaFields expected = edited;
    expected.album.clear();
    expected.keywords = "sea, sky";
    EXPECT_EQ(MediaService::fields(photo), expected);
    const QByteArray tags = run("/usr/bin/exiftool", { "-s", "-Artist", "-Copyright", "-ImageDescription", "-XMP:Title",
        "-XMP:Subject", "-GPSLatitudeRef", photo });
    EXPECT_TRUE(tags.contains("Artist                          : Ana Lima")) << tags.toStdString();
    EXPECT_TRUE(tags.contains("Copyright                       : (c) 2026 Ana"));
    EXPECT_TRUE(tags.contains("ImageDescription                : Boats at dusk"));
    EXPECT_TRUE(tags.contains("Title                           : Hafen \xc3\xa9t\xc3\xa9"));
    EXPECT_TRUE(tags.contains("Subject                         : sea, sky"));
    EXPECT_TRUE(tags.contains("GPSLatitudeRef                  : North")) << "the other tags stay";
    EXPECT_EQ(decoded(photo), pixels);

    // Edited again with the artist cleared: the old names leave the file.
    MediaFields cleared = expected;
    cleared.artist.clear();
    cleared.title = "Second";
    const storage::OperationReport second = edit(photo, std::nullopt, cleared);
    ASSERT_TRUE(second.errors.isEmpty());
    EXPECT_EQ(MediaService::fields(photo), cleared);
    const QByteArray bytes = readFile(photo);
    EXPECT_FALSE(bytes.contains("Kai Mertens"));
    EXPECT_FALSE(bytes.contains("Ana Lima"));
    EXPECT_FALSE(bytes.contains("Hafen"));
    EXPECT_EQ(decoded(photo), pixels);

    EXPECT_TRUE(storage.undo(second.undo).result().errors.isEmpty());
    EXPECT_TRUE(storage.undo(report.undo).result().errors.isEmpty());
    EXPECT_EQ(readFile(photo), before);
}

TEST_F(MediaServiceHeifTest, ATurnEncodesThePictureUprightAndKeepsTheFields)
{
    const QString photo = makeHeif("turned.heif");
    ASSERT_TRUE(edit(photo, true, edited).errors.isEmpty());
    const QImage after = decoded(photo);
    ASSERT_EQ(after.size(), QSize(20, 40));
    // Red was top left; a quarter turn clockwise puts it top right.
    EXPECT_EQ(colourAt(after, 15, 5), "red");
    EXPECT_EQ(colourAt(after, 15, 35), "green");
    EXPECT_EQ(colourAt(after, 5, 5), "blue");
    EXPECT_EQ(readFile(photo).mid(4, 8), QByteArray("ftypheic")) << "still a HEIF picture";
    EXPECT_EQ(MediaService::fields(photo).title, edited.title);
    EXPECT_EQ(MediaService::fields(photo).artist, edited.artist);
    const QByteArray tags = run("/usr/bin/exiftool", { "-s", "-n", "-Orientation", "-GPSLatitudeRef", photo });
    EXPECT_TRUE(!tags.contains("Orientation") || tags.contains("Orientation                     : 1")) << tags.toStdString();
    EXPECT_TRUE(tags.contains("GPSLatitudeRef")) << tags.toStdString();

    ASSERT_TRUE(edit(photo, false, std::nullopt).errors.isEmpty());
    EXPECT_EQ(colourAt(decoded(photo), 5, 5), "red");
}

class MediaServiceMovieTest : public MediaServiceTest {
protected:
    QString makeMovie(const QString& name)
    {
        const QString path = temp.file(name);
        run("/usr/bin/ffmpeg", { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1",
            "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
            "-metadata", "title=Old", "-metadata", "genre=Jazz", path });
        return path;
    }
    static QByteArray digests(const QString& path)
    {
        return run("/usr/bin/ffmpeg",
            { "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "streamhash", "-hash", "md5", "-" });
    }
};

TEST_F(MediaServiceMovieTest, MoviesKeepTheirStreamsBitForBit)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "no ffmpeg";
    for (const char* name : { "clip.mp4", "clip.mov", "song.M4A" }) {
        const QString movie = makeMovie(name);
        const QByteArray streams = digests(movie);
        const storage::OperationReport report = edit(movie, true, edited);
        EXPECT_TRUE(report.errors.isEmpty()) << name;
        const QByteArray tags = run("/usr/bin/ffprobe", { "-v", "error", "-show_format", movie });
        EXPECT_TRUE(tags.contains("TAG:title=Hafen \xc3\xa9t\xc3\xa9")) << name << tags.toStdString();
        EXPECT_TRUE(tags.contains("TAG:album=Album")) << name;
        EXPECT_TRUE(tags.contains("TAG:genre=Jazz")) << name;
        EXPECT_FALSE(tags.contains("sea")) << name;
        EXPECT_EQ(digests(movie), streams) << name;
        // A third reader, TagLib's, sees the same items where they are an
        // item list (it does not read the QuickTime user data of a .mov).
        if (!movie.endsWith(".mov")) {
            TagLib::MP4::File tagged(QFile::encodeName(movie).constData(), false);
            ASSERT_TRUE(tagged.isValid() && tagged.tag()) << name;
            EXPECT_EQ(QString::fromUtf8(tagged.tag()->title().toCString(true)), edited.title) << name;
            EXPECT_EQ(QString::fromUtf8(tagged.tag()->artist().toCString(true)), edited.artist) << name;
            EXPECT_EQ(QString::fromUtf8(tagged.tag()->album().toCString(true)), edited.album) << name;
        }
        MediaFields expected = edited;
        expected.keywords.clear();
        EXPECT_EQ(MediaService::fields(movie), expected) << name;
    }
}

TEST_F(MediaServiceMovieTest, RefusalsLeaveTheOriginalAndNoStagingBehind)
{
    const QString photo = temp.file("photo.jpg");
    writePicture(photo, 16, 16, "JPEG");
    const QString broken = temp.file("broken.jpg");
    writeFile(broken, QByteArray("\xff\xd8\xff\xe1\xff\xff", 6) + "Exif\0\0MM\0*" + QByteArray(64, '\xff'));
    const QString song = temp.file("song.mp3");
    writeSongWithCover(song, Qt::red);
    const QString movie = temp.file("fragment.mov");
    writeFile(movie, "not a movie at all");
    const QString link = temp.file("link.jpg");
    ASSERT_TRUE(QFile::link(photo, link));
    makeFolder(temp.file("folder.png"));

    const struct {
        const char* why;
        QString path;
        std::optional<bool> clockwise;
        std::optional<MediaFields> fields;
        const char* message;
    } cases[] = {
        { "a link", link, true, std::nullopt, "Select a regular media file." },
        { "a folder", temp.file("folder.png"), true, std::nullopt, "Select a regular media file." },
        { "a movie turned without fields", movie, true, std::nullopt, "Only images can be rotated." },
        { "damaged bytes", broken, std::nullopt, edited, "Could not save the edited image; the original was kept." },
        { "not a movie", movie, std::nullopt, edited, "The media file cannot be read." },
        { "an mp3 goes to the MP4 writer", song, std::nullopt, edited, "Invalid media atom size." },
    };
    for (const auto& c : cases) {
        const QByteArray before = QFileInfo(c.path).isFile() ? readFile(c.path) : QByteArray();
        EXPECT_EQ(errorOf([&] { edit(c.path, c.clockwise, c.fields); }), QString::fromUtf8(c.message)) << c.why;
        if (QFileInfo(c.path).isFile())
            EXPECT_EQ(readFile(c.path), before) << c.why;
        EXPECT_TRUE(stagingLeft(temp.path()).isEmpty()) << c.why;
    }
    // The helper is still there for the next file.
    EXPECT_EQ(edit(photo, true, std::nullopt).completed.size(), 1u);
}

namespace {

QByteArray be(quint32 value, int size)
{
    QByteArray bytes;
    for (int i = size - 1; i >= 0; --i)
        bytes.append(char(value >> (8 * i)));
    return bytes;
}

// A big-endian TIFF header whose first directory (at offset 8) holds the
// given 12-byte entries and points on to `next`.
QByteArray tiff(const QList<QByteArray>& entries, quint32 next, quint32 declared = 0)
{
    QByteArray bytes = QByteArray("MM\0*", 4) + be(8, 4) + be(declared ? declared : quint32(entries.size()), 2);
    for (const QByteArray& entry : entries)
        bytes += entry;
    return bytes + be(next, 4);
}

QByteArray entry(quint16 tag, quint16 type, quint32 count, quint32 value)
{
    return be(tag, 2) + be(type, 2) + be(count, 4) + be(value, 4);
}

// A real JPEG with `exif` as its Exif block, first after the start marker.
QByteArray jpegWithExif(const QByteArray& picture, const QByteArray& exif)
{
    const QByteArray block = QByteArray("Exif\0\0", 6) + exif;
    return picture.left(2) + "\xff\xe1" + be(quint32(block.size() + 2), 2) + block + picture.mid(2);
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data, quint32 declared = 0)
{
    // The checksum is left wrong on purpose only where the length lies.
    const QByteArray typed = type + data;
    return be(declared ? declared : quint32(data.size()), 4) + typed + be(quint32(qChecksum(typed)), 4);
}

} // namespace

// Files built to hurt a parser. Each read and each edit ends in time and
// in words, or, where the reader can step over the damage, in an edit that
// reads back; a refusal leaves the original as it was; and the helper still
// serves the next file.
TEST_F(MediaServiceTest, HostileFilesAreRefusedInWordsAndTheNextFileWorks)
{
    const QString plain = temp.file("plain.jpg");
    writePicture(plain, 16, 16, "JPEG");
    const QByteArray picture = readFile(plain);
    const QString png = temp.file("plain.png");
    writePicture(png, 16, 16, "PNG");
    const QByteArray drawing = readFile(png);
    const qsizetype afterHeader = 8 + 25; // signature and IHDR
    const QByteArray hugeInflation = QByteArray("Raw profile type exif\0\0", 23) + qCompress(QByteArray(200 << 20, 'a'), 9).mid(4);

    const char* unsaved = "Could not save the edited image; the original was kept.";
    const struct {
        const char* name;
        QByteArray bytes;
        const char* refusal; // empty: the damage is stepped over and the edit reads back
    } cases[] = {
        { "huge-count.jpg", jpegWithExif(picture, tiff({ entry(0x010e, 2, 0xfffffff0, 0x1a) }, 0)), "" },
        { "looping-directories.jpg", jpegWithExif(picture, tiff({ entry(0x0110, 2, 4, 0x61626300) }, 8)), "" },
        { "exif-points-at-itself.jpg", jpegWithExif(picture, tiff({ entry(0x8769, 4, 1, 8) }, 0)), "" },
        { "65535-entries.jpg", jpegWithExif(picture, tiff({ entry(0x0110, 2, 4, 0x61626300) }, 0, 0xffff)), "" },
        { "looping-directories.tif", tiff({ entry(0x0100, 3, 1, 0x00100000), entry(0x0110, 2, 4, 0x61626300) }, 8), "" },
        { "cut-short.jpg", picture.left(picture.size() / 3), unsaved },
        { "huge-chunk.png", drawing.left(afterHeader) + pngChunk("tEXt", QByteArray("Title\0x", 7), 0x7fffffff), unsaved },
        { "inflates-to-200-mib.png", drawing.left(afterHeader) + pngChunk("zTXt", hugeInflation) + drawing.mid(afterHeader),
            unsaved },
        { "box-of-4-gib.mp4", be(16, 4) + "ftypisom" + be(0, 4) + be(0xffffffff, 4) + "moov", "Invalid media atom size." },
        { "boxes-nested-100000-deep.mov", be(16, 4) + "ftypqt  " + be(0, 4) + [] {
              QByteArray nested;
              for (int i = 0; i < 100000; ++i)
                  nested = be(quint32(nested.size() + 8), 4) + "udta" + nested;
              return be(quint32(nested.size() + 8), 4) + "moov" + nested;
          }(), "The media file cannot be read." },
    };
    for (const auto& c : cases) {
        const QString path = temp.file(c.name);
        writeFile(path, c.bytes);
        const QString readFailure = errorOf([&] { MediaService::fields(path); });
        EXPECT_FALSE(readFailure.contains("helper stopped")) << c.name << ": " << readFailure.toStdString();
        const QString editFailure = errorOf([&] { edit(path, std::nullopt, edited); });
        EXPECT_EQ(editFailure, QString::fromUtf8(c.refusal)) << c.name;
        if (*c.refusal)
            EXPECT_EQ(readFile(path), c.bytes) << c.name;
        else
            EXPECT_EQ(MediaService::fields(path).title, edited.title) << c.name;
        EXPECT_TRUE(stagingLeft(temp.path()).isEmpty()) << c.name;
        EXPECT_EQ(edit(plain, std::nullopt, edited).completed.size(), 1u) << "after " << c.name;
    }
}

TEST_F(MediaServiceTest, AKilledEditLeavesTheOriginalWhole)
{
    const QString photo = temp.file("big.jpg");
    writePicture(photo, 1600, 1200, "JPEG");
    const QByteArray before = readFile(photo);
    MediaService::HelperSettings settings;
    settings.writeLimit = std::chrono::milliseconds(0);
    MediaService::setHelperSettings(settings);
    const QString message = errorOf([&] { edit(photo, true, edited); });
    EXPECT_TRUE(message.startsWith("The media metadata helper stopped")) << message.toStdString();
    EXPECT_EQ(readFile(photo), before);
    EXPECT_TRUE(stagingLeft(temp.path()).isEmpty());
}

// A read-only original owned by an ordinary user: its copy gets the mode
// only once the new content is in. The edit runs below as "nobody".
TEST_F(MediaServiceTest, AReadOnlyOriginalIsEditedAndStaysReadOnly)
{
    const QByteArray variable = "TARNWICK_MEDIA_READONLY";
    if (qEnvironmentVariableIsSet(variable)) {
        const QString photo = qEnvironmentVariable(variable);
        const storage::OperationReport report = edit(photo, std::nullopt, edited);
        EXPECT_EQ(report.completed.size(), 1u);
        EXPECT_EQ(MediaService::fields(photo).title, edited.title);
        EXPECT_EQ(permissionBits(photo), 0444);
        return;
    }
    const QString folder = temp.file("shared");
    makeFolder(folder);
    const QString photo = folder + "/locked.jpg";
    writePicture(photo, 16, 16, "JPEG");
    for (const QString& path : { temp.path(), folder, photo })
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(photo).constData(), 0444), 0);
    const auto child = runTestsAsNobody(
        "MediaServiceTest.AReadOnlyOriginalIsEditedAndStaysReadOnly", { { QString::fromLatin1(variable), photo } });
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.constData() << child.standardError.constData();
    EXPECT_TRUE(child.standardOutput.contains("[  PASSED  ] 1 test")) << child.standardOutput.constData();
}
