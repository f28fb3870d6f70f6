#pragma once
// Real media files for the picture tests, made on the spot: photos and
// drawings written with QImage, an SVG, a PDF drawn with QPdfWriter, and an
// MP3 with cover art and a short video made by the ffmpeg tool.

#include "support/testsupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

namespace tarnwick::test {

inline void ensureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "tarnwick-media-test";
    static char* argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
}

// A photo-like picture: a sky-to-ground gradient with a sun.
inline QImage samplePicture(int width, int height, QColor sky = QColor(70, 130, 210))
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, sky);
    gradient.setColorAt(0.6, sky.lighter(150));
    gradient.setColorAt(0.61, QColor(60, 140, 70));
    gradient.setColorAt(1, QColor(30, 90, 40));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(250, 210, 60));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(width * 0.7, height * 0.3), height * 0.12, height * 0.12);
    return image;
}

inline void writePicture(const QString& path, int width, int height, const char* format, QColor sky = QColor(70, 130, 210))
{
    makeFolder(QFileInfo(path).absolutePath());
    ASSERT_TRUE(samplePicture(width, height, sky).save(path, format, 85)) << path.toStdString();
}

inline void writeSvg(const QString& path)
{
    writeFile(path,
        "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100' viewBox='0 0 200 100'>"
        "<rect width='200' height='100' rx='12' fill='#f4a300'/>"
        "<circle cx='60' cy='50' r='32' fill='#2a62c9'/>"
        "<polygon points='110,80 150,20 190,80' fill='#2e9e5b'/></svg>");
}

// An A4 page with a title bar, lines of "text" and a chart.
inline void writePdf(const QString& path)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    const QRect page(0, 0, 595, 842);
    painter.fillRect(page, Qt::white);
    painter.fillRect(QRect(40, 40, 515, 70), QColor(180, 40, 50));
    for (int line = 0; line < 18; ++line)
        painter.fillRect(QRect(40, 140 + line * 22, line % 5 == 4 ? 300 : 515, 8), QColor(90, 90, 90));
    const int bars[] = { 120, 200, 90, 160, 240 };
    for (int i = 0; i < 5; ++i)
        painter.fillRect(QRect(80 + i * 90, 780 - bars[i], 60, bars[i]), QColor(40, 110, 200));
    painter.end();
}

inline bool ffmpegAvailable()
{
    return QFileInfo(QStringLiteral("/usr/bin/ffmpeg")).isExecutable();
}

// A fifth of a second of tone with a cover picture of 64 × 64 in `cover`.
inline void writeSongWithCover(const QString& path, QColor cover)
{
    const QString art = path + QStringLiteral(".cover.png");
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(cover);
    ASSERT_TRUE(image.save(art));
    const CommandOutput made = runCommand(QStringLiteral("/usr/bin/ffmpeg"),
        { "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.2", "-i", art, "-map", "0",
            "-map", "1", "-c:a", "libmp3lame", "-c:v", "png", "-id3v2_version", "3", "-disposition:v",
            "attached_pic", path });
    ASSERT_EQ(made.exitCode, 0) << made.standardOutput.toStdString() << made.standardError.toStdString();
    QFile::remove(art);
}

// One second of the test pattern at 320 × 240.
inline void writeVideo(const QString& path)
{
    const CommandOutput made = runCommand(QStringLiteral("/usr/bin/ffmpeg"),
        { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=1", "-c:v", "mpeg4",
            "-pix_fmt", "yuv420p", path });
    ASSERT_EQ(made.exitCode, 0) << made.standardOutput.toStdString() << made.standardError.toStdString();
}

} // namespace tarnwick::test
