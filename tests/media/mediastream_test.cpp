/*
 * Hand-built decoder packets go through pictureOf and soundOf, the two parsers under test. Both
 * packets open with an 8-byte time, and a picture adds its width and height. A picture is refused
 * at any mismatch, while sound loses its incomplete last frame.
 */
#include "media/mediastream.h"

#include <gtest/gtest.h>

using namespace tarnwick::media;

namespace {

// pixelBytes is independent of width and height, so a case can announce one size and carry
// another.
QByteArray picture(qint64 ms, int width, int height, qsizetype pixelBytes)
{
    QByteArray bytes;
    mediaprotocol::put(bytes, ms, 8);
    mediaprotocol::put(bytes, width, 4);
    mediaprotocol::put(bytes, height, 4);
    bytes.append(QByteArray(pixelBytes, '\x7f'));
    return bytes;
}

} // namespace

TEST(MediaStreamTest, ADecodersPictureIsTakenOnlyAtTheHeadersSizeAndWhole)
{
    const mediaprotocol::Header header { 3000, true, true, 3, 2 };
    const auto good = pictureOf(picture(40, 3, 2, 3 * 2 * 4), header);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->ms, 40);
    EXPECT_EQ(good->image.size(), QSize(3, 2));
    EXPECT_EQ(good->image.pixel(2, 1), 0xff7f7f7fu); // RGB32 reads opaque

    // 0x40000000 × 4 wraps to 0 in 32 bits and would match the absent pixels; -3 × -2 is 6, whose
    // 24 bytes are present.
    const struct {
        const char* why;
        QByteArray bytes;
        mediaprotocol::Header header;
    } refused[] = {
        {"short of its prefix", QByteArray(15, 0), header},
        {"a row short", picture(0, 3, 2, 3 * 4), header},
        {"a byte over", picture(0, 3, 2, 3 * 2 * 4 + 1), header},
        {"another size than the header's", picture(0, 2, 3, 3 * 2 * 4), header},
        {"a size that overflows", picture(0, 0x40000000, 4, 0), {0, false, true, 0x40000000, 4}},
        {"negative", picture(0, -3, -2, 3 * 2 * 4), {0, false, true, -3, -2}},
        {"empty", picture(0, 0, 0, 0), {0, false, true, 0, 0}},
    };
    for (const auto& each : refused)
        EXPECT_FALSE(pictureOf(each.bytes, each.header)) << each.why;
}

TEST(MediaStreamTest, ADecodersSoundKeepsWholeFramesOnly)
{
    QByteArray bytes;
    mediaprotocol::put(bytes, 1234, 8);
    bytes.append(QByteArray(mediaprotocol::bytesPerFrame * 3 + 1, '\1'));
    const auto sound = soundOf(bytes);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->ms, 1234);
    EXPECT_EQ(sound->samples.size(), mediaprotocol::bytesPerFrame * 3);
    // Seven bytes cannot hold the time.
    EXPECT_FALSE(soundOf(QByteArray(7, 0)));
}
