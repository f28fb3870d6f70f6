// The decoders the helper runs, on real files.

#include "media/mediafixtures.h"
#include "media/thumbnaildecoder.h"

#include <QBuffer>

using namespace tarnwick;
using namespace tarnwick::media;

namespace {

// Draws small SVG files through detail::decodeSvg and reads the middle pixel to learn whether an
// image reference was followed. Each case lays a reference over a blue ground: blue left standing
// means it was ignored, red would mean the file beside the drawing was read, and green means the
// embedded picture was drawn.
class ThumbnailDecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureGuiApplication(); }
    test::TempFolder temp;
};

// A drawing that points at other files or URLs is drawn without them: a
// decoder that followed them would read what the drawing's sender chose.
TEST_F(ThumbnailDecoderTest, ADrawingNeverFollowsReferencesOutOfItself)
{
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    // The picture must really exist beside the drawing, or blue could also come from a reference
    // that was followed and found nothing.
    ASSERT_TRUE(red.save(temp.file(QStringLiteral("red.png")), "PNG"));
    const QByteArray outside = QFile::encodeName(temp.file(QStringLiteral("red.png")));
    const QByteArray inline_ = "data:image/png;base64,"
        + [&] {
              QByteArray png;
              QBuffer buffer(&png);
              buffer.open(QIODevice::WriteOnly);
              QImage green(8, 8, QImage::Format_RGB32);
              green.fill(Qt::green);
              green.save(&buffer, "PNG");
              return png.toBase64();
          }();
    struct Case {
        const char* name;
        QByteArray reference;
        QColor expected;
    };
    for (const Case& c : { Case { "absolute", outside, Qt::blue }, Case { "file URL", "file://" + outside, Qt::blue },
             Case { "relative", "red.png", Qt::blue }, Case { "inline data", inline_, Qt::green } }) {
        SCOPED_TRACE(c.name);
        const QString path = temp.file(QStringLiteral("drawing.svg"));
        QFile::remove(path);
        // Both spellings, xlink:href and href, are tried in one drawing; following either would
        // cover the blue.
        test::writeFile(path,
            "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='100' "
            "height='100'><rect width='100' height='100' fill='#0000ff'/>"
            "<image x='0' y='0' width='100' height='100' xlink:href='"
                + c.reference + "'/><image x='0' y='0' width='100' height='100' href='" + c.reference + "'/></svg>");
        const auto drawn = detail::decodeSvg(path, 100, {});
        // The message is evaluated only once the assertion has failed, so std::get<QString> is not
        // reached, and cannot throw, when a picture came back.
        ASSERT_TRUE(std::holds_alternative<QImage>(drawn)) << std::get<QString>(drawn).toStdString();
        EXPECT_EQ(std::get<QImage>(drawn).pixelColor(50, 50), c.expected);
    }
}

} // namespace
