#include "media/mp4metadata.h"

#include "mediafixtures.h"
#include "platform/fd.h"
#include "platform/processservice.h"
#include "support/testsupport.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

using namespace tarnwick;
using namespace tarnwick::test;
using media::MediaFields;

namespace {

QByteArray u32(quint32 value)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char(value >> shift));
    return out;
}

QByteArray box(const QByteArray& type, const QByteArray& payload)
{
    return u32(quint32(payload.size() + 8)) + type + payload;
}

QByteArray largeBox(const QByteArray& type, const QByteArray& payload)
{
    return u32(1) + type + u32(0) + u32(quint32(payload.size() + 16)) + payload;
}

QByteArray item(const char* code, const QByteArray& text)
{
    return box(QString::fromUtf8(code).toLatin1(), box("data", u32(1) + u32(0) + text));
}

QByteArray meta(const QByteArray& children)
{
    return box("meta", u32(0) + children);
}

// A file with a file-type box, a movie box of `movie` and some media data.
QByteArray file(const QByteArray& movieChildren, const QByteArray& tail = box("mdat", "media bytes"))
{
    return box("ftyp", "isom\0\0\0\0isom") + box("moov", box("mvhd", QByteArray(100, 'h')) + movieChildren) + tail;
}

media::MP4Metadata::Edit plan(const QByteArray& bytes, const MediaFields& fields = {})
{
    return media::MP4Metadata::plan(
        bytes.size(), [&bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); }, fields);
}

QString refusal(const QByteArray& bytes)
{
    try {
        plan(bytes, { "t", "", "", "", "", "" });
    } catch (const platform::CommandFailure& failure) {
        return failure.message();
    }
    return {};
}

const MediaFields allFive { "Titel \u00e9t\u00e9 \u65e5\u672c", "  Artist  ", "Album", "(c) 2026", "A comment", "sea, sky" };

} // namespace

TEST(MP4MetadataTest, TheNewMovieCarriesTheFiveItemsInOrderAfterTheKeptOnes)
{
    const QByteArray cover = item("covr", "PNGDATA");
    const QByteArray track = box("trkn", box("data", u32(0) + u32(0) + QByteArray(8, 1)));
    const QByteArray source = file(box("trak", "track") + box("udta",
        meta(box("hdlr", QByteArray(25, 'x')) + box("ilst", cover + item("\u00a9nam", "old") + track))));
    const auto edit = plan(source, allFive);
    EXPECT_EQ(source.mid(edit.typeOffset, 4), "moov");
    const QByteArray items = cover + track + item("\u00a9nam", allFive.title.toUtf8())
        + item("\u00a9ART", "  Artist  ") + item("\u00a9alb", "Album") + item("cprt", "(c) 2026")
        + item("\u00a9cmt", "A comment");
    // The old handler stays as it was; keywords never reach the file.
    EXPECT_EQ(edit.movie, box("moov", box("mvhd", QByteArray(100, 'h')) + box("trak", "track")
        + box("udta", meta(box("hdlr", QByteArray(25, 'x')) + box("ilst", items)))));
}

TEST(MP4MetadataTest, EmptyFieldsOnABareMovieStillBuildTheContainers)
{
    const QByteArray handler = QByteArray::fromHex("00000021") + "hdlr" + QByteArray(8, 0) + "mdirappl"
        + QByteArray(9, 0);
    const struct {
        const char* why;
        QByteArray movieChildren;
        QByteArray expected;
    } cases[] = {
        { "no user data", {}, box("udta", meta(handler + box("ilst", {}))) },
        { "user data without meta: meta goes last", box("udta", box("\xa9xyz", "keep")),
            box("udta", box("\xa9xyz", "keep") + meta(handler + box("ilst", {}))) },
        { "cleared items are removed", box("udta", meta(handler + box("ilst", item("\u00a9nam", "x")))),
            box("udta", meta(handler + box("ilst", {}))) },
        { "udta and meta move to the end", box("udta", meta(handler)) + box("trak", "t"),
            box("trak", "t") + box("udta", meta(handler + box("ilst", {}))) },
    };
    for (const auto& c : cases) {
        const auto edit = plan(file(c.movieChildren));
        EXPECT_EQ(edit.movie, box("moov", box("mvhd", QByteArray(100, 'h')) + c.expected)) << c.why;
    }
}

TEST(MP4MetadataTest, ItemsOfASecondListAreKept)
{
    const QByteArray source = file(box("udta", meta(box("ilst", item("\u00a9day", "2020") + item("\u00a9nam", "a"))
        + box("ilst", item("\u00a9gen", "Jazz") + item("\u00a9cmt", "b")))));
    const auto edit = plan(source, { "T", "", "", "", "", "" });
    EXPECT_TRUE(edit.movie.contains(item("\u00a9day", "2020") + item("\u00a9gen", "Jazz") + item("\u00a9nam", "T")));
    EXPECT_EQ(edit.movie.count("ilst"), 1);
    EXPECT_FALSE(edit.movie.contains(item("\u00a9cmt", "b")));
}

TEST(MP4MetadataTest, ALargeHeaderedMovieIsFreedAtItsTypeAndRewrittenShort)
{
    const QByteArray source = box("ftyp", "isom") + largeBox("moov", box("mvhd", "h")) + box("mdat", "x");
    const auto edit = plan(source);
    EXPECT_EQ(edit.typeOffset, 12 + 4);
    EXPECT_EQ(edit.movie.left(8), u32(quint32(edit.movie.size())) + "moov");
}

TEST(MP4MetadataTest, BrokenOrUnsupportedStructuresAreRefusedWithTheirMessage)
{
    const QByteArray good = file({});
    const struct {
        const char* why;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        { "trailing bytes shorter than a header", good + "abc", "Invalid media file." },
        { "an empty file", {}, "No movie header was found." },
        { "no movie", box("ftyp", "isom") + box("mdat", "x"), "No movie header was found." },
        { "media data to the end of the file", good + u32(0) + "mdat" + "rest", "Open-ended media atoms require remuxing before editing." },
        { "a movie to the end of the file", box("ftyp", "isom") + u32(0) + "moov" + box("mvhd", "h"), "Open-ended media atoms require remuxing before editing." },
        { "a size of 2^32 - 1", good + u32(0xffffffff) + "mdat", "Invalid media atom size." },
        { "a size below its header", good + u32(4) + "mdat", "Invalid media atom size." },
        { "a 64-bit size cut short", good + u32(1) + "mdat" + "abc", "Invalid media atom." },
        { "a 64-bit size of 2^40", good + u32(1) + "mdat" + u32(0x100) + u32(0), "Invalid media atom size." },
        { "a 64-bit size below 16", good + u32(1) + "mdat" + u32(0) + u32(8), "Invalid media atom size." },
        { "fragments", good + box("moof", "x"), "Fragmented media metadata cannot be edited without remuxing." },
        { "two movies", good + box("moov", "x"), "Unsupported movie header." },
        { "compressed movie", file(box("cmov", "z")), "Compressed movie headers require remuxing." },
        { "two user data", file(box("udta", {}) + box("udta", {})), "Ambiguous media metadata containers." },
        { "two meta", file(box("udta", meta({}) + meta({}))), "Ambiguous media metadata containers." },
        { "meta without version", file(box("udta", box("meta", box("hdlr", QByteArray(25, 0))))), "Unsupported metadata container version." },
        { "meta shorter than its version", file(box("udta", box("meta", "ab"))), "Unsupported metadata container version." },
        { "indexed keys", file(box("udta", meta(box("keys", "k")))), "This metadata container uses indexed keys; edit it with its native media application." },
        { "a nested header cut short", file(box("udta", "abc")), "Invalid media atom header." },
        { "a nested 64-bit header cut short", file(box("udta", u32(1) + "abcd" + "xy")), "Invalid extended media atom." },
        { "a nested size beyond its container", file(box("udta", u32(400) + "meta")), "Invalid media atom size." },
        { "a nested 64-bit size of 2^63", file(box("udta", u32(1) + "meta" + u32(0x80000000) + u32(0))), "Invalid media atom size." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.bytes), QString::fromUtf8(c.message)) << c.why;
}

TEST(MP4MetadataTest, AMovieOver128MiBIsNotRead)
{
    // The header says 128 MiB + 1 and the file is that long: nothing of it
    // is read before the refusal.
    const qint64 movieSize = media::MP4Metadata::maxMovieBytes + 1;
    const QByteArray head = box("ftyp", "isom") + u32(quint32(movieSize)) + "moov";
    qint64 largestRead = 0;
    const auto read = [&](qint64 offset, qint64 length) {
        largestRead = std::max(largestRead, length);
        return offset < head.size() ? head.mid(offset, length) : QByteArray(qsizetype(std::min<qint64>(length, 16)), 0);
    };
    const QString message = errorMessageOf([&] { media::MP4Metadata::plan(12 + movieSize, read, {}); });
    EXPECT_EQ(message, "Unsupported movie header.");
    EXPECT_LE(largestRead, 16);
}

class MP4MetadataFileTest : public TempFolderTest {
protected:
    // A movie with its movie box ahead of the media data, a track number and
    // a genre that the edit must keep.
    QString makeMovie(const QString& name, const QStringList& extra = {})
    {
        const QString path = temp.file(name);
        QStringList arguments { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1",
            "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
            "-movflags", "+faststart", "-metadata", "title=Old", "-metadata", "genre=Jazz", "-metadata", "track=3" };
        arguments << extra << path;
        const CommandOutput made = runCommand("/usr/bin/ffmpeg", arguments);
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return path;
    }

    QString write(const QString& source, const MediaFields& fields)
    {
        const QString target = source + ".edited.mp4";
        const platform::FileDescriptor in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
        const platform::FileDescriptor out(
            ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        media::MP4Metadata::write(in.get(), out.get(), fields);
        return target;
    }

    static QByteArray probe(const QString& path)
    {
        return runCommand("/usr/bin/ffprobe", { "-v", "error", "-show_entries", "format_tags", "-of", "default=nw=1", path })
            .standardOutput;
    }

    static QByteArray streamDigests(const QString& path)
    {
        const CommandOutput md5 = runCommand("/usr/bin/ffmpeg",
            { "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "streamhash", "-hash", "md5", "-" });
        EXPECT_EQ(md5.exitCode, 0) << md5.standardError.toStdString();
        return md5.standardOutput;
    }
};

TEST_F(MP4MetadataFileTest, AnEditedMovieReadsBackWithTheNewTagsAndTheSameStreams)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "no ffmpeg";
    const QString source = makeMovie("clip.mp4");
    const QByteArray before = readFile(source);
    const QString edited = write(source, allFive);
    const QByteArray after = readFile(edited);

    // The source untouched; the copy is the source with "free" and the new
    // movie box at the end.
    EXPECT_EQ(readFile(source), before);
    const qsizetype movie = before.indexOf("moov");
    ASSERT_GT(movie, 0);
    EXPECT_EQ(after.left(movie) + "moov" + after.mid(movie + 4, before.size() - movie - 4), before);
    EXPECT_EQ(after.mid(movie, 4), "free");
    EXPECT_EQ(after.mid(before.size() + 4, 4), "moov");

    const QByteArray tags = probe(edited);
    EXPECT_TRUE(tags.contains("TAG:title=" + allFive.title.toUtf8())) << tags.toStdString();
    EXPECT_TRUE(tags.contains("TAG:artist=  Artist  ")) << tags.toStdString();
    EXPECT_TRUE(tags.contains("TAG:album=Album"));
    EXPECT_TRUE(tags.contains("TAG:copyright=(c) 2026"));
    EXPECT_TRUE(tags.contains("TAG:comment=A comment"));
    EXPECT_TRUE(tags.contains("TAG:genre=Jazz"));
    EXPECT_TRUE(tags.contains("TAG:track=3"));
    EXPECT_FALSE(tags.contains("sea"));
    EXPECT_EQ(streamDigests(edited), streamDigests(source));

    const CommandOutput exif = runCommand("/usr/bin/exiftool", { "-s", "-Title", "-Artist", "-Comment", edited });
    EXPECT_TRUE(exif.standardOutput.contains("Title                           : " + allFive.title.toUtf8()))
        << exif.standardOutput.toStdString();
}

TEST_F(MP4MetadataFileTest, EditingTwiceLeavesOneMovieThatReadsTheLastFields)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "no ffmpeg";
    const QString source = makeMovie("twice.m4v");
    const QString once = write(source, allFive);
    const QString twice = write(once, { "Second", "", "", "", "", "" });
    const QByteArray tags = probe(twice);
    EXPECT_TRUE(tags.contains("TAG:title=Second")) << tags.toStdString();
    EXPECT_FALSE(tags.contains("TAG:artist"));
    EXPECT_TRUE(tags.contains("TAG:genre=Jazz"));
    EXPECT_EQ(streamDigests(twice), streamDigests(source));
}

// The fuzz target over damaged copies of a real movie: bytes flipped, cut
// short, sizes made huge.
TEST_F(MP4MetadataFileTest, TheFuzzTargetSurvivesDamagedMovies)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "no ffmpeg";
    const QByteArray movie = readFile(makeMovie("fuzz.mp4"));
    QRandomGenerator random(52);
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = movie;
        const int kind = round % 3;
        if (kind == 0)
            bytes.truncate(random.bounded(qsizetype(bytes.size())));
        for (int flip = 0; flip < 1 + round % 7; ++flip) {
            const qsizetype at = random.bounded(bytes.size());
            bytes[at] = kind == 2 ? char(0xff) : char(random.bounded(256));
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    }
}
