// The HEIF metadata box writer on pictures made by libheif's encoder tool,
// checked by libheif itself (heif-info) and by damaged copies.

#include "media/heifmetadata.h"

#include "platform/processservice.h"
#include "support/testsupport.h"

#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

using namespace tarnwick;
using namespace tarnwick::test;
namespace HeifMetadata = media::HeifMetadata;

namespace {

const QByteArray tiff("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);
const QByteArray xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";

QString failureOf(const QByteArray& bytes)
{
    try {
        HeifMetadata::withMetadata(bytes, HeifMetadata::exifItem(tiff), xmp);
    } catch (const platform::CommandFailure& failure) {
        return failure.localizedDescription();
    }
    return {};
}

QByteArray box(const char* type, const QByteArray& payload)
{
    QByteArray out;
    const quint32 size = quint32(payload.size() + 8);
    out.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    return out.append(type).append(payload);
}

} // namespace

class HeifMetadataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists("/usr/bin/heif-enc"))
            GTEST_SKIP() << "no heif-enc";
        const QString drawn = temp.file("drawn.png");
        QImage image(16, 8, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        ASSERT_TRUE(image.save(drawn, "PNG"));
        picture = temp.file("picture.heic");
        const CommandOutput made = runCommand("/usr/bin/heif-enc", { drawn, "-o", picture });
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        source = readFile(picture);
    }
    QByteArray info(const QByteArray& bytes)
    {
        const QString path = temp.file("written.heic");
        writeFile(path, bytes);
        const CommandOutput out = runCommand("/usr/bin/heif-info", { path });
        EXPECT_EQ(out.exitCode, 0) << out.standardError.toStdString();
        return out.standardOutput;
    }

    TempFolder temp;
    QString picture;
    QByteArray source;
};

// A picture without metadata gets both items; written again, it keeps their
// numbers and holds one of each.
TEST_F(HeifMetadataTest, ThePictureKeepsItsBytesAndGainsBothItemsOnce)
{
    const QByteArray once = HeifMetadata::withMetadata(source, HeifMetadata::exifItem(tiff), xmp);
    const qsizetype meta = source.indexOf("meta") - 4;
    ASSERT_GT(meta, 0);
    EXPECT_EQ(once.mid(meta + 4, 4), "free");
    EXPECT_EQ(once.left(meta), source.left(meta));
    const qsizetype after = meta + qsizetype(quint8(source[meta + 3]) | quint8(source[meta + 2]) << 8);
    EXPECT_EQ(once.mid(after, source.size() - after), source.mid(after)) << "the coded picture is untouched";
    const QByteArray first = info(once);
    EXPECT_TRUE(first.contains("Exif: 24 bytes")) << first.toStdString();
    EXPECT_TRUE(first.contains("XMP: 37 bytes")) << first.toStdString();

    const QByteArray twice = HeifMetadata::withMetadata(once, HeifMetadata::exifItem(tiff + "more"), xmp);
    const QByteArray second = info(twice);
    EXPECT_TRUE(second.contains("Exif: 28 bytes")) << second.toStdString();
    EXPECT_EQ(second.count("Exif:"), 1);
    EXPECT_EQ(second.count("XMP:"), 1);
    EXPECT_EQ(twice.count(xmp), 1) << "the first packet was zeroed";
}

TEST_F(HeifMetadataTest, BrokenStructuresAreRefusedWithTheirMessage)
{
    const qsizetype meta = source.indexOf("meta") - 4;
    QByteArray twoMetas = source + box("meta", QByteArray(4, '\0'));
    QByteArray openEnded = source.left(meta) + QByteArray(4, '\0') + source.mid(meta + 4);
    QByteArray versioned = source;
    versioned[meta + 8] = 1;
    QByteArray noPrimary = source;
    noPrimary.replace(source.indexOf("pitm"), 4, "xxxx");
    const struct {
        const char* why;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        { "no meta box", box("ftyp", "heic"), "No picture information was found in this file." },
        { "two meta boxes", twoMetas, "Ambiguous media metadata containers." },
        { "an open-ended meta box", openEnded, "Open-ended media atoms require remuxing before editing." },
        { "a meta box of version 1", versioned, "Unsupported metadata container version." },
        { "no primary item", noPrimary, "Cannot read image metadata." },
        { "cut short", source.left(source.size() - 3), "Invalid media atom size." },
        { "a tail too short for a header", source + "abc", "Invalid media file." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.bytes), QString::fromUtf8(c.message)) << c.why;
}

TEST_F(HeifMetadataTest, TheFuzzTargetSurvivesDamagedPictures)
{
    QRandomGenerator random(53);
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes = source;
        if (round % 3 == 0)
            bytes.truncate(random.bounded(qsizetype(bytes.size())));
        for (int flip = 0; flip < 1 + round % 5; ++flip) {
            const qsizetype at = random.bounded(qMax<qsizetype>(bytes.size(), 1));
            if (at < bytes.size())
                bytes[at] = round % 2 ? char(0xff) : char(random.bounded(256));
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    }
}
